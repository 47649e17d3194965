// The file-system calls on Windows, with the wide-character Win32 API. Names
// arrive as UTF-8 and are converted at each call; errors become the codes the
// rest of the tool knows, with Linux's texts.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string>

#include "platform/fs.h"
#include "platform/no_replace_rename.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

constexpr DWORD SHARE_EVERYTHING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr UINT INTERRUPTED_EXIT = 0xC000013A;  // the status Ctrl+C leaves

int result_of(BOOL done) { return done ? 0 : last_error(); }

HANDLE handle_of(const Directory& directory) { return reinterpret_cast<HANDLE>(directory.handle); }

constexpr std::intptr_t WORKING_DIRECTORY = -100;

int current_path(const Directory& directory, std::wstring& path);

// A name relative to `base` as a path the system takes: as given for the
// working directory, else after the directory's own long-form path.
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
    for (wchar_t& c : relative) {
        if (c == L'/') c = L'\\';
    }
    return path + L"\\" + relative;
}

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

int link_exclusive(const Directory& base, const char* from, const char* to) {
    const std::wstring source = path_in(base, from);
    if (CreateHardLinkW(path_in(base, to).c_str(), source.c_str(), nullptr)) return 0;
    const int error = last_error();
    // A directory cannot be linked; say so as Linux does.
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && is_directory(attributes)) return EPERM;
    return error;
}

int create_placeholder(const Directory& base, const char* path) {
    const HANDLE file = CreateFileW(path_in(base, path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    CloseHandle(file);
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

int list_directory(const Directory& base, const char* directory, Listing& listing) {
    const std::wstring path = path_in(base, directory);
    const bool bare = path.empty() || path.back() == L'\\' || path.back() == L'/';
    return read_pattern(path + (bare ? L"*" : L"\\*"), listing);
}

unsigned long process_id() { return GetCurrentProcessId(); }

// No file-system type settles it: NTFS folders can each tell cases apart or
// not. The probe tells.
bool tells_case_apart(const Directory&, const char*) { return false; }

std::atomic<bool> held{false}, held_for_run{false}, pending{false};

// Console events (Ctrl+C, Ctrl+Break, closing the window) are held while a
// rename is in two steps, as the terminating signals are elsewhere.
BOOL WINAPI on_console_event(DWORD) {
    if (!held) return FALSE;
    pending = true;
    return TRUE;
}

constexpr RenamePrimitives WINDOWS_PRIMITIVES = {
    rename_exclusive, rename_replacing, link_exclusive, create_placeholder, remove_entry,
    entry_kind,       tells_case_apart, list_directory, process_id,         hold_signals};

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

RenameOutcome rename_no_replace(const Directory& base, const char* from, const char* to,
                                DirCase& dir) {
    return rename_no_replace_with(WINDOWS_PRIMITIVES, base, from, to, dir);
}

void hold_signals() {
    static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)installed;
    held = true;
}

bool signals_held() { return held; }

bool held_signal_pending() { return pending; }

void release_signals() {
    if (held_for_run) return;
    held = false;
    if (pending) ExitProcess(INTERRUPTED_EXIT);
}

void hold_signals_for_run() {
    hold_signals();
    held_for_run = true;
}

int stop_signal() { return pending ? SIGINT : 0; }

void release_signals_for_run() {
    held_for_run = false;
    release_signals();
}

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

int path_length(const Directory& directory, std::size_t& length) {
    std::wstring path;
    if (int error = current_path(directory, path)) return error;
    length = utf8_of(path.c_str()).size();
    return 0;
}

// Win32 reaches a name below a directory handle by the directory's path,
// which a rename of a directory above it changes: one rename at a time.
bool renames_may_run_in_parallel() { return false; }

// Network shares gain from renames in flight at once; local volumes do not.
bool renames_overlap_in_one_directory(const Directory& directory) {
    std::wstring path;
    if (current_path(directory, path) != 0 || path.size() < 3) return false;
    if (path.rfind(L"\\\\", 0) == 0) return true;
    return GetDriveTypeW((path.substr(0, 2) + L"\\").c_str()) == DRIVE_REMOTE;
}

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

}  // namespace platform
