// The entries version-control tools keep in a working tree, which a scan
// and a list leave alone unless the run is asked to rename them too: a
// renamed .git/HEAD is a repository git no longer knows.
#pragma once

#include <string_view>

// The name as the version-control tools write it, where `name` is that of
// one of their directories (`directory`) or files; empty otherwise.
std::string_view listed_version_control_name(std::string_view name, bool directory);

// The same, compared exactly. Every such name begins with one of a few
// bytes, so most names are told apart by their first; the view lives as
// long as the program.
inline std::string_view version_control_name(std::string_view name, bool directory) {
    const char first = name.empty() ? '\0' : name.front();
    if (first != '.' && (!directory || (first != '_' && first != 'C' && first != 'R' && first != 'S'))) {
        return {};
    }
    return listed_version_control_name(name, directory);
}
