// A pass-through FUSE volume on libfuse 2 with the library's defaults, as
// most FUSE volumes in use are built: names and attributes cached for a
// second, inode numbers the library's own (a hard link shows another), no
// exclusive rename (libfuse 2 cannot pass the flag on), no flush and no
// extended attributes; a listing tells each entry's type. With -d the
// library logs every request it is sent, which the benchmark counts. Words
// before the FUSE options make it the volume many FUSE volumes are:
//
//   foldcase  looks names up ignoring the case of ASCII letters, and stores
//             the spelling given where a rename changes only case
//   nolink    answers every link "read-only file system", as a volume
//             without a link of its own does
//   notype    lists names without their types, as many daemons do: the
//             kernel then asks for each entry's
//   delay=US  answers every request after US microseconds, its paths held
//             meanwhile, as a daemon in a slower language or over a network
//
//     fuse2_passthrough BACKING_DIR MOUNT_POINT [foldcase] [nolink] [notype]
//                       [delay=US] [fuse options]
#define FUSE_USE_VERSION 26

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "folded_path.h"

namespace {

int backing = -1;  // the backing directory, every path relative to it
bool folds_case = false, refuses_links = false, lists_types = true;
std::chrono::microseconds delay{0};

// Paths arrive absolute within the volume; "/" is the backing directory.
struct Stored {
    std::string path;
    explicit Stored(const char* given) : path(folded_path::stored(backing, given, folds_case)) {}
    operator const char*() const { return path.c_str(); }
};
Stored relative(const char* path) { return Stored(path); }

int answer(int result) {
    const int error = errno;
    std::this_thread::sleep_for(delay);
    return result < 0 ? -error : result;
}

int on_getattr(const char* path, struct stat* status) {
    return answer(fstatat(backing, relative(path), status, AT_SYMLINK_NOFOLLOW));
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*) {
    const int descriptor = openat(backing, relative(path), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) return answer(-1);
    DIR* stream = fdopendir(descriptor);
    // The listing tells each entry's type, as the library's own example
    // does: the kernel then has no need to ask.
    while (const dirent* entry = readdir(stream)) {
        struct stat type {};
        type.st_ino = entry->d_ino;
        type.st_mode = DTTOIF(entry->d_type);
        fill(buffer, entry->d_name, lists_types ? &type : nullptr, 0);
    }
    closedir(stream);
    return 0;
}

int on_rename(const char* from, const char* to) {
    const Stored source = relative(from);
    std::string target = relative(to).path;
    // Another spelling of the entry's own name: the spelling given is stored.
    if (folds_case && target == source.path) target = folded_path::stored(backing, to, true, false);
    return answer(renameat(backing, source, backing, target.c_str()));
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
    return 0;
}

int on_open(const char* path, fuse_file_info* file) {
    const int descriptor = openat(backing, relative(path), file->flags);
    if (descriptor < 0) return answer(-1);
    file->fh = static_cast<uint64_t>(descriptor);
    return 0;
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

int on_truncate(const char* path, off_t size) {
    const int descriptor = openat(backing, relative(path), O_WRONLY);
    if (descriptor < 0) return answer(-1);
    const int result = ftruncate(descriptor, size);
    const int error = errno;
    close(descriptor);
    errno = error;
    return answer(result);
}

int on_statfs(const char*, struct statvfs* volume) { return answer(fstatvfs(backing, volume)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s BACKING_DIR MOUNT_POINT [foldcase] [nolink] [notype] [delay=US] "
                     "[fuse options]\n",
                     argv[0]);
        return 2;
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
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
    operations.truncate = on_truncate;
    operations.statfs = on_statfs;
    int first_option = 3;
    for (; first_option < argc; ++first_option) {
        const std::string word = argv[first_option];
        if (word == "foldcase") {
            folds_case = true;
        } else if (word == "nolink") {
            refuses_links = true;
        } else if (word == "notype") {
            lists_types = false;
        } else if (word.rfind("delay=", 0) == 0) {
            delay = std::chrono::microseconds(std::strtol(word.c_str() + 6, nullptr, 10));
        } else {
            break;
        }
    }
    // argv for FUSE: the program, the mount point, then the options given.
    std::vector<char*> fuse_argv = {argv[0], argv[2]};
    for (int i = first_option; i < argc; ++i) fuse_argv.push_back(argv[i]);
    return fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(), &operations, nullptr);
}
