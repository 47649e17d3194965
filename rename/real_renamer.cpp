// The renamer that renames: each of its steps is the platform's own.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/names.h"
#include "rename/run.h"

namespace {

// A path given whole whose directory part the conversion changed meets its
// faults in the system's order: both directories first, then the entry.
// Without this, the steps of a rename that ask about the entry first would
// meet its faults (a name the volume refuses) before a new directory part
// that leads nowhere.
int reach_both_directories(const platform::Directory& base, const char* from, const char* to,
                           platform::NameDifference difference) {
    // Bare names, as a scan gives them, have no directory part to reach. A
    // case variant has its slashes where the name has: no code point but
    // '/' folds to '/'.
    if (std::strchr(from, '/') == nullptr &&
        (difference != platform::NameDifference::Other || std::strchr(to, '/') == nullptr)) {
        return 0;
    }
    const std::string_view from_directory = platform::split_path(from).directory;
    const std::string_view to_directory = platform::split_path(to).directory;
    if (to_directory == from_directory) return 0;
    for (const std::string_view directory : {from_directory, to_directory}) {
        if (directory.empty()) continue;
        platform::Directory reached;
        if (int error = platform::open_directory_to_pass(base, std::string(directory).c_str(), true,
                                                         reached)) {
            return error;
        }
        platform::close_directory(reached);
    }
    return 0;
}

platform::RenameOutcome rename_for_real(const Renamer&, const platform::Directory& base,
                                        const char* from, const char* to,
                                        platform::NameDifference difference,
                                        platform::EntryKind kind, RenameDirectory& dir) {
    if (int error = reach_both_directories(base, from, to, difference)) return {error};
    return platform::rename_no_replace(base, from, to, difference, kind, dir.dir_case);
}

int open_named_for_real(const Renamer&, const platform::Directory& base, const char* name,
                        platform::Directory& directory) {
    return platform::open_directory(base, name, true, directory);
}

int open_recorded_for_real(const Renamer&, const platform::Directory&, const char* path,
                           platform::Directory& directory) {
    return platform::open_directory_without_links(path, directory);
}

int shows_stored_spellings_for_real(const Renamer&, const platform::Directory& base,
                                    const char* from, RenameDirectory& dir, bool& shown,
                                    std::vector<std::string>& strays) {
    return platform::shows_stored_spellings(base, from, dir.dir_case, shown, strays);
}

}  // namespace

Renamer real_renamer() {
    return {rename_for_real, open_named_for_real, open_recorded_for_real,
            shows_stored_spellings_for_real, nullptr};
}
