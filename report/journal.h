// The journal of a run: every rename it made, in the order made, so that a
// later run can take them back (--undo). One file per run, in the user's
// state directory (journal_store.h), in the format of journal_format.h.
// This file holds this run's writer, and the opening of a journal to be
// undone.
//
// A rename's intent reaches the file, by write(2), before the rename
// begins, so that a run killed at any moment leaves nothing on disk that
// its journal does not name; its outcome reaches the file before its line
// reaches standard output. A run holds a lock on its own journal for as
// long as it lives, so that neither pruning nor an undo touches a journal
// still being written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/state_files.h"
#include "report/journal_format.h"
#include "report/journal_store.h"

// A piece of records written at once.
inline constexpr std::size_t JOURNAL_PIECE = 1 << 16;

// Starts this run's journal, with the command line and the conversion the
// run makes ("ascii" or "unicode", then its options) in its header. Where
// none can be kept, returns the line that says the run cannot be undone, and
// the run goes on; else "".
std::string start_journal(const std::vector<std::string>& arguments, std::string_view conversion);

// Whether this run keeps a journal: its renames are recorded, or, where
// the journal has stopped since, said not to be.
bool journal_kept();

// Numbers for `count` renames' records, the first of them returned.
std::uint64_t take_rename_numbers(std::uint64_t count);
// Adds a rename's records to `records`, for `directory` (an absolute path):
// records gathered so, all in one directory, are handed over with
// write_ahead (intents) or add_records (outcomes). Before the rename, its
// intent; after it, that it was made (`from` as stored) or cancelled.
void record_intent(std::string& records, std::string_view directory, std::uint64_t number,
                   std::string_view from, std::string_view to);
void record_made(std::string& records, std::string_view directory, std::uint64_t number,
                 std::string_view from, std::string_view to);
void record_cancel(std::string& records, std::string_view directory, std::uint64_t number);
// Writes the intents gathered in `records`, after every record handed over
// before them, to the file now, and empties `records`; from any thread.
// Returns the number of the piece they went into, or LOST_RECORDS where the
// journal has stopped.
std::uint64_t write_ahead(std::string& records);
// Records reach the file in pieces, numbered from 1 in the order written.
// Handed over where the journal has stopped, they are lost.
inline constexpr std::uint64_t LOST_RECORDS = UINT64_MAX;
// Hands gathered records to the journal, and empties `records`; from any
// thread. Returns the number of the piece they went into (0 for none,
// LOST_RECORDS), so that the report can tell which of its lines the
// journal holds.
std::uint64_t add_records(std::string& records);

// Where the journal stopped: the line that says so, and the first piece it
// does not hold.
struct JournalStop {
    std::string line;
    std::uint64_t first_lost_piece = 0;
};
// Writes out every record handed over so far. The report calls it before
// any text reaches standard output, so that no rename is reported before
// it is journaled. Where the journal has just stopped, says so, once; else
// the line is empty.
JournalStop write_journal_out();

// A journal opened to be undone, locked for the undo while it is open.
struct OpenJournal {
    std::string shown;              // its path, as reported
    platform::Directory directory;  // the directory it is in, open
    std::string name;               // its name there
    platform::File file;
    std::string text;                    // what was read
    std::vector<JournalRecord> records;  // pointing into `text`
    std::uint64_t torn_bytes = 0;        // a cut record at its end, left off
    // The run's process and the token it wrote into its own files, where the
    // header says: what a killed run left on the way is found by them.
    std::string process, token;
};

// The line that says what is wrong with the journal: "vorlane: journal
// '<path>' " and then `what`.
std::string journal_line(const OpenJournal& journal, std::string_view what);

// Opens, locks and reads the newest journal not yet undone that records a
// rename, passing over journals that record none and anything named as a
// journal that is none. Returns an empty string, or the line that says why
// nothing can be undone.
std::string open_newest_journal(OpenJournal& journal);
// The same for the journal file at `path`.
std::string open_journal_file(const std::string& path, OpenJournal& journal);
// Marks the journal undone, so that the next undo takes the run before it;
// 0 or the error met. Closes it.
int mark_undone(OpenJournal& journal);
void close_journal(OpenJournal& journal);
