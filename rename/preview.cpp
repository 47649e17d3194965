#include "rename/preview.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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
