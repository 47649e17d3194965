// The journal of a run: every rename it made, in the order made, so that a
// later run can take them back (--undo). One file per run, in the user's
// state directory (journal_store.h), in the format of journal_format.h.
// This file holds this run's writer; journal_to_undo.h opens one to undo.
//
// A rename's intent reaches the file, by write(2), before the rename
// begins, so that a run killed at any moment leaves nothing on disk that
// its journal does not name; its outcome reaches the file before its line
// reaches standard output. A run holds a lock on its own journal for as
// long as it lives, so that neither pruning nor an undo touches a journal
// still being written.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/state_files.h"
#include "report/journal_format.h"
#include "report/journal_store.h"

// A piece of records written at once.
inline constexpr std::size_t JOURNAL_PIECE = 1 << 16;

// Where the journal stopped: the line that says so, and the first piece it
// does not hold.
struct JournalStop {
    std::string line;
    std::uint64_t first_lost_piece = 0;
};

// This run's journal, as it is written: one value, the run's; renames on
// every thread hand it their records.
struct JournalWriter {
    // Guards what follows up to `write_lock`.
    std::mutex lock;
    StateDirectory state;  // open while the journal is
    platform::File file;
    std::string name_in_state, file_path;
    // Started: renames are journaled, or said not to be. Open: records are
    // still written.
    bool started = false;
    std::atomic<bool> open{false};
    bool any_record = false;
    std::string piece;  // records not yet written
    // Pieces are numbered in the order they reach the file, from 1; the
    // number of the one being gathered in `piece`.
    std::uint64_t piece_number = 1;
    std::uint64_t written = 0;  // bytes in the file so far
    std::atomic<std::uint64_t> next_rename_number{1};

    // Pieces reach the file one after another; taken after `lock`. With
    // it held: the piece being written, and why the journal stopped, to be
    // said once, with the first piece it does not hold.
    std::mutex write_lock;
    std::string being_written;
    JournalStop stop;
    std::atomic<bool> stop_pending{false};
};

// Starts this run's journal, with the command line and the conversion the
// run makes ("ascii" or "unicode", then its options) in its header. Where
// none can be kept, returns the line that says the run cannot be undone, and
// the run goes on; else "". Once started, it is finished before the run
// ends (finish_journal).
std::string start_journal(JournalWriter& journal, const std::vector<std::string>& arguments,
                          std::string_view conversion);
// Writes what is left, removes a journal that records nothing, closes it
// and prunes the journals kept.
void finish_journal(JournalWriter& journal);

// Whether this run keeps a journal: its renames are recorded, or, where
// the journal has stopped since, said not to be.
bool journal_kept(const JournalWriter& journal);

// Numbers for `count` renames' records, the first of them returned.
std::uint64_t take_rename_numbers(JournalWriter& journal, std::uint64_t count);
// Adds a rename's records to `records`, for `directory` (an absolute path):
// records gathered so, all in one directory, are handed over with
// write_ahead (intents) or add_records (outcomes). Before the rename, its
// intent; after it, that it was made (`from` as stored) or cancelled.
void record_intent(std::string& records, std::string_view directory, std::uint64_t number,
                   std::string_view from, std::string_view to);
void record_made(std::string& records, std::string_view directory, std::uint64_t number,
                 std::string_view from, std::string_view to);
void record_cancel(std::string& records, std::string_view directory, std::uint64_t number);
// Writes the records gathered in `records` (intents, after any outcomes of
// the renames before them), after every record handed over before them, to
// the file now, and empties `records`; from any thread.
// Returns the number of the piece they went into, or LOST_RECORDS where the
// journal has stopped.
std::uint64_t write_ahead(JournalWriter& journal, std::string& records);
// Records reach the file in pieces, numbered from 1 in the order written.
// Handed over where the journal has stopped, they are lost.
inline constexpr std::uint64_t LOST_RECORDS = UINT64_MAX;
// Hands gathered records to the journal, and empties `records`; from any
// thread. Returns the number of the piece they went into (0 for none,
// LOST_RECORDS), so that the report can tell which of its lines the
// journal holds.
std::uint64_t add_records(JournalWriter& journal, std::string& records);

// Writes out every record handed over so far. The report calls it before
// any text reaches standard output, so that no rename is reported before
// it is journaled. Where the journal has just stopped, says so, once; else
// the line is empty.
JournalStop write_journal_out(JournalWriter& journal);
