// The operating-system calls the renamer needs, behind one narrow interface:
// renaming without replacing, reading a directory, and moving between
// directories. Calls return 0 or the platform's error code and print nothing;
// the caller decides what to report and what is fatal.
#pragma once

#include <cstddef>
#include <cstdint>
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
// fake, and only when a rename needs it.
struct DirCase {
    signed char folds_case = -1;      // name lookups ignore case: -1 unknown, 0, 1
    signed char stores_case = -1;     // a case-only rename keeps the new spelling
    signed char hard_links = -1;      // a second name can be linked to a file
    bool no_replace_refused = false;  // the file system rejects the no-replace flag
    // The directory's entries when the caller has read them already (a scan);
    // otherwise they are read when first needed.
    const Listing* listing = nullptr;
    // Names, folded to lower case and sorted, that more than one entry
    // answers to: a directory whose lookups ignore case may still hold two
    // spellings (a volume written where case counted).
    bool twins_known = false;
    std::vector<std::string> folded_twins;
};

// The case rules of a directory as a probe of its own tells them.
struct CaseFacts {
    bool folds_case = false;
    bool stores_case = true;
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

// Renames `from` to `to`, never replacing another entry. A rename of an entry
// onto its own name, or onto its own name in another case on a file system
// that ignores case, succeeds and stores the new spelling. Signals that end
// the process may be held when this returns (see release_signals).
RenameOutcome rename_no_replace(const char* from, const char* to, DirCase& dir);

// The terminating signals (interrupt, terminate, hang-up, quit) are held
// while a rename is in two steps, so the entry is never left between them.
void hold_signals();
bool signals_held();
bool held_signal_pending();
// Lets a held signal act; it may end the process here.
void release_signals();

// An open directory: a descriptor, or a handle, as the platform has it.
struct Directory {
    std::intptr_t handle = -1;
};

// Opens a directory for reading. With follow_links false a symbolic link is
// refused rather than followed.
int open_directory(const char* name, bool follow_links, Directory& directory);
// A handle on the working directory, to come back to.
int open_working_directory(Directory& directory);
// Makes the directory the working directory.
int enter_directory(const Directory& directory);
// Reads every entry; the kind is Unknown where the enumeration does not tell.
// A directory removed while it is read is an error, not an early end.
int read_directory(const Directory& directory, Listing& listing);
int close_directory(Directory& directory);

// The status of an entry by name, without following a symbolic link.
int entry_kind(const char* name, EntryKind& kind);

// Fails when the path of the working directory does not fit `path_buffer`.
int check_working_directory(char* path_buffer, std::size_t size);

}  // namespace platform
