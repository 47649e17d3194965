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

#include "platform/names.h"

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
//                                            that file, which has another; where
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
constexpr unsigned PROBE_NAME_ATTEMPTS = 8;
constexpr std::size_t TOKEN_BYTES = 16;
constexpr int REMOVAL_ATTEMPTS = 20;
constexpr auto REMOVAL_PAUSE = std::chrono::milliseconds(5);
constexpr int BUSY_ATTEMPTS = 24;
constexpr auto BUSY_PAUSE = std::chrono::milliseconds(5);

bool links_unsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// Lower-case hexadecimal digits that no other process can predict.
std::string random_hex(const RenamePrimitives& fs, std::size_t bytes) {
    unsigned char raw[TOKEN_BYTES];
    fs.random_bytes(raw, bytes);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        out += DIGITS[raw[i] >> 4];
        out += DIGITS[raw[i] & 15];
    }
    return out;
}

// What the tool writes into every file it creates for itself: read back, it
// proves the file is still the one made.
const std::string& run_token(const RenamePrimitives& fs) {
    static const std::string token = random_hex(fs, TOKEN_BYTES);
    return token;
}

VolumeFacts& volume_facts(const RenamePrimitives& fs, const Directory& base, const char* from,
                          DirCase& dir) {
    if (VolumeFacts* known = dir.volume.load()) return *known;
    std::uint64_t id = 0;
    const std::string directory(split_path(from).directory);
    VolumeFacts* facts =
        fs.volume_of(base, directory.c_str(), id) == 0 ? &facts_of_volume(id) : &dir.unknown_volume;
    dir.volume = facts;
    return *facts;
}

// Removes a file of the tool's own, after it has read its token back; an
// entry under that name that is not its own is left alone (EEXIST), and
// ENOENT says nothing answered to the name at all. A FUSE volume was seen to
// report a removal it had not made while another process renamed nearby, so
// the name is looked at again afterwards.
int remove_own_at(const RenamePrimitives& fs, const Directory& base, const std::string& path,
                  const std::string& token) {
    bool removed = false;
    for (int attempt = 0; attempt < REMOVAL_ATTEMPTS; ++attempt) {
        bool own = false;
        const int error = fs.holds_token(base, path.c_str(), token, own);
        if (error == ENOENT) return removed ? 0 : ENOENT;
        if (error != 0) return error;
        if (!own) return removed ? 0 : EEXIST;  // gone; what is there now is another's
        if (attempt > 0) std::this_thread::sleep_for(REMOVAL_PAUSE);
        const int removal = fs.remove(base, path.c_str(), false);
        if (removal != 0 && removal != ENOENT) return removal;
        removed = removal == 0;
    }
    return EBUSY;
}

// A file the tool made a moment ago that no longer answers: on a FUSE volume
// whose inode numbers follow the spelling (exfat-fuse), another process
// renaming the directory in another case leaves this handle unable to reach
// anything in it. The directory is then opened again by its path.
int remove_own(const RenamePrimitives& fs, const Directory& base, const std::string& path,
               const std::string& token) {
    const int error = remove_own_at(fs, base, path, token);
    if (error != ENOENT) return error;
    Directory fresh;
    if (fs.reopen(base, fresh) != 0) return 0;
    const int again = remove_own_at(fs, fresh, path, token);
    fs.close(fresh);
    return again == ENOENT ? 0 : again;
}

// Whether a file of the tool's own may still stand after remove_own
// answered `error`: not where it went, or where another entry stands in its
// place.
bool may_be_left(int error) { return error != 0 && error != EEXIST; }

// Creates a file of the tool's own. Where it was made but writing the token
// failed, it is removed again if it holds nothing (or, written after all,
// the token); `left` tells whether it may still be there.
int create_own(const RenamePrimitives& fs, const Directory& base, const std::string& path,
               const std::string& token, bool& left) {
    bool made = false;
    left = false;
    const int error = fs.create_own(base, path.c_str(), token, made);
    if (error == 0 || !made) return error;
    int removal = remove_own(fs, base, path, {});
    if (removal == EEXIST) removal = remove_own(fs, base, path, token);
    left = may_be_left(removal);
    return error;
}

// Probes of the tool's own that may still stand, for the report.
using Strays = std::vector<std::string>;

// Removes a probe of the tool's own; where it may still be there, `stray`
// names it.
int remove_probe(const RenamePrimitives& fs, const Directory& base, const std::string& path,
                 const std::string& token, Strays& stray) {
    const int error = remove_own(fs, base, path, token);
    if (may_be_left(error)) stray.push_back(path);
    return error == EEXIST ? 0 : error;
}

// A fresh file of the tool's own in `directory`, under a name no other
// process can guess; `path` is set to it.
int create_probe(const RenamePrimitives& fs, const Directory& base, const std::string& directory,
                 const std::string& token, std::string& path, Strays& stray) {
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < PROBE_NAME_ATTEMPTS && error == EEXIST; ++attempt) {
        path = directory;
        path += TOOL_PREFIX;
        path += "probe-" + random_hex(fs, 8);
        bool left = false;
        error = create_own(fs, base, path, token, left);
        if (left) stray.push_back(path);
    }
    return error;
}

// Learns whether a hard link keeps device and inode, so that they prove
// identity on this volume: a link of a probe of the tool's own, its two names
// and what the link says it linked compared.
int learn_links(const RenamePrimitives& fs, const Directory& base, const std::string& directory,
                VolumeFacts& volume, Strays& stray) {
    std::lock_guard<std::mutex> lock(volume.learning);
    if (volume.links_prove_identity != -1) return 0;
    const std::string& token = run_token(fs);
    std::string probe, second;
    if (int error = create_probe(fs, base, directory, token, probe, stray)) return error;
    EntryIdentity linked;
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < PROBE_NAME_ATTEMPTS && error == EEXIST; ++attempt) {
        second = directory + std::string(TOOL_PREFIX) + "probe-" + random_hex(fs, 8);
        error = fs.link_exclusive(base, probe.c_str(), second.c_str(), linked);
    }
    bool proves = false;
    if (error == 0) {
        EntryIdentity first, other;
        error = fs.identity(base, probe.c_str(), true, first);
        if (error == 0) error = fs.identity(base, second.c_str(), true, other);
        proves = error == 0 && first.same_entry_as(other) &&
                 (!linked.known() || first.same_entry_as(linked)) && other.links >= 2;
        const int removal = remove_probe(fs, base, second, token, stray);
        if (error == 0) error = removal;
    } else {
        // A link refused, for whatever reason, only means that links prove
        // nothing here: the renames go on by a placeholder of the tool's
        // own, and a volume that really is read-only refuses that itself.
        error = 0;
    }
    const int removal = remove_probe(fs, base, probe, token, stray);
    if (error == 0) error = removal;
    if (error == 0) volume.links_prove_identity = proves ? 1 : 0;
    return error;
}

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
        if (left) outcome.stray = to;
        return outcome;
    }
    // An SMB share answers "busy" while the server still holds the
    // placeholder open after the tool closed it: the rename over it is
    // tried again, waiting longer each time (about a second and a half).
    int error = fs.rename_replacing(base, from, to);
    for (int attempt = 1; error == EBUSY && attempt < BUSY_ATTEMPTS; ++attempt) {
        std::this_thread::sleep_for(BUSY_PAUSE * attempt);
        error = fs.rename_replacing(base, from, to);
    }
    if (error == 0) return {};
    RenameOutcome outcome(error);
    if (remove_own(fs, base, to, token) != 0) outcome.stray = to;
    return outcome;
}

// Holds this machine's step lock of a directory for as long as it lives:
// runs of the tool on this machine never act in one another's window
// between a look or a placeholder and the rename that follows it. A lock
// that cannot be had for want of a directory to lock is gone without; one
// held by another process past the bound, or one whose wait a signal ended,
// is refused, and the step is not made.
struct StepLock {
    const RenamePrimitives& fs;
    Directory held;
    int refusal = 0;  // EWOULDBLOCK or EINTR
    int waited = 0;   // the seconds waited before an EWOULDBLOCK
    StepLock(const RenamePrimitives& primitives, const Directory& base, const char* path,
             VolumeFacts& volume)
        : fs(primitives) {
        // Once a wait on the volume has lasted the whole bound, the others
        // are not waited for: held locks cost a run one bound, not one each.
        const int bound = volume.step_locks_held_elsewhere ? 0 : STEP_LOCK_WAIT_SECONDS;
        const int error =
            fs.take_step_lock(base, std::string(split_path(path).directory).c_str(), bound, held);
        if (error == EWOULDBLOCK || error == EINTR) refusal = error;
        if (error == EWOULDBLOCK) {
            waited = bound;
            volume.step_locks_held_elsewhere = true;
        }
        if (error != 0) held.handle = -1;
    }
    ~StepLock() {
        if (held.handle != -1) fs.close(held);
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
                                const char* to, DirCase& dir) {
    VolumeFacts& volume = volume_facts(fs, base, from, dir);
    if (volume.links_prove_identity == -1) {
        Strays stray;
        const int error =
            learn_links(fs, base, std::string(split_path(from).directory), volume, stray);
        if (error != 0 || !stray.empty()) {
            // Learned all the same, or not: the rename goes on, or fails,
            // and says what is left.
            RenameOutcome outcome =
                error != 0 ? RenameOutcome(error) : move_without_flag(fs, base, from, to, dir);
            outcome.stray_probes.insert(outcome.stray_probes.end(), stray.begin(), stray.end());
            return outcome;
        }
    }
    if (volume.links_prove_identity == 1) {
        // The link also tells a directory, which cannot be linked, without a
        // status call for every file.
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
    const StepLock lock(fs, base, from, volume);
    if (lock.refusal != 0) return lock.refused();
    EntryKind kind = EntryKind::Unknown;
    if (dir.folds_case == 1 && !own_name) {
        kind = EntryKind::Directory;
    } else if (int error = fs.entry_kind(base, from, kind)) {
        return {error};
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
                             const char* to, DirCase& dir) {
    VolumeFacts& volume = volume_facts(fs, base, from, dir);
    if (volume.no_replace != 0) {
        const int error = fs.rename_exclusive(base, from, to);
        if (!refuses_no_replace(error)) {
            if (error == 0) volume.no_replace = 1;
            return {error};
        }
        volume.no_replace = 0;
    }
    return move_without_flag(fs, base, from, to, dir);
}

// Sets the names that more than one entry of `listing` answers to, leaving
// out the entry `own` of the tool's. Where the names renamed are not the
// listing's own (names given on the command line), the spelling listed for
// each name is kept too.
void set_twins(DirCase& dir, const Listing& listing, std::string_view own) {
    const std::string own_folded = folded(own);
    std::vector<std::pair<std::string, std::string>> names;  // folded, listed
    names.reserve(listing.entries.size());
    for (const Listing::Entry& entry : listing.entries) {
        std::string name = folded(listing.name(entry));
        if (name != own_folded) names.emplace_back(std::move(name), listing.name(entry));
    }
    std::sort(names.begin(), names.end());
    dir.folded_twins.clear();
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (names[i].first == names[i - 1].first &&
            (dir.folded_twins.empty() || dir.folded_twins.back() != names[i].first)) {
            dir.folded_twins.push_back(names[i].first);
        }
    }
    if (dir.listing == nullptr) dir.spellings = std::move(names);
    dir.twins_known = true;
}

// After a rename in a directory that ignores case, of a name not taken from
// its listing: the spelling the entry was listed under, where it was not
// the name given, and the new spelling for the renames after it.
void note_spelling(DirCase& dir, const char* from, const char* to, RenameOutcome& outcome) {
    const std::string_view old_name = split_path(from).base;
    const std::string key = folded(old_name);
    std::lock_guard<std::mutex> lock(dir.learning);
    auto found = std::lower_bound(dir.spellings.begin(), dir.spellings.end(), key,
                                  [](const std::pair<std::string, std::string>& entry,
                                     const std::string& wanted) { return entry.first < wanted; });
    if (found == dir.spellings.end() || found->first != key) return;
    if (found->second != old_name) outcome.listed_from = found->second;
    found->second = split_path(to).base;
}

std::string in_upper_case(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// The probe: a fresh file of the tool's own, holding a random token, looked
// up in another case. Lookups ignore case only if the other spelling reads
// back the token; the probe is then renamed to that spelling, and the
// directory's listing shows which spelling was kept, and which names it
// holds twice. One listing per directory, once.
int probe_case(const RenamePrimitives& fs, const Directory& base, const std::string& directory,
               DirCase& dir, Strays& stray) {
    const std::string& token = run_token(fs);
    for (unsigned attempt = 0; attempt < PROBE_NAME_ATTEMPTS; ++attempt) {
        std::string lower;
        if (int error = create_probe(fs, base, directory, token, lower, stray)) return error;
        const std::string upper = directory + in_upper_case(lower.substr(directory.size()));
        bool own = false;
        int error = fs.holds_token(base, upper.c_str(), token, own);
        // Another entry answers to the other spelling: nothing is proved.
        // The probe goes, and a fresh name is tried.
        if (error == 0 && !own) {
            if (int removal = remove_probe(fs, base, lower, token, stray)) return removal;
            continue;
        }
        const bool folds = error == 0;
        if (error == ENOENT) error = 0;
        bool stores = true;
        std::string now = lower;
        if (error == 0 && folds) {
            // The other spelling reaches this very probe, proved above.
            error = fs.rename_replacing(base, lower.c_str(), upper.c_str());
            if (error == 0) now = upper;
            Listing listing;
            if (error == 0) error = fs.list_directory(base, directory.c_str(), listing);
            if (error == 0) {
                const std::string_view upper_name =
                    std::string_view(upper).substr(directory.size());
                stores = std::any_of(
                    listing.entries.begin(), listing.entries.end(),
                    [&](const Listing::Entry& entry) { return upper_name == listing.name(entry); });
                if (dir.listing == nullptr && !dir.twins_known) set_twins(dir, listing, upper_name);
            }
        }
        const int removal = remove_probe(fs, base, now, token, stray);
        if (error == 0) error = removal;
        if (error != 0) return error;
        dir.stores_case = stores ? 1 : 0;
        dir.folds_case = folds ? 1 : 0;
        return 0;
    }
    return EEXIST;
}

// Whether the volume's case rules hold in every directory of it, so that one
// probe serves them all.
bool case_rules_shared(const VolumeFacts& volume) { return volume.case_shared == 1; }

// What a probe in another directory of the volume learned, where that holds
// here too.
void adopt_volume_case(const RenamePrimitives& fs, const Directory& base, const char* from,
                       DirCase& dir) {
    if (dir.folds_case != -1) return;
    const VolumeFacts& volume = volume_facts(fs, base, from, dir);
    if (!case_rules_shared(volume) || volume.folds_case == -1) return;
    dir.stores_case = volume.stores_case.load();
    dir.folds_case = volume.folds_case.load();
}

int learn_case(const RenamePrimitives& fs, const Directory& base, const char* from, DirCase& dir,
               Strays& stray) {
    std::lock_guard<std::mutex> lock(dir.learning);
    if (dir.folds_case != -1) return 0;  // learned meanwhile by another rename
    const std::string directory(split_path(from).directory);
    if (fs.tells_case_apart(base, directory.c_str())) {
        dir.stores_case = 1;
        dir.folds_case = 0;
        return 0;
    }
    if (int error = probe_case(fs, base, directory, dir, stray)) return error;
    VolumeFacts& volume = volume_facts(fs, base, from, dir);
    if (case_rules_shared(volume)) {
        volume.stores_case = dir.stores_case.load();
        volume.folds_case = dir.folds_case.load();
    }
    return 0;
}

int learn_twins(const RenamePrimitives& fs, const Directory& base, const char* from, DirCase& dir) {
    std::lock_guard<std::mutex> lock(dir.learning);
    if (dir.twins_known) return 0;
    if (dir.listing != nullptr) {
        set_twins(dir, *dir.listing, {});
        return 0;
    }
    Listing own;
    const std::string directory(split_path(from).directory);
    if (int error = fs.list_directory(base, directory.c_str(), own)) return error;
    set_twins(dir, own, {});
    return 0;
}

// Whether the directory lists more than one entry under the new name.
int has_twin(const RenamePrimitives& fs, const Directory& base, const char* from, const char* to,
             DirCase& dir, bool& twin) {
    if (!dir.twins_known) {
        if (int error = learn_twins(fs, base, from, dir)) return error;
    }
    twin = !dir.folded_twins.empty() &&
           std::binary_search(dir.folded_twins.begin(), dir.folded_twins.end(),
                              folded(split_path(to).base));
    return 0;
}

// The fold is coarser than any volume's: two entries it joins may be two
// names to the volume (ſ and s where it keeps them apart). The volume is
// asked, by identity: the new name answers to the very entry the old one
// names only if every spelling listed shows an entry of its own, and the
// new name shows the old one's. Inode numbers that follow the spelling,
// or are alike for all, prove nothing, and the name counts as another's.
int answers_to_another(const RenamePrimitives& fs, const Directory& base, const char* from,
                       const char* to, DirCase& dir, bool& another) {
    another = true;
    EntryIdentity source, target;
    if (int error = fs.identity(base, from, false, source)) return error;
    const int lookup = fs.identity(base, to, false, target);
    if (lookup == ENOENT) {
        another = false;  // nothing answers to it
        return 0;
    }
    if (lookup != 0) return lookup;
    if (!target.same_entry_as(source)) return 0;
    Listing own;
    const std::string directory(split_path(to).directory);
    if (dir.listing == nullptr) {
        if (int error = fs.list_directory(base, directory.c_str(), own)) return error;
    }
    const Listing& listing = dir.listing != nullptr ? *dir.listing : own;
    const std::string wanted = folded(split_path(to).base);
    std::vector<EntryIdentity> spellings;
    for (const Listing::Entry& entry : listing.entries) {
        if (folded(listing.name(entry)) != wanted) continue;
        EntryIdentity listed;
        const std::string path = directory + listing.name(entry);
        if (int error = fs.identity(base, path.c_str(), false, listed)) return error;
        for (const EntryIdentity& seen : spellings) {
            if (seen.same_entry_as(listed)) return 0;
        }
        spellings.push_back(listed);
    }
    another = std::none_of(spellings.begin(), spellings.end(), [&](const EntryIdentity& listed) {
        return listed.same_entry_as(source);
    });
    return 0;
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
                                       const char* from, const char* to, DirCase& dir) {
    std::string temporary(split_path(from).directory);
    temporary += TOOL_PREFIX;
    temporary += std::to_string(fs.process_id()) + "-";
    const std::size_t stem = temporary.size();
    const std::string_view target = split_path(to).base;
    RenameOutcome aside(EEXIST);
    for (unsigned attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && aside.error == EEXIST;
         ++attempt) {
        temporary.resize(stem);
        temporary += std::to_string(attempt);
        temporary += '-';
        temporary += target;
        aside = move_exclusive(fs, base, from, temporary.c_str(), dir);
    }
    if (aside.error != 0) return aside;
    RenameOutcome onward = move_exclusive(fs, base, temporary.c_str(), to, dir);
    if (onward.error == EEXIST && onward.left_as.empty()) {
        // A look, then a rename: under this machine's step lock, as every other.
        const StepLock lock(fs, base, to, volume_facts(fs, base, from, dir));
        if (lock.refusal != 0) {
            onward = lock.refused();
        } else if (answer_was_stale(fs, base, temporary, to)) {
            onward = {fs.rename_replacing(base, temporary.c_str(), to)};
        }
    }
    if (onward.error == 0 || !onward.left_as.empty()) return onward;
    const RenameOutcome back = move_exclusive(fs, base, temporary.c_str(), from, dir);
    if (back.error != 0)
        onward.left_as = back.left_as.empty() ? std::vector{temporary} : back.left_as;
    return onward;
}

// `stray` names a probe that could not be removed. `beyond_ascii`: the names
// differ in more than the case of ASCII letters.
RenameOutcome rename_case_variant(const RenamePrimitives& fs, const Directory& base,
                                  const char* from, const char* to, DirCase& dir, Strays& stray,
                                  bool beyond_ascii) {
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
            return move_without_flag(fs, base, from, to, dir);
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
                                : rename_through_temporary(fs, base, from, to, dir);
    // Only a directory that stores the spelling it lists tells by its listing
    // which spelling an entry had; one that lists every name in lower case
    // tells nothing, and the name given stands.
    if (outcome.error == 0 && dir.listing == nullptr && dir.stores_case == 1) {
        note_spelling(dir, from, to, outcome);
    }
    return outcome;
}

}  // namespace

VolumeFacts& facts_of_volume(std::uint64_t volume) {
    static std::mutex lock;
    static std::map<std::uint64_t, VolumeFacts>& known = *new std::map<std::uint64_t, VolumeFacts>;
    std::lock_guard<std::mutex> guard(lock);
    return known
        .emplace(std::piecewise_construct, std::forward_as_tuple(volume), std::forward_as_tuple())
        .first->second;
}

bool is_tool_name(std::string_view name) {
    if (name.size() < TOOL_PREFIX.size()) return false;
    for (std::size_t i = 0; i < TOOL_PREFIX.size(); ++i) {
        if (ascii_lower(name[i]) != TOOL_PREFIX[i]) return false;
    }
    return true;
}

bool refuses_no_replace(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

int answers_to_another_entry_with(const RenamePrimitives& fs, const Directory& base,
                                  const char* from, const char* to, DirCase& dir, bool& another) {
    another = false;
    if (int error = has_twin(fs, base, from, to, dir, another)) return error;
    return another ? answers_to_another(fs, base, from, to, dir, another) : 0;
}

RenameOutcome rename_no_replace_with(const RenamePrimitives& fs, const Directory& base,
                                     const char* from, const char* to, DirCase& dir) {
    try {
        // Onto its own name: nothing else can be replaced, and the call still
        // tells whether the entry is there.
        if (std::strcmp(from, to) == 0) return {fs.rename_replacing(base, from, to)};
        const bool ascii_variant = same_but_ascii_case(from, to);
        if (!ascii_variant && !same_but_case(from, to)) {
            return move_exclusive(fs, base, from, to, dir);
        }
        Strays stray;
        RenameOutcome outcome = rename_case_variant(fs, base, from, to, dir, stray, !ascii_variant);
        outcome.stray_probes.insert(outcome.stray_probes.end(), stray.begin(), stray.end());
        return outcome;
    } catch (const std::bad_alloc&) {
        return {ENOMEM};
    }
}

}  // namespace platform
