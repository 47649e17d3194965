#include "platform/no_replace_rename.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>

#include "platform/brief_refusals.h"
#include "platform/names.h"
#include "platform/volume_lock.h"
#include "platform/volume_rules.h"

// How a case change is made, by kind of volume. Every rename of this tool
// goes to a case variant of the same name, so two questions settle it:
// does the directory ignore case in lookups, and does it store a new
// spelling. Both are learned once per directory from the file-system type or
// from a probe, never from the user's entries, which another process can
// move at any moment.
//
//   tells cases apart, exclusive rename      the exclusive rename; "File exists"
//                                            when it says so. Nothing else.
//   tells cases apart, exclusive refused     a file: held open, it gets the
//                                            new name as a hard link, then the
//                                            old name is unlinked once device
//                                            and inode show that it still names
//                                            that file, which has another (both
//                                            in one turn of the step lock); where
//                                            links prove nothing, an exclusively
//                                            created placeholder that the rename
//                                            replaces. A directory: a look, then
//                                            a plain rename, which can replace
//                                            only an empty directory made in
//                                            between.
//   ignores case, stores the new spelling    a plain rename: the new name can
//   (a change of ASCII letters)              only be the entry itself, unless
//                                            the directory lists another
//                                            spelling of it, which is refused.
//   ignores case, keeps the old spelling,    through a temporary name
//   or a change beyond ASCII letters         (".vorlane-<pid>-<n>-<new name>"),
//                                            each step exclusive as above; with
//                                            neither the flag nor links, the
//                                            step to the new name or back is a
//                                            look, then a plain rename (a
//                                            placeholder there would answer to
//                                            the old name too).
//
// Nothing is ever removed or replaced on the strength of a name: only an
// entry proved to be the tool's own (a file it created exclusively, holding
// a random token it reads back) or proved to be the entry at hand (device and
// inode, on a volume where a link was seen to keep them). Where a step fails
// and the way back fails too, the caller is told every name the entry is
// under.
namespace platform {
namespace {

constexpr unsigned TEMPORARY_NAME_ATTEMPTS = 100;

// `to` has just been linked to the entry `linked`, which `from` named. The
// old name goes only if it still names that entry and the entry has another
// name; if it cannot go, the new name goes again, on the same proof. If the
// old name went meanwhile (another process moved the entry on), the new one
// goes again while the entry keeps another name.
RenameOutcome drop_old_name(const RenamePrimitives& fs, const Directory& base, const char* from,
                            const char* to, EntryIdentity linked) {
    if (!linked.known()) {
        // The link went by name: what it linked is what the new name shows.
        const int error = fs.identity(base, to, false, linked);
        if (error == ENOENT) return {ENOENT};  // gone from the new name already
        if (error != 0) return {error, {from, to}};
    }
    // Device, inode and link count as the old name is looked up now: the
    // kernel's record of the entry serves for them, unchanged while it lives.
    EntryIdentity old_entry, new_entry;
    int old_error = fs.identity(base, from, false, old_entry);
    if (old_error == 0 && old_entry.same_entry_as(linked) && old_entry.links < 2) {
        // The kernel's count can lag behind the link; the volume's own tells.
        old_error = fs.identity(base, from, true, old_entry);
    }
    if (old_error == 0) {
        // The old name was given to another entry meanwhile: each entry has
        // one name, and both are left as they are.
        if (!old_entry.same_entry_as(linked)) return {EBUSY};
        // The new name was taken away meanwhile, or given to another entry
        // (each entry then has one name): the old one is the entry's last,
        // and stays.
        if (old_entry.links < 2) {
            return {fs.identity(base, to, false, new_entry) == 0 ? EBUSY : ENOENT};
        }
        old_error = fs.remove(base, from, false);
        if (old_error == 0) return {};
        if (old_error != ENOENT) {
            if (fs.identity(base, to, false, new_entry) == 0 &&
                fs.identity(base, from, false, old_entry) == 0 &&
                old_entry.same_entry_as(new_entry) && fs.remove(base, to, false) == 0) {
                return {old_error};
            }
            return {old_error, {from, to}};
        }
    }
    if (old_error == ENOENT) {
        // Another process took the old name away meanwhile (another run
        // moving the same entry, say). The new name goes again while the
        // entry keeps another; as its one name, it stays. The count of links
        // is asked of the volume itself.
        const int new_error = fs.identity(base, to, true, new_entry);
        if (new_error == ENOENT || (new_error == 0 && !new_entry.same_entry_as(linked))) {
            return {ENOENT};
        }
        if (new_error == 0 && new_entry.links < 2) return {};
        if (new_error == 0) {
            const int error = fs.remove(base, to, false);
            if (error == 0 || error == ENOENT) return {ENOENT};
            return {error, {to}};
        }
        return {new_error, {from, to}};
    }
    return {old_error, {from, to}};
}

// Without hard links that prove identity: the new name is first created
// exclusively as a placeholder of the tool's own, which the rename replaces.
RenameOutcome through_placeholder(const RenamePrimitives& fs, const Directory& base,
                                  const char* from, const char* to) {
    const std::string& token = run_token(fs);
    bool left = false;
    if (int error = create_own(fs, base, to, token, left)) {
        RenameOutcome outcome(error);
        if (left) outcome.leftovers().stray = to;
        return outcome;
    }
    // An SMB share answers "busy" while the server still holds the
    // placeholder open after the tool closed it.
    const int error = retried_while_brief([&] { return fs.rename_replacing(base, from, to); },
                                          [](int refusal) { return refusal == EBUSY; });
    if (error == 0) return {};
    RenameOutcome outcome(error);
    if (remove_own(fs, base, to, token) != 0) outcome.leftovers().stray = to;
    return outcome;
}

// Whether a step needs the directory to itself among the run's threads, or
// only apart from other processes: the steps of a link and the drop of the
// old name touch no name but the entry's own, which the run's other threads
// never rename at the same time.
enum class Sharing { Alone, AmongThreads };

// Holds this run's turn in a directory, and with it this machine's step
// lock of the directory, for as long as it lives: runs of the tool on this
// machine never act in one another's window between a look, a link or a
// placeholder and the step that follows it. The run's own threads take
// turns by a mutex where a step needs the directory to itself, and never
// wait on one another's lock: the lock is held while any of them is in its
// turn, and let go when the last one leaves, so that other runs take turns
// too. A lock that cannot be had for want of a directory to lock is gone
// without; one held by another process past the bound, or one whose wait a
// signal ended, is refused, and the step is not made.
struct StepLock {
    const RenamePrimitives& fs;
    DirCase& dir;
    std::unique_lock<std::mutex> turn;
    const Directory* locked = nullptr;
    Directory own;    // a directory below `base`, opened for this turn alone
    int refusal = 0;  // EWOULDBLOCK or EINTR
    int waited = 0;   // the seconds waited before an EWOULDBLOCK
    StepLock(const RenamePrimitives& primitives, const Directory& base, const char* path,
             DirCase& dir_case, VolumeFacts& volume, Sharing sharing)
        : fs(primitives), dir(dir_case), turn(dir_case.turns.one_at_a_time, std::defer_lock) {
        if (sharing == Sharing::Alone) turn.lock();
        // In the volume's top directory the run holds the volume lock
        // exclusively, on the same directory: that is the step lock there.
        if (dir.at_volume_top == 1 && holds_volume_exclusively(volume)) return;
        const std::string_view directory = split_path(path).directory;
        if (!directory.empty()) {
            if (fs.open_for_step_lock(base, std::string(directory).c_str(), own) == 0) {
                take(own, volume);
            }
            return;
        }
        // Where the directory is `base` itself, it is opened for the lock
        // once, for every turn in it, and locked by the first step in.
        const std::lock_guard<std::mutex> holding(dir.turns.lock_holding);
        if (dir.turns.directory.handle == -1) {
            if (fs.open_for_step_lock(base, "", dir.turns.directory) != 0) return;
            dir.turns.close_directory = fs.close;
        }
        if (dir.turns.lock_holders == 0) {
            take(dir.turns.directory, volume);
        } else {
            locked = &dir.turns.directory;
        }
        if (locked != nullptr) ++dir.turns.lock_holders;
    }
    ~StepLock() {
        if (locked == &own) {
            fs.let_go_lock(own);
        } else if (locked != nullptr) {
            const std::lock_guard<std::mutex> holding(dir.turns.lock_holding);
            if (--dir.turns.lock_holders == 0) fs.let_go_lock(dir.turns.directory);
        }
        if (own.handle != -1) fs.close(own);
    }
    // Once a wait on the volume has lasted the whole bound, the others are
    // not waited for: held locks cost a run one bound, not one each.
    void take(const Directory& opened, VolumeFacts& volume) {
        const int bound = volume.step_locks_held_elsewhere ? 0 : STEP_LOCK_WAIT_SECONDS;
        const int error = fs.take_step_lock(opened, bound);
        if (error == 0) locked = &opened;
        if (error == EWOULDBLOCK || error == EINTR) refusal = error;
        if (error == EWOULDBLOCK) {
            waited = bound;
            volume.step_locks_held_elsewhere = true;
        }
    }
    RenameOutcome refused() const {
        RenameOutcome outcome(refusal);
        outcome.lock_not_had = refusal == EWOULDBLOCK;
        outcome.lock_waited = waited;
        return outcome;
    }
    StepLock(const StepLock&) = delete;
    StepLock& operator=(const StepLock&) = delete;
};

// A rename without the no-replace flag. A file gets its new name as a hard
// link, or as a placeholder created exclusively, before the old one goes, so
// nothing another process makes meanwhile can be replaced. A directory can
// replace nothing but an empty directory, and a placeholder directory under
// the user's name would be taken for theirs by a concurrent run, so for it
// the tool looks, then renames.
RenameOutcome move_without_flag(const RenamePrimitives& fs, const Directory& base, const char* from,
                                const char* to, EntryKind kind, DirCase& dir) {
    VolumeFacts& volume = volume_facts(fs, base, from, dir);
    if (volume.links_prove_identity == -1) {
        Strays stray;
        const int error =
            learn_links(fs, base, std::string(split_path(from).directory), volume, stray);
        if (error != 0 || !stray.empty()) {
            // Learned all the same, or not: the rename goes on, or fails,
            // and says what is left.
            RenameOutcome outcome = error != 0 ? RenameOutcome(error)
                                               : move_without_flag(fs, base, from, to, kind, dir);
            std::vector<std::string>& probes = outcome.leftovers().stray_probes;
            probes.insert(probes.end(), stray.begin(), stray.end());
            return outcome;
        }
    }
    if (volume.links_prove_identity == 1) {
        // The link and the drop of the old name in one turn: another run
        // that moved the entry on from the new name meanwhile would take
        // that name away, and this run's drop of it would find nothing to
        // drop, leaving the entry under two names. The link also tells a
        // directory, which cannot be linked, without a status call for
        // every file.
        const StepLock lock(fs, base, from, dir, volume, Sharing::AmongThreads);
        if (lock.refusal != 0) return lock.refused();
        EntryIdentity linked;
        const int link_error = fs.link_exclusive(base, from, to, linked);
        if (link_error == 0) return drop_old_name(fs, base, from, to, linked);
        if (!links_unsupported(link_error)) return {link_error};
    }
    // A placeholder under a name of the user's, in a directory that ignores
    // case, answers to the entry's old name too: a concurrent run would take
    // it for the user's file. There, as for a directory, the tool looks, then
    // renames; a placeholder only ever stands under a name of its own there.
    const bool own_name = is_tool_name(split_path(to).base);
    const StepLock lock(fs, base, from, dir, volume, Sharing::Alone);
    if (lock.refusal != 0) return lock.refused();
    // A file the listing showed is not looked at again: should a directory
    // stand there now, the rename over the placeholder fails, and nothing is
    // replaced. A directory is: the way for it would replace a file.
    if (dir.folds_case == 1 && !own_name) {
        kind = EntryKind::Directory;
    } else if (kind != EntryKind::Other) {
        if (int error = fs.entry_kind(base, from, kind)) return {error};
    }
    if (kind == EntryKind::Directory) {
        EntryKind taken = EntryKind::Unknown;
        const int error = fs.entry_kind(base, to, taken);
        if (error != ENOENT) return {error == 0 ? EEXIST : error};
        return {fs.rename_replacing(base, from, to)};
    }
    return through_placeholder(fs, base, from, to);
}

// The exclusive rename where the volume has it; whether it has is learned
// from the first answer that tells.
RenameOutcome move_exclusive(const RenamePrimitives& fs, const Directory& base, const char* from,
                             const char* to, EntryKind kind, DirCase& dir) {
    VolumeFacts& volume = volume_facts(fs, base, from, dir);
    if (volume.no_replace != 0) {
        const int error = fs.rename_exclusive(base, from, to);
        if (!refuses_no_replace(error)) {
            if (error == 0) volume.no_replace = 1;
            return {error};
        }
        volume.no_replace = 0;
    }
    return move_without_flag(fs, base, from, to, kind, dir);
}

// Whether the new name's "taken" came from a lookup cached by the kernel
// rather than from the volume: a FUSE volume that numbers its entries by
// path (smbnetfs) keeps an entry for every spelling looked up, and the one
// looked up before the entry went aside still answers for a moment. The
// directory's listing, read from the volume itself, then shows nothing under
// any spelling of the new name but the entry, aside.
bool answer_was_stale(const RenamePrimitives& fs, const Directory& base,
                      const std::string& temporary, const char* to) {
    Listing listing;
    const PathParts parts = split_path(to);
    if (fs.list_directory(base, std::string(parts.directory).c_str(), listing) != 0) return false;
    const std::string wanted = folded(parts.base);
    const std::string aside = folded(split_path(temporary).base);
    bool seen_aside = false;
    for (const Listing::Entry& entry : listing.entries) {
        const std::string name = folded(listing.name(entry));
        if (name == wanted) return false;
        seen_aside = seen_aside || name == aside;
    }
    return seen_aside;
}

// For a directory that ignores case but keeps the old spelling: the entry
// goes aside under a fresh name, then to the new one, or back.
RenameOutcome rename_through_temporary(const RenamePrimitives& fs, const Directory& base,
                                       const char* from, const char* to, EntryKind kind,
                                       DirCase& dir) {
    const std::string_view directory = split_path(from).directory;
    const std::string_view target = split_path(to).base;
    std::string temporary;
    RenameOutcome aside(EEXIST);
    for (unsigned attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && aside.error == EEXIST;
         ++attempt) {
        temporary = std::string(directory) + temporary_name(fs.process_id(), attempt, target);
        aside = move_exclusive(fs, base, from, temporary.c_str(), kind, dir);
    }
    if (aside.error != 0) return aside;
    RenameOutcome onward = move_exclusive(fs, base, temporary.c_str(), to, kind, dir);
    if (onward.error == EEXIST && onward.left_as().empty()) {
        // A look, then a rename: under this machine's step lock, as every other.
        const StepLock lock(fs, base, to, dir, volume_facts(fs, base, from, dir), Sharing::Alone);
        if (lock.refusal != 0) {
            onward = lock.refused();
        } else if (answer_was_stale(fs, base, temporary, to)) {
            onward = {fs.rename_replacing(base, temporary.c_str(), to)};
        }
    }
    if (onward.error == 0 || !onward.left_as().empty()) return onward;
    const RenameOutcome back = move_exclusive(fs, base, temporary.c_str(), from, kind, dir);
    if (back.error != 0)
        onward.leftovers().left_as =
            back.left_as().empty()
                ? std::vector{temporary}
                : std::vector<std::string>(back.left_as().begin(), back.left_as().end());
    return onward;
}

// `stray` names a probe that could not be removed. `beyond_ascii`: the names
// differ in more than the case of ASCII letters.
RenameOutcome rename_case_variant(const RenamePrimitives& fs, const Directory& base,
                                  const char* from, const char* to, EntryKind kind, DirCase& dir,
                                  Strays& stray, bool beyond_ascii) {
    adopt_volume_case(fs, base, from, dir);
    if (dir.folds_case != 1) {
        VolumeFacts& volume = volume_facts(fs, base, from, dir);
        bool taken = false;
        if (volume.no_replace != 0) {
            const int error = fs.rename_exclusive(base, from, to);
            if (error == 0) volume.no_replace = 1;
            if (error != EEXIST && !refuses_no_replace(error)) return {error};
            taken = error == EEXIST;
            if (!taken) volume.no_replace = 0;
        }
        // Something answers to the new name, or the flag is refused: what
        // follows depends on how the directory treats case.
        if (dir.folds_case == -1) {
            if (int error = learn_case(fs, base, from, dir, stray)) return {error};
        }
        if (dir.folds_case == 0) {
            if (taken) return {EEXIST};
            return move_without_flag(fs, base, from, to, kind, dir);
        }
    }
    // Lookups ignore case: the new name answers with this very entry, unless
    // the directory lists another spelling of it as an entry of its own.
    bool another = false;
    if (int error = answers_to_another_entry_with(fs, base, from, to, dir, another)) return {error};
    if (another) return {EEXIST};
    // Beyond ASCII, each volume equates its own subset of Unicode's pairs:
    // the new name may be another entry's. The entry goes aside, and comes
    // on to the new name only where nothing else answers to it.
    RenameOutcome outcome = dir.stores_case == 1 && !beyond_ascii
                                ? RenameOutcome(fs.rename_replacing(base, from, to))
                                : rename_through_temporary(fs, base, from, to, kind, dir);
    // Only a directory that stores the spelling it lists tells by its listing
    // which spelling an entry had; one that lists every name in lower case
    // tells nothing, and the name given stands.
    if (outcome.error == 0 && dir.listing == nullptr && dir.stores_case == 1) {
        note_spelling(dir, from, to, outcome);
    }
    return outcome;
}

}  // namespace

bool refuses_no_replace(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

RenameOutcome rename_no_replace_with(const RenamePrimitives& fs, const Directory& base,
                                     const char* from, const char* to, NameDifference difference,
                                     EntryKind kind, DirCase& dir) {
    try {
        // Before anything is learned or changed on the volume.
        const VolumeLock turns(fs, base, from, kind, dir);
        if (turns.refusal != 0) return turns.refused();
        switch (difference) {
            // Onto its own name: nothing else can be replaced, and the call
            // still tells whether the entry is there.
            case NameDifference::None: return {fs.rename_replacing(base, from, to)};
            case NameDifference::Other: return move_exclusive(fs, base, from, to, kind, dir);
            case NameDifference::AsciiCase:
            case NameDifference::Case: break;
        }
        Strays stray;
        RenameOutcome outcome = rename_case_variant(fs, base, from, to, kind, dir, stray,
                                                    difference == NameDifference::Case);
        if (!stray.empty()) {
            std::vector<std::string>& probes = outcome.leftovers().stray_probes;
            probes.insert(probes.end(), stray.begin(), stray.end());
        }
        return outcome;
    } catch (const std::bad_alloc&) {
        return {ENOMEM};
    }
}

}  // namespace platform
