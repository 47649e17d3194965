#include "rename/preview.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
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

std::string flipped(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const char raised = platform::ascii_upper(c);
        c = raised != c ? raised : platform::ascii_lower(c);
    }
    return out;
}

bool same_name(std::string_view a, std::string_view b, bool folds) {
    return folds ? folded(a) == folded(b) : a == b;
}

// The directory's entries: the scan's, or read now.
const platform::Listing& entries(const platform::Directory& base, const std::string& directory,
                                 platform::DirCase& dir, platform::Listing& own) {
    if (dir.listing != nullptr) return *dir.listing;
    platform::list_directory(base, directory.c_str(), own);
    return own;
}

// Whether lookups in the directory ignore case: a listed name whose other
// spelling is not listed answers in that spelling only if they do.
bool ignores_case(const platform::Directory& base, const std::string& directory,
                  platform::DirCase& dir) {
    if (dir.folds_case != -1) return dir.folds_case == 1;
    bool folds = false;
    if (!platform::tells_case_apart_by_type(base, directory.c_str())) {
        platform::Listing own;
        const platform::Listing& listing = entries(base, directory, dir, own);
        for (const platform::Listing::Entry& entry : listing.entries) {
            const std::string_view name = listing.name(entry);
            const std::string other = flipped(name);
            if (other == name || name == "." || name == "..") continue;
            bool listed = false;
            for (const platform::Listing::Entry& e : listing.entries) {
                listed = listed || other == listing.name(e);
            }
            if (listed) continue;
            platform::EntryKind kind;
            folds = platform::entry_kind(base, (directory + other).c_str(), kind) == 0;
            break;
        }
    }
    dir.folds_case = folds ? 1 : 0;
    return folds;
}

// Whether a name answers now, after the renames predicted so far; for the
// entry to be renamed, also whether its status refuses the rename.
int look_up(const platform::Directory& base, const std::string& directory, std::string_view name,
            const platform::DirCase& dir, bool folds, bool to_be_renamed) {
    for (auto it = dir.predicted.rbegin(); it != dir.predicted.rend(); ++it) {
        if (same_name(it->first, name, folds)) return it->second ? 0 : ENOENT;
    }
    const std::string path = directory + std::string(name);
    if (to_be_renamed) return platform::check_renamable(base, path.c_str());
    platform::EntryKind kind;
    return platform::entry_kind(base, path.c_str(), kind);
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
                                       const char* to, platform::DirCase& dir) {
    const platform::PathParts from_parts = platform::split_path(from);
    const platform::PathParts to_parts = platform::split_path(to);
    const struct {
        std::string directory, base;
    } source{std::string(from_parts.directory), std::string(from_parts.base)},
        target{std::string(to_parts.directory), std::string(to_parts.base)};
    const auto is_dot = [](const std::string& name) { return name == "." || name == ".."; };
    if (is_dot(source.base) || is_dot(target.base)) return {EBUSY};
    const int writable = platform::check_writable(base, source.directory.c_str());
    if (writable == EROFS) return {EROFS};
    const bool folds = ignores_case(base, source.directory, dir);
    // A rename onto the same name succeeds before anything else is asked.
    const bool same = std::strcmp(from, to) == 0;
    if (int error = look_up(base, source.directory, source.base, dir, folds, !same)) return {error};
    if (same) return {};
    // A path whose directory part changes case reaches another directory,
    // where case counts: there may be none.
    if (target.directory != source.directory && !folds) {
        platform::EntryKind kind;
        if (int error = platform::entry_kind(base, target.directory.c_str(), kind)) return {error};
    }
    if (folds) {
        if (writable != 0) return {writable};
        if (listed_twice(base, source.directory, target.base, dir)) return {EEXIST};
    } else {
        if (look_up(base, target.directory, target.base, dir, folds, false) == 0) return {EEXIST};
        if (writable != 0) return {writable};
    }
    dir.predicted.emplace_back(source.base, false);
    dir.predicted.emplace_back(target.base, true);
    return {};
}

}  // namespace

const Renamer PREVIEW_RENAMER = {predict_rename, true};
