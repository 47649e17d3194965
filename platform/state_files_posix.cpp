/*
 * Keeps the tool's state files on POSIX systems. The state directory is found from XDG_STATE_HOME
 * or HOME. It and the journals are opened without following a symbolic link, and an open is kept
 * only after fstat shows the user owns it with no access for others (a file may still be read by
 * them). Journals are appended all or nothing, cut back to their earlier end when a write fails,
 * and locked with flock. Removing or renaming a held journal first checks by device and inode that
 * the name still names the open file; a rename uses renameat2 where RENAME_NOREPLACE is defined,
 * else a link and that checked removal.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/fs_posix.h"
#include "platform/no_replace_rename.h"
#include "platform/state_files.h"

namespace platform {

std::string state_directory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute value counts; a relative or empty one falls through to HOME.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/vorlane";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/vorlane";
    return {};
}

namespace {

std::string octal_mode(mode_t mode) {
    char text[8];
    // The mask keeps the setuid, setgid and sticky bits as well, so four octal digits and the
    // terminator fit in the buffer.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What makes an open file or directory of the tool's state untrustworthy.
std::string fault_of(const struct stat& status, bool directory) {
    if (directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
        return directory ? "is not a directory" : "is not a regular file";
    }
    if (status.st_uid != geteuid()) {
        return "is not private: owned by uid " + std::to_string(status.st_uid);
    }
    // A directory may show nothing to group or others; a file may be read by them but not written.
    // File mode 0644 passes; 0664 has 020 set and fails as "mode 0664".
    const mode_t open_to_others = directory ? 077 : 022;
    if ((status.st_mode & open_to_others) != 0) {
        return "is not private: mode " + octal_mode(status.st_mode);
    }
    return {};
}

// The open's own answer for a symbolic link where none may be followed.
std::string fault_of_open(int error) {
    // With O_NOFOLLOW an open whose last part is a symbolic link fails with ELOOP; every other
    // error gets no fault text.
    return error == ELOOP ? "is a symbolic link" : std::string();
}

// Checks what `descriptor` has open, and keeps it as `handle` if it is the
// user's alone; else closes it, and `fault` says why.
int keep_if_private(int descriptor, bool directory, std::intptr_t& handle, std::string& fault) {
    struct stat status;
    // An fstat failure closes the descriptor and returns its errno with `fault` left empty.
    int error = fstat(descriptor, &status) == 0 ? 0 : errno;
    if (error == 0) {
        fault = fault_of(status, directory);
        // A fault found is returned as EPERM, and the descriptor is closed.
        if (!fault.empty()) error = EPERM;
    }
    if (error != 0) {
        close(descriptor);
        return error;
    }
    handle = descriptor;
    return 0;
}

}  // namespace

int open_private_directory(const std::string& path, bool create, Directory& directory,
                           std::string& fault) {
    fault.clear();
    if (create) {
        // Starts past the leading slash, so "/a/b" makes "/a", then "/a/b" (substr with npos takes
        // the whole path); the loop ends once the whole path is done.
        for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            const std::string part = path.substr(0, slash);
            // 0700 applies only to directories made here; an existing one keeps its mode, and only
            // the last part is checked afterwards.
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
            if (slash == std::string::npos) break;
        }
    }
    const int descriptor =
        open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = refusal_of_directory(AT_FDCWD, path.c_str(), errno);
        fault = fault_of_open(error);
        return error;
    }
    return keep_if_private(descriptor, true, directory.handle, fault);
}

int create_private_file(const Directory& directory, const char* name, File& file) {
    const int descriptor = openat(descriptor_of(directory), name,
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return errno;
    file.handle = descriptor;
    return 0;
}

int open_private_file(const Directory& base, const char* name, File& file, std::string& fault) {
    fault.clear();
    const int descriptor =
        openat(descriptor_of(base), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        fault = fault_of_open(errno);
        return errno;
    }
    return keep_if_private(descriptor, false, file.handle, fault);
}

int try_lock_file(File& file) {
    for (;;) {
        // The lock belongs to the open file description and lasts until it is closed; EINTR
        // retries, and EAGAIN is reported as EWOULDBLOCK.
        if (flock(static_cast<int>(file.handle), LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
    }
}

int file_size(const File& file, std::uint64_t& size) {
    struct stat status;
    if (fstat(static_cast<int>(file.handle), &status) != 0) return errno;
    size = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

int read_file(const File& file, char* buffer, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t read_now = read(static_cast<int>(file.handle), buffer, size);
        if (read_now < 0 && errno == EINTR) continue;
        if (read_now < 0) return errno;
        got = static_cast<std::size_t>(read_now);
        return 0;
    }
}

int append_to_file(File& file, std::string_view data) {
    if (file.torn) return EIO;
    const int descriptor = static_cast<int>(file.handle);
    // The file's end before writing is where a failed append is cut back to; -1 means there is no
    // such point.
    const off_t before = lseek(descriptor, 0, SEEK_END);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = write(descriptor, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes is reported as ENOSPC.
        if (written <= 0) {
            // Taken back; where it cannot be, the file ends in the part
            // written, and nothing more is appended after it.
            if (done > 0 && (before < 0 || ftruncate(descriptor, before) != 0)) file.torn = true;
            return written < 0 ? errno : ENOSPC;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

int close_file(File& file) {
    // The handle is reset even when close fails.
    const int error = error_of(close(static_cast<int>(file.handle)));
    file.handle = -1;
    return error;
}

int names_held_file(const Directory& directory, const char* name, const File& held) {
    struct stat named, open_file;
    if (fstat(static_cast<int>(held.handle), &open_file) != 0) return errno;
    // A symbolic link put in the name's place has its own inode and fails the match with EEXIST; a
    // missing name returns ENOENT.
    if (fstatat(descriptor_of(directory), name, &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino ? 0 : EEXIST;
}

int remove_held_file(const Directory& directory, const char* name, const File& held) {
    if (const int error = names_held_file(directory, name, held)) return error;
    // Unlinked only after the identity check; any other answer from it is returned with the name
    // left in place.
    return error_of(unlinkat(descriptor_of(directory), name, 0));
}

int rename_held_file(const Directory& directory, const char* from, const char* to,
                     const File& held) {
    const int at = descriptor_of(directory);
#ifdef RENAME_NOREPLACE
    const int error = error_of(renameat2(at, from, at, to, RENAME_NOREPLACE));
    // Returned as it is unless the file system refuses the flag itself, in which case the link
    // below is tried.
    if (!refuses_no_replace(error)) return error;
#endif
    // linkat fails with EEXIST on a taken name, so this path never replaces either; the old name
    // then goes only while it still names the held file.
    if (linkat(at, from, at, to, 0) != 0) return errno;
    return remove_held_file(directory, from, held);
}

std::string utc_time() {
    const std::time_t now = std::time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string local_minute(std::int64_t seconds) {
    const auto when = static_cast<std::time_t>(seconds);
    struct tm parts;
    // A time the system cannot convert gives the empty string.
    if (localtime_r(&when, &parts) == nullptr) return {};
    char text[64];
    // strftime returns 0 when the text does not fit, which also gives the empty string.
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts) == 0) return {};
    return text;
}

}  // namespace platform
