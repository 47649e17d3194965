// What the POSIX files of the platform share: descriptors and error codes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs.h"

namespace platform {

inline int error_of(int result) { return result == 0 ? 0 : errno; }

inline int descriptor_of(const Directory& directory) { return static_cast<int>(directory.handle); }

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

}  // namespace platform
