#include "platform/volume_rules.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

#include "platform/names.h"
#include "platform/volume_lock.h"

// What the tool learns of a volume and a directory before it renames in
// them, each fact once, from something no other process can fake: whether
// a hard link keeps device and inode (a link of a probe of its own),
// whether lookups ignore case and a case-only rename keeps the new spelling
// (the file-system type, or a probe looked up in another case), which names
// the directory lists twice where case is ignored, and whether a new name
// answers to another entry than the one renamed (asked of the volume by
// device and inode). Probes, like placeholders, are files of the tool's
// own: created exclusively, holding a random token read back before they go.
namespace platform {
namespace {

constexpr unsigned PROBE_NAME_ATTEMPTS = 8;
constexpr std::size_t TOKEN_BYTES = 16;
constexpr int REMOVAL_ATTEMPTS = 20;
constexpr auto REMOVAL_PAUSE = std::chrono::milliseconds(5);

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
        path = directory + probe_name(random_hex(fs, 8));
        bool left = false;
        error = create_own(fs, base, path, token, left);
        if (left) stray.push_back(path);
    }
    return error;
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

}  // namespace

bool links_unsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// What the tool writes into every file it creates for itself: read back, it
// proves the file is still the one made.
const std::string& run_token(const RenamePrimitives& fs) {
    static const std::string token = random_hex(fs, TOKEN_BYTES);
    return token;
}

VolumeFacts& learn_volume_facts(const RenamePrimitives& fs, const Directory& base, const char* from,
                                DirCase& dir) {
    std::uint64_t id = 0;
    const std::string directory(split_path(from).directory);
    VolumeFacts* facts =
        fs.volume_of(base, directory.c_str(), id) == 0 ? &facts_of_volume(id) : &dir.unknown_volume;
    dir.volume = facts;
    return *facts;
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
        second = directory + probe_name(random_hex(fs, 8));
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
    if (found->second != old_name) outcome.leftovers().listed_from = found->second;
    found->second = split_path(to).base;
}

// What a probe in another directory of the volume learned, where that holds
// here too.
void adopt_volume_case_of(const VolumeFacts& volume, DirCase& dir) {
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

int remove_file_holding_with(const RenamePrimitives& fs, const Directory& base, const char* path,
                             const std::string& token, bool dry) {
    // Not as remove_own takes it: what answers to nothing here is not the
    // tool's to look for elsewhere.
    if (!dry) return remove_own_at(fs, base, path, token);
    bool own = false;
    if (int error = fs.holds_token(base, path, token, own)) return error;
    return own ? 0 : EEXIST;
}

int drop_second_name_with(const RenamePrimitives& fs, const Directory& base, const char* keep,
                          const char* drop, bool dry) {
    EntryIdentity kept, dropped;
    if (int error = fs.identity(base, keep, true, kept)) return error;
    if (int error = fs.identity(base, drop, true, dropped)) return error;
    if (!kept.same_entry_as(dropped) || kept.links < 2) return EEXIST;
    return dry ? 0 : fs.remove(base, drop, false);
}

int shows_stored_spellings_with(const RenamePrimitives& fs, const Directory& base, const char* from,
                                DirCase& dir, bool& shown, std::vector<std::string>& stray_probes) {
    adopt_volume_case(fs, base, from, dir);
    if (dir.folds_case == -1) {
        // The probe renames a file of its own there, in turn as any rename.
        const VolumeLock turns(fs, base, from, EntryKind::Other, dir);
        if (turns.refusal != 0) return turns.refusal;
        if (int error = learn_case(fs, base, from, dir, stray_probes)) return error;
    }
    shown = dir.folds_case != 1 || dir.stores_case != 0;
    if (shown) return 0;
    // The listing shows no new spelling: the volume keeps the old one (Wine),
    // or lists every name in lower case (lowntfs-3g). A listed capital tells
    // the first.
    Listing own;
    if (dir.listing == nullptr) {
        const std::string directory(split_path(from).directory);
        if (int error = fs.list_directory(base, directory.c_str(), own)) return error;
    }
    const Listing& listing = dir.listing != nullptr ? *dir.listing : own;
    for (const Listing::Entry& entry : listing.entries) {
        if (holds_capital(listing.name(entry))) {
            shown = true;
            return 0;
        }
    }
    // Where the name in another case
    // reaches an entry of another inode number (smbnetfs storing every name
    // in lower case: its numbers follow the spelling), the listed spelling
    // names what is stored; where it reaches the very entry, the listing
    // hides it (lowntfs-3g). A name that answers to nothing is the rename's
    // to report.
    const std::string other = other_case_spelling(from);
    EntryIdentity as_given, in_other_case;
    if (fs.identity(base, from, false, as_given) != 0) {
        shown = true;
    } else if (other != from) {
        shown = fs.identity(base, other.c_str(), false, in_other_case) != 0 ||
                !in_other_case.same_entry_as(as_given);
    }
    return 0;
}

VolumeFacts& facts_of_volume(std::uint64_t volume) {
    static std::mutex lock;
    static std::map<std::uint64_t, VolumeFacts>& known = *new std::map<std::uint64_t, VolumeFacts>;
    std::lock_guard<std::mutex> guard(lock);
    return known
        .emplace(std::piecewise_construct, std::forward_as_tuple(volume), std::forward_as_tuple())
        .first->second;
}

int answers_to_another_entry_with(const RenamePrimitives& fs, const Directory& base,
                                  const char* from, const char* to, DirCase& dir, bool& another) {
    another = false;
    if (int error = has_twin(fs, base, from, to, dir, another)) return error;
    return another ? answers_to_another(fs, base, from, to, dir, another) : 0;
}

}  // namespace platform
