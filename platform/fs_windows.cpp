// The file-system calls on Windows, with the wide-character Win32 API. Names
// arrive as UTF-8 and are converted at each call; errors become the codes the
// rest of the tool knows, with Linux's texts.
#include "platform/fs_windows.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/fs.h"
#include "platform/no_replace_rename.h"
#include "platform/volume_rules.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

constexpr std::intptr_t WORKING_DIRECTORY = -100;

int current_path(const Directory& directory, std::wstring& path);

}  // namespace

int identity_of(const Directory& base, const char* path, BY_HANDLE_FILE_INFORMATION& information,
                bool follow_links) {
    const DWORD reparse = follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
    OpenHandle file{CreateFileW(path_in(base, path).c_str(), FILE_READ_ATTRIBUTES, SHARE_EVERYTHING,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | reparse,
                                nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return last_error();
    return result_of(GetFileInformationByHandle(file.handle, &information));
}

// Whether any part of `path` that exists is a reparse point (a junction or
// a symbolic link), from the first part after the drive or share on.
bool reaches_through_reparse_point(const std::string& path) {
    for (std::size_t at = path.find_first_of("\\/", 3); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1)) {
        const DWORD attributes = GetFileAttributesW(wide_of(path.substr(0, at).c_str()).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return true;
        }
    }
    return false;
}

std::wstring path_in(const Directory& base, const char* name) {
    std::wstring relative = wide_of(name);
    if (base.handle == WORKING_DIRECTORY) return relative;
    std::wstring path;
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFinalPathNameByHandleW(handle_of(base), path.data(),
                                                     static_cast<DWORD>(path.size()), 0);
        if (size == 0) return relative;  // the call then fails on its own
        if (size < path.size()) {
            path.resize(size);
            break;
        }
        path.resize(size + 1);
    }
    // The long form takes no "." part: the directory itself is its path.
    if (relative.empty() || relative == L".") return path;
    for (wchar_t& c : relative) {
        if (c == L'/') c = L'\\';
    }
    return path + L"\\" + relative;
}

namespace {

bool is_directory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// "." and ".." as the last part of a path: Linux refuses to rename them as
// busy, and so does the tool here, for the same report.
bool names_dot_entry(const char* path) {
    std::string_view rest(path);
    while (rest.size() > 1 && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
    const std::size_t slash = rest.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    return last == "." || last == "..";
}

// A new name that answers already, perhaps with this very entry in another
// case, is taken; the move itself never replaces.
int rename_exclusive(const Directory& base, const char* from, const char* to) {
    const std::wstring source = path_in(base, from), target = path_in(base, to);
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) return EEXIST;
    return result_of(MoveFileExW(source.c_str(), target.c_str(), 0));
}

int rename_replacing(const Directory& base, const char* from, const char* to) {
    if (names_dot_entry(from) || names_dot_entry(to)) return EBUSY;
    return result_of(MoveFileExW(path_in(base, from).c_str(), path_in(base, to).c_str(),
                                 MOVEFILE_REPLACE_EXISTING));
}

int link_exclusive(const Directory& base, const char* from, const char* to, EntryIdentity& linked) {
    linked = {};  // not known: the link goes by name
    const std::wstring source = path_in(base, from);
    if (CreateHardLinkW(path_in(base, to).c_str(), source.c_str(), nullptr)) return 0;
    const int error = last_error();
    // A directory cannot be linked; say so as Linux does.
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && is_directory(attributes)) return EPERM;
    return error;
}

// A handle closed on every way out of the function.
int create_own(const Directory& base, const char* path, std::string_view token, bool& made) {
    const std::wstring name = path_in(base, path);
    OpenHandle file{CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
    made = file.handle != INVALID_HANDLE_VALUE;
    if (!made) return last_error();
    DWORD written = 0;
    if (WriteFile(file.handle, token.data(), static_cast<DWORD>(token.size()), &written, nullptr) &&
        written == token.size()) {
        return 0;
    }
    const int error = last_error();
    // Made a moment ago and still open without sharing: nobody else has it.
    FILE_DISPOSITION_INFO gone{TRUE};
    if (SetFileInformationByHandle(file.handle, FileDispositionInfo, &gone, sizeof gone)) {
        made = false;
    }
    return error;
}

int open_for_reading(const Directory& base, const char* path, OpenHandle& file) {
    file.handle = CreateFileW(path_in(base, path).c_str(), GENERIC_READ, SHARE_EVERYTHING, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file.handle == INVALID_HANDLE_VALUE ? last_error() : 0;
}

int holds_token(const Directory& base, const char* path, std::string_view token, bool& own) {
    own = false;
    OpenHandle file{INVALID_HANDLE_VALUE};
    if (int error = open_for_reading(base, path, file)) return error;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file.handle, &information)) return last_error();
    if ((information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        information.nFileSizeHigh != 0 || information.nFileSizeLow != token.size()) {
        return 0;
    }
    char content[64];
    DWORD size = 0;
    if (!ReadFile(file.handle, content, sizeof content, &size, nullptr)) return last_error();
    own = std::string_view(content, size) == token;
    return 0;
}

EntryIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& information) {
    return {
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
        information.nNumberOfLinks};
}

int identity(const Directory& base, const char* path, bool, EntryIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION information;
    if (int error = identity_of(base, path, information)) return error;
    identity = identity_from(information);
    return 0;
}

int volume_of_directory(const Directory& base, const char* directory, std::uint64_t& volume) {
    BY_HANDLE_FILE_INFORMATION information;
    if (int error = identity_of(base, *directory == '\0' ? "." : directory, information)) {
        return error;
    }
    volume = information.dwVolumeSerialNumber;
    return 0;
}

int remove_entry(const Directory& base, const char* path, bool directory) {
    const std::wstring name = path_in(base, path);
    return result_of(directory ? RemoveDirectoryW(name.c_str()) : DeleteFileW(name.c_str()));
}

int read_pattern(const std::wstring& pattern, Listing& listing) {
    listing.names.clear();
    listing.entries.clear();
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : last_error();
    }
    int error = 0;
    try {
        do {
            const std::string name = utf8_of(found.cFileName);
            const std::size_t offset = listing.names.size();
            listing.names.insert(listing.names.end(), name.c_str(), name.c_str() + name.size() + 1);
            listing.entries.push_back(
                {static_cast<std::uint32_t>(offset),
                 is_directory(found.dwFileAttributes) ? EntryKind::Directory : EntryKind::Other});
        } while (FindNextFileW(search, &found));
        if (GetLastError() != ERROR_NO_MORE_FILES) error = last_error();
    } catch (const std::bad_alloc&) {
        listing.names = {};
        listing.entries = {};
        error = ENOMEM;
    }
    FindClose(search);
    return error;
}

}  // namespace

int list_directory(const Directory& base, const char* directory, Listing& listing) {
    const std::wstring path = path_in(base, directory);
    const bool bare = path.empty() || path.back() == L'\\' || path.back() == L'/';
    return read_pattern(path + (bare ? L"*" : L"\\*"), listing);
}

// No file-system type settles it: NTFS folders can each tell cases apart or
// not. The probe tells.
bool tells_case_apart_by_type(const Directory&, const char*) { return false; }

// Directories take no locks here: runs prune one another's journals
// without waiting for one another, and the step lock is only a directory
// opened for it.
int lock_directory(const Directory&, int) { return 0; }

void unlock_directory(const Directory&) {}

namespace {

int reopen(const Directory& base, Directory& fresh) {
    std::string path;
    if (int error = directory_path(base, path)) return error;
    return open_directory(working_directory(), path.c_str(), true, fresh);
}

void close_quietly(Directory& directory) { close_directory(directory); }

// No lock here: the step lock is only a directory opened for it.
int open_for_step_lock(const Directory& base, const char* directory, Directory& opened) {
    return open_directory(base, *directory == '\0' ? "." : directory, true, opened);
}

// The volume lock keeps runs out of the path locks of Linux's FUSE daemons:
// none is taken here.
int open_volume_top(const Directory&, const char*, Directory&) { return 0; }

int take_volume_lock(const Directory&, bool, int) { return 0; }

constexpr RenamePrimitives WINDOWS_PRIMITIVES = {rename_exclusive,
                                                 rename_replacing,
                                                 link_exclusive,
                                                 create_own,
                                                 holds_token,
                                                 remove_entry,
                                                 entry_kind,
                                                 identity,
                                                 tells_case_apart_by_type,
                                                 list_directory,
                                                 volume_of_directory,
                                                 open_for_step_lock,
                                                 lock_directory,
                                                 unlock_directory,
                                                 open_volume_top,
                                                 take_volume_lock,
                                                 reopen,
                                                 close_quietly,
                                                 process_id,
                                                 random_bytes};

// The path the system now knows an open directory by, usable as a working
// directory.
int current_path(const Directory& directory, std::wstring& path) {
    path.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetFinalPathNameByHandleW(handle_of(directory), path.data(),
                                                     static_cast<DWORD>(path.size()), 0);
        if (size == 0) return last_error();
        if (size < path.size()) {
            path.resize(size);
            break;
        }
        path.resize(size + 1);
    }
    // The long-path prefix only where the path needs it.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0 && path.size() < MAX_PATH + 6) {
        path = L"\\" + path.substr(7);
    } else if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() < MAX_PATH + 4) {
        path = path.substr(4);
    }
    return 0;
}

}  // namespace

Directory working_directory() { return Directory{WORKING_DIRECTORY}; }

unsigned long process_id() { return GetCurrentProcessId(); }

const RenamePrimitives& primitives() { return WINDOWS_PRIMITIVES; }

int open_directory(const Directory& base, const char* name, bool follow_links,
                   Directory& directory) {
    // Delete sharing lets the scan rename the directory it holds open.
    const HANDLE opened = CreateFileW(
        path_in(base, name).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, SHARE_EVERYTHING,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (opened == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION information;
    int error = result_of(GetFileInformationByHandle(opened, &information));
    if (error == 0 && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        error = ENOTDIR;
    if (error == 0 && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        !follow_links) {
        error = ELOOP;
    }
    if (error != 0) {
        CloseHandle(opened);
        return error;
    }
    directory.handle = reinterpret_cast<std::intptr_t>(opened);
    return 0;
}

// Any directory that can be listed can be searched here.
int check_searchable(const Directory&) { return 0; }

int read_directory(const Directory& directory, Listing& listing) {
    std::wstring path;
    if (int error = current_path(directory, path)) return error;
    return read_pattern(path + L"\\*", listing);
}

int close_directory(Directory& directory) {
    const int error = result_of(CloseHandle(handle_of(directory)));
    directory.handle = -1;
    return error;
}

int entry_kind(const Directory& base, const char* name, EntryKind& kind) {
    const DWORD attributes = GetFileAttributesW(path_in(base, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    kind = is_directory(attributes) ? EntryKind::Directory : EntryKind::Other;
    return 0;
}

int open_directory_to_rename_in(const Directory& base, const char* name, Directory& directory) {
    return open_directory(base, name, true, directory);
}

int open_directory_to_pass(const Directory& base, const char* name, bool follow_links,
                           Directory& directory) {
    return open_directory(base, name, follow_links, directory);
}

int entry_identity(const Directory& base, const char* path, EntryIdentity& found) {
    return identity(base, *path == '\0' ? "." : path, false, found);
}

int directory_identity(const Directory& base, const char* path, EntryIdentity& found) {
    BY_HANDLE_FILE_INFORMATION information;
    if (int error = identity_of(base, *path == '\0' ? "." : path, information, true)) return error;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    found = identity_from(information);
    return 0;
}

std::size_t root_length(std::string_view path) {
    if (!is_absolute_path(path)) return 0;
    if (path[1] == ':') return 3;
    // \\server\share\: past the fourth separator, or the whole path.
    std::size_t at = 2;
    for (int part = 0; part < 2 && at != std::string_view::npos; ++part) {
        at = path.find_first_of("\\/", at);
        if (at != std::string_view::npos) ++at;
    }
    return at == std::string_view::npos ? path.size() : at;
}

int directory_path(const Directory& directory, std::string& path) {
    std::wstring wide;
    if (directory.handle == WORKING_DIRECTORY) {
        const DWORD length = GetCurrentDirectoryW(0, nullptr);
        if (length == 0) return last_error();
        wide.assign(length, L'\0');
        if (GetCurrentDirectoryW(length, wide.data()) == 0) return last_error();
        wide.resize(std::wcslen(wide.c_str()));
    } else if (int error = current_path(directory, wide)) {
        return error;
    }
    path = utf8_of(wide.c_str());
    return 0;
}

int volume_of(const Directory& directory, std::uint64_t& volume) {
    if (directory.handle == WORKING_DIRECTORY) return volume_of_directory(directory, "", volume);
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle_of(directory), &information)) return last_error();
    volume = information.dwVolumeSerialNumber;
    return 0;
}

// Win32 reaches a name below a directory handle by the directory's path,
// which a rename of a directory above it changes: one rename at a time.
bool renames_may_run_in_parallel() { return false; }

// Network shares gain from renames in flight at once; local volumes do not.
RenameLane rename_lane(const Directory& directory) {
    std::wstring path;
    if (current_path(directory, path) != 0 || path.size() < 3) return RenameLane::Local;
    if (path.rfind(L"\\\\", 0) == 0) return RenameLane::Waiting;
    return GetDriveTypeW((path.substr(0, 2) + L"\\").c_str()) == DRIVE_REMOTE ? RenameLane::Waiting
                                                                              : RenameLane::Local;
}

// NTFS folders can each tell cases apart or not.
bool case_rules_shared(const Directory&) { return false; }

// The limit counts the bytes of the path's UTF-8 form, as on every platform.
int check_working_directory(char* path_buffer, std::size_t size) {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return last_error();
    std::wstring wide(length, L'\0');
    if (GetCurrentDirectoryW(length, wide.data()) == 0) return last_error();
    wide.resize(std::wcslen(wide.c_str()));
    const std::string path = utf8_of(wide.c_str());
    if (path.size() + 1 > size) return ERANGE;
    std::memcpy(path_buffer, path.c_str(), path.size() + 1);
    return 0;
}

// Whether a change would be refused is learned only by making it here.
int check_writable(const Directory&, const char*) { return 0; }

// Neither mounts in a tree nor sticky directories: the entry is there or not.
bool only_own_entries_renamable(const Directory&, const char*) { return false; }

int check_renamable(const Directory& base, const char* path, bool) {
    EntryKind kind;
    return entry_kind(base, path, kind);
}

// Handles are not counted against a small limit here.
std::size_t descriptor_limit() { return 0; }

int open_directory_without_links(const std::string& path, Directory& directory) {
    if (!is_absolute_path(path)) return EINVAL;
    if (reaches_through_reparse_point(path)) return ELOOP;
    return open_directory(working_directory(), path.c_str(), false, directory);
}

char path_separator() { return '\\'; }

bool is_absolute_path(std::string_view path) {
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool share = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
                       (path[1] == '\\' || path[1] == '/');
    return drive || share;
}

}  // namespace platform
