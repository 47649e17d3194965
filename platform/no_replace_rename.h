// A rename that never replaces another entry, built from a few primitive
// calls so that file systems this machine cannot mount can be played by tests.
#pragma once

#include "platform/fs.h"

namespace platform {

// Paths name entries relative to `base`; `directory` arguments are a path's
// directory part: empty, or ending in '/'.
struct RenamePrimitives {
    // Renames only when nothing answers to `to` (EEXIST otherwise); a file
    // system may refuse the request itself (see refuses_no_replace).
    int (*rename_exclusive)(const Directory& base, const char* from, const char* to);
    // Renames, replacing whatever answers to `to`.
    int (*rename_replacing)(const Directory& base, const char* from, const char* to);
    // Gives the non-directory `from` the second name `to`; EEXIST if taken,
    // EPERM for a directory.
    int (*link_exclusive)(const Directory& base, const char* from, const char* to);
    // Creates an empty file under `path`; EEXIST if taken.
    int (*create_placeholder)(const Directory& base, const char* path);
    int (*remove)(const Directory& base, const char* path, bool directory);
    int (*entry_kind)(const Directory& base, const char* path, EntryKind& kind);
    // Whether the file-system type alone says that the directory's lookups
    // tell cases apart; where it does not, a probe tells.
    bool (*tells_case_apart)(const Directory& base, const char* directory);
    int (*list_directory)(const Directory& base, const char* directory, Listing& listing);
    // Makes temporary names unique between processes.
    unsigned long (*process_id)();
    void (*hold_signals)();
};

// The errors by which a file system says it has no exclusive rename.
bool refuses_no_replace(int error);

RenameOutcome rename_no_replace_with(const RenamePrimitives& fs, const Directory& base,
                                     const char* from, const char* to, DirCase& dir);

}  // namespace platform
