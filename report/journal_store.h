// Where the journals are kept: the user's state directory, private to the
// user; the journals' names, numbered by the tool (the newest is the
// highest); which of its files are journals at all; pruning; and the
// journals an undo may take, newest first. What is read back from there is
// input like any other: a file is taken for a journal only if its name,
// owner, type and first bytes say so, and nothing else there is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/state_files.h"

// The journals kept, at most, the newest; older ones go first.
inline constexpr std::size_t MAX_JOURNALS = 20;
// The most the journals kept may hold together, and the most one journal
// may hold: a journal larger is not read.
inline constexpr std::uint64_t MAX_JOURNAL_BYTES = 64ull << 20;
// As much of a journal's first bytes as is read to tell its header: any
// header of a command line the system accepts fits.
inline constexpr std::size_t JOURNAL_HEAD_BYTES = 1 << 16;
// How long a run waits for the lock of the state directory, to prune or to
// pick the journal to undo, at most.
inline constexpr int STATE_LOCK_WAIT_SECONDS = 2;

// The state directory, open, and its path.
struct StateDirectory {
    platform::Directory handle;
    std::string path;
};

// Opens the state directory, checked, where `create`, making it first; ""
// or why it cannot serve. `missing` tells a directory that is not there at
// all.
std::string open_state_directory(StateDirectory& state, bool create, bool* missing = nullptr);

// The path of the file `name` of the state directory, as reported.
std::string path_in_state(const StateDirectory& state, const std::string& name);

// The name of journal `number`, undone or not: ten digits, then the suffix;
// longer than that where the numbers are used up.
std::string journal_name(std::uint64_t number, bool undone);
// The name (or path) a journal has once undone: its suffix ".journal"
// becomes ".undone"; empty where it has no such suffix.
std::string undone_name_of(const std::string& name);

// The numbers of the state directory's journals: each taken, as a journal
// or undone, and the highest that is really a journal of the tool's, not
// yet undone.
struct JournalNumbers {
    std::vector<std::uint64_t> taken;  // sorted
    std::uint64_t newest = 0;
};
JournalNumbers journal_numbers(const StateDirectory& state);
// The lowest number above `after` that no journal, undone or not, bears.
std::uint64_t free_number_after(const JournalNumbers& numbers, std::uint64_t after);

// The oldest journals go while there are more than `count`, or while they
// hold more than `bytes` together, and journals that record nothing go
// whenever they are not being written. `keep` is never among them, nor the
// journal of a run still alive, nor anything that is not a journal. Runs
// prune one by one, by a lock on the state directory; where another holds
// it past STATE_LOCK_WAIT_SECONDS, the pruning is left to that one.
void prune_journals(const StateDirectory& state, std::size_t count, std::uint64_t bytes,
                    const std::string& keep);

// Reads the whole of an open journal into `text`, where it holds at most
// `limit` bytes; "" or the error text. A larger one is not held in memory:
// `larger` tells it.
std::string read_journal_text(const platform::File& file, std::uint64_t limit, std::string& text,
                              bool& larger);
// Reads the first bytes of the open file, up to `wanted`, after the `head`
// read already.
void read_journal_head(const platform::File& opened, std::size_t wanted, std::string& head);

// The names of the journals not yet undone, newest first; 0 or the error
// the state directory's listing met.
int journals_newest_first(const StateDirectory& state, std::vector<std::string>& names);

// A journal of the state directory, undone or not: its name, and the
// number it bears as its name writes it ("0000000042").
struct KeptJournal {
    std::string name, number;
    bool undone = false;
};
// Every journal, newest first; 0 or the error the listing met.
int kept_journals_newest_first(const StateDirectory& state, std::vector<KeptJournal>& journals);
// The number a journal's name bears, as written; empty where `name` is not
// named as a journal is.
std::string journal_number_of(std::string_view name);
