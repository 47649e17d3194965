#include "rename/preview.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/names.h"
#include "rename/preview_notes.h"

// What the real rename answers, in the order the system meets the reasons:
// a part of either path that leads to no directory; a "." or ".." refused
// as busy; a read-only volume; the entry missing; the new name taken (where
// the directory tells cases apart; where it ignores case, an entry of its
// own listed under another spelling); the directory not writable; another's
// entry in a sticky directory; the root of a mount. Whether lookups ignore
// case comes from the file-system type or, where that does not say, from
// looking up a listed name in another case: reading, never writing.

namespace {

// One rename being predicted: its two paths, the directories they lead to,
// and what is learned of them on the way, step by step.
struct Predicting {
    Predicting(PreviewPlace& in, RenameDirectory& seen_in, const char* old_path,
               const char* new_path)
        : place(in),
          seen(seen_in),
          from(platform::split_path(old_path)),
          to(platform::split_path(new_path)) {}

    PreviewPlace& place;
    RenameDirectory& seen;
    platform::PathParts from, to;
    Reached source, target;
    // Names of the scan's own directory: its listing tells them.
    bool in_scan = false;
    const platform::Listing* listing = nullptr;
    std::unordered_map<std::string_view, platform::EntryKind, NameHash>::const_iterator listed;
    bool folds = false, target_folds = false;
    bool scanned_file = false, listed_file = false;
    // 0, or the error a change in the old name's directory meets.
    int change = 0;
    // Where the entry to be renamed is reached now.
    const platform::Directory* source_directory = nullptr;
    std::string source_name;

    bool same_directory() const { return source.notes == target.notes; }
    // A rename in one directory whose entry is reached where the old name is.
    bool in_place() const { return same_directory() && source_directory == &source.handle; }
};

// 1. Both paths lead to their directories, and the old name's directory
// can be changed.
int reach_directories(Preview& preview, const platform::Directory& base, Predicting& p) {
    if (int error = walk(preview, base, p.place.base, p.from.directory, true, p.source)) {
        return error;
    }
    if (int error = walk(preview, base, p.place.base, p.to.directory, true, p.target)) {
        return error;
    }
    if (is_dot(p.from.base) || is_dot(p.to.base)) return EBUSY;
    p.change = writable(p.source.handle, *p.source.notes);
    if (p.change == EROFS) return EROFS;
    p.in_scan = p.from.directory.empty() && p.seen.dir_case.listing != nullptr;
    p.listing = p.in_scan ? p.seen.dir_case.listing : nullptr;
    p.folds = ignores_case(p.source.handle, p.listing, *p.source.notes);
    p.listed = p.in_scan ? p.place.listed.find(p.from.base) : p.place.listed.end();
    p.scanned_file = p.listed != p.place.listed.end() &&
                     p.listed->second == platform::EntryKind::Other && p.to.directory.empty();
    if (p.in_scan) p.source.files = &p.place.files;
    if (p.in_scan && p.to.directory.empty()) p.target.files = &p.place.files;
    return 0;
}

// 2. The entry to be renamed is there.
int find_entry(Predicting& p) {
    const Answer answer = answer_of(p.source, p.from.base, p.source_directory, p.source_name);
    if (answer == Answer::Absent) return ENOENT;
    if (answer == Answer::Unchanged && p.in_scan && !p.folds) {
        if (p.listed == p.place.listed.end()) return ENOENT;
        p.listed_file = p.listed->second == platform::EntryKind::Other;
    } else if (answer == Answer::Unchanged || !p.folds) {
        platform::EntryKind kind;
        return platform::entry_kind(*p.source_directory, p.source_name.c_str(), kind);
    }
    return 0;
}

// 3. The new name is free. Where case is ignored, another entry answers to
// it only if the directory lists it under another spelling of its own.
int check_new_name(Predicting& p) {
    Notes& new_place = *p.target.notes;
    p.target_folds =
        ignores_case(p.target.handle, p.to.directory.empty() ? p.listing : nullptr, new_place);
    if (p.target_folds) {
        if (p.change != 0) return p.change;
        if (!p.in_place()) return 0;
        bool another = false;
        platform::DirCase& cases = p.in_scan ? p.seen.dir_case : new_place.dir_case;
        const std::string new_name(p.to.base);
        if (int error = platform::answers_to_another_entry(p.target.handle, p.source_name.c_str(),
                                                           new_name.c_str(), cases, another)) {
            return error;
        }
        return another ? EEXIST : 0;
    }
    const platform::Directory* taken_directory = nullptr;
    std::string taken_name;
    const Answer taken = answer_of(p.target, p.to.base, taken_directory, taken_name);
    if (taken == Answer::Present) return EEXIST;
    if (taken == Answer::Unchanged) {
        if (p.to.directory.empty() && p.in_scan) {
            if (p.place.listed.count(p.to.base) != 0) return EEXIST;
        } else {
            platform::EntryKind kind;
            if (platform::entry_kind(*taken_directory, taken_name.c_str(), kind) == 0) {
                return EEXIST;
            }
        }
    }
    return p.change;
}

// 4. What the entry's status refuses. A file of the scan's listing is no
// mount's root, and who owns it matters only in a sticky directory of
// another's.
int check_status(Predicting& p) {
    const bool own_only = only_own(p.source.handle, *p.source.notes);
    if (p.listed_file && !own_only) return 0;
    return platform::check_renamable(*p.source_directory, p.source_name.c_str(), own_only);
}

// 5. What the rename did is kept, for the names looked up after it.
void note_predicted(Predicting& p) {
    if (p.target_folds && p.in_place()) {
        note_folded_rename(p.source, p.source_name, p.to.base, p.scanned_file);
    } else if (!p.folds && !p.target_folds) {
        Notes& old_place = *p.source.notes;
        const auto earlier = old_place.predicted.find(p.from.base);
        Notes* moved_from =
            earlier != old_place.predicted.end() ? earlier->second.moved_from : nullptr;
        note_rename(p.source, p.target, p.from.base, p.to.base, std::move(p.source_name),
                    moved_from, p.scanned_file && p.same_directory());
    }
}

platform::RenameOutcome predict_rename(const Renamer& renamer, const platform::Directory& base,
                                       const char* from, const char* to,
                                       platform::NameDifference difference, platform::EntryKind,
                                       RenameDirectory& seen) {
    Preview& preview = *renamer.preview;
    Predicting p(place_of(preview, base, seen), seen, from, to);
    if (*from == '\0' || *to == '\0') return {ENOENT};
    if (int error = reach_directories(preview, base, p)) return {error};
    if (int error = find_entry(p)) return {error};
    // A rename onto the same name succeeds before anything else is asked.
    if (difference == platform::NameDifference::None) return {};
    if (int error = check_new_name(p)) return {error};
    if (int error = check_status(p)) return {error};
    note_predicted(p);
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
