// The least work a case renamer can do on a tree: read each directory and
// issue one no-replace rename per file, lowering its name. No output, no
// checks. The benchmark measures vorlane against this. With -p the renames
// are plain ones, for volumes that refuse the no-replace flag; with -k each
// file is linked to its new name and unlinked from the old. Where the
// listing does not say what an entry is, a status call does.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

unsigned rename_flags = RENAME_NOREPLACE;
bool link_and_unlink = false;

bool is_directory_at(int parent, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat status {};
    return fstatat(parent, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}

void lower_tree(int parent, const char* name, bool lower_directories) {
    int descriptor = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return;
    DIR* stream = fdopendir(descriptor);
    if (stream == nullptr) return;
    // The names one after another, each ended by a NUL, and where each
    // begins with whether it is a directory: no allocation a name.
    std::vector<char> names;
    std::vector<std::pair<std::size_t, bool>> entries;
    while (const dirent* entry = readdir(stream)) {
        const char* listed = entry->d_name;
        if (listed[0] == '.' && (listed[1] == '\0' || (listed[1] == '.' && listed[2] == '\0'))) {
            continue;
        }
        entries.emplace_back(names.size(), is_directory_at(descriptor, entry));
        names.insert(names.end(), listed, listed + std::strlen(listed) + 1);
    }
    char lowered[NAME_MAX + 1];
    for (const auto& [at, is_directory] : entries) {
        const char* entry = names.data() + at;
        std::size_t i = 0;
        for (; entry[i] != '\0'; ++i) {
            const char c = entry[i];
            lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        lowered[i] = '\0';
        if (is_directory) {
            lower_tree(descriptor, entry, lower_directories);
            if (!lower_directories) continue;
        }
        if (link_and_unlink && !is_directory) {
            if (linkat(descriptor, entry, descriptor, lowered, 0) == 0) {
                unlinkat(descriptor, entry, 0);
            }
            continue;
        }
        renameat2(descriptor, entry, descriptor, lowered, rename_flags);
    }
    closedir(stream);
}

}  // namespace

int main(int argc, char** argv) {
    // floor [-p] [-k] [-R] directory...: -p renames plainly, -k links and
    // unlinks files, -R lowers the directories too.
    int first = 1;
    bool lower_directories = false;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "-p") == 0) rename_flags = 0;
        if (std::strcmp(argv[first], "-R") == 0) lower_directories = true;
        if (std::strcmp(argv[first], "-k") == 0) link_and_unlink = true;
    }
    for (int i = first; i < argc; ++i) lower_tree(AT_FDCWD, argv[i], lower_directories);
    return 0;
}
