// The journal's format, written and read here alone. A journal is a series
// of fields, each ended by a NUL byte, so that every byte of a name
// survives: the header (the magic, the version, the time, the process, the
// working directory, the conversion the run made, the number of arguments
// and the arguments), then records of two kinds: a directory (its tag and
// absolute path), then the renames made in it (the tag, the old name, the
// new name), until the next directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One rename read back: in `directory`, `from` became `to`.
struct JournalRecord {
    std::string_view directory, from, to;
};

// The header of a run's journal. `conversion`: the letters the run changed,
// "ascii" or "unicode" (then its records may be Unicode case variants), then
// the options of the conversion, each after a blank ("words",
// "extension-only", "keep-extension").
std::string journal_header(std::string_view time, unsigned long process, std::string_view working,
                           std::string_view conversion, const std::vector<std::string>& arguments);

// Adds to `records` the record that `from` became `to` in `directory` (an
// absolute path), after the directory's own record where `records` is
// empty: records gathered so are all of one directory.
void write_rename_record(std::string& records, std::string_view directory, std::string_view from,
                         std::string_view to);

// What reading a journal's text found.
struct ParsedJournal {
    std::vector<JournalRecord> records;  // pointing into the text
    std::string process;                 // the run's process, where the header says
    std::size_t whole_bytes = 0;         // up to the end of the last whole record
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
