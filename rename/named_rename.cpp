/*
 * Finds the RenameDirectory record the run keeps for the directory a command-line name lies in, or
 * for a directory already opened, then renames the name there. Directories are matched by device
 * and inode: a known one is found again, and a new one is appended with its journal path learned
 * once. One whose identity cannot be learned gets a single record for unknown directories, made
 * afresh each time.
 */
#include "rename/named_rename.h"

#include <memory>

#include "platform/names.h"
#include "rename/rename_step.h"
#include "report/journal.h"

namespace {

// Where the run keeps a journal: learns the absolute path of `directory`
// (relative to `base`), under which renames in `dir` are journaled, or why
// it cannot be learned.
void learn_journal_path(const Run& run, const platform::Directory& base,
                        const std::string& directory, RenameDirectory& dir) {
    // Nothing is opened unless a journal is kept; journal_path then stays empty and
    // journal_path_error is left as it was.
    if (!journal_kept(run.output.journal)) return;
    platform::Directory opened;
    dir.journal_path_error = platform::open_directory_to_rename_in(base, directory.c_str(), opened);
    if (dir.journal_path_error != 0) return;
    dir.journal_path_error = platform::directory_path(opened, dir.journal_path);
    // A failed lookup leaves no partial path behind; journal_path_error alone records why.
    if (dir.journal_path_error != 0) dir.journal_path.clear();
    platform::close_directory(opened);
}

}  // namespace

namespace {

// What is known of the directory of this identity, found among those the
// run has met, or added, its journal path learned from `base` and
// `directory`.
RenameDirectory& known_directory(Run& run, const platform::EntryIdentity& identity,
                                 const platform::Directory& base, const std::string& directory) {
    NamedDirectories& named = run.named_directories;
    for (NamedDirectories::Known& known : named.known) {
        // A directory reached through two spellings is found once here, so its journal path is
        // learned only once.
        if (known.device == identity.device && known.inode == identity.inode) {
            return known.directory;
        }
    }
    NamedDirectories::Known& added = named.known.emplace_back();
    added.device = identity.device;
    added.inode = identity.inode;
    learn_journal_path(run, base, directory, added.directory);
    return added.directory;
}

RenameDirectory& unknown_directory(Run& run, const platform::Directory& base,
                                   const std::string& directory) {
    NamedDirectories& named = run.named_directories;
    // Replaces the record any earlier unreachable directory got, so nothing learned carries over
    // from one such name to the next.
    named.unknown = std::make_unique<RenameDirectory>();
    learn_journal_path(run, base, directory, *named.unknown);
    return *named.unknown;
}

}  // namespace

RenameDirectory& directory_of_named(Run& run, const platform::Directory& base,
                                    std::string_view name) {
    const std::string_view part = platform::split_path(name).directory;
    // For a bare name such as "a.txt" the directory part is empty: its identity is asked of base
    // itself (""), while "." is opened for the journal path.
    const std::string directory = part.empty() ? "." : std::string(part);
    platform::EntryIdentity identity;
    if (platform::directory_identity(base, part.empty() ? "" : directory.c_str(), identity) != 0 ||
        !identity.known()) {
        return unknown_directory(run, base, directory);
    }
    return known_directory(run, identity, base, directory);
}

RenameDirectory& directory_opened(Run& run, const platform::Directory& opened,
                                  platform::EntryIdentity& identity) {
    if (platform::directory_identity(opened, "", identity) != 0 || !identity.known()) {
        // Cleared so the caller sees the identity as unknown.
        identity = {};
        return unknown_directory(run, opened, ".");
    }
    return known_directory(run, identity, opened, ".");
}

void rename_to_case(Run& run, std::string& name, bool names_directory) {
    const platform::Directory base = platform::working_directory();
    RenameDirectory& dir = directory_of_named(run, base, name);
    check_name_length(run.output, name.c_str());
    Converted converted;
    rename_step(run, {base, name.c_str(), platform::EntryKind::Unknown, dir, names_directory},
                converted);
    // Overwritten with the converted form whatever rename_step's outcome was.
    name.assign(converted.name, converted.length);
}
