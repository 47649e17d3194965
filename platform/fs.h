// The operating-system calls the renamer needs, behind one narrow interface:
// renaming without replacing, reading a directory, and moving between
// directories. Calls return 0 or the platform's error code and print nothing;
// the caller decides what to report and what is fatal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class EntryKind : std::uint8_t { Unknown, Directory, Other };

// A directory's entries, read in full before any is handled: names packed
// one after another, each ending in a NUL, and modifiable in place.
struct Listing {
    struct Entry {
        std::uint32_t offset;
        EntryKind kind;
    };
    std::vector<char> names;
    std::vector<Entry> entries;

    char* name(const Entry& entry) { return names.data() + entry.offset; }
    const char* name(const Entry& entry) const { return names.data() + entry.offset; }
};

// What has been learned about how one directory treats letter case. Each
// fact is learned once per directory, from something no other process can
// fake, and only when a rename needs it. Renames in one directory may run on
// several threads at once: the facts are atomic, and learning is serialized.
struct DirCase {
    std::atomic<signed char> folds_case{-1};      // lookups ignore case: -1 unknown, 0, 1
    std::atomic<signed char> stores_case{-1};     // a case-only rename keeps the new spelling
    std::atomic<signed char> hard_links{-1};      // a second name can be linked to a file
    std::atomic<bool> no_replace_refused{false};  // the file system rejects the no-replace flag
    // The directory's entries when the caller has read them already (a scan);
    // otherwise they are read when first needed. Never changed while in use.
    const Listing* listing = nullptr;
    // Names, folded to lower case and sorted, that more than one entry
    // answers to: a directory whose lookups ignore case may still hold two
    // spellings (a volume written where case counted).
    std::atomic<bool> twins_known{false};
    std::vector<std::string> folded_twins;
    std::mutex learning;
};

// Every entry name the tool creates for itself begins with this, so that a
// scan (this run's or a concurrent one's) passes them over, and a person can
// tell them from their own files.
inline constexpr std::string_view TOOL_PREFIX = ".vorlane-";
bool is_tool_name(std::string_view name);

// The result of a rename without replacement.
struct RenameOutcome {
    RenameOutcome(int failure = 0) : error(failure) {}
    RenameOutcome(int failure, std::string where)
        : error(failure), stranded(true), left_at(std::move(where)) {}

    int error = 0;
    // The entry could be brought to neither name: it is under `left_at`.
    bool stranded = false;
    std::string left_at;
};

// An open directory: a descriptor, or a handle, as the platform has it. The
// working directory is one too, so that every name can be taken relative to
// a directory that stays the same whatever is renamed on its path.
struct Directory {
    std::intptr_t handle = -1;
};
Directory working_directory();

// Renames `from` to `to`, both relative to `base`, never replacing another
// entry. A rename of an entry onto its own name, or onto its own name in
// another case on a file system that ignores case, succeeds and stores the
// new spelling. Signals that end the process may be held when this returns
// (see release_signals).
RenameOutcome rename_no_replace(const Directory& base, const char* from, const char* to,
                                DirCase& dir);

// The terminating signals (interrupt, terminate, hang-up, quit) are held
// while a rename is in two steps, so the entry is never left between them.
void hold_signals();
bool signals_held();
bool held_signal_pending();
// Lets a held signal act; it may end the process here. Not while the signals
// are held for the whole run.
void release_signals();
// For a run with renames on several threads: holds the signals in this thread
// and every thread started after, to the end of the run, and notes one that
// comes (stop_signal, 0 for none) so that the run can wind down first.
void hold_signals_for_run();
int stop_signal();
// Lets a signal noted meanwhile act: it ends the process here.
void release_signals_for_run();

// An open directory: a descriptor, or a handle, as the platform has it.
// Opens the directory `name`, relative to `base`, for reading. With
// follow_links false a symbolic link is refused rather than followed.
int open_directory(const Directory& base, const char* name, bool follow_links,
                   Directory& directory);
// Whether names in the directory can be looked up (it may be readable and
// still not searchable).
int check_searchable(const Directory& directory);
// Reads every entry; the kind is Unknown where the enumeration does not tell.
// A directory removed while it is read is an error, not an early end.
int read_directory(const Directory& directory, Listing& listing);
int close_directory(Directory& directory);

// The status of an entry by name, relative to `base`, without following a
// symbolic link.
int entry_kind(const Directory& base, const char* name, EntryKind& kind);

// The length in bytes of the path the system knows the directory by now.
int path_length(const Directory& directory, std::size_t& length);

// Whether renames may run on several threads: names must then be reached
// through directory handles that renames above them cannot disturb.
bool renames_may_run_in_parallel();

// Local file systems serialize the changes to one directory; on others
// (network, FUSE) renames in one directory gain from being in flight at once.
bool renames_overlap_in_one_directory(const Directory& directory);

// Fails when the path of the working directory does not fit `path_buffer`.
int check_working_directory(char* path_buffer, std::size_t size);

}  // namespace platform
