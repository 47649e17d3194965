// This machine's locks of directories, which runs of the tool take turns
// by, and the mount table, which tells where a volume's top directory is.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/fs_posix.h"
#include "platform/process.h"

namespace platform {
namespace {

// A mount as the mount table has it: the volume's type and where it is
// mounted.
struct MountEntry {
    std::string type, point;
};

// The mount table writes a blank, a tab, a line end and a backslash in a
// path as a backslash and three octal digits.
std::string unescaped_mount_path(std::string_view text) {
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && text.size() - i > 3) {
            const std::string_view digits = text.substr(i + 1, 3);
            const auto octal = [](char c) { return c >= '0' && c <= '7'; };
            if (std::all_of(digits.begin(), digits.end(), octal)) {
                path += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                          (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        path += text[i];
    }
    return path;
}

// The mount with this identifier, from the mount table; empty where it is
// not there.
MountEntry mount_entry(std::uint64_t id) {
    MountEntry found;
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) return found;
    char* line = nullptr;
    std::size_t capacity = 0;
    const std::string prefix = std::to_string(id) + " ";
    while (getline(&line, &capacity, table) > 0) {
        const std::string_view text(line);
        if (text.rfind(prefix, 0) != 0) continue;
        // The identifier, the parent's, the device, the root within the
        // volume, the mount point; after the optional fields, " - " and
        // then the type.
        std::size_t field = 0;
        for (int skipped = 0; skipped < 4 && field != std::string_view::npos; ++skipped) {
            field = text.find(' ', field);
            if (field != std::string_view::npos) ++field;
        }
        const std::size_t dash = text.find(" - ");
        if (field == std::string_view::npos || dash == std::string_view::npos) break;
        found.point = unescaped_mount_path(text.substr(field, text.find(' ', field) - field));
        const std::string_view rest = text.substr(dash + 3);
        found.type = std::string(rest.substr(0, rest.find(' ')));
        break;
    }
    std::free(line);
    std::fclose(table);
    return found;
}

// A lock on the open directory, exclusive unless `shared`, asked for without
// blocking, again and again: a held signal ends the wait at once (EINTR),
// and after `bound` it ends (EWOULDBLOCK), whoever holds the lock.
int lock_within(const Directory& directory, std::chrono::milliseconds bound, bool shared) {
    constexpr auto FIRST_PAUSE = std::chrono::milliseconds(1);
    constexpr auto LONGEST_PAUSE = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto pause = FIRST_PAUSE;
    for (;;) {
        if (flock(descriptor_of(directory), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (noted_signal() != 0) return EINTR;
        if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, LONGEST_PAUSE);
    }
}

}  // namespace

// The type of the volume a directory lies on as the mount table names it
// ("fuse.smbnetfs").
std::string mount_type(int descriptor) {
    struct statx status;
    if (statx(descriptor, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0) {
        return {};
    }
    return mount_entry(status.stx_mnt_id).type;
}

// A step lock is let go before its descriptor is closed: a close that
// fails would otherwise leave the run waiting on a lock of its own.
void close_quietly(Directory& directory) {
    flock(descriptor_of(directory), LOCK_UN);
    close_directory(directory);
}

// The step lock is a lock of the kernel's own on a description of the
// directory opened for it: where a volume keeps no locks of its own (FUSE,
// SMB through FUSE) the kernel keeps them for this machine. It is asked for
// without blocking, again and again: a held signal ends the wait at once
// (EINTR), and after `seconds` it ends (EWOULDBLOCK), whoever holds it.
int open_for_step_lock(const Directory& base, const char* directory, Directory& opened) {
    return open_directory(base, path_or_dot(directory), true, opened);
}

// The volume lock is the kernel's lock on the top directory of the mount the
// directory is reached through, found in the mount table by the mount's
// identifier, with no request to the volume; only FUSE volumes have one.
int open_volume_top(const Directory& base, const char* directory, Directory& top) {
    struct statx status;
    const int flags =
        AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | (*directory == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(descriptor_of(base), directory, flags, STATX_MNT_ID, &status) != 0) return errno;
    if ((status.stx_mask & STATX_MNT_ID) == 0) return 0;
    const MountEntry mount = mount_entry(status.stx_mnt_id);
    if (mount.type != "fuse" && mount.type != "fuseblk" && mount.type.rfind("fuse.", 0) != 0) {
        return 0;
    }
    if (mount.point.empty()) return ENOENT;
    Directory opened;
    if (int error = open_directory(working_directory(), mount.point.c_str(), false, opened)) {
        return error;
    }
    // Still the mount the directory is reached through, not what was put in
    // its place meanwhile.
    struct statx own;
    if (statx(descriptor_of(opened), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &own) !=
            0 ||
        own.stx_mnt_id != status.stx_mnt_id) {
        close_directory(opened);
        return ENOENT;
    }
    top = opened;
    return 0;
}

int take_volume_lock(const Directory& top, bool exclusive, int seconds) {
    return lock_within(top, std::chrono::seconds(seconds), !exclusive);
}

int lock_directory(const Directory& directory, int seconds) {
    return lock_within(directory, std::chrono::seconds(seconds), false);
}

void unlock_directory(const Directory& directory) { flock(descriptor_of(directory), LOCK_UN); }
}  // namespace platform
