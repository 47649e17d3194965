// The journal of a run: every rename it made, in the order made, so that a
// later run can take them back (--undo). One file per run, in the user's
// state directory, private to the user. Each rename's record is added before
// its line is reported; records reach the file in pieces, and the last piece
// on every way out of the run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The journals kept, at most, the newest; older ones go first.
inline constexpr std::size_t MAX_JOURNALS = 20;
inline constexpr std::uint64_t MAX_JOURNAL_BYTES = 64ull << 20;
// A piece of records written at once.
inline constexpr std::size_t JOURNAL_PIECE = 1 << 16;

// What identifies a journal file and its format.
inline constexpr std::string_view JOURNAL_MAGIC = "vorlane journal";
inline constexpr std::string_view JOURNAL_VERSION = "1";
inline constexpr std::string_view JOURNAL_SUFFIX = ".journal";
inline constexpr std::string_view UNDONE_SUFFIX = ".undone";
// After the header, records of two kinds: a directory (its absolute path),
// then the renames made in it (old name, new name), until the next one.
inline constexpr char DIRECTORY_TAG = 'D';
inline constexpr char RENAME_TAG = 'R';

// Starts this run's journal, with the command line in its header. Where none
// can be kept, says on standard error that the run cannot be undone; the run
// goes on either way.
void start_journal(const std::vector<std::string>& arguments);

// Whether this run keeps a journal.
bool journal_kept();

// Adds to `records` the record that `from` became `to` in `directory` (an
// absolute path); records gathered so, all in one directory, are handed
// over with add_records.
void record_rename(std::string& records, std::string_view directory, std::string_view from,
                   std::string_view to);
// Hands gathered records to the journal, and empties `records`; from any
// thread.
void add_records(std::string& records);

// The directory the journals are kept in; empty where none is known.
std::string journal_directory();

// The journals there, oldest first, with their sizes.
std::vector<std::pair<std::string, std::uint64_t>> journals_kept();
