// The journal's format, written and read here alone. A journal is a series
// of fields, each ended by a NUL byte, so that every byte of a name
// survives: the header (the magic, the version, the time, the process, the
// working directory, the conversion the run made, the token the run writes
// into the files it makes for itself, the number of arguments and the
// arguments), then records: a directory (its tag and absolute path), then
// the renames in it, until the next directory.
//
// A rename is recorded ahead of the disk, before it begins, as an intent
// (its tag, a number of its own, the old name, the new name), and settled
// once its outcome is known, before its line is reported: made (its tag, the
// number, the old name as stored, the new name) or cancelled (its tag, the
// number). An intent never settled is one a killed run may or may not have
// made, wholly or in part: an undo judges it by what stands on disk. On the
// way, a rename may put the entry under a temporary name of the run's own,
// ".vorlane-<process>-<n>-<new name>" in the same directory, and may make
// files there that hold the run's token: probes, and placeholders under the
// new name. Every such step is a case-only rename of the intent's names
// through a name of the tool's own, so the intent covers it.
//
// Version 1 had no process field; version 2 no letters field, and its
// records may be Unicode case variants where its arguments hold --unicode
// before any "--"; version 3 no token, and recorded renames once made alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/names.h"

// The words by which a header names a conversion: its letters, then each
// option that changes what it converts, after a blank. The conversion's
// writer and the journal's reader both take them from here, so that a style
// added to one is never refused by the other.
inline constexpr std::string_view ASCII_LETTERS = "ascii";
inline constexpr std::string_view UNICODE_LETTERS = "unicode";
inline constexpr std::string_view WORDS_OPTION = "words";
inline constexpr std::string_view EXTENSION_ONLY_OPTION = "extension-only";
inline constexpr std::string_view KEEP_EXTENSION_OPTION = "keep-extension";
inline constexpr std::string_view SMALL_WORDS_OPTION = "small-words";
inline constexpr std::string_view KEEP_CAPITALS_OPTION = "keep-capitals";
inline constexpr std::string_view CONVERSION_OPTIONS[] = {WORDS_OPTION, EXTENSION_ONLY_OPTION,
                                                          KEEP_EXTENSION_OPTION, SMALL_WORDS_OPTION,
                                                          KEEP_CAPITALS_OPTION};

// One rename read back: in `directory`, `from` became `to`; or, not
// settled, a rename that may have been made, in part or whole.
struct JournalRecord {
    std::string_view directory, from, to;
    // How the names differ, as the reader found in checking them.
    platform::NameDifference difference = platform::NameDifference::None;
    bool settled = true;
};

// The header of a run's journal. `conversion`: the letters the run changed
// (with UNICODE_LETTERS its records may be Unicode case variants), then the
// options of the conversion, in the words above.
std::string journal_header(std::string_view time, unsigned long process, std::string_view working,
                           std::string_view conversion, std::string_view token,
                           const std::vector<std::string>& arguments);

// The records of a rename, numbered `number` in its run, added to
// `records` after the directory's own record where `records` is empty:
// records gathered so are all of one directory (an absolute path). The
// intent comes before the rename; then it was made (`from` as stored), or
// cancelled.
void write_intent_record(std::string& records, std::string_view directory, std::uint64_t number,
                         std::string_view from, std::string_view to);
void write_made_record(std::string& records, std::string_view directory, std::uint64_t number,
                       std::string_view from, std::string_view to);
void write_cancel_record(std::string& records, std::string_view directory, std::uint64_t number);

// What reading a journal's text found.
struct ParsedJournal {
    // Pointing into the text, in the order made: the renames made, then
    // those never settled.
    std::vector<JournalRecord> records;
    // The run as its header records it: when (UTC, as written), where,
    // and its command line.
    std::string time, working;
    std::vector<std::string> arguments;
    std::string process;          // the run's process, where the header says
    std::string token;            // the run's token, where the header says
    std::size_t whole_bytes = 0;  // up to the end of the last whole record
    bool header_whole = false;
    std::string damage;  // what is wrong inside, if anything
};

// Reads the fields of `text` in order. A journal cut anywhere, by a crash or
// a full disk, ends in a field without its NUL or a record short of fields:
// that tail is left off. Anything else that does not fit is damage.
ParsedJournal parse_journal(std::string_view text);

// Whether `text` begins as a journal does: with the magic and its NUL, or
// with as much of them as there is of it.
bool starts_like_journal(std::string_view text);
