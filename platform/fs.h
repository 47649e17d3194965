// The operating-system calls the tool needs on the trees it renames, behind
// one narrow interface: renaming without replacing, and reading directories.
// (Its own files, the journals, are state_files.h's.) Calls return 0 or the
// platform's error code and print nothing; the caller decides what to
// report and what is fatal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/names.h"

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
    // The name of entry `index`, its length known without a look: the
    // names lie in `names` one after another, in the order of `entries`,
    // each ended by a NUL.
    std::string_view name_at(std::size_t index) const {
        const std::size_t start = entries[index].offset;
        const std::size_t end =
            index + 1 < entries.size() ? entries[index + 1].offset : names.size();
        return {names.data() + start, end - start - 1};
    }
};

// An open directory: a descriptor, or a handle, as the platform has it. The
// working directory is one too, so that every name can be taken relative to
// a directory that stays the same whatever is renamed on its path.
struct Directory {
    std::intptr_t handle = -1;
};

// What has been learned about one volume (one device), once for all its
// directories. Facts are atomic: renames on several threads read them, and
// learning is serialized.
struct VolumeFacts {
    // The exclusive rename: -1 unknown, 0 refused by the file system, 1 works.
    std::atomic<signed char> no_replace{-1};
    // A second name can be linked to a file, and both names then show one
    // device and inode: identity can be proved after a link. -1 unknown.
    std::atomic<signed char> links_prove_identity{-1};
    // How renames are best made on it (a RenameLane): -1 unknown.
    std::atomic<signed char> lane{-1};
    // Whether the volume treats case alike in every directory, so what a
    // probe learns in one holds for all (see case_rules_shared): -1 unknown.
    std::atomic<signed char> case_shared{-1};
    // A wait for a step lock on it lasted the whole bound: another process
    // holds its locks, and later ones are asked for once, not waited for.
    std::atomic<bool> step_locks_held_elsewhere{false};
    // Learned by a probe, where the case rules are shared: -1 unknown, 0, 1.
    std::atomic<signed char> folds_case{-1}, stores_case{-1};
    std::mutex learning;
    // The volume lock (volume_lock.h): whether runs at once take turns by it
    // here (-1 unknown), the top directory opened for it and that
    // directory's device and inode; this run's holders, whether they hold it
    // exclusively, and how many wait to, guarded by `turns_holding`. A wait
    // for it that lasted the whole bound makes later ones asked for once.
    std::atomic<signed char> takes_turns{-1};
    std::mutex turns_holding;
    std::condition_variable turns_changed;
    Directory top;
    std::uint64_t top_device = 0, top_inode = 0;
    unsigned turn_holders = 0, exclusive_waiting = 0;
    bool held_exclusively = false;
    std::atomic<bool> turns_held_elsewhere{false};
};

// How renames on a volume are best made, by what the volume is.
enum class RenameLane : signed char {
    // One at a time, by the thread that finds them: the file system
    // serializes more than one directory's changes, and renames on threads
    // only contend (btrfs: one tree for all directories of a subvolume).
    OneAtATime,
    // Local file systems: as many at once as there are processors, each
    // directory's renames on one thread.
    Local,
    // Network and FUSE volumes: a rename mostly waits for its answer, so
    // many at once, also several in one large directory.
    Waiting,
};

// This run's turns in a directory, for the steps of a rename that are not
// atomic by themselves. Steps that need the directory to themselves among
// the run's threads take `one_at_a_time`. While any step is in its turn,
// this machine's step lock of the directory is held, which other processes
// take turns by, through `directory`: opened for it at the first turn, and
// closed with this by `close_directory`. `lock_holders` counts the steps in
// their turn; it, the lock and the opening are guarded by `lock_holding`.
struct DirTurns {
    std::mutex one_at_a_time;
    std::mutex lock_holding;
    unsigned lock_holders = 0;
    Directory directory;
    void (*close_directory)(Directory&) = nullptr;

    DirTurns() = default;
    DirTurns(const DirTurns&) = delete;
    DirTurns& operator=(const DirTurns&) = delete;
    ~DirTurns() {
        if (close_directory != nullptr) close_directory(directory);
    }
};

// What has been learned about how one directory treats letter case. Each
// fact is learned once per directory, from something no other process can
// fake, and only when a rename needs it; with the names it lists, and the
// run's turns in it.
struct DirCase {
    std::atomic<signed char> folds_case{-1};   // lookups ignore case: -1 unknown, 0, 1
    std::atomic<signed char> stores_case{-1};  // a case-only rename keeps the new spelling
    // The volume the directory lies on; set when first needed, to
    // `unknown_volume` where the system cannot say which it is.
    std::atomic<VolumeFacts*> volume{nullptr};
    // Whether it is the top directory of a volume where runs take turns by
    // the volume lock: -1 unknown, 0, 1.
    std::atomic<signed char> at_volume_top{-1};
    VolumeFacts unknown_volume;
    // Names, folded (see names.h) and sorted, that more than one entry
    // answers to: a directory whose lookups ignore case may still hold two
    // spellings (a volume written where case counted).
    std::atomic<bool> twins_known{false};
    std::vector<std::string> folded_twins;
    // Guards the learning of the facts above.
    std::mutex learning;

    // The names it lists: its entries when the caller has read them already
    // (a scan), otherwise read when first needed, and never changed while in
    // use; and where names are renamed that are not the listing's own, each
    // listed name, folded, with its spelling as listed (then as renamed),
    // sorted.
    const Listing* listing = nullptr;
    std::vector<std::pair<std::string, std::string>> spellings;

    DirTurns turns;

    DirCase() = default;
    DirCase(const DirCase&) = delete;
    DirCase& operator=(const DirCase&) = delete;
};

// Which entry a name reaches: its device and inode number, and how many
// names it has.
struct EntryIdentity {
    std::uint64_t device = 0, inode = 0;
    std::uint64_t links = 0;
    bool same_entry_as(const EntryIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    bool known() const { return device != 0 || inode != 0; }
};

// What a rename leaves besides its outcome, seldom: kept out of line, so
// that an outcome is cheap to make, hand on and drop.
struct RenameLeftovers {
    // Where the entry is when it is not under exactly one of its two names:
    // one temporary name, or two names at once (each relative to the base).
    std::vector<std::string> left_as;
    // An empty file of the tool's own that could not be removed again.
    std::string stray;
    // Probes of the tool's own left in the directory: they could not be
    // removed, or not proved to be the tool's.
    std::vector<std::string> stray_probes;
    // Where lookups ignore case: the spelling the directory listed the
    // entry under, where it is not `from`'s last part (a name given in
    // another case than the one stored), so that the journal records what
    // was on disk.
    std::string listed_from;
};

// The result of a rename without replacement.
struct RenameOutcome {
    RenameOutcome(int failure = 0) : error(failure) {}
    RenameOutcome(int failure, std::vector<std::string> where) : error(failure) {
        leftovers().left_as = std::move(where);
    }

    int error = 0;
    // Not tried: another process held this machine's step lock of the
    // directory for as long as the run waited (STEP_LOCK_WAIT_SECONDS, or,
    // once a wait on the volume has lasted that long, not at all:
    // lock_waited 0). `lock_of_volume`: the lock was the volume's, not the
    // directory's (volume_lock.h).
    bool lock_not_had = false;
    bool lock_of_volume = false;
    int lock_waited = 0;
    // The rare parts, made when one is first set.
    std::unique_ptr<RenameLeftovers> rare;

    RenameLeftovers& leftovers() {
        if (!rare) rare = std::make_unique<RenameLeftovers>();
        return *rare;
    }
    std::span<const std::string> left_as() const {
        return rare ? std::span<const std::string>(rare->left_as) : std::span<const std::string>();
    }
    std::string_view stray() const { return rare ? std::string_view(rare->stray) : ""; }
    std::span<const std::string> stray_probes() const {
        return rare ? std::span<const std::string>(rare->stray_probes)
                    : std::span<const std::string>();
    }
    std::string_view listed_from() const { return rare ? std::string_view(rare->listed_from) : ""; }
};

// How long a run waits for the step lock of a directory that another
// process holds, at most, the first time on a volume; once a wait has lasted
// that long, the run's later locks on the volume are asked for once: the
// waits of a run add up to one bound a volume, not one a rename.
inline constexpr int STEP_LOCK_WAIT_SECONDS = 10;

Directory working_directory();

// Renames `from` to `to`, both relative to `base`, never replacing another
// entry. A rename of an entry onto its own name, or onto its own name in
// another case on a file system that ignores case, succeeds and stores the
// new spelling.
// `difference`: how `to` differs from `from` (name_difference), which
// chooses the way. `kind`: what the directory's listing, or a status call
// made for it already, says `from` is; Unknown where nothing has.
RenameOutcome rename_no_replace(const Directory& base, const char* from, const char* to,
                                NameDifference difference, EntryKind kind, DirCase& dir);

// What the run writes into every file it creates for itself (probes,
// placeholders), so that a file read back holding it is proved its own.
const std::string& own_token();

// Removes `path` if it is a file that holds exactly `token` (another run's,
// read from its journal), read without following a link: 0, ENOENT where
// nothing answers, EEXIST where what answers is not that run's own. With
// `dry`, it only tells.
int remove_file_holding(const Directory& base, const char* path, const std::string& token,
                        bool dry);

// Removes the name `drop` where it and `keep` name one entry, by device and
// inode, and the entry has another name: a second name left on the way by a
// run that was killed. EEXIST where that is not proved. With `dry`, it only
// tells.
int drop_second_name(const Directory& base, const char* keep, const char* drop, bool dry);

// Whether the directory of `from` lists the spellings it stores: not where
// lookups ignore case and a new spelling does not show in the listing (NTFS
// through lowntfs-3g with ignore_case lists every name in lower case). Learned
// as a rename learns it: from the file-system type, or a probe; probes that
// could not be removed are added to `stray_probes`.
int shows_stored_spellings(const Directory& base, const char* from, DirCase& dir, bool& shown,
                           std::vector<std::string>& stray_probes);

// Where lookups in the directory of `from` ignore case: whether the new
// name `to` answers to another entry than the one `from` names, an entry
// of its own listed under another spelling of it. The listing tells which
// names two entries may share; the volume, by device and inode, whether
// `to` reaches the very entry. Reading only: the run and a preview ask
// alike.
int answers_to_another_entry(const Directory& base, const char* from, const char* to, DirCase& dir,
                             bool& another);

// Opens the directory `name`, relative to `base`, for reading. With
// follow_links false a symbolic link is refused rather than followed.
int open_directory(const Directory& base, const char* name, bool follow_links,
                   Directory& directory);
// Opens the directory `name`, relative to `base`, to learn its path and
// rename in it by name, following links: for reading where it may be read,
// else (a directory of mode 0300) only to reach names in it.
int open_directory_to_rename_in(const Directory& base, const char* name, Directory& directory);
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

// For a preview, which walks a path one part at a time, as the system
// looks it up: opens the directory `name`, relative to `base`, only to pass
// through it; a symbolic link is followed only where `follow_links` says so
// (ELOOP otherwise).
int open_directory_to_pass(const Directory& base, const char* name, bool follow_links,
                           Directory& directory);
// The identity of the entry `path`, relative to `base` (of `base` itself
// where `path` is empty), without following a symbolic link.
int entry_identity(const Directory& base, const char* path, EntryIdentity& identity);
// The identity of the directory `path`, relative to `base` (of `base`
// itself where `path` is empty), following symbolic links as a lookup of a
// name in it would: ENOTDIR where it is no directory.
int directory_identity(const Directory& base, const char* path, EntryIdentity& identity);
// How many bytes of an absolute path name its root: "/"; on Windows "C:\"
// or "\\server\share\".
std::size_t root_length(std::string_view path);

// Whether the file-system type alone says that lookups in `directory`
// (relative to `base`, empty for base itself) tell cases apart: reading
// only, so the run and a preview ask alike.
bool tells_case_apart_by_type(const Directory& base, const char* directory);
// For a preview: whether in `directory` (relative to `base`, empty for base
// itself) this user may rename only entries of their own: a sticky
// directory of another's.
bool only_own_entries_renamable(const Directory& base, const char* directory);
// For a preview: the error a rename of the entry `path` (relative to `base`)
// meets by what its status shows, in the system's order: where only the
// user's own entries may be renamed, another's is refused (EPERM); the root
// of a mount is busy (EBUSY); an entry not there, ENOENT.
int check_renamable(const Directory& base, const char* path, bool only_own);
// The entries of `directory` (relative to `base`), read in full.
int list_directory(const Directory& base, const char* directory, Listing& listing);
// For a preview: whether names in `directory` (relative to `base`) can be
// changed: 0, or the error a change would meet.
int check_writable(const Directory& base, const char* directory);

// The path the system knows the directory by now, absolute; ENAMETOOLONG
// where it is longer than the system can tell.
int directory_path(const Directory& directory, std::string& path);

// An identifier of the volume the directory lies on, without a round trip to
// a network or FUSE volume.
int volume_of(const Directory& directory, std::uint64_t& volume);

// Whether renames may run on several threads: names must then be reached
// through directory handles that renames above them cannot disturb.
bool renames_may_run_in_parallel();

// How renames in the directory are best made, by the volume it lies on.
RenameLane rename_lane(const Directory& directory);

// Whether the volume of `directory` treats case alike in every directory:
// on Linux every volume but the local file systems, which can fold case per
// directory (and whose type settles it without a probe); not on Windows,
// where NTFS can in any folder.
bool case_rules_shared(const Directory& directory);

// Fails when the path of the working directory does not fit `path_buffer`.
int check_working_directory(char* path_buffer, std::size_t size);

// The most descriptors the process may hold open at once (0: no limit known).
std::size_t descriptor_limit();

// Locks the open directory for this open of it, waiting at most `seconds`
// (EWOULDBLOCK past that, EINTR at once on a held signal), and lets go.
int lock_directory(const Directory& directory, int seconds);
void unlock_directory(const Directory& directory);

// Opens the directory at `path` (absolute) from the root, one part at a
// time, never through a symbolic link or other reparse point: ELOOP where a
// part is one.
int open_directory_without_links(const std::string& path, Directory& directory);
// The path separator of the platform, and whether a path is absolute.
char path_separator();
bool is_absolute_path(std::string_view path);
// This process, which names the tool's temporary names and its journals.
unsigned long process_id();

}  // namespace platform
