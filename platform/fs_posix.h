// What the POSIX files of the platform share: descriptors and error codes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"

namespace platform {

inline int error_of(int result) { return result == 0 ? 0 : errno; }

inline int descriptor_of(const Directory& directory) { return static_cast<int>(directory.handle); }

// A directory part of a path as the system takes it: "." for none.
inline const char* path_or_dot(const char* directory) {
    return *directory == '\0' ? "." : directory;
}

// Why a directory open without following links failed: O_DIRECTORY answers
// "not a directory" for a symbolic link before O_NOFOLLOW can, so a link is
// told apart by its status (ELOOP).
inline int refusal_of_directory(int at, const char* name, int error) {
    struct stat status;
    if (error == ENOTDIR && fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        return ELOOP;
    }
    return error;
}

// The locks (locks_posix.cpp): the primitives of a step lock and of the
// volume lock (see RenamePrimitives), and the type of the volume a
// directory lies on as the mount table names it ("fuse.smbnetfs").
int open_for_step_lock(const Directory& base, const char* directory, Directory& opened);
int open_volume_top(const Directory& base, const char* directory, Directory& top);
int take_volume_lock(const Directory& top, bool exclusive, int seconds);
void close_quietly(Directory& directory);
std::string mount_type(int descriptor);

}  // namespace platform
