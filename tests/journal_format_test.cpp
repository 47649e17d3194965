// The journal's format as a table: a header and records written by the
// writer and read back, a journal cut short, and each form of damage the
// reader names.
#include "report/journal_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A record as read, in one line: "directory from to", and "(unsettled)" for
// an intent never settled.
std::vector<std::string> shown(const ParsedJournal& parsed) {
    // Builds one line per record, in the order parse_journal returns them, so every expected list
    // also checks order; the first case expects no line for the cancelled rename, only for the
    // made one and the unsettled one.
    std::vector<std::string> lines;
    for (const JournalRecord& record : parsed.records) {
        std::string line = std::string(record.directory) + " " + std::string(record.from) + " " +
                           std::string(record.to);
        if (!record.settled) line += " (unsettled)";
        lines.push_back(line);
    }
    return lines;
}

// The process 42 and token "0123abcd" given here are what the loop checks whenever a case expects
// a whole header; only the conversion word varies from case to case.
std::string header(std::string_view conversion = "ascii") {
    return journal_header("2026-12-13 12:00:00", 42, "/home/user", conversion, "0123abcd",
                          {"-lr", "Photos"});
}

// The header with field `index` (from 0: the magic, the version, the time,
// ...) replaced.
std::string header_with(std::size_t index, std::string_view replacement) {
    // Walks the header's NUL-ended fields and copies each one, except the field at `index`, which
    // it replaces. For example, index 1 swaps the version for "9" and keeps the time and every
    // later field where it was.
    std::string text = header(), out;
    std::size_t at = 0;
    // The walk ends once `at` passes the last NUL, which ends the header's final field.
    for (std::size_t field = 0; at < text.size(); ++field) {
        const std::size_t end = text.find('\0', at);
        out += field == index ? std::string(replacement) : text.substr(at, end - at);
        out += '\0';
        at = end + 1;
    }
    return out;
}

// Fields, each ended by a NUL.
std::string fields(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text += part;
        text += '\0';
    }
    return text;
}

// Made, cancelled and never settled, in one directory.
std::string three_renames() {
    // Sequence numbers tie each intent to what settles it: 1 is settled as made, 2 is cancelled,
    // and 3 is never settled, which is why C reads back marked "(unsettled)".
    std::string records;
    write_intent_record(records, "/home/user/Photos", 1, "A.JPG", "a.jpg");
    write_made_record(records, "/home/user/Photos", 1, "A.JPG", "a.jpg");
    write_intent_record(records, "/home/user/Photos", 2, "B.JPG", "b.jpg");
    write_cancel_record(records, "/home/user/Photos", 2);
    write_intent_record(records, "/home/user/Photos", 3, "C.JPG", "c.jpg");
    return records;
}

// `text` is a function, so each case builds its bytes only when the loop reaches it.
struct FormatCase {
    const char* name;
    std::function<std::string()> text;
    std::string damage;
    std::vector<std::string> records;
    bool header_whole;
    bool whole;  // the text is read to its end, no tail left off
};

TEST(JournalFormat, WhatIsWrittenIsReadBackAndDamageIsNamed) {
    // A directory record, "D" and its path, which the lambdas below capture by reference and put
    // before their rename fields.
    const std::string directory = fields({"D", "/home/user/Photos"});
    const FormatCase cases[] = {
        {"made, cancelled and never settled",
         [] { return header() + three_renames(); },
         "",
         {"/home/user/Photos A.JPG a.jpg", "/home/user/Photos C.JPG c.jpg (unsettled)"},
         true,
         true},
        {"a record cut short is left off",
         [] {
             const std::string text = header() + three_renames();
             // Dropping the last 3 bytes cuts into C's unsettled intent, so only A's rename reads
             // back. The damage stays empty, because a cut tail counts as an unfinished record
             // rather than as damage; only `whole` turns false.
             return text.substr(0, text.size() - 3);
         },
         "",
         {"/home/user/Photos A.JPG a.jpg"},
         true,
         false},
        {"a header cut short", [] { return header().substr(0, 12); }, "", {}, false, false},
        {"a rename onto its own spelling changed nothing",
         [&] {
             // A rename from a name to the same name is read back as no record at all.
             return header() + directory + fields({"R", "1", "A.JPG", "A.JPG"});
         },
         "",
         {},
         true,
         true},
        {"Unicode case variants where the run changed Unicode letters",
         [&] {
             // Under the "unicode" conversion, a non-ASCII case pair counts as a change of case;
             // the same bytes under "ascii" are damage in the case further down.
             return header("unicode") + directory + fields({"R", "1", "\xc3\x89T\xc3\x89", "été"});
         },
         "",
         {"/home/user/Photos \xc3\x89T\xc3\x89 été"},
         true,
         true},
        {"the title options a run records",
         [&] {
             // The title options stored after the conversion word are accepted, and "V" to "v"
             // inside a title counts as a case change.
             return header("ascii words small-words keep-capitals") + directory +
                    fields({"R", "1", "KRAMER V KRAMER", "Kramer v Kramer"});
         },
         "",
         {"/home/user/Photos KRAMER V KRAMER Kramer v Kramer"},
         true,
         true},
        {"not a journal",
         [] { return header_with(0, "something else"); },
         "it is not a journal",
         {},
         false,
         false},
        {"a version to come",
         [] { return header_with(1, "9"); },
         "its format is unknown",
         {},
         false,
         false},
        {"a conversion no run records",
         [] { return header_with(5, "ascii kebab"); },
         "its header is damaged",
         {},
         false,
         false},
        {"a rename before its directory",
         [] {
             // A rename with no directory record before it has no directory to belong to.
             return header() + fields({"R", "1", "A.JPG", "a.jpg"});
         },
         "a rename comes before its directory",
         {},
         true,
         false},
        {"more than case changes",
         [&] {
             return header() + directory + fields({"I", "1", "A.JPG", "b.jpg"});
         },
         "a record is not a change of letter case",
         {},
         true,
         false},
        {"Unicode case variants where the run changed ASCII letters alone",
         [&] {
             return header() + directory + fields({"R", "1", "\xc3\x89T\xc3\x89", "été"});
         },
         "a record is not a change of letter case",
         {},
         true,
         false},
        {"a path in a name",
         [&] {
             // The two names differ only in case, but a slash in a name is still refused with the
             // same message as a change that is not only a case change.
             return header() + directory + fields({"R", "1", "../A.JPG", "../a.jpg"});
         },
         "a record is not a change of letter case",
         {},
         true,
         false},
        {"a number that is none",
         [&] {
             // A sequence number with a trailing letter is not a number.
             return header() + directory + fields({"I", "1x", "A.JPG", "a.jpg"});
         },
         "a record is damaged",
         {},
         true,
         false},
        {"a relative directory",
         [] {
             return header() + fields({"D", "user/Photos"});
         },
         "a directory is not an absolute path without . or ..",
         {},
         true,
         false},
        {"a directory through ..",
         [] {
             return header() + fields({"D", "/home/../etc"});
         },
         "a directory is not an absolute path without . or ..",
         {},
         true,
         false},
        {"a tag that is none",
         [&] {
             // An unknown tag is damage even though the record after it is otherwise well formed.
             return header() + directory + fields({"Q", "1"});
         },
         "a record is damaged",
         {},
         true,
         false},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text();
        const ParsedJournal parsed = parse_journal(text);
        EXPECT_EQ(parsed.damage, c.damage);
        EXPECT_EQ(shown(parsed), c.records);
        EXPECT_EQ(parsed.header_whole, c.header_whole);
        if (c.damage.empty()) {
            // Where the reader names damage, how many bytes it read as whole is not checked.
            EXPECT_EQ(parsed.whole_bytes == text.size(), c.whole);
        }
        if (c.header_whole) {
            EXPECT_EQ(parsed.process, "42");
            EXPECT_EQ(parsed.token, "0123abcd");
        }
        // Only a wrong magic fails starts_like_journal: a header cut to 12 bytes and a future
        // version still start like a journal.
        EXPECT_EQ(starts_like_journal(text), c.damage != "it is not a journal");
    }
}

}  // namespace
