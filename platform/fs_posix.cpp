#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/fs.h"
#include "platform/no_replace_rename.h"

namespace platform {
namespace {

constexpr std::size_t LISTING_BUFFER_SIZE = 1 << 15;
constexpr unsigned PROBE_NAME_ATTEMPTS = 100;

// File systems that tell cases apart unless a directory carries the
// case-folding flag (ext4, f2fs and tmpfs can; btrfs and xfs cannot).
constexpr unsigned long EXT4_MAGIC = 0xEF53, TMPFS_MAGIC = 0x01021994, F2FS_MAGIC = 0xF2F52010,
                        BTRFS_MAGIC = 0x9123683E, XFS_MAGIC = 0x58465342;
constexpr long CASEFOLD_FLAG = 0x40000000;  // FS_CASEFOLD_FL

int error_of(int result) { return result == 0 ? 0 : errno; }

const char* directory_path(const char* directory) { return *directory == '\0' ? "." : directory; }

unsigned long process_id() {
    static const unsigned long id = static_cast<unsigned long>(getpid());
    return id;
}

int rename_exclusive(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    return error_of(renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    (void)from;
    (void)to;
    return ENOSYS;
#endif
}

int rename_replacing(const char* from, const char* to) { return error_of(std::rename(from, to)); }

int link_exclusive(const char* from, const char* to) { return error_of(link(from, to)); }

int create_placeholder(const char* path) {
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return errno;
    close(descriptor);
    return 0;
}

int remove_entry(const char* path, bool directory) {
    return error_of(directory ? rmdir(path) : unlink(path));
}

int list_directory(const char* directory, Listing& listing) {
    Directory opened;
    if (int error = open_directory(directory_path(directory), true, opened)) return error;
    const int error = read_directory(opened, listing);
    close_directory(opened);
    return error;
}

// Whether the file-system type alone says that lookups tell cases apart.
bool tells_case_apart_by_type(const char* directory) {
    struct statfs volume;
    if (statfs(directory, &volume) != 0) return false;
    const unsigned long type = static_cast<unsigned long>(volume.f_type);
    if (type == BTRFS_MAGIC || type == XFS_MAGIC) return true;
    if (type != EXT4_MAGIC && type != TMPFS_MAGIC && type != F2FS_MAGIC) return false;
    const int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    long flags = 0;
    const int result = ioctl(descriptor, FS_IOC_GETFLAGS, &flags);
    const int error = errno;
    close(descriptor);
    // A tmpfs without the flag call has no case folding either.
    if (result != 0) return type == TMPFS_MAGIC && error == ENOTTY;
    return (flags & CASEFOLD_FLAG) == 0;
}

// The probe: a fresh directory of the tool's own, inherited case rules and
// all, holding one file that is looked up, and renamed, in another case.
int probe_case(const char* directory, CaseFacts& facts) {
    std::string probe(directory);
    probe += TOOL_PREFIX;
    probe += "probe-" + std::to_string(process_id()) + "-";
    const std::size_t stem = probe.size();
    for (unsigned attempt = 0;; ++attempt) {
        probe.resize(stem);
        probe += std::to_string(attempt);
        if (mkdir(probe.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt + 1 == PROBE_NAME_ATTEMPTS) return errno;
    }
    const std::string lower = probe + "/case", upper = probe + "/CASE";
    int error = create_placeholder(lower.c_str());
    struct stat status;
    if (error == 0) {
        facts.folds_case = lstat(upper.c_str(), &status) == 0;
        if (!facts.folds_case && errno != ENOENT) error = errno;
    }
    if (error == 0 && facts.folds_case) {
        error = rename_replacing(lower.c_str(), upper.c_str());
        Listing listing;
        if (error == 0) error = list_directory((probe + "/").c_str(), listing);
        facts.stores_case = false;
        for (const Listing::Entry& entry : listing.entries) {
            if (std::strcmp(listing.name(entry), "CASE") == 0) facts.stores_case = true;
        }
    }
    // Whichever spelling is there goes, then the directory.
    if (unlink(lower.c_str()) != 0 && unlink(upper.c_str()) != 0 && errno != ENOENT && error == 0) {
        error = errno;
    }
    if (rmdir(probe.c_str()) != 0 && error == 0) error = errno;
    return error;
}

int learn_case(const char* directory, CaseFacts& facts) {
    if (tells_case_apart_by_type(directory_path(directory))) {
        facts = CaseFacts{false, true};
        return 0;
    }
    return probe_case(directory, facts);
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

bool held = false;
sigset_t mask_before_hold;

constexpr RenamePrimitives POSIX_PRIMITIVES = {
    rename_exclusive, rename_replacing, link_exclusive, create_placeholder, remove_entry,
    entry_kind,       learn_case,       list_directory, process_id,         hold_signals};

int descriptor_of(const Directory& directory) { return static_cast<int>(directory.handle); }

EntryKind kind_of_type(unsigned char type) {
    switch (type) {
        case DT_DIR: return EntryKind::Directory;
        case DT_UNKNOWN: return EntryKind::Unknown;
        default: return EntryKind::Other;
    }
}

}  // namespace

RenameOutcome rename_no_replace(const char* from, const char* to, DirCase& dir) {
    return rename_no_replace_with(POSIX_PRIMITIVES, from, to, dir);
}

void hold_signals() {
    if (held) return;
    held = sigprocmask(SIG_BLOCK, &terminating_signals(), &mask_before_hold) == 0;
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
    if (!held) return;
    held = false;
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

int open_directory(const char* name, bool follow_links, Directory& directory) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    directory.handle = open(name, flags);
    return directory.handle < 0 ? errno : 0;
}

int open_working_directory(Directory& directory) {
#ifdef O_PATH
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    directory.handle = open(".", flags);
    return directory.handle < 0 ? errno : 0;
}

int enter_directory(const Directory& directory) {
    return error_of(fchdir(descriptor_of(directory)));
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

int entry_kind(const char* name, EntryKind& kind) {
    struct stat status;
    if (lstat(name, &status) != 0) return errno;
    kind = S_ISDIR(status.st_mode) ? EntryKind::Directory : EntryKind::Other;
    return 0;
}

int check_working_directory(char* path_buffer, std::size_t size) {
    return getcwd(path_buffer, size) == nullptr ? errno : 0;
}

}  // namespace platform
