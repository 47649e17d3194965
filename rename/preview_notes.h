// What a preview keeps of the renames it predicted, and how it reaches
// names through them as the system would (preview.cpp predicts with it).
//
// What the renames predicted so far changed is kept by what the system
// resolves, never by path text: each directory by its device and inode,
// each name in it as lookups there see it (folded where they ignore case).
// A path is walked one part at a time, as the system walks it, through the
// names those renames moved: `./SUB/deep`, `sub/deep` and `X/../SUB/deep`
// reach one directory.

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/fs.h"
#include "rename/run.h"

// Names are looked up as they are, without a copy, by a hash cheap for
// short names.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return platform::name_hash(name); }
};

using EntryKey = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

inline EntryKey key_of(const platform::EntryIdentity& identity) {
    return {identity.device, identity.inode};
}

struct Preview {
    struct Notes;

    // Where case counts: what the renames predicted so far did to a name.
    struct Prediction {
        bool present = false;
        // Where present, the entry that answers to it now: its name on disk,
        // in this directory, or in `moved_from` where it came from another.
        std::string on_disk;
        Notes* moved_from = nullptr;
    };

    // Where case is ignored, a name answers to an entry as the volume's own
    // fold says, which the tool cannot know: a rename is kept by the entry
    // it renamed, and what its old and new names answer is asked of the
    // volume, by identity.
    struct Renamed {
        std::string new_name;
        // The volume takes the old name for the new: both reach the entry.
        bool names_equated = false;
    };
    struct Newly {  // a new name that no other spelling reached before
        EntryKey entry;
        std::string on_disk;  // the old name, by which the entry is reached
    };

    // What the preview keeps about one directory, for the whole run.
    struct Notes {
        signed char folds = -1;  // lookups ignore case; -1: not learned yet
        int writable = -1;       // 0, or the error a change in it meets; -1: not learned yet
        signed char only_own = -1;
        signed char lists_capital = -1;  // a listed name holds a capital letter; -1: not learned
        // The names it lists twice where case is ignored. No scan's listing
        // is lent to it: it outlives every scan.
        platform::DirCase dir_case;
        // Where case counts.
        std::unordered_map<std::string, Prediction, NameHash, std::equal_to<>> predicted;
        // Where case is ignored: the entries renamed, and the new names that
        // reach them where the old ones did not, folded.
        std::map<EntryKey, Renamed> renamed;
        std::unordered_map<std::string, Newly> newly;
        // Where case is ignored: each name listed, folded, with its spelling
        // as listed, once asked.
        std::unordered_map<std::string, std::string> spellings;
        bool spellings_known = false;
        // Open while entries moved from it into another directory may be
        // reached through it.
        platform::Directory held;

        Notes() = default;
        Notes(const Notes&) = delete;
        Notes& operator=(const Notes&) = delete;
        ~Notes() {
            if (held.handle != -1) platform::close_directory(held);
        }
        bool changed() const { return !predicted.empty() || !renamed.empty(); }
    };

    // By device and inode.
    std::map<EntryKey, Notes> directories;
};

// What a preview keeps about a directory names are renamed in: the notes
// of the directory they are taken relative to, and a scan's listing by name,
// where the names come from it: no call is needed to know they are there.
struct PreviewPlace {
    Preview::Notes* base = nullptr;
    std::unordered_map<std::string_view, platform::EntryKind, NameHash> listed;
    // What the renames of the scan's own files did, for as long as the scan
    // is in the directory: only a rename in the same directory looks a
    // file's name up again, where no path leads through it. Kept apart from
    // the directory's notes, which last the whole run, so that a preview of
    // a large tree holds no more than the directories in hand.
    Preview::Notes files;
};

using Notes = Preview::Notes;
using Prediction = Preview::Prediction;

// A directory a walk has reached, open while in use, with its notes once
// they are looked up.
struct Reached {
    platform::Directory handle;
    bool owned = false;
    Notes* notes = nullptr;
    // Where the directory is a scan's own: what the renames of its files did.
    Notes* files = nullptr;

    Reached() = default;
    Reached(const Reached&) = delete;
    Reached& operator=(const Reached&) = delete;
    ~Reached() { release(); }
    void release() {
        if (owned) platform::close_directory(handle);
        owned = false;
    }
    void take(platform::Directory opened) {
        release();
        handle = opened;
        owned = true;
        notes = nullptr;
        files = nullptr;
    }
    void borrow(const platform::Directory& base, Notes* known) {
        release();
        handle = base;
        notes = known;
    }
};

// What `name` answers to in the reached directory after the renames
// predicted so far.
enum class Answer {
    Unchanged,  // what the directory itself answers
    Present,
    Absent,
};

// Defined in preview_notes.cpp, each with what it does.
bool ignores_case(const platform::Directory& directory, const platform::Listing* scanned,
                  Notes& notes);
int writable(const platform::Directory& directory, Notes& notes);
bool only_own(const platform::Directory& directory, Notes& notes);
Answer answer_of(Reached& reached, std::string_view name, const platform::Directory*& directory,
                 std::string& on_disk);
int walk(Preview& preview, const platform::Directory& base, Notes* base_notes,
         std::string_view path, bool follow_links, Reached& reached);
PreviewPlace& place_of(Preview& preview, const platform::Directory& base, RenameDirectory& seen);
bool is_dot(std::string_view name);
void note_rename(Reached& source, Reached& target, std::string_view from, std::string_view to,
                 std::string on_disk, Notes* moved_from, bool scanned_file);
void note_folded_rename(Reached& directory, const std::string& on_disk, std::string_view to,
                        bool scanned_file);
