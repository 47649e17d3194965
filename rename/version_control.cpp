/*
 * Looks a name up in the fixed table of version-control directories or files, whichever
 * `directory` picks, and returns the table's own entry or an empty view.
 */
#include "rename/version_control.h"

#include <span>

namespace {

constexpr std::string_view DIRECTORIES[] = {".git", ".hg",  ".svn", ".bzr", "_darcs",
                                            ".jj",  "CVS",  "RCS",  "SCCS"};
// ".git" is a file too: a submodule's or a worktree's link to its repository.
constexpr std::string_view FILES[] = {".git",     ".gitignore", ".gitattributes", ".gitmodules",
                                      ".hgignore", ".hgtags",   ".bzrignore",     ".cvsignore"};

}  // namespace

std::string_view listed_version_control_name(std::string_view name, bool directory) {
    for (const std::string_view kept : directory ? std::span<const std::string_view>(DIRECTORIES)
                                                      : std::span<const std::string_view>(FILES)) {
        // The table's entry is returned, not `name`, so the view stays valid after the caller's
        // buffer is gone.
        if (kept == name) return kept;
    }
    return {};
}
