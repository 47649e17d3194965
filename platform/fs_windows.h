// What the Windows files of the platform share: handles, paths relative to
// a directory's handle, and the identity of an entry.
#pragma once

#include <windows.h>

#include <string>

#include "platform/fs.h"
#include "platform/windows_text.h"

namespace platform {

constexpr DWORD SHARE_EVERYTHING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline int result_of(BOOL done) { return done ? 0 : last_error(); }

inline HANDLE handle_of(const Directory& directory) {
    return reinterpret_cast<HANDLE>(directory.handle);
}

// A handle closed on every way out of the function.
struct OpenHandle {
    HANDLE handle;
    ~OpenHandle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

// A name relative to `base` as a path the system takes: as given for the
// working directory, else after the directory's own long-form path.
std::wstring path_in(const Directory& base, const char* name);

// What the system knows of the entry `path`, relative to `base`, following
// a reparse point only where `follow_links` says so.
int identity_of(const Directory& base, const char* path, BY_HANDLE_FILE_INFORMATION& information,
                bool follow_links = false);

// Whether any part of `path` that exists is a reparse point (a junction or
// a symbolic link), from the first part after the drive or share on.
bool reaches_through_reparse_point(const std::string& path);

}  // namespace platform
