#include "platform/fs_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>

#include "platform/brief_refusals.h"
#include "platform/fs.h"
#include "platform/no_replace_rename.h"
#include "platform/process.h"
#include "platform/volume_rules.h"

namespace platform {
namespace {

constexpr std::size_t LISTING_BUFFER_SIZE = 1 << 15;

// Local file systems. All tell cases apart unless a directory carries the
// case-folding flag (ext4, f2fs and tmpfs can have it; btrfs and xfs cannot).
constexpr unsigned long EXT4_MAGIC = 0xEF53, TMPFS_MAGIC = 0x01021994, F2FS_MAGIC = 0xF2F52010,
                        BTRFS_MAGIC = 0x9123683E, XFS_MAGIC = 0x58465342, FUSE_MAGIC = 0x65735546;
constexpr long CASEFOLD_FLAG = 0x40000000;  // FS_CASEFOLD_FL

static_assert(AT_FDCWD == -100, "the working directory's handle");


int rename_exclusive(const Directory& base, const char* from, const char* to) {
    const int at = descriptor_of(base);
#ifdef RENAME_NOREPLACE
    return error_of(renameat2(at, from, at, to, RENAME_NOREPLACE));
#else
    (void)at;
    (void)from;
    (void)to;
    return ENOSYS;
#endif
}

int rename_replacing(const Directory& base, const char* from, const char* to) {
    return error_of(renameat(descriptor_of(base), from, descriptor_of(base), to));
}

// A descriptor closed on every way out of the function.
struct OpenFile {
    int descriptor;
    ~OpenFile() {
        if (descriptor >= 0) close(descriptor);
    }
};

EntryIdentity identity_of(const struct statx& status) {
    return {(static_cast<std::uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor,
            status.stx_ino, status.stx_nlink};
}

int link_by_name(const Directory& base, const char* from, const char* to) {
    return error_of(linkat(descriptor_of(base), from, descriptor_of(base), to, 0));
}

// The entry is held before it is linked, so that the new name goes to the
// very entry whose identity is returned, and the new name need not be looked
// up after the link: on a volume that answers every lookup over the wire,
// two round trips fewer for each file. Without /proc, or without a
// descriptor to spare, the link goes by name, and what it linked is not
// known.
int link_exclusive(const Directory& base, const char* from, const char* to, EntryIdentity& linked) {
    linked = {};
    OpenFile held{openat(descriptor_of(base), from, O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    if (held.descriptor < 0) {
        if (errno == EMFILE || errno == ENFILE) return link_by_name(base, from, to);
        return errno;
    }
    struct statx status;
    if (statx(held.descriptor, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_INO | STATX_NLINK, &status) != 0) {
        return errno;
    }
    if (S_ISDIR(status.stx_mode)) return EPERM;
    char held_path[32];
    std::snprintf(held_path, sizeof held_path, "/proc/self/fd/%d", held.descriptor);
    if (linkat(AT_FDCWD, held_path, descriptor_of(base), to, AT_SYMLINK_FOLLOW) != 0) {
        // No /proc here, or one that reaches the volume by another mount.
        if (errno == ENOENT || errno == EXDEV) return link_by_name(base, from, to);
        return errno;
    }
    linked = identity_of(status);
    ++linked.links;
    return 0;
}

int create_own(const Directory& base, const char* path, std::string_view token, bool& made) {
    OpenFile file{openat(descriptor_of(base), path,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    made = file.descriptor >= 0;
    if (!made) return errno;
    const ssize_t written = write(file.descriptor, token.data(), token.size());
    if (written == static_cast<ssize_t>(token.size())) return 0;
    return written < 0 && errno != 0 ? errno : EIO;
}

int holds_token(const Directory& base, const char* path, std::string_view token, bool& own) {
    own = false;
    // Never blocks on a pipe, never follows a link.
    OpenFile file{
        openat(descriptor_of(base), path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.descriptor < 0) return errno == ELOOP || errno == ENXIO ? 0 : errno;
    // Where the status cannot be had, the content alone still proves it: the
    // run's token read back whole, then the end of the file. No other
    // process can know the token.
    struct stat status;
    if (fstat(file.descriptor, &status) == 0 &&
        (!S_ISREG(status.st_mode) || status.st_size != static_cast<off_t>(token.size()))) {
        return 0;
    }
    char content[64];
    const ssize_t size = read(file.descriptor, content, sizeof content);
    if (size < 0) return errno == EAGAIN ? 0 : errno;
    if (std::string_view(content, static_cast<std::size_t>(size)) != token) return 0;
    const ssize_t more = read(file.descriptor, content, sizeof content);
    if (more < 0) return errno == EAGAIN ? 0 : errno;
    own = more == 0;
    return 0;
}

int identity(const Directory& base, const char* path, bool synced, EntryIdentity& identity) {
    struct statx status;
    const int flags = AT_SYMLINK_NOFOLLOW | (synced ? AT_STATX_FORCE_SYNC : AT_STATX_DONT_SYNC);
    if (statx(descriptor_of(base), path, flags, STATX_INO | STATX_NLINK, &status) != 0) {
        return errno;
    }
    identity = identity_of(status);
    return 0;
}

// The device from the kernel's own record, with no request to the volume.
int volume_at(int descriptor, const char* path, std::uint64_t& volume) {
    struct statx status;
    const int flags =
        AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | (*path == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(descriptor, path, flags, 0, &status) != 0) return errno;
    volume = (static_cast<std::uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor;
    return 0;
}

int volume_of_directory(const Directory& base, const char* directory, std::uint64_t& volume) {
    return volume_at(descriptor_of(base), directory, volume);
}

// A removal refused "stale" or "busy" for a moment is tried again.
int remove_entry(const Directory& base, const char* path, bool directory) {
    return retried_while_brief(
        [&] { return error_of(unlinkat(descriptor_of(base), path, directory ? AT_REMOVEDIR : 0)); },
        [](int error) { return error == ESTALE || error == EBUSY; });
}

}  // namespace

int list_directory(const Directory& base, const char* directory, Listing& listing) {
    Directory opened;
    if (int error = open_directory(base, path_or_dot(directory), true, opened)) return error;
    const int error = read_directory(opened, listing);
    close_directory(opened);
    return error;
}

namespace {

unsigned long volume_type(int descriptor) {
    struct statfs volume;
    return fstatfs(descriptor, &volume) == 0 ? static_cast<unsigned long>(volume.f_type) : 0;
}

bool is_local(unsigned long type) {
    return type == EXT4_MAGIC || type == TMPFS_MAGIC || type == F2FS_MAGIC || type == BTRFS_MAGIC ||
           type == XFS_MAGIC;
}

}  // namespace

bool tells_case_apart_by_type(const Directory& base, const char* directory) {
    // The directory at hand needs no descriptor of its own.
    const bool at_base = *directory == '\0' && descriptor_of(base) != AT_FDCWD;
    OpenFile opened{at_base ? -1
                            : openat(descriptor_of(base), path_or_dot(directory),
                                     O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    const int descriptor = at_base ? descriptor_of(base) : opened.descriptor;
    if (descriptor < 0) return false;
    const unsigned long type = volume_type(descriptor);
    bool apart = type == BTRFS_MAGIC || type == XFS_MAGIC;
    if (type == EXT4_MAGIC || type == TMPFS_MAGIC || type == F2FS_MAGIC) {
        long flags = 0;
        if (ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
            apart = (flags & CASEFOLD_FLAG) == 0;
        } else {
            // A tmpfs without the flag call has no case folding either.
            apart = type == TMPFS_MAGIC && errno == ENOTTY;
        }
    }
    return apart;
}

namespace {

int reopen(const Directory& base, Directory& fresh) {
    std::string path;
    if (int error = directory_path(base, path)) return error;
    // The kernel marks a directory it no longer reaches by name.
    constexpr std::string_view UNREACHED = " (deleted)";
    if (path.size() > UNREACHED.size() &&
        path.compare(path.size() - UNREACHED.size(), UNREACHED.size(), UNREACHED) == 0) {
        path.resize(path.size() - UNREACHED.size());
    }
    return open_directory(working_directory(), path.c_str(), true, fresh);
}

constexpr RenamePrimitives POSIX_PRIMITIVES = {rename_exclusive,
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

EntryKind kind_of_type(unsigned char type) {
    switch (type) {
        case DT_DIR: return EntryKind::Directory;
        case DT_UNKNOWN: return EntryKind::Unknown;
        default: return EntryKind::Other;
    }
}

}  // namespace

Directory working_directory() { return Directory{AT_FDCWD}; }

unsigned long process_id() {
    static const unsigned long id = static_cast<unsigned long>(getpid());
    return id;
}

const RenamePrimitives& primitives() { return POSIX_PRIMITIVES; }

int open_directory(const Directory& base, const char* name, bool follow_links,
                   Directory& directory) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    directory.handle = openat(descriptor_of(base), name, flags);
    return directory.handle < 0 ? errno : 0;
}

int open_directory_to_rename_in(const Directory& base, const char* name, Directory& directory) {
    const int error = open_directory(base, name, true, directory);
    if (error != EACCES) return error;
    directory.handle = openat(descriptor_of(base), name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return directory.handle < 0 ? errno : 0;
}

int open_directory_to_pass(const Directory& base, const char* name, bool follow_links,
                           Directory& directory) {
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    directory.handle = openat(descriptor_of(base), name, flags);
    if (directory.handle >= 0) return 0;
    return follow_links ? errno : refusal_of_directory(descriptor_of(base), name, errno);
}

int entry_identity(const Directory& base, const char* path, EntryIdentity& identity) {
    struct statx status;
    const int flags =
        AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | (*path == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(descriptor_of(base), path, flags, STATX_INO, &status) != 0) return errno;
    identity = identity_of(status);
    return 0;
}

int directory_identity(const Directory& base, const char* path, EntryIdentity& identity) {
    struct statx status;
    const int flags = AT_STATX_DONT_SYNC | (*path == '\0' ? AT_EMPTY_PATH : 0);
    if (statx(descriptor_of(base), path, flags, STATX_INO | STATX_TYPE, &status) != 0) {
        return errno;
    }
    if (!S_ISDIR(status.stx_mode)) return ENOTDIR;
    identity = identity_of(status);
    return 0;
}

std::size_t root_length(std::string_view path) { return is_absolute_path(path) ? 1 : 0; }

int check_searchable(const Directory& directory) {
    return error_of(faccessat(descriptor_of(directory), ".", X_OK, 0));
}

// The directory is read with the system call itself: the C library's reader
// takes a directory removed under it for an ordinary end.
int read_directory(const Directory& directory, Listing& listing) {
    listing.names.clear();
    listing.entries.clear();
    // From the start, however often the directory is read.
    if (lseek(descriptor_of(directory), 0, SEEK_SET) != 0) return errno;
    alignas(dirent64) char buffer[LISTING_BUFFER_SIZE];
    try {
        for (;;) {
            const ssize_t size = getdents64(descriptor_of(directory), buffer, sizeof buffer);
            if (size < 0) return errno;
            if (size == 0) return 0;
            for (ssize_t at = 0; at < size;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const std::size_t length = std::strlen(entry->d_name) + 1;
                const std::size_t offset = listing.names.size();
                listing.names.insert(listing.names.end(), entry->d_name, entry->d_name + length);
                listing.entries.push_back(
                    {static_cast<std::uint32_t>(offset), kind_of_type(entry->d_type)});
            }
        }
    } catch (const std::bad_alloc&) {
        listing.names = {};
        listing.entries = {};
        return ENOMEM;
    }
}

int close_directory(Directory& directory) {
    const int error = error_of(close(descriptor_of(directory)));
    directory.handle = -1;
    return error;
}

int entry_kind(const Directory& base, const char* name, EntryKind& kind) {
    struct stat status;
    if (fstatat(descriptor_of(base), name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    kind = S_ISDIR(status.st_mode) ? EntryKind::Directory : EntryKind::Other;
    return 0;
}

int directory_path(const Directory& directory, std::string& path) {
    char link[64], target[PATH_MAX];
    if (descriptor_of(directory) == AT_FDCWD) {
        if (getcwd(target, sizeof target) == nullptr) return errno;
        path = target;
        return 0;
    }
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor_of(directory));
    const ssize_t size = readlink(link, target, sizeof target);
    if (size < 0) return errno;
    // A path that fills the buffer may have been cut.
    if (static_cast<std::size_t>(size) == sizeof target) return ENAMETOOLONG;
    path.assign(target, static_cast<std::size_t>(size));
    return 0;
}

int volume_of(const Directory& directory, std::uint64_t& volume) {
    return volume_at(descriptor_of(directory), "", volume);
}

bool renames_may_run_in_parallel() { return true; }

// Chosen by measurement (bench/run.py): btrfs renames fastest one at a time
// (threads contend on its trees); smbnetfs passes requests to the server one
// at a time, and threads only add to each.
RenameLane rename_lane(const Directory& directory) {
    const int descriptor = descriptor_of(directory);
    const unsigned long type = volume_type(descriptor);
    if (type == BTRFS_MAGIC) return RenameLane::OneAtATime;
    if (is_local(type)) return RenameLane::Local;
    if (type == FUSE_MAGIC && mount_type(descriptor) == "fuse.smbnetfs") {
        return RenameLane::OneAtATime;
    }
    return RenameLane::Waiting;
}

bool case_rules_shared(const Directory& directory) {
    return !is_local(volume_type(descriptor_of(directory)));
}

int check_working_directory(char* path_buffer, std::size_t size) {
    return getcwd(path_buffer, size) == nullptr ? errno : 0;
}

bool only_own_entries_renamable(const Directory& base, const char* directory) {
    const uid_t user = geteuid();
    if (user == 0) return false;
    struct stat status;
    if (fstatat(descriptor_of(base), path_or_dot(directory), &status, 0) != 0) return false;
    return (status.st_mode & S_ISVTX) != 0 && status.st_uid != user;
}

int check_renamable(const Directory& base, const char* path, bool only_own) {
    struct statx entry;
    if (statx(descriptor_of(base), path, AT_SYMLINK_NOFOLLOW, STATX_UID, &entry) != 0) {
        return errno;
    }
    // In the system's order: who may remove the old name, then whether it
    // is a mount's root.
    if (only_own && entry.stx_uid != geteuid()) return EPERM;
    const bool mount_root =
        (entry.stx_attributes_mask & entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return mount_root ? EBUSY : 0;
}

int check_writable(const Directory& base, const char* directory) {
    return error_of(faccessat(descriptor_of(base), path_or_dot(directory), W_OK, AT_EACCESS));
}

std::size_t descriptor_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The directories on the way are only passed through, as the kernel's own
// lookup passes them: searching them is enough. The last is opened for
// reading where it may be read, else (mode 0300) only to rename in it.
int open_directory_without_links(const std::string& path, Directory& directory) {
    if (!is_absolute_path(path)) return EINVAL;
    int at = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return errno;
    for (std::size_t start = 1; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        const bool last = path.find_first_not_of('/', end) == std::string::npos;
        constexpr int FLAGS = O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int next = openat(at, part.c_str(), (last ? O_RDONLY : O_PATH) | FLAGS);
        if (next < 0 && last && errno == EACCES) next = openat(at, part.c_str(), O_PATH | FLAGS);
        const int error = next < 0 ? refusal_of_directory(at, part.c_str(), errno) : 0;
        close(at);
        if (next < 0) return error;
        at = next;
    }
    directory.handle = at;
    return 0;
}

char path_separator() { return '/'; }

bool is_absolute_path(std::string_view path) { return !path.empty() && path[0] == '/'; }

}  // namespace platform
