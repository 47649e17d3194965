// A pass-through FUSE volume that answers every operation after a fixed
// delay, as a network share or a slow FUSE volume would: the benchmark's
// latency-bound volume, and the tests' volume of rules no other mount here
// has. It tells cases apart and has hard links; it has the exclusive
// rename. Words before the FUSE options change that:
//
//   noflag    refuses the exclusive rename, as every volume on libfuse 2 does
//   foldcase  looks names up ignoring the case of ASCII letters, and keeps
//             the old spelling where a rename changes only case
//   nolink    answers every link "read-only file system", as a volume built
//             on a FUSE library's defaults without a link of its own does
//
//     latency_fs BACKING_DIR MOUNT_POINT DELAY_MICROSECONDS [noflag] [foldcase] [nolink]
//                [fuse options]
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "folded_path.h"

namespace {

int backing = -1;  // the backing directory, every path relative to it
std::chrono::microseconds delay{0};
bool refuses_flags = false, folds_case = false, refuses_links = false;

using folded_path::same_but_case;

struct Stored {
    std::string path;
    explicit Stored(const char* given) : path(folded_path::stored(backing, given, folds_case)) {}
    operator const char*() const { return path.c_str(); }
};
Stored relative(const char* path) { return Stored(path); }

int answer(int result) {
    std::this_thread::sleep_for(delay);
    return result < 0 ? -errno : result;
}

int on_getattr(const char* path, struct stat* status, fuse_file_info*) {
    return answer(fstatat(backing, relative(path), status, AT_SYMLINK_NOFOLLOW));
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    const int descriptor = openat(backing, relative(path), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) return answer(-1);
    DIR* stream = fdopendir(descriptor);
    while (const dirent* entry = readdir(stream)) {
        struct stat status {};
        status.st_ino = entry->d_ino;
        status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    closedir(stream);
    return answer(0);
}

int on_rename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0 && refuses_flags) {
        std::this_thread::sleep_for(delay);
        return -EINVAL;
    }
    const Stored source = relative(from), target = relative(to);
    // Another spelling of the entry itself: nothing changes.
    if (folds_case && source.path != target.path && same_but_case(source, target)) {
        return answer(0);
    }
    return answer(renameat2(backing, source, backing, target, flags));
}

int on_mkdir(const char* path, mode_t mode) {
    return answer(mkdirat(backing, relative(path), mode));
}

int on_rmdir(const char* path) { return answer(unlinkat(backing, relative(path), AT_REMOVEDIR)); }

int on_unlink(const char* path) { return answer(unlinkat(backing, relative(path), 0)); }

int on_link(const char* from, const char* to) {
    if (refuses_links) {
        std::this_thread::sleep_for(delay);
        return -EROFS;
    }
    return answer(linkat(backing, relative(from), backing, relative(to), 0));
}

int on_create(const char* path, mode_t mode, fuse_file_info* file) {
    const int descriptor = openat(backing, relative(path), file->flags, mode);
    if (descriptor < 0) return answer(-1);
    file->fh = static_cast<uint64_t>(descriptor);
    return answer(0);
}

int on_open(const char* path, fuse_file_info* file) {
    const int descriptor = openat(backing, relative(path), file->flags);
    if (descriptor < 0) return answer(-1);
    file->fh = static_cast<uint64_t>(descriptor);
    return answer(0);
}

int on_read(const char*, char* data, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t done = pread(static_cast<int>(file->fh), data, size, offset);
    return answer(done < 0 ? -1 : static_cast<int>(done));
}

int on_write(const char*, const char* data, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t done = pwrite(static_cast<int>(file->fh), data, size, offset);
    return answer(done < 0 ? -1 : static_cast<int>(done));
}

int on_release(const char*, fuse_file_info* file) {
    close(static_cast<int>(file->fh));
    return 0;
}

int on_statfs(const char*, struct statvfs* volume) { return answer(fstatvfs(backing, volume)); }

void* on_init(fuse_conn_info*, fuse_config* config) {
    // Every answer is the backing directory's; the kernel may keep none.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 1;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s BACKING_DIR MOUNT_POINT DELAY_US [noflag] [foldcase] [nolink] "
                     "[fuse options]\n",
                     argv[0]);
        return 2;
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    delay = std::chrono::microseconds(std::strtol(argv[3], nullptr, 10));

    fuse_operations operations{};
    operations.getattr = on_getattr;
    operations.readdir = on_readdir;
    operations.rename = on_rename;
    operations.mkdir = on_mkdir;
    operations.rmdir = on_rmdir;
    operations.unlink = on_unlink;
    operations.link = on_link;
    operations.create = on_create;
    operations.open = on_open;
    operations.read = on_read;
    operations.write = on_write;
    operations.release = on_release;
    operations.statfs = on_statfs;
    operations.init = on_init;

    int first_option = 4;
    for (; first_option < argc; ++first_option) {
        const std::string word = argv[first_option];
        if (word == "noflag") {
            refuses_flags = true;
        } else if (word == "foldcase") {
            folds_case = true;
        } else if (word == "nolink") {
            refuses_links = true;
        } else {
            break;
        }
    }
    // argv for FUSE: the program, the mount point, then the options given.
    std::vector<char*> fuse_argv = {argv[0], argv[2]};
    for (int i = first_option; i < argc; ++i) fuse_argv.push_back(argv[i]);
    return fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(), &operations, nullptr);
}
