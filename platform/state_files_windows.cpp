// The tool's own files on Windows: the state directory under the user's
// profile and the journals in it.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/fs_windows.h"
#include "platform/state_files.h"

namespace platform {

namespace {

std::string environment_variable(const wchar_t* name) {
    const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0) return {};
    std::wstring value(length, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), length);
    if (got == 0 || got >= length) return {};
    value.resize(got);
    return utf8_of(value.c_str());
}

}  // namespace

// XDG_STATE_HOME where it is set, as on Linux (MSYS2 and Cygwin users set
// it; so do the tests under Wine, whose LOCALAPPDATA is its own).
std::string state_directory() {
    for (const wchar_t* name : {L"XDG_STATE_HOME", L"LOCALAPPDATA"}) {
        const std::string base = environment_variable(name);
        if (is_absolute_path(base)) return base + "\\vorlane";
    }
    return {};
}

// A user's own directories are private to the user by inheritance here; a
// reparse point is refused anywhere on the way.
int open_private_directory(const std::string& path, bool create, Directory& directory,
                           std::string& fault) {
    fault.clear();
    if (create) {
        for (std::size_t at = path.find_first_of("\\/", 3);;
             at = path.find_first_of("\\/", at + 1)) {
            const std::wstring part = wide_of(path.substr(0, at).c_str());
            if (!CreateDirectoryW(part.c_str(), nullptr) &&
                GetLastError() != ERROR_ALREADY_EXISTS) {
                return last_error();
            }
            if (at == std::string::npos) break;
        }
    }
    if (reaches_through_reparse_point(path)) {
        fault = "is reached through a reparse point";
        return ELOOP;
    }
    const int error = open_directory(working_directory(), path.c_str(), false, directory);
    if (error == ELOOP) fault = "is a reparse point";
    return error;
}

int create_private_file(const Directory& directory, const char* name, File& file) {
    const HANDLE created =
        CreateFileW(path_in(directory, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    SHARE_EVERYTHING, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return last_error();
    file.handle = reinterpret_cast<std::intptr_t>(created);
    return 0;
}

int open_private_file(const Directory& base, const char* name, File& file, std::string& fault) {
    fault.clear();
    const std::wstring path = path_in(base, name);
    constexpr DWORD FLAGS = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    // With the right to delete it where there is one, so that pruning can
    // remove the very file it checked.
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ | DELETE, SHARE_EVERYTHING, nullptr,
                                OPEN_EXISTING, FLAGS, nullptr);
    if (opened == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        opened = CreateFileW(path.c_str(), GENERIC_READ, SHARE_EVERYTHING, nullptr, OPEN_EXISTING,
                             FLAGS, nullptr);
    }
    if (opened == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION information;
    int error = result_of(GetFileInformationByHandle(opened, &information));
    if (error == 0) {
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            fault = "is a reparse point";
        } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                   GetFileType(opened) != FILE_TYPE_DISK) {
            fault = "is not a regular file";
        }
        if (!fault.empty()) error = EPERM;
    }
    if (error != 0) {
        CloseHandle(opened);
        return error;
    }
    file.handle = reinterpret_cast<std::intptr_t>(opened);
    return 0;
}

// Windows locks are mandatory: the byte locked lies far past any journal's
// end, so that the lock keeps no one from reading.
int try_lock_file(File& file) {
    OVERLAPPED where{};
    where.OffsetHigh = 0x40000000;
    if (LockFileEx(reinterpret_cast<HANDLE>(file.handle),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        return 0;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : last_error();
}

int file_size(const File& file, std::uint64_t& size) {
    LARGE_INTEGER got{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file.handle), &got)) return last_error();
    size = static_cast<std::uint64_t>(got.QuadPart);
    return 0;
}

int read_file(const File& file, char* buffer, std::size_t size, std::size_t& got) {
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), buffer, wanted, &read, nullptr)) {
        return last_error();
    }
    got = read;
    return 0;
}

int append_to_file(File& file, std::string_view data) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
    LARGE_INTEGER before{}, zero{};
    SetFilePointerEx(handle, zero, &before, FILE_END);
    DWORD written = 0;
    if (WriteFile(handle, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
        written == data.size()) {
        return 0;
    }
    const int error = written == data.size() ? last_error() : ENOSPC;
    SetFilePointerEx(handle, before, nullptr, FILE_BEGIN);
    SetEndOfFile(handle);
    return error;
}

int close_file(File& file) {
    const int error = result_of(CloseHandle(reinterpret_cast<HANDLE>(file.handle)));
    file.handle = -1;
    return error;
}

int names_held_file(const Directory& directory, const char* name, const File& held) {
    BY_HANDLE_FILE_INFORMATION named, open_file;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(held.handle), &open_file)) {
        return last_error();
    }
    if (int error = identity_of(directory, name, named)) return error;
    return named.dwVolumeSerialNumber == open_file.dwVolumeSerialNumber &&
                   named.nFileIndexHigh == open_file.nFileIndexHigh &&
                   named.nFileIndexLow == open_file.nFileIndexLow
               ? 0
               : EEXIST;
}

// Deleted through the handle itself: whatever the name now names.
int remove_held_file(const Directory&, const char*, const File& held) {
    FILE_DISPOSITION_INFO gone{TRUE};
    return result_of(SetFileInformationByHandle(reinterpret_cast<HANDLE>(held.handle),
                                                FileDispositionInfo, &gone, sizeof gone));
}

// A move without MOVEFILE_REPLACE_EXISTING never replaces, and is one step:
// no old name is left to remove.
int rename_held_file(const Directory& directory, const char* from, const char* to, const File&) {
    return result_of(
        MoveFileExW(path_in(directory, from).c_str(), path_in(directory, to).c_str(), 0));
}

std::string utc_time() {
    SYSTEMTIME parts;
    GetSystemTime(&parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", parts.wYear, parts.wMonth,
                  parts.wDay, parts.wHour, parts.wMinute, parts.wSecond);
    return text;
}

std::string local_minute(std::int64_t seconds) {
    // The C runtime reads TZ, where set, before the system's zone.
    _tzset();
    const __time64_t when = seconds;
    struct tm parts;
    if (_localtime64_s(&parts, &when) != 0) return {};
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) == 0) return {};
    return text;
}

}  // namespace platform
