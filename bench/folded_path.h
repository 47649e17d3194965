// For the project's pass-through FUSE volumes that look names up ignoring
// the case of ASCII letters over a backing directory that tells cases apart:
// the path stored that answers to a path given.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace folded_path {

inline bool same_but_case(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The entry of the backing directory `directory` (relative to `backing`)
// that answers to `name`: the name itself where it is there, else, folding
// case, the first entry listed in another case of it; the name as given
// where none answers.
inline std::string answering(int backing, const std::string& directory, const std::string& name) {
    const int descriptor = openat(backing, directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0) return name;
    DIR* stream = fdopendir(descriptor);
    std::string found = name;
    bool exact = false;
    while (const dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, name.c_str()) == 0) exact = true;
        if (!exact && found == name && same_but_case(entry->d_name, name.c_str())) {
            found = entry->d_name;
        }
    }
    closedir(stream);
    return exact ? name : found;
}

// `path` arrives absolute within the volume; "/" is the backing directory.
// With `fold`, each part becomes the one stored; the last one only where
// `fold_last` says so (a rename's new name keeps the spelling given).
inline std::string stored(int backing, const char* path, bool fold, bool fold_last = true) {
    if (path[1] == '\0') return ".";
    if (!fold) return path + 1;
    std::string directory = ".", result;
    for (const char* part = path + 1; *part != '\0';) {
        const char* end = std::strchr(part, '/');
        const std::string name = end == nullptr ? std::string(part) : std::string(part, end);
        const bool last = end == nullptr;
        const std::string found = last && !fold_last ? name : answering(backing, directory, name);
        result += (result.empty() ? "" : "/") + found;
        directory = result;
        if (last) break;
        part = end + 1;
    }
    return result;
}

}  // namespace folded_path
