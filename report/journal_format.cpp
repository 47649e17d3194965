#include "report/journal_format.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "platform/fs.h"
#include "platform/names.h"

namespace {

constexpr std::string_view JOURNAL_MAGIC = "vorlane journal";
constexpr std::string_view JOURNAL_VERSION = "4";
constexpr std::string_view WITHOUT_TOKEN_VERSION = "3";
constexpr std::string_view WITHOUT_LETTERS_VERSION = "2";
constexpr std::string_view FIRST_VERSION = "1";
constexpr std::string_view DIRECTORY_TAG = "D";
// Versions 1 to 3: a rename made. Version 4: a rename made, settling its
// intent.
constexpr char RENAME_TAG = 'R';
constexpr char INTENT_TAG = 'I';
constexpr char CANCEL_TAG = 'X';
// What told a version-2 run's letters.
constexpr std::string_view UNICODE_OPTION = "--unicode";
constexpr std::string_view END_OF_OPTIONS = "--";

bool is_tag(std::string_view field, char tag) { return field.size() == 1 && field[0] == tag; }

void append_field(std::string& to, std::string_view field) {
    to += field;
    to += '\0';
}

// A path's parts are split where the platform splits them: on Linux a
// backslash is a byte of a name like any other.
bool has_dot_part(std::string_view path) {
    const char separators[] = {'/', platform::path_separator()};
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(std::string_view(separators, 2), start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

bool is_bare_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos &&
           name.find(platform::path_separator()) == std::string_view::npos;
}

// Whether `conversion` is one a run records: its letters, then known
// options. `unicode` tells the letters.
bool read_conversion(std::string_view conversion, bool& unicode) {
    const std::size_t blank = conversion.find(' ');
    const std::string_view letters = conversion.substr(0, blank);
    if (letters != ASCII_LETTERS && letters != UNICODE_LETTERS) return false;
    unicode = letters == UNICODE_LETTERS;
    for (std::size_t at = blank; at != std::string_view::npos;) {
        const std::size_t next = conversion.find(' ', at + 1);
        const std::string_view option = conversion.substr(at + 1, next - at - 1);
        if (std::find(std::begin(CONVERSION_OPTIONS), std::end(CONVERSION_OPTIONS), option) ==
            std::end(CONVERSION_OPTIONS)) {
            return false;
        }
        at = next;
    }
    return true;
}

}  // namespace

std::string journal_header(std::string_view time, unsigned long process, std::string_view working,
                           std::string_view conversion, std::string_view token,
                           const std::vector<std::string>& arguments) {
    std::string header;
    append_field(header, JOURNAL_MAGIC);
    append_field(header, JOURNAL_VERSION);
    append_field(header, time);
    append_field(header, std::to_string(process));
    append_field(header, working);
    append_field(header, conversion);
    append_field(header, token);
    append_field(header, std::to_string(arguments.size()));
    for (const std::string& argument : arguments) append_field(header, argument);
    return header;
}

namespace {

char* put_field(char* at, std::string_view field) {
    std::memcpy(at, field.data(), field.size());
    at[field.size()] = '\0';
    return at + field.size() + 1;
}

// A record: its tag, its number and its names (none, or two), after the
// directory's record where `records` is empty. Made whole on the stack and
// appended at once, where it fits there, as the record of every name the
// tool renames does.
void write_record(std::string& records, std::string_view directory, char tag, std::uint64_t number,
                  std::string_view from, std::string_view to, bool with_names) {
    if (records.empty()) {
        append_field(records, DIRECTORY_TAG);
        append_field(records, directory);
    }
    constexpr std::size_t DIGITS_ROOM = 20, RECORD_ROOM = 256;
    char record[RECORD_ROOM];
    record[0] = tag;
    record[1] = '\0';
    // Written by to_chars: a format string's parsing would cost more than
    // the rest of the record.
    char* at = std::to_chars(record + 2, record + 2 + DIGITS_ROOM, number).ptr;
    *at++ = '\0';
    if (with_names &&
        static_cast<std::size_t>(at - record) + from.size() + to.size() + 2 > RECORD_ROOM) {
        records.append(record, static_cast<std::size_t>(at - record));
        append_field(records, from);
        append_field(records, to);
        return;
    }
    if (with_names) at = put_field(put_field(at, from), to);
    records.append(record, static_cast<std::size_t>(at - record));
}

}  // namespace

void write_intent_record(std::string& records, std::string_view directory, std::uint64_t number,
                         std::string_view from, std::string_view to) {
    write_record(records, directory, INTENT_TAG, number, from, to, true);
}

void write_made_record(std::string& records, std::string_view directory, std::uint64_t number,
                       std::string_view from, std::string_view to) {
    write_record(records, directory, RENAME_TAG, number, from, to, true);
}

void write_cancel_record(std::string& records, std::string_view directory, std::uint64_t number) {
    write_record(records, directory, CANCEL_TAG, number, {}, {}, false);
}

bool starts_like_journal(std::string_view text) {
    const std::string_view magic(JOURNAL_MAGIC.data(), JOURNAL_MAGIC.size() + 1);  // its NUL too
    const std::size_t compared = std::min(text.size(), magic.size());
    return text.substr(0, compared) == magic.substr(0, compared);
}

namespace {

// A journal's text read field by field: each ends in a NUL.
struct FieldReader {
    std::string_view text;
    std::size_t at = 0;
    // The next whole field, or false at a cut.
    bool next(std::string_view& out) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string_view::npos) return false;
        out = text.substr(at, end - at);
        at = end + 1;
        return true;
    }
};

// What the header says of the records after it: whether they are written
// ahead (intents, numbered), and whether they may be Unicode case variants.
struct HeaderFacts {
    bool ahead = false;
    bool unicode = false;
};

// Reads the header into `parsed`; false where it is damaged (said in
// `parsed.damage`) or cut.
bool parse_header(FieldReader& read, ParsedJournal& parsed, HeaderFacts& facts) {
    std::string_view magic, version, time, process, working, conversion, token, count;
    if (!read.next(magic)) return false;
    if (magic != JOURNAL_MAGIC) {
        parsed.damage = "it is not a journal";
        return false;
    }
    if (!read.next(version)) return false;
    facts.ahead = version == JOURNAL_VERSION;
    const bool with_letters = facts.ahead || version == WITHOUT_TOKEN_VERSION;
    if (!with_letters && version != WITHOUT_LETTERS_VERSION && version != FIRST_VERSION) {
        parsed.damage = "its format is unknown";
        return false;
    }
    if (!read.next(time)) return false;
    if (version != FIRST_VERSION && !read.next(process)) return false;
    if (!read.next(working)) return false;
    if (with_letters && !read.next(conversion)) return false;
    if (facts.ahead && !read.next(token)) return false;
    if (!read.next(count)) return false;
    char* end = nullptr;
    const std::string count_text(count);
    const unsigned long arguments = std::strtoul(count_text.c_str(), &end, 10);
    // Where the run changed letters beyond ASCII, its records may be Unicode
    // case variants.
    const bool conversion_known = !with_letters || read_conversion(conversion, facts.unicode);
    if (count_text.empty() || *end != '\0' || arguments > read.text.size() || !conversion_known) {
        parsed.damage = "its header is damaged";
        return false;
    }
    bool options_end = false;
    for (unsigned long i = 0; i < arguments; ++i) {
        std::string_view argument;
        if (!read.next(argument)) return false;
        parsed.arguments.emplace_back(argument);
        if (with_letters) continue;
        options_end = options_end || argument == END_OF_OPTIONS;
        facts.unicode = facts.unicode || (!options_end && argument == UNICODE_OPTION);
    }
    parsed.time = std::string(time);
    parsed.working = std::string(working);
    parsed.process = std::string(process);
    parsed.token = std::string(token);
    parsed.header_whole = true;
    parsed.whole_bytes = read.at;
    return true;
}

// Reads the records after the header into `parsed`: the renames made, in
// the order made, then what was begun and never settled, in the order begun.
void parse_records(FieldReader& read, const HeaderFacts& facts, ParsedJournal& parsed) {
    // Intents not settled yet, by number, each with its place in the order.
    std::map<std::string_view, std::pair<std::size_t, JournalRecord>> unsettled;
    std::size_t intents = 0;
    std::string_view directory;
    // A rename's names, checked: bare names, case variants of each other
    // (in ASCII letters alone, unless the run changed Unicode letters),
    // and how they differ.
    platform::NameDifference difference = platform::NameDifference::None;
    const auto names = [&](std::string_view& from, std::string_view& to) {
        if (!read.next(from) || !read.next(to)) return false;
        if (directory.empty()) {
            parsed.damage = "a rename comes before its directory";
            return false;
        }
        difference = platform::name_difference(from, to);
        if (!is_bare_name(from) || !is_bare_name(to) ||
            difference == platform::NameDifference::Other ||
            (difference == platform::NameDifference::Case && !facts.unicode)) {
            parsed.damage = "a record is not a change of letter case";
            return false;
        }
        return true;
    };
    const auto number = [&](std::string_view& out) {
        if (!read.next(out)) return false;
        if (out.empty() || out.find_first_not_of("0123456789") != std::string_view::npos) {
            parsed.damage = "a record is damaged";
            return false;
        }
        return true;
    };
    while (read.at < read.text.size()) {
        std::string_view tag, first, second, numbered;
        if (!read.next(tag)) break;
        if (tag == DIRECTORY_TAG) {
            if (!read.next(first)) break;
            if (!platform::is_absolute_path(first) || has_dot_part(first)) {
                parsed.damage = "a directory is not an absolute path without . or ..";
                return;
            }
            directory = first;
        } else if (is_tag(tag, RENAME_TAG)) {
            if ((facts.ahead && !number(numbered)) || !names(first, second)) break;
            if (facts.ahead) unsettled.erase(numbered);
            // The same spelling before and after changed nothing on disk.
            if (first != second) parsed.records.push_back({directory, first, second, difference});
        } else if (facts.ahead && is_tag(tag, INTENT_TAG)) {
            if (!number(numbered) || !names(first, second)) break;
            unsettled[numbered] = {intents++, {directory, first, second, difference, false}};
        } else if (facts.ahead && is_tag(tag, CANCEL_TAG)) {
            if (!number(numbered)) break;
            unsettled.erase(numbered);
        } else {
            parsed.damage = "a record is damaged";
            return;
        }
        parsed.whole_bytes = read.at;
    }
    if (!parsed.damage.empty()) return;
    // What a killed run may have begun, in the order begun, after what it
    // made: an undo takes it back first.
    std::vector<std::pair<std::size_t, JournalRecord>> begun;
    for (const auto& entry : unsettled) begun.push_back(entry.second);
    std::sort(begun.begin(), begun.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : begun) {
        if (entry.second.from != entry.second.to) parsed.records.push_back(entry.second);
    }
}

}  // namespace

ParsedJournal parse_journal(std::string_view text) {
    ParsedJournal parsed;
    FieldReader read{text};
    HeaderFacts facts;
    if (parse_header(read, parsed, facts)) parse_records(read, facts, parsed);
    return parsed;
}
