#include "platform/no_replace_rename.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

// How a case change is made, by kind of volume. Every rename of this tool
// goes to a case variant of the same name, so two questions settle it:
// does the directory ignore case in lookups, and does it store a new
// spelling. Both are learned once per directory from the file-system type or
// from a probe, a fresh entry of the tool's own, never from the user's
// entries, which another process can move at any moment.
//
//   tells cases apart, exclusive rename      the exclusive rename; "File exists"
//                                            when it says so. Nothing else.
//   tells cases apart, exclusive refused     a file: a hard link to the new
//                                            name, then the old name unlinked;
//                                            without hard links, an exclusively
//                                            created placeholder that the rename
//                                            replaces. A directory: a look, then
//                                            a plain rename, which can replace
//                                            only an empty directory made in
//                                            between.
//   ignores case, stores the new spelling    a plain rename: the new name can
//                                            only be the entry itself, unless
//                                            the directory lists another
//                                            spelling of it, which is refused.
//   ignores case, keeps the old spelling     through a temporary name
//                                            (".vorlane-<pid>-<n>-<new name>"),
//                                            each step exclusive as above, with
//                                            the terminating signals held; if
//                                            both the second step and the way
//                                            back fail, the caller is told
//                                            where the entry is.
namespace platform {
namespace {

constexpr unsigned TEMPORARY_NAME_ATTEMPTS = 100;
constexpr unsigned PROBE_NAME_ATTEMPTS = 100;
constexpr int PROBE_REMOVAL_ATTEMPTS = 20;
constexpr auto PROBE_REMOVAL_PAUSE = std::chrono::milliseconds(5);

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_but_ascii_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    }
    return *a == *b;
}

// A path's last part, trailing slashes left off, and the directory part before it.
struct PathParts {
    std::string_view directory;  // empty or ending in '/'
    std::string_view base;
};

PathParts split_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool links_unsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// A rename without the no-replace flag. A file gets its new name as a hard
// link, or as a placeholder created exclusively, before the old one goes, so
// nothing another process makes meanwhile can be replaced. A directory can
// replace nothing but an empty directory, and a placeholder directory under
// the user's name would be taken for theirs by a concurrent run, so for it
// the tool looks, then renames.
int move_without_flag(const RenamePrimitives& fs, const Directory& base, const char* from,
                      const char* to, DirCase& dir) {
    fs.hold_signals();
    // The link is tried first: it also tells a directory (which cannot be
    // linked) without a status call for every file.
    int link_error = EPERM;
    if (dir.hard_links != 0) {
        link_error = fs.link_exclusive(base, from, to);
        if (link_error == 0) {
            const int error = fs.remove(base, from, false);
            // The entry keeps its old name if the new one cannot be dropped
            // again; it is never lost either way.
            if (error != 0) fs.remove(base, to, false);
            return error;
        }
        if (!links_unsupported(link_error) && link_error != EMLINK) return link_error;
    }
    EntryKind kind = EntryKind::Unknown;
    if (int error = fs.entry_kind(base, from, kind)) return error;
    if (kind == EntryKind::Directory) {
        EntryKind taken = EntryKind::Unknown;
        const int error = fs.entry_kind(base, to, taken);
        if (error != ENOENT) return error == 0 ? EEXIST : error;
        return fs.rename_replacing(base, from, to);
    }
    if (links_unsupported(link_error)) dir.hard_links = 0;
    if (int error = fs.create_placeholder(base, to)) return error;
    const int error = fs.rename_replacing(base, from, to);
    if (error != 0) fs.remove(base, to, false);
    return error;
}

int move_exclusive(const RenamePrimitives& fs, const Directory& base, const char* from,
                   const char* to, DirCase& dir) {
    if (!dir.no_replace_refused) {
        int error = fs.rename_exclusive(base, from, to);
        if (!refuses_no_replace(error)) return error;
        dir.no_replace_refused = true;
    }
    return move_without_flag(fs, base, from, to, dir);
}

// Sets the names that more than one entry of `listing` answers to, leaving
// out the entry `own` of the tool's.
void set_twins(DirCase& dir, const Listing& listing, std::string_view own) {
    const std::string own_folded = folded(own);
    std::vector<std::string> names;
    names.reserve(listing.entries.size());
    for (const Listing::Entry& entry : listing.entries) {
        std::string name = folded(listing.name(entry));
        if (name != own_folded) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    dir.folded_twins.clear();
    for (std::size_t i = 1; i < names.size(); ++i) {
        if (names[i] == names[i - 1] &&
            (dir.folded_twins.empty() || dir.folded_twins.back() != names[i])) {
            dir.folded_twins.push_back(names[i]);
        }
    }
    dir.twins_known = true;
}

// Removes an entry of the probe's and makes sure it is gone: while another
// process renames nearby, a FUSE volume was seen to report a removal it had
// not made. Tried again, so that no probe is left behind.
int remove_probe(const RenamePrimitives& fs, const Directory& base, const char* path) {
    for (int attempt = 1;; ++attempt) {
        int error = fs.remove(base, path, false);
        EntryKind kind = EntryKind::Unknown;
        if (error == 0 && fs.entry_kind(base, path, kind) == 0) error = EBUSY;  // still there
        if (error != EBUSY || attempt == PROBE_REMOVAL_ATTEMPTS) return error;
        std::this_thread::sleep_for(PROBE_REMOVAL_PAUSE);
    }
}

// The probe: a fresh file of the tool's own, looked up in another case and,
// where lookups ignore case, renamed to it; the directory's listing then
// shows which spelling was kept, and which names it holds twice. One listing
// per directory, once.
int probe_case(const RenamePrimitives& fs, const Directory& base, const std::string& directory,
               DirCase& dir) {
    std::string lower = directory;
    lower += TOOL_PREFIX;
    lower += "probe-" + std::to_string(fs.process_id()) + "-";
    const std::size_t stem = lower.size();
    int error = 0;
    for (unsigned attempt = 0;; ++attempt) {
        lower.resize(stem);
        lower += std::to_string(attempt);
        error = fs.create_placeholder(base, lower.c_str());
        if (error != EEXIST || attempt + 1 == PROBE_NAME_ATTEMPTS) break;
    }
    if (error != 0) return error;
    std::string upper = lower;
    for (std::size_t i = directory.size(); i < upper.size(); ++i) {
        if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 32);
    }
    const std::string_view upper_name = std::string_view(upper).substr(directory.size());

    EntryKind kind = EntryKind::Unknown;
    error = fs.entry_kind(base, upper.c_str(), kind);
    const bool folds = error == 0;
    if (error == ENOENT) error = 0;
    bool stores = true;
    if (error == 0 && folds) {
        error = fs.rename_replacing(base, lower.c_str(), upper.c_str());
        Listing listing;
        if (error == 0) error = fs.list_directory(base, directory.c_str(), listing);
        if (error == 0) {
            stores = std::any_of(
                listing.entries.begin(), listing.entries.end(),
                [&](const Listing::Entry& entry) { return upper_name == listing.name(entry); });
            if (dir.listing == nullptr && !dir.twins_known) set_twins(dir, listing, upper_name);
        }
    }
    // Whichever spelling is there goes.
    if (remove_probe(fs, base, lower.c_str()) != 0) {
        const int other = remove_probe(fs, base, upper.c_str());
        if (other != 0 && other != ENOENT && error == 0) error = other;
    }
    if (error != 0) return error;
    dir.stores_case = stores ? 1 : 0;
    dir.folds_case = folds ? 1 : 0;
    return 0;
}

int learn_case(const RenamePrimitives& fs, const Directory& base, const char* from, DirCase& dir) {
    std::lock_guard<std::mutex> lock(dir.learning);
    if (dir.folds_case != -1) return 0;  // learned meanwhile by another rename
    const std::string directory(split_path(from).directory);
    if (fs.tells_case_apart(base, directory.c_str())) {
        dir.stores_case = 1;
        dir.folds_case = 0;
        return 0;
    }
    // A probe may leave an entry of its own behind if cut short.
    fs.hold_signals();
    return probe_case(fs, base, directory, dir);
}

int learn_twins(const RenamePrimitives& fs, const Directory& base, const char* from, DirCase& dir) {
    std::lock_guard<std::mutex> lock(dir.learning);
    if (dir.twins_known) return 0;
    if (dir.listing != nullptr) {
        set_twins(dir, *dir.listing, {});
        return 0;
    }
    Listing own;
    const std::string directory(split_path(from).directory);
    if (int error = fs.list_directory(base, directory.c_str(), own)) return error;
    set_twins(dir, own, {});
    return 0;
}

// Whether the directory lists more than one entry under the new name.
int has_twin(const RenamePrimitives& fs, const Directory& base, const char* from, const char* to,
             DirCase& dir, bool& twin) {
    if (!dir.twins_known) {
        if (int error = learn_twins(fs, base, from, dir)) return error;
    }
    twin = !dir.folded_twins.empty() &&
           std::binary_search(dir.folded_twins.begin(), dir.folded_twins.end(),
                              folded(split_path(to).base));
    return 0;
}

// For a directory that ignores case but keeps the old spelling: the entry
// goes aside under a fresh name, then to the new one.
RenameOutcome rename_through_temporary(const RenamePrimitives& fs, const Directory& base,
                                       const char* from, const char* to, DirCase& dir) {
    fs.hold_signals();
    std::string temporary(split_path(from).directory);
    temporary += TOOL_PREFIX;
    temporary += std::to_string(fs.process_id()) + "-";
    const std::size_t stem = temporary.size();
    const std::string_view target = split_path(to).base;
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && error == EEXIST; ++attempt) {
        temporary.resize(stem);
        temporary += std::to_string(attempt);
        temporary += '-';
        temporary += target;
        error = move_exclusive(fs, base, from, temporary.c_str(), dir);
    }
    if (error != 0) return {error};
    error = move_exclusive(fs, base, temporary.c_str(), to, dir);
    if (error == 0) return {};
    if (move_exclusive(fs, base, temporary.c_str(), from, dir) == 0) return {error};
    return {error, temporary};
}

RenameOutcome rename_case_variant(const RenamePrimitives& fs, const Directory& base,
                                  const char* from, const char* to, DirCase& dir) {
    if (dir.folds_case != 1) {
        bool taken = false;
        if (!dir.no_replace_refused) {
            int error = fs.rename_exclusive(base, from, to);
            if (error != EEXIST && !refuses_no_replace(error)) return {error};
            taken = error == EEXIST;
            if (!taken) dir.no_replace_refused = true;
        }
        // Something answers to the new name, or the flag is refused: what
        // follows depends on how the directory treats case.
        if (dir.folds_case == -1) {
            if (int error = learn_case(fs, base, from, dir)) return {error};
        }
        if (dir.folds_case == 0) {
            if (taken) return {EEXIST};
            return {move_without_flag(fs, base, from, to, dir)};
        }
    }
    // Lookups ignore case: the new name answers with this very entry, unless
    // the directory lists another spelling of it as an entry of its own.
    bool twin = false;
    if (int error = has_twin(fs, base, from, to, dir, twin)) return {error};
    if (twin) return {EEXIST};
    if (dir.stores_case == 1) return {fs.rename_replacing(base, from, to)};
    return rename_through_temporary(fs, base, from, to, dir);
}

}  // namespace

bool is_tool_name(std::string_view name) {
    if (name.size() < TOOL_PREFIX.size()) return false;
    for (std::size_t i = 0; i < TOOL_PREFIX.size(); ++i) {
        if (ascii_lower(name[i]) != TOOL_PREFIX[i]) return false;
    }
    return true;
}

bool refuses_no_replace(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

RenameOutcome rename_no_replace_with(const RenamePrimitives& fs, const Directory& base,
                                     const char* from, const char* to, DirCase& dir) {
    try {
        // Onto its own name: nothing else can be replaced, and the call still
        // tells whether the entry is there.
        if (std::strcmp(from, to) == 0) return {fs.rename_replacing(base, from, to)};
        if (!same_but_ascii_case(from, to)) return {move_exclusive(fs, base, from, to, dir)};
        return rename_case_variant(fs, base, from, to, dir);
    } catch (const std::bad_alloc&) {
        return {ENOMEM};
    }
}

}  // namespace platform
