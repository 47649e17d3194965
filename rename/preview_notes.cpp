#include "rename/preview_notes.h"

#include <cerrno>
#include <cstring>

#include "platform/names.h"

using platform::folded;

namespace {

// The name with each letter in the other case: its ASCII letters, or, with
// `unicode`, every code point of a name of well-formed UTF-8.
std::string flipped(std::string_view name, bool unicode) {
    std::string out;
    if (!unicode) {
        out = name;
        for (char& c : out) {
            const char raised = platform::ascii_upper(c);
            c = raised != c ? raised : platform::ascii_lower(c);
        }
        return out;
    }
    const auto flip = [](char32_t c, bool) {
        const char32_t raised = platform::upper_code_point(c);
        return raised != c ? raised : platform::lower_code_point(c);
    };
    out.resize(platform::mapped_room(name.size()));
    std::size_t written = 0;
    if (!platform::map_code_points(name, flip, out.data(), written)) return std::string(name);
    out.resize(written);
    return out;
}

}  // namespace

// Whether lookups in `directory` ignore case, learned once: a listed name
// whose other spelling is not listed answers in that spelling only if they
// do. ASCII letters tell first, as the run's probe learns from them; only
// where no name has one does another letter tell, whose pair the volume may
// not equate. `scanned`: the directory's listing, where a scan has it.
bool ignores_case(const platform::Directory& directory, const platform::Listing* scanned,
                  Notes& notes) {
    if (notes.folds != -1) return notes.folds == 1;
    bool folds = false;
    if (!platform::tells_case_apart_by_type(directory, ".")) {
        platform::Listing own;
        if (scanned == nullptr) platform::list_directory(directory, ".", own);
        const platform::Listing& listing = scanned != nullptr ? *scanned : own;
        bool looked = false;
        for (const bool unicode : {false, true}) {
            for (const platform::Listing::Entry& entry : listing.entries) {
                const std::string_view name = listing.name(entry);
                const std::string other = flipped(name, unicode);
                if (other == name || name == "." || name == "..") continue;
                bool listed = false;
                for (const platform::Listing::Entry& e : listing.entries) {
                    listed = listed || other == listing.name(e);
                }
                if (listed) continue;
                platform::EntryKind kind;
                folds = platform::entry_kind(directory, other.c_str(), kind) == 0;
                looked = true;
                break;
            }
            if (looked) break;
        }
    }
    notes.folds = folds ? 1 : 0;
    return folds;
}

int writable(const platform::Directory& directory, Notes& notes) {
    if (notes.writable == -1) notes.writable = platform::check_writable(directory, ".");
    return notes.writable;
}

bool only_own(const platform::Directory& directory, Notes& notes) {
    if (notes.only_own == -1) {
        notes.only_own = platform::only_own_entries_renamable(directory, ".") ? 1 : 0;
    }
    return notes.only_own == 1;
}

namespace {

// The notes of the directory reached, found by its identity.
int notes_of(Preview& preview, Reached& reached) {
    if (reached.notes != nullptr) return 0;
    platform::EntryIdentity identity;
    if (int error = platform::entry_identity(reached.handle, "", identity)) return error;
    reached.notes = &preview.directories[key_of(identity)];
    return 0;
}

// Where case is ignored: the spelling the directory lists `name` under, the
// name itself where it is listed so. On a volume whose inode numbers follow
// the spelling (exfat-fuse, smbnetfs), an entry reached by two spellings
// would be two: it is reached by the one on disk.
std::string spelled_on_disk(Reached& reached, std::string name) {
    Notes& notes = *reached.notes;
    if (!notes.spellings_known) {
        platform::Listing listing;
        platform::list_directory(reached.handle, ".", listing);
        for (const platform::Listing::Entry& entry : listing.entries) {
            notes.spellings.emplace(listing.name(entry), listing.name(entry));
        }
        for (const platform::Listing::Entry& entry : listing.entries) {
            notes.spellings.emplace(folded(listing.name(entry)), listing.name(entry));
        }
        notes.spellings_known = true;
    }
    auto found = notes.spellings.find(name);
    if (found == notes.spellings.end()) found = notes.spellings.find(folded(name));
    return found == notes.spellings.end() ? name : found->second;
}

}  // namespace

// `directory` and `on_disk` tell where the entry is reached now. Where case
// is ignored the answer comes from the volume itself and is never
// Unchanged once a rename was predicted there.
Answer answer_of(Reached& reached, std::string_view name, const platform::Directory*& directory,
                 std::string& on_disk) {
    Notes& notes = *reached.notes;
    Notes* const kept[] = {&notes, reached.files};
    directory = &reached.handle;
    on_disk = name;
    if (!notes.changed() && (reached.files == nullptr || !reached.files->changed())) {
        if (notes.folds == 1) on_disk = spelled_on_disk(reached, std::move(on_disk));
        return Answer::Unchanged;
    }
    if (!ignores_case(reached.handle, nullptr, notes)) {
        for (Notes* predictions : kept) {
            if (predictions == nullptr) continue;
            const auto found = predictions->predicted.find(name);
            if (found == predictions->predicted.end()) continue;
            if (!found->second.present) return Answer::Absent;
            on_disk = found->second.on_disk;
            if (found->second.moved_from != nullptr) directory = &found->second.moved_from->held;
            return Answer::Present;
        }
        return Answer::Unchanged;
    }
    on_disk = spelled_on_disk(reached, std::move(on_disk));
    platform::EntryIdentity identity;
    const int looked_up = platform::entry_identity(reached.handle, on_disk.c_str(), identity);
    // A name the volume refuses to look up at all (exFAT and NTFS take no
    // name that is not UTF-8) meets that refusal in the rename too, before
    // anything a rename predicted could change: the directory's own answer.
    if (looked_up != 0 && looked_up != ENOENT) return Answer::Unchanged;
    if (looked_up == 0) {
        const Preview::Renamed* renamed = nullptr;
        for (Notes* predictions : kept) {
            if (predictions == nullptr || renamed != nullptr) continue;
            const auto found = predictions->renamed.find(key_of(identity));
            if (found != predictions->renamed.end()) renamed = &found->second;
        }
        if (renamed == nullptr || renamed->names_equated) return Answer::Present;
    }
    // Not the entry it reached before, which has another name now: a new
    // name of an entry renamed, or none.
    for (Notes* predictions : kept) {
        if (predictions == nullptr) continue;
        const auto newly = predictions->newly.find(folded(name));
        if (newly == predictions->newly.end()) continue;
        on_disk = newly->second.on_disk;
        return Answer::Present;
    }
    return Answer::Absent;
}

namespace {

bool is_separator(char c) { return c == '/' || c == platform::path_separator(); }

}  // namespace

// Walks `path` (relative to `base`, or absolute) one part at a time, as the
// system looks it up, through the names the renames predicted so far moved;
// every part is a directory. A symbolic link on the way is followed, as the
// system follows it, or, where `follow_links` says not, refused (ELOOP).
int walk(Preview& preview, const platform::Directory& base, Notes* base_notes,
         std::string_view path, bool follow_links, Reached& reached) {
    std::size_t at = platform::root_length(path);
    if (at > 0) {
        platform::Directory root;
        if (int error = platform::open_directory_to_pass(platform::working_directory(),
                                                         std::string(path.substr(0, at)).c_str(),
                                                         true, root)) {
            return error;
        }
        reached.take(root);
    } else {
        reached.borrow(base, base_notes);
    }
    while (at < path.size()) {
        std::size_t end = at;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        const platform::Directory* in = &reached.handle;
        std::string name(part);
        if (part != "..") {
            if (int error = notes_of(preview, reached)) return error;
            ignores_case(reached.handle, nullptr, *reached.notes);
            if (answer_of(reached, part, in, name) == Answer::Absent) return ENOENT;
        }
        platform::Directory next;
        if (int error = platform::open_directory_to_pass(*in, name.c_str(),
                                                         follow_links || part == "..", next)) {
            return error;
        }
        reached.take(next);
    }
    return notes_of(preview, reached);
}

PreviewPlace& place_of(Preview& preview, const platform::Directory& base, RenameDirectory& seen) {
    if (!seen.preview_place) {
        auto place = std::make_shared<PreviewPlace>();
        Reached reached;
        reached.borrow(base, nullptr);
        if (notes_of(preview, reached) == 0) place->base = reached.notes;
        if (const platform::Listing* listing = seen.dir_case.listing) {
            place->listed.reserve(listing->entries.size());
            for (const platform::Listing::Entry& entry : listing->entries) {
                place->listed.emplace(listing->name(entry), entry.kind);
            }
        }
        seen.preview_place = std::move(place);
    }
    return *seen.preview_place;
}

bool is_dot(std::string_view name) { return name == "." || name == ".."; }

// Keeps what a rename predicted did, where case counts: the old name
// answers no more, the new one answers with the entry. A scan's own file
// is kept with the scan.
void note_rename(Reached& source, Reached& target, std::string_view from, std::string_view to,
                 std::string on_disk, Notes* moved_from, bool scanned_file) {
    if (scanned_file) {
        source.files->predicted[std::string(from)] = {};
        source.files->predicted[std::string(to)] = {true, std::move(on_disk), nullptr};
        return;
    }
    Notes& old_place = *source.notes;
    Notes& new_place = *target.notes;
    if (&old_place != &new_place && moved_from == nullptr) {
        // Moved between directories: its own stays open to reach it.
        if (old_place.held.handle == -1) {
            platform::open_directory_to_pass(source.handle, ".", true, old_place.held);
        }
        moved_from = &old_place;
    }
    if (moved_from == &new_place) moved_from = nullptr;
    old_place.predicted[std::string(from)] = {};
    new_place.predicted[std::string(to)] = {true, std::move(on_disk), moved_from};
}

// Keeps what a rename predicted did, where case is ignored: the entry has
// the new name; whether the old one still reaches it is the volume's to
// say, asked before the rename.
void note_folded_rename(Reached& directory, const std::string& on_disk, std::string_view to,
                        bool scanned_file) {
    Notes& notes = scanned_file ? *directory.files : *directory.notes;
    platform::EntryIdentity entry, named;
    if (platform::entry_identity(directory.handle, on_disk.c_str(), entry) != 0) return;
    const std::string new_name(to);
    const bool equated =
        platform::entry_identity(directory.handle, spelled_on_disk(directory, new_name).c_str(),
                                 named) == 0 &&
        named.same_entry_as(entry);
    auto& renamed = notes.renamed[key_of(entry)];
    if (!renamed.new_name.empty()) notes.newly.erase(folded(renamed.new_name));
    renamed = {new_name, equated};
    if (!equated) notes.newly[folded(to)] = {key_of(entry), on_disk};
}
