// Files of the tool's own, outside the trees it renames: the journals, in a
// directory that is the user's alone, with a POSIX and a Windows file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace platform {

// Whatever is read back from there is input like any other: opened without
// following a symbolic link, never waiting on a pipe or a device, and
// checked on the open file itself before a byte of it is trusted. `fault`
// then says, after the path, what is wrong ("is not private: owned by uid
// 65534"); it is empty where the error code alone tells.
struct File {
    std::intptr_t handle = -1;
    // A write cut short could not be taken back: nothing more is appended.
    bool torn = false;
};
// Where the tool keeps its state for this user: $XDG_STATE_HOME/vorlane
// (else ~/.local/state/vorlane; %LOCALAPPDATA%\vorlane on Windows). Empty
// when the environment names no such place.
std::string state_directory();
// Opens the directory `path` (absolute), making it and any missing parents
// first, each readable by the user only, where `create` says so. Its last
// part must be a directory of the user's, not a symbolic link or other
// reparse point, with no access for anyone else.
int open_private_directory(const std::string& path, bool create, Directory& directory,
                           std::string& fault);
// Creates `name` in `directory` exclusively, readable and writable by the
// user only, for appending.
int create_private_file(const Directory& directory, const char* name, File& file);
// Opens `name`, relative to `base`, for reading: a regular file of the
// user's that no one else may write.
int open_private_file(const Directory& base, const char* name, File& file, std::string& fault);
// Takes an exclusive lock on the file for as long as it is open, without
// waiting: EWOULDBLOCK where another open of it holds one. A lock never
// keeps another process from reading the file.
int try_lock_file(File& file);
int file_size(const File& file, std::uint64_t& size);
// Reads up to `size` bytes from where the last read ended.
int read_file(const File& file, char* buffer, std::size_t size, std::size_t& got);
// Appends all of `data`, or nothing: a write cut short is taken back, and
// where it cannot be, the file is torn and takes no more (EIO).
int append_to_file(File& file, std::string_view data);
int close_file(File& file);
// Whether `name` in `directory` still names the file held open as `held`:
// 0, or ENOENT or EEXIST.
int names_held_file(const Directory& directory, const char* name, const File& held);
// Removes `name` from `directory` only while it still names the file held
// open as `held`.
int remove_held_file(const Directory& directory, const char* name, const File& held);
// Renames `from`, the file held open as `held`, to `to` within `directory`;
// never replaces. Where the system has no exclusive rename, the file gets
// the new name as a link, and the old name goes only while it still names
// the held file.
int rename_held_file(const Directory& directory, const char* from, const char* to,
                     const File& held);
// The time now, UTC: "2026-12-12T17:05:09Z".
std::string utc_time();
// The local date, hour and minute, as TZ says, of `seconds` since
// 1970-01-01 UTC: "2026-12-12 18:05"; empty where the system cannot tell.
std::string local_minute(std::int64_t seconds);

}  // namespace platform
