// The door for names given on the command line, and what is learned of the
// directories they lie in.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"
#include "rename/run.h"

// What is known of the directory that holds `name` (relative to `base`),
// found by the directory's identity among those the run has met, or
// learned now: with the path its renames are journaled under, where the
// run keeps a journal. A directory whose identity cannot be learned (it
// cannot be reached) gets what is learned for this name alone.
RenameDirectory& directory_of_named(Run& run, const platform::Directory& base,
                                    std::string_view name);

// The same for the directory `opened` itself, whose identity is set in
// `identity` (unknown where it cannot be learned).
RenameDirectory& directory_opened(Run& run, const platform::Directory& opened,
                                  platform::EntryIdentity& identity);

// Renames the entry `name`, given on the command line (relative to the
// working directory), to its converted form and reports the outcome. `name`
// is overwritten with the converted form whether or not the rename
// succeeded. A name longer than MAX_NAME_LENGTH ends the run with status 1.
// `names_directory`: the name is a directory's (form D), which has no
// extension.
void rename_to_case(Run& run, std::string& name, bool names_directory);
