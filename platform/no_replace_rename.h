// A rename that never replaces another entry, built from a few primitive
// calls so that file systems this machine cannot mount can be played by tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // EPERM for a directory. `linked` is the entry that got the new name, as
    // it was right after the link, where the link itself tells (else all
    // zero: not known).
    int (*link_exclusive)(const Directory& base, const char* from, const char* to,
                          EntryIdentity& linked);
    // Creates `path` exclusively, as a file that holds `token`; EEXIST if
    // taken. `made` tells whether the file was made even where writing the
    // token then failed.
    int (*create_own)(const Directory& base, const char* path, std::string_view token, bool& made);
    // Whether `path` is a file that holds exactly `token`, read without
    // following a symbolic link; ENOENT when nothing answers to it.
    int (*holds_token)(const Directory& base, const char* path, std::string_view token, bool& own);
    int (*remove)(const Directory& base, const char* path, bool directory);
    int (*entry_kind)(const Directory& base, const char* path, EntryKind& kind);
    // The device, inode number and link count of the entry answering to
    // `path`, without following a symbolic link. The name is always looked
    // up; with `synced` false the kernel's record of the entry may serve for
    // the rest (a network or FUSE volume is then asked once, not twice).
    int (*identity)(const Directory& base, const char* path, bool synced, EntryIdentity& identity);
    // Whether the file-system type alone says that the directory's lookups
    // tell cases apart; where it does not, a probe tells.
    bool (*tells_case_apart)(const Directory& base, const char* directory);
    int (*list_directory)(const Directory& base, const char* directory, Listing& listing);
    int (*volume_of)(const Directory& base, const char* directory, std::uint64_t& volume);
    // This machine's step lock of a directory: an exclusive lock that runs
    // of the tool hold around the steps that are not atomic by themselves.
    // It is held by a description of the directory opened for it, relative
    // to `base` (empty: `base` itself), and closed by `close`; taken waiting
    // at most `seconds` (0: asked for once), and let go.
    int (*open_for_step_lock)(const Directory& base, const char* directory, Directory& opened);
    int (*take_step_lock)(const Directory& opened, int seconds);
    // Lets go of the step lock or the volume lock held by this open.
    void (*let_go_lock)(const Directory& opened);
    // The volume lock (volume_lock.h): opens the top directory of the volume
    // of `directory` (relative to `base`, empty for `base` itself) where runs
    // at once take turns by it (FUSE volumes), and leaves `top` unopened
    // where they need not. Taken shared or exclusively, waiting at most
    // `seconds` (0: asked for once).
    int (*open_volume_top)(const Directory& base, const char* directory, Directory& top);
    int (*take_volume_lock)(const Directory& top, bool exclusive, int seconds);
    // Opens the directory `base` again by the path the system knows it by,
    // for when its handle no longer reaches it (on some FUSE volumes a
    // directory renamed in another case by another process), and closes it.
    int (*reopen)(const Directory& base, Directory& fresh);
    void (*close)(Directory& directory);
    // Makes temporary names unique between processes.
    unsigned long (*process_id)();
    void (*random_bytes)(void* buffer, std::size_t size);
};

// The platform's own primitives (fs_posix.cpp, fs_windows.cpp), which the
// calls of fs.h built from them use (moves.cpp).
const RenamePrimitives& primitives();

// The errors by which a file system says it has no exclusive rename.
bool refuses_no_replace(int error);

// See rename_no_replace in fs.h.
RenameOutcome rename_no_replace_with(const RenamePrimitives& fs, const Directory& base,
                                     const char* from, const char* to, NameDifference difference,
                                     EntryKind kind, DirCase& dir);

// See remove_file_holding and drop_second_name in fs.h.
int remove_file_holding_with(const RenamePrimitives& fs, const Directory& base, const char* path,
                             const std::string& token, bool dry);
int drop_second_name_with(const RenamePrimitives& fs, const Directory& base, const char* keep,
                          const char* drop, bool dry);

// See shows_stored_spellings in fs.h.
int shows_stored_spellings_with(const RenamePrimitives& fs, const Directory& base, const char* from,
                                DirCase& dir, bool& shown, std::vector<std::string>& stray_probes);

}  // namespace platform
