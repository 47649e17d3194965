#include "rename/preview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/names.h"

// What the real rename answers, in the order it meets the reasons: a "." or
// ".." refused as busy; a read-only volume; the entry missing; the new name
// taken (where the directory tells cases apart); the directory not writable;
// two spellings of the name listed (where it ignores case). Whether lookups
// ignore case comes from the file-system type or, where that does not say,
// from looking up a listed name in another case: reading, never writing.
namespace {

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

// The directory's entries: the scan's, or read now.
const platform::Listing& entries(const platform::Directory& base, const std::string& directory,
                                 platform::DirCase& dir, platform::Listing& own) {
    if (dir.listing != nullptr) return *dir.listing;
    platform::list_directory(base, directory.c_str(), own);
    return own;
}

// Whether lookups in the directory ignore case: a listed name whose other
// spelling is not listed answers in that spelling only if they do. ASCII
// letters tell first, as the run's probe learns from them; only where no
// name has one does another letter tell, whose pair the volume may not
// equate.
bool ignores_case(const platform::Directory& base, const std::string& directory,
                  platform::DirCase& dir) {
    if (dir.folds_case != -1) return dir.folds_case == 1;
    bool folds = false;
    if (!platform::tells_case_apart_by_type(base, directory.c_str())) {
        platform::Listing own;
        const platform::Listing& listing = entries(base, directory, dir, own);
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
                folds = platform::entry_kind(base, (directory + other).c_str(), kind) == 0;
                looked = true;
                break;
            }
            if (looked) break;
        }
    }
    dir.folds_case = folds ? 1 : 0;
    return folds;
}

// Names are looked up as they are, without a copy.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
        return std::hash<std::string_view>()(name);
    }
};

// What the preview keeps about one directory, for as long as it is in use:
// what it learned once, and what the renames it predicted would have
// changed.
struct Notes {
    int writable = 0;  // 0, or the error a change in it meets
    bool only_own = false;
    // The scan's listing by name, with each entry's kind, where the names
    // renamed come from it: no call is needed to know they are there.
    std::unordered_map<std::string_view, platform::EntryKind> listed;
    // Names whose presence the renames predicted so far have changed (true:
    // now present), each as lookups in the directory see it: folded where
    // they ignore case.
    std::unordered_map<std::string, bool, NameHash, std::equal_to<>> predicted;
};

Notes& notes_of(const platform::Directory& base, const std::string& directory,
                RenameDirectory& seen) {
    if (!seen.renamer_notes) {
        auto notes = std::make_shared<Notes>();
        notes->writable = platform::check_writable(base, directory.c_str());
        notes->only_own = platform::only_own_entries_renamable(base, directory.c_str());
        if (const platform::Listing* listing = seen.dir_case.listing) {
            notes->listed.reserve(listing->entries.size());
            for (const platform::Listing::Entry& entry : listing->entries) {
                notes->listed.emplace(listing->name(entry), entry.kind);
            }
        }
        seen.renamer_notes = std::move(notes);
    }
    return *static_cast<Notes*>(seen.renamer_notes.get());
}

// Whether a name answers now, after the renames predicted so far; for the
// entry to be renamed, also whether its status refuses the rename. A file
// of the scan's listing needs no call: a regular file is no mount's root,
// and who owns it matters only in a sticky directory of another's.
int look_up(const platform::Directory& base, const std::string& directory, std::string_view name,
            Notes& notes, bool folds, bool to_be_renamed) {
    if (!notes.predicted.empty()) {
        const auto found = folds ? notes.predicted.find(folded(name)) : notes.predicted.find(name);
        if (found != notes.predicted.end()) return found->second ? 0 : ENOENT;
    }
    if (!notes.listed.empty() && !folds) {
        const auto found = notes.listed.find(name);
        if (found == notes.listed.end()) return ENOENT;
        if (!to_be_renamed || (found->second == platform::EntryKind::Other && !notes.only_own)) {
            return 0;
        }
    }
    const std::string path = directory + std::string(name);
    if (to_be_renamed) return platform::check_renamable(base, path.c_str(), notes.only_own);
    platform::EntryKind kind;
    return platform::entry_kind(base, path.c_str(), kind);
}

// Names given on the command line may pass through directories that
// renames predicted before them moved: `-uD Sub SUB/Deep` reaches Deep
// through SUB. Each rename of a name relative to the working directory is
// kept: the path it now has (its directory as on disk), with the path on
// disk; and the paths on disk whose names no longer answer.
std::unordered_map<std::string, std::string> moved;
std::unordered_set<std::string> moved_away;

// The path on disk of `path` (relative to `base`) as the renames predicted
// so far left it; false where it passes through a name they moved away (on
// a volume that tells cases apart, where the old name then no longer
// answers).
bool on_disk(const platform::Directory& base, std::string_view path, std::string& now) {
    now.clear();
    if (base.handle != platform::working_directory().handle || moved.empty()) {
        now = path;
        return true;
    }
    static const bool tells_apart = platform::tells_case_apart_by_type(base, "");
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        now += path.substr(start, end - start);
        if (const auto found = moved.find(now); found != moved.end()) {
            now = found->second;
        } else if (tells_apart && moved_away.count(now) != 0) {
            return false;
        }
        if (end < path.size()) now += '/';
        start = end + 1;
    }
    return true;
}

// Keeps a rename predicted of a name relative to the working directory;
// both paths have their directory as on disk already.
void note_moved(const std::string& source_path, const std::string& target_path) {
    const auto earlier = moved.find(source_path);
    const std::string source_on_disk = earlier == moved.end() ? source_path : earlier->second;
    moved.erase(source_path);
    moved[target_path] = source_on_disk;
    if (target_path == source_on_disk) {
        moved_away.erase(source_on_disk);
    } else {
        moved_away.insert(source_on_disk);
    }
}

// Whether the directory lists more than one entry under spellings of the
// name, where case is ignored; learned from one listing.
bool listed_twice(const platform::Directory& base, const std::string& directory,
                  std::string_view name, platform::DirCase& dir) {
    if (!dir.twins_known) {
        platform::Listing own;
        const platform::Listing& listing = entries(base, directory, dir, own);
        std::vector<std::string> names;
        for (const platform::Listing::Entry& entry : listing.entries) {
            names.push_back(folded(listing.name(entry)));
        }
        std::sort(names.begin(), names.end());
        for (std::size_t i = 1; i < names.size(); ++i) {
            if (names[i] == names[i - 1]) dir.folded_twins.push_back(names[i]);
        }
        dir.twins_known = true;
    }
    return std::binary_search(dir.folded_twins.begin(), dir.folded_twins.end(), folded(name));
}

}  // namespace

namespace {

platform::RenameOutcome predict_rename(const platform::Directory& base, const char* from,
                                       const char* to, RenameDirectory& seen) {
    platform::DirCase& dir = seen.dir_case;
    const platform::PathParts from_parts = platform::split_path(from);
    const platform::PathParts to_parts = platform::split_path(to);
    struct {
        std::string directory, base;
    } source{{}, std::string(from_parts.base)}, target{{}, std::string(to_parts.base)};
    if (!on_disk(base, std::string(from_parts.directory), source.directory)) return {ENOENT};
    if (!on_disk(base, std::string(to_parts.directory), target.directory)) return {ENOENT};
    const auto is_dot = [](const std::string& name) { return name == "." || name == ".."; };
    if (is_dot(source.base) || is_dot(target.base)) return {EBUSY};
    Notes& notes = notes_of(base, source.directory, seen);
    const int writable = notes.writable;
    if (writable == EROFS) return {EROFS};
    const bool folds = ignores_case(base, source.directory, dir);
    // A rename onto the same name succeeds before anything else is asked.
    const bool same = std::strcmp(from, to) == 0;
    if (int error = look_up(base, source.directory, source.base, notes, folds, !same)) {
        return {error};
    }
    if (same) return {};
    // A path whose directory part changes case reaches another directory
    // where case counts: there may be none. Where case is ignored it may
    // still reach another entry: a file listed beside the directory under
    // another spelling of its name.
    if (target.directory != source.directory) {
        platform::EntryKind kind;
        if (int error = platform::entry_kind(base, target.directory.c_str(), kind)) return {error};
    }
    if (folds) {
        if (writable != 0) return {writable};
        if (listed_twice(base, source.directory, target.base, dir)) return {EEXIST};
    } else {
        if (look_up(base, target.directory, target.base, notes, folds, false) == 0) {
            return {EEXIST};
        }
        if (writable != 0) return {writable};
    }
    // The old name goes, then the new one answers: where case is ignored,
    // both are one name, and it answers.
    notes.predicted[folds ? folded(source.base) : source.base] = false;
    notes.predicted[folds ? folded(target.base) : target.base] = true;
    if (base.handle == platform::working_directory().handle) {
        note_moved(source.directory + source.base, target.directory + target.base);
    }
    return {};
}

}  // namespace

const Renamer PREVIEW_RENAMER = {predict_rename, true};
