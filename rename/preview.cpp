#include "rename/preview.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/names.h"

// What the real rename answers, in the order the system meets the reasons:
// a part of either path that leads to no directory; a "." or ".." refused
// as busy; a read-only volume; the entry missing; the new name taken (where
// the directory tells cases apart; where it ignores case, an entry of its
// own listed under another spelling); the directory not writable; another's
// entry in a sticky directory; the root of a mount. Whether lookups ignore
// case comes from the file-system type or, where that does not say, from
// looking up a listed name in another case: reading, never writing.
//
// What the renames predicted so far changed is kept by what the system
// resolves, never by path text: each directory by its device and inode,
// each name in it as lookups there see it (folded where they ignore case).
// A path is walked one part at a time, as the system walks it, through the
// names those renames moved: `./SUB/deep`, `sub/deep` and `X/../SUB/deep`
// reach one directory.

namespace {

// Names are looked up as they are, without a copy.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
        return std::hash<std::string_view>()(name);
    }
};

using EntryKey = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

EntryKey key_of(const platform::EntryIdentity& identity) {
    return {identity.device, identity.inode};
}

}  // namespace

struct Preview {
    struct Notes;

    // Where case counts: what the renames predicted so far did to a name.
    struct Prediction {
        bool present = false;
        // Where present, the entry that answers to it now: its name on disk,
        // in this directory, or in `moved_from` where it came from another.
        std::string on_disk;
        Notes* moved_from = nullptr;
    };

    // Where case is ignored, a name answers to an entry as the volume's own
    // fold says, which the tool cannot know: a rename is kept by the entry
    // it renamed, and what its old and new names answer is asked of the
    // volume, by identity.
    struct Renamed {
        std::string new_name;
        // The volume takes the old name for the new: both reach the entry.
        bool names_equated = false;
    };
    struct Newly {  // a new name that no other spelling reached before
        EntryKey entry;
        std::string on_disk;  // the old name, by which the entry is reached
    };

    // What the preview keeps about one directory, for the whole run.
    struct Notes {
        signed char folds = -1;  // lookups ignore case; -1: not learned yet
        int writable = -1;       // 0, or the error a change in it meets; -1: not learned yet
        signed char only_own = -1;
        signed char lists_capital = -1;  // a listed name holds a capital letter; -1: not learned
        // The names it lists twice where case is ignored. No scan's listing
        // is lent to it: it outlives every scan.
        platform::DirCase dir_case;
        // Where case counts.
        std::unordered_map<std::string, Prediction, NameHash, std::equal_to<>> predicted;
        // Where case is ignored: the entries renamed, and the new names that
        // reach them where the old ones did not, folded.
        std::map<EntryKey, Renamed> renamed;
        std::unordered_map<std::string, Newly> newly;
        // Where case is ignored: each name listed, folded, with its spelling
        // as listed, once asked.
        std::unordered_map<std::string, std::string> spellings;
        bool spellings_known = false;
        // Open while entries moved from it into another directory may be
        // reached through it.
        platform::Directory held;

        Notes() = default;
        Notes(const Notes&) = delete;
        Notes& operator=(const Notes&) = delete;
        ~Notes() {
            if (held.handle != -1) platform::close_directory(held);
        }
        bool changed() const { return !predicted.empty() || !renamed.empty(); }
    };

    // By device and inode.
    std::map<EntryKey, Notes> directories;
};

// What a preview keeps about a directory names are renamed in: the notes
// of the directory they are taken relative to, and a scan's listing by name,
// where the names come from it: no call is needed to know they are there.
struct PreviewPlace {
    Preview::Notes* base = nullptr;
    std::unordered_map<std::string_view, platform::EntryKind> listed;
    // What the renames of the scan's own files did, for as long as the scan
    // is in the directory: only a rename in the same directory looks a
    // file's name up again, where no path leads through it. Kept apart from
    // the directory's notes, which last the whole run, so that a preview of
    // a large tree holds no more than the directories in hand.
    Preview::Notes files;
};

namespace {

using Notes = Preview::Notes;
using Prediction = Preview::Prediction;
using platform::folded;

// The name with each letter in the other case: its ASCII letters, or, with
// `unicode`, every code point of a name of well-formed UTF-8.
std::string flipped(std::string_view name, bool unicode) {
    std::string out;
    if (!unicode) {
        out = name;
        for (char& c : out) {
            const char raised = platform::ascii_upper(c);
            c = raised != c ? raised : platform::ascii_lower(c);
        }
        return out;
    }
    const auto flip = [](char32_t c, bool) {
        const char32_t raised = platform::upper_code_point(c);
        return raised != c ? raised : platform::lower_code_point(c);
    };
    out.resize(platform::mapped_room(name.size()));
    std::size_t written = 0;
    if (!platform::map_code_points(name, flip, out.data(), written)) return std::string(name);
    out.resize(written);
    return out;
}

// Whether lookups in `directory` ignore case, learned once: a listed name
// whose other spelling is not listed answers in that spelling only if they
// do. ASCII letters tell first, as the run's probe learns from them; only
// where no name has one does another letter tell, whose pair the volume may
// not equate. `scanned`: the directory's listing, where a scan has it.
bool ignores_case(const platform::Directory& directory, const platform::Listing* scanned,
                  Notes& notes) {
    if (notes.folds != -1) return notes.folds == 1;
    bool folds = false;
    if (!platform::tells_case_apart_by_type(directory, ".")) {
        platform::Listing own;
        if (scanned == nullptr) platform::list_directory(directory, ".", own);
        const platform::Listing& listing = scanned != nullptr ? *scanned : own;
        bool looked = false;
        for (const bool unicode : {false, true}) {
            for (const platform::Listing::Entry& entry : listing.entries) {
                const std::string_view name = listing.name(entry);
                const std::string other = flipped(name, unicode);
                if (other == name || name == "." || name == "..") continue;
                bool listed = false;
                for (const platform::Listing::Entry& e : listing.entries) {
                    listed = listed || other == listing.name(e);
                }
                if (listed) continue;
                platform::EntryKind kind;
                folds = platform::entry_kind(directory, other.c_str(), kind) == 0;
                looked = true;
                break;
            }
            if (looked) break;
        }
    }
    notes.folds = folds ? 1 : 0;
    return folds;
}

int writable(const platform::Directory& directory, Notes& notes) {
    if (notes.writable == -1) notes.writable = platform::check_writable(directory, ".");
    return notes.writable;
}

bool only_own(const platform::Directory& directory, Notes& notes) {
    if (notes.only_own == -1) {
        notes.only_own = platform::only_own_entries_renamable(directory, ".") ? 1 : 0;
    }
    return notes.only_own == 1;
}

// A directory a walk has reached, open while in use, with its notes once
// they are looked up.
struct Reached {
    platform::Directory handle;
    bool owned = false;
    Notes* notes = nullptr;
    // Where the directory is a scan's own: what the renames of its files did.
    Notes* files = nullptr;

    Reached() = default;
    Reached(const Reached&) = delete;
    Reached& operator=(const Reached&) = delete;
    ~Reached() { release(); }
    void release() {
        if (owned) platform::close_directory(handle);
        owned = false;
    }
    void take(platform::Directory opened) {
        release();
        handle = opened;
        owned = true;
        notes = nullptr;
        files = nullptr;
    }
    void borrow(const platform::Directory& base, Notes* known) {
        release();
        handle = base;
        notes = known;
    }
};

// The notes of the directory reached, found by its identity.
int notes_of(Preview& preview, Reached& reached) {
    if (reached.notes != nullptr) return 0;
    platform::EntryIdentity identity;
    if (int error = platform::entry_identity(reached.handle, "", identity)) return error;
    reached.notes = &preview.directories[key_of(identity)];
    return 0;
}

// Where case is ignored: the spelling the directory lists `name` under, the
// name itself where it is listed so. On a volume whose inode numbers follow
// the spelling (exfat-fuse, smbnetfs), an entry reached by two spellings
// would be two: it is reached by the one on disk.
std::string spelled_on_disk(Reached& reached, std::string name) {
    Notes& notes = *reached.notes;
    if (!notes.spellings_known) {
        platform::Listing listing;
        platform::list_directory(reached.handle, ".", listing);
        for (const platform::Listing::Entry& entry : listing.entries) {
            notes.spellings.emplace(listing.name(entry), listing.name(entry));
        }
        for (const platform::Listing::Entry& entry : listing.entries) {
            notes.spellings.emplace(folded(listing.name(entry)), listing.name(entry));
        }
        notes.spellings_known = true;
    }
    auto found = notes.spellings.find(name);
    if (found == notes.spellings.end()) found = notes.spellings.find(folded(name));
    return found == notes.spellings.end() ? name : found->second;
}

// What `name` answers to in the reached directory after the renames
// predicted so far.
enum class Answer {
    Unchanged,  // what the directory itself answers
    Present,
    Absent,
};

// `directory` and `on_disk` tell where the entry is reached now. Where case
// is ignored the answer comes from the volume itself and is never
// Unchanged once a rename was predicted there.
Answer answer_of(Reached& reached, std::string_view name, const platform::Directory*& directory,
                 std::string& on_disk) {
    Notes& notes = *reached.notes;
    Notes* const kept[] = {&notes, reached.files};
    directory = &reached.handle;
    on_disk = name;
    if (!notes.changed() && (reached.files == nullptr || !reached.files->changed())) {
        if (notes.folds == 1) on_disk = spelled_on_disk(reached, std::move(on_disk));
        return Answer::Unchanged;
    }
    if (!ignores_case(reached.handle, nullptr, notes)) {
        for (Notes* predictions : kept) {
            if (predictions == nullptr) continue;
            const auto found = predictions->predicted.find(name);
            if (found == predictions->predicted.end()) continue;
            if (!found->second.present) return Answer::Absent;
            on_disk = found->second.on_disk;
            if (found->second.moved_from != nullptr) directory = &found->second.moved_from->held;
            return Answer::Present;
        }
        return Answer::Unchanged;
    }
    on_disk = spelled_on_disk(reached, std::move(on_disk));
    platform::EntryIdentity identity;
    const int looked_up = platform::entry_identity(reached.handle, on_disk.c_str(), identity);
    // A name the volume refuses to look up at all (exFAT and NTFS take no
    // name that is not UTF-8) meets that refusal in the rename too, before
    // anything a rename predicted could change: the directory's own answer.
    if (looked_up != 0 && looked_up != ENOENT) return Answer::Unchanged;
    if (looked_up == 0) {
        const Preview::Renamed* renamed = nullptr;
        for (Notes* predictions : kept) {
            if (predictions == nullptr || renamed != nullptr) continue;
            const auto found = predictions->renamed.find(key_of(identity));
            if (found != predictions->renamed.end()) renamed = &found->second;
        }
        if (renamed == nullptr || renamed->names_equated) return Answer::Present;
    }
    // Not the entry it reached before, which has another name now: a new
    // name of an entry renamed, or none.
    for (Notes* predictions : kept) {
        if (predictions == nullptr) continue;
        const auto newly = predictions->newly.find(folded(name));
        if (newly == predictions->newly.end()) continue;
        on_disk = newly->second.on_disk;
        return Answer::Present;
    }
    return Answer::Absent;
}

bool is_separator(char c) { return c == '/' || c == platform::path_separator(); }

// Walks `path` (relative to `base`, or absolute) one part at a time, as the
// system looks it up, through the names the renames predicted so far moved;
// every part is a directory. A symbolic link on the way is followed, as the
// system follows it, or, where `follow_links` says not, refused (ELOOP).
int walk(Preview& preview, const platform::Directory& base, Notes* base_notes,
         std::string_view path, bool follow_links, Reached& reached) {
    std::size_t at = platform::root_length(path);
    if (at > 0) {
        platform::Directory root;
        if (int error = platform::open_directory_to_pass(platform::working_directory(),
                                                         std::string(path.substr(0, at)).c_str(),
                                                         true, root)) {
            return error;
        }
        reached.take(root);
    } else {
        reached.borrow(base, base_notes);
    }
    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        const platform::Directory* in = &reached.handle;
        std::string name(part);
        if (part != "..") {
            if (int error = notes_of(preview, reached)) return error;
            ignores_case(reached.handle, nullptr, *reached.notes);
            if (answer_of(reached, part, in, name) == Answer::Absent) return ENOENT;
        }
        platform::Directory next;
        if (int error = platform::open_directory_to_pass(*in, name.c_str(),
                                                         follow_links || part == "..", next)) {
            return error;
        }
        reached.take(next);
    }
    return notes_of(preview, reached);
}

PreviewPlace& place_of(Preview& preview, const platform::Directory& base, RenameDirectory& seen) {
    if (!seen.preview_place) {
        auto place = std::make_shared<PreviewPlace>();
        Reached reached;
        reached.borrow(base, nullptr);
        if (notes_of(preview, reached) == 0) place->base = reached.notes;
        if (const platform::Listing* listing = seen.dir_case.listing) {
            place->listed.reserve(listing->entries.size());
            for (const platform::Listing::Entry& entry : listing->entries) {
                place->listed.emplace(listing->name(entry), entry.kind);
            }
        }
        seen.preview_place = std::move(place);
    }
    return *seen.preview_place;
}

bool is_dot(std::string_view name) { return name == "." || name == ".."; }

// Keeps what a rename predicted did, where case counts: the old name
// answers no more, the new one answers with the entry. A scan's own file
// is kept with the scan.
void note_rename(Reached& source, Reached& target, std::string_view from, std::string_view to,
                 std::string on_disk, Notes* moved_from, bool scanned_file) {
    if (scanned_file) {
        source.files->predicted[std::string(from)] = {};
        source.files->predicted[std::string(to)] = {true, std::move(on_disk), nullptr};
        return;
    }
    Notes& old_place = *source.notes;
    Notes& new_place = *target.notes;
    if (&old_place != &new_place && moved_from == nullptr) {
        // Moved between directories: its own stays open to reach it.
        if (old_place.held.handle == -1) {
            platform::open_directory_to_pass(source.handle, ".", true, old_place.held);
        }
        moved_from = &old_place;
    }
    if (moved_from == &new_place) moved_from = nullptr;
    old_place.predicted[std::string(from)] = {};
    new_place.predicted[std::string(to)] = {true, std::move(on_disk), moved_from};
}

// Keeps what a rename predicted did, where case is ignored: the entry has
// the new name; whether the old one still reaches it is the volume's to
// say, asked before the rename.
void note_folded_rename(Reached& directory, const std::string& on_disk, std::string_view to,
                        bool scanned_file) {
    Notes& notes = scanned_file ? *directory.files : *directory.notes;
    platform::EntryIdentity entry, named;
    if (platform::entry_identity(directory.handle, on_disk.c_str(), entry) != 0) return;
    const std::string new_name(to);
    const bool equated =
        platform::entry_identity(directory.handle, spelled_on_disk(directory, new_name).c_str(),
                                 named) == 0 &&
        named.same_entry_as(entry);
    auto& renamed = notes.renamed[key_of(entry)];
    if (!renamed.new_name.empty()) notes.newly.erase(folded(renamed.new_name));
    renamed = {new_name, equated};
    if (!equated) notes.newly[folded(to)] = {key_of(entry), on_disk};
}

platform::RenameOutcome predict_rename(const Renamer& renamer, const platform::Directory& base,
                                       const char* from, const char* to, platform::EntryKind,
                                       RenameDirectory& seen) {
    Preview& preview = *renamer.preview;
    PreviewPlace& place = place_of(preview, base, seen);
    const platform::PathParts from_parts = platform::split_path(from);
    const platform::PathParts to_parts = platform::split_path(to);
    if (*from == '\0' || *to == '\0') return {ENOENT};
    // Both paths lead to their directories first.
    Reached source, target;
    if (int error = walk(preview, base, place.base, from_parts.directory, true, source)) {
        return {error};
    }
    if (int error = walk(preview, base, place.base, to_parts.directory, true, target)) {
        return {error};
    }
    if (is_dot(from_parts.base) || is_dot(to_parts.base)) return {EBUSY};
    Notes& old_place = *source.notes;
    Notes& new_place = *target.notes;
    const int change = writable(source.handle, old_place);
    if (change == EROFS) return {EROFS};
    // Names of the scan's own directory: its listing tells them.
    const bool in_scan = from_parts.directory.empty() && seen.dir_case.listing != nullptr;
    const platform::Listing* listing = in_scan ? seen.dir_case.listing : nullptr;
    const bool folds = ignores_case(source.handle, listing, old_place);
    const auto listed = in_scan ? place.listed.find(from_parts.base) : place.listed.end();
    const bool scanned_file = listed != place.listed.end() &&
                              listed->second == platform::EntryKind::Other &&
                              to_parts.directory.empty();
    if (in_scan) source.files = &place.files;
    if (in_scan && to_parts.directory.empty()) target.files = &place.files;

    // The entry to be renamed.
    const platform::Directory* source_directory = nullptr;
    std::string source_name;
    const Answer source_answer = answer_of(source, from_parts.base, source_directory, source_name);
    if (source_answer == Answer::Absent) return {ENOENT};
    bool listed_file = false;
    if (source_answer == Answer::Unchanged && in_scan && !folds) {
        if (listed == place.listed.end()) return {ENOENT};
        listed_file = listed->second == platform::EntryKind::Other;
    } else if (source_answer == Answer::Unchanged || !folds) {
        platform::EntryKind kind;
        if (int error = platform::entry_kind(*source_directory, source_name.c_str(), kind)) {
            return {error};
        }
    }
    // A rename onto the same name succeeds before anything else is asked.
    if (std::strcmp(from, to) == 0) return {};

    // The new name.
    const bool same_directory = &old_place == &new_place;
    const bool target_folds =
        ignores_case(target.handle, to_parts.directory.empty() ? listing : nullptr, new_place);
    if (target_folds) {
        if (change != 0) return {change};
        // Where case is ignored, another entry answers to the new name only
        // if the directory lists it under another spelling of its own.
        bool another = false;
        platform::DirCase& cases = in_scan && same_directory ? seen.dir_case : new_place.dir_case;
        if (same_directory && source_directory == &source.handle) {
            const std::string new_name(to_parts.base);
            if (int error = platform::answers_to_another_entry(target.handle, source_name.c_str(),
                                                               new_name.c_str(), cases, another)) {
                return {error};
            }
        }
        if (another) return {EEXIST};
    } else {
        const platform::Directory* taken_directory = nullptr;
        std::string taken_name;
        const Answer taken = answer_of(target, to_parts.base, taken_directory, taken_name);
        if (taken == Answer::Present) return {EEXIST};
        if (taken == Answer::Unchanged) {
            if (to_parts.directory.empty() && in_scan) {
                if (place.listed.count(to_parts.base) != 0) return {EEXIST};
            } else {
                platform::EntryKind kind;
                if (platform::entry_kind(*taken_directory, taken_name.c_str(), kind) == 0) {
                    return {EEXIST};
                }
            }
        }
        if (change != 0) return {change};
    }
    // What the entry's status refuses. A file of the scan's listing is no
    // mount's root, and who owns it matters only in a sticky directory of
    // another's.
    const bool own_only = only_own(source.handle, old_place);
    if (!listed_file || own_only) {
        if (int error =
                platform::check_renamable(*source_directory, source_name.c_str(), own_only)) {
            return {error};
        }
    }
    if (target_folds && same_directory && source_directory == &source.handle) {
        note_folded_rename(source, source_name, to_parts.base, scanned_file);
    } else if (!folds && !target_folds) {
        const auto earlier = old_place.predicted.find(from_parts.base);
        Notes* moved_from =
            earlier != old_place.predicted.end() ? earlier->second.moved_from : nullptr;
        note_rename(source, target, from_parts.base, to_parts.base, std::move(source_name),
                    moved_from, scanned_file && same_directory);
    }
    return {};
}

// A directory the user named, reached through the renames predicted so far.
int open_named(const Renamer& renamer, const platform::Directory& base, const char* name,
               platform::Directory& directory) {
    const platform::PathParts parts = platform::split_path(name);
    Reached parent;
    if (int error = walk(*renamer.preview, base, nullptr, parts.directory, true, parent)) {
        return error;
    }
    const platform::Directory* in = &parent.handle;
    std::string last = parts.base.empty() ? "." : std::string(parts.base);
    if (!is_dot(last)) {
        ignores_case(parent.handle, nullptr, *parent.notes);
        if (answer_of(parent, parts.base, in, last) == Answer::Absent) return ENOENT;
    }
    return platform::open_directory(*in, last.c_str(), true, directory);
}

// A directory a journal recorded, reached from the root through the renames
// predicted so far, never through a symbolic link.
int open_recorded(const Renamer& renamer, const platform::Directory& base, const char* path,
                  platform::Directory& directory) {
    if (!platform::is_absolute_path(path)) return EINVAL;
    Reached reached;
    if (int error = walk(*renamer.preview, base, nullptr, path, false, reached)) return error;
    return platform::open_directory_to_rename_in(reached.handle, ".", directory);
}

// Whether a name of the listing holds a capital letter, learned once.
bool lists_a_capital(const platform::Directory& directory, const platform::Listing* scanned,
                     Notes& notes) {
    if (notes.lists_capital != -1) return notes.lists_capital == 1;
    platform::Listing own;
    if (scanned == nullptr) platform::list_directory(directory, ".", own);
    const platform::Listing& listing = scanned != nullptr ? *scanned : own;
    bool capital = false;
    for (const platform::Listing::Entry& entry : listing.entries) {
        capital = platform::holds_capital(listing.name(entry));
        if (capital) break;
    }
    notes.lists_capital = capital ? 1 : 0;
    return capital;
}

// Whether the directory of `from` shows the spellings it stores, from what
// can be read: one that tells cases apart does; one that ignores case does
// where it lists a name with a capital letter. One that lists none may list
// every name in lower case whatever it stores, as NTFS mounted to ignore
// case does, or hold names all in lower case: where the name in another
// case reaches the very entry, by device and inode, it is taken for the
// first, as the run takes it once its probe found no new spelling listed
// (exfat-fuse and smbnetfs give each spelling an inode number of its own).
// The run asks the same of the listing and the volume (volume_rules.cpp).
int predict_stored_spellings(const Renamer& renamer, const platform::Directory& base,
                             const char* from, RenameDirectory& seen, bool& shown,
                             std::vector<std::string>&) {
    Preview& preview = *renamer.preview;
    PreviewPlace& place = place_of(preview, base, seen);
    const platform::PathParts parts = platform::split_path(from);
    Reached reached;
    if (int error = walk(preview, base, place.base, parts.directory, true, reached)) return error;
    const platform::Listing* listing = parts.directory.empty() ? seen.dir_case.listing : nullptr;
    shown = !ignores_case(reached.handle, listing, *reached.notes) ||
            lists_a_capital(reached.handle, listing, *reached.notes);
    if (shown) return 0;
    const std::string name(parts.base);
    const std::string other = platform::other_case_spelling(name);
    platform::EntryIdentity as_given, in_other_case;
    if (platform::entry_identity(reached.handle, name.c_str(), as_given) != 0) {
        shown = true;
    } else if (other != name) {
        shown = platform::entry_identity(reached.handle, other.c_str(), in_other_case) != 0 ||
                !in_other_case.same_entry_as(as_given);
    }
    return 0;
}

}  // namespace

std::shared_ptr<Preview> new_preview() { return std::make_shared<Preview>(); }

Renamer preview_renamer(Preview& preview) {
    return {predict_rename, open_named, open_recorded, predict_stored_spellings, &preview};
}
