#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "platform/fs.h"
#include "platform/no_replace_rename.h"

namespace platform {
namespace {

constexpr std::size_t LISTING_BUFFER_SIZE = 1 << 15;

// Local file systems. All tell cases apart unless a directory carries the
// case-folding flag (ext4, f2fs and tmpfs can have it; btrfs and xfs cannot).
constexpr unsigned long EXT4_MAGIC = 0xEF53, TMPFS_MAGIC = 0x01021994, F2FS_MAGIC = 0xF2F52010,
                        BTRFS_MAGIC = 0x9123683E, XFS_MAGIC = 0x58465342;
constexpr long CASEFOLD_FLAG = 0x40000000;  // FS_CASEFOLD_FL

static_assert(AT_FDCWD == -100, "the working directory's handle");

int error_of(int result) { return result == 0 ? 0 : errno; }

int descriptor_of(const Directory& directory) { return static_cast<int>(directory.handle); }

const char* directory_path(const char* directory) { return *directory == '\0' ? "." : directory; }

unsigned long process_id() {
    static const unsigned long id = static_cast<unsigned long>(getpid());
    return id;
}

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

int link_exclusive(const Directory& base, const char* from, const char* to) {
    return error_of(linkat(descriptor_of(base), from, descriptor_of(base), to, 0));
}

int create_placeholder(const Directory& base, const char* path) {
    const int descriptor = openat(descriptor_of(base), path,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return errno;
    close(descriptor);
    return 0;
}

// A FUSE volume may answer "stale" for a moment while another process
// renames a directory nearby: the removal is tried again.
int remove_entry(const Directory& base, const char* path, bool directory) {
    constexpr int ATTEMPTS = 20;
    constexpr auto PAUSE = std::chrono::milliseconds(5);
    for (int attempt = 1;; ++attempt) {
        if (unlinkat(descriptor_of(base), path, directory ? AT_REMOVEDIR : 0) == 0) return 0;
        if (errno != ESTALE || attempt == ATTEMPTS) return errno;
        std::this_thread::sleep_for(PAUSE);
    }
}

int list_directory(const Directory& base, const char* directory, Listing& listing) {
    Directory opened;
    if (int error = open_directory(base, directory_path(directory), true, opened)) return error;
    const int error = read_directory(opened, listing);
    close_directory(opened);
    return error;
}

unsigned long volume_type(int descriptor) {
    struct statfs volume;
    return fstatfs(descriptor, &volume) == 0 ? static_cast<unsigned long>(volume.f_type) : 0;
}

bool is_local(unsigned long type) {
    return type == EXT4_MAGIC || type == TMPFS_MAGIC || type == F2FS_MAGIC || type == BTRFS_MAGIC ||
           type == XFS_MAGIC;
}

// Whether the file-system type alone says that lookups tell cases apart.
bool tells_case_apart(const Directory& base, const char* directory) {
    const int descriptor = openat(descriptor_of(base), directory_path(directory),
                                  O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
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
    close(descriptor);
    return apart;
}

const sigset_t& terminating_signals() {
    static const sigset_t set = [] {
        sigset_t signals;
        sigemptyset(&signals);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
        return signals;
    }();
    return set;
}

std::atomic<bool> held{false}, held_for_run{false};
std::atomic<int> stop_signal_noted{0};
sigset_t mask_before_hold;

constexpr RenamePrimitives POSIX_PRIMITIVES = {
    rename_exclusive, rename_replacing, link_exclusive, create_placeholder, remove_entry,
    entry_kind,       tells_case_apart, list_directory, process_id,         hold_signals};

EntryKind kind_of_type(unsigned char type) {
    switch (type) {
        case DT_DIR: return EntryKind::Directory;
        case DT_UNKNOWN: return EntryKind::Unknown;
        default: return EntryKind::Other;
    }
}

}  // namespace

Directory working_directory() { return Directory{AT_FDCWD}; }

RenameOutcome rename_no_replace(const Directory& base, const char* from, const char* to,
                                DirCase& dir) {
    return rename_no_replace_with(POSIX_PRIMITIVES, base, from, to, dir);
}

// Threads started while the signals are held inherit the hold.
void hold_signals() {
    if (held) return;
    held = pthread_sigmask(SIG_BLOCK, &terminating_signals(), &mask_before_hold) == 0;
}

bool signals_held() { return held; }

bool held_signal_pending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        if (sigismember(&pending, signal) == 1) return true;
    }
    return false;
}

void release_signals() {
    if (!held || held_for_run) return;
    held = false;
    pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

void hold_signals_for_run() {
    hold_signals();
    held_for_run = true;
    // A thread of its own takes the signals the process receives.
    std::thread([] {
        for (;;) {
            int signal = 0;
            if (sigwait(&terminating_signals(), &signal) == 0) stop_signal_noted = signal;
        }
    }).detach();
}

int stop_signal() { return stop_signal_noted; }

void release_signals_for_run() {
    const int signal = stop_signal_noted;
    if (signal != 0) {
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
    }
    held_for_run = false;
    release_signals();
}

int open_directory(const Directory& base, const char* name, bool follow_links,
                   Directory& directory) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    directory.handle = openat(descriptor_of(base), name, flags);
    return directory.handle < 0 ? errno : 0;
}

int check_searchable(const Directory& directory) {
    return error_of(faccessat(descriptor_of(directory), ".", X_OK, 0));
}

// The directory is read with the system call itself: the C library's reader
// takes a directory removed under it for an ordinary end.
int read_directory(const Directory& directory, Listing& listing) {
    listing.names.clear();
    listing.entries.clear();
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

int path_length(const Directory& directory, std::size_t& length) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor_of(directory));
    const ssize_t size = readlink(link, path, sizeof path);
    if (size < 0) return errno;
    length = static_cast<std::size_t>(size);
    return 0;
}

bool renames_may_run_in_parallel() { return true; }

bool renames_overlap_in_one_directory(const Directory& directory) {
    return !is_local(volume_type(descriptor_of(directory)));
}

int check_working_directory(char* path_buffer, std::size_t size) {
    return getcwd(path_buffer, size) == nullptr ? errno : 0;
}

}  // namespace platform
