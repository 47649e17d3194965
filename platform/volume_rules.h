// What the moves (no_replace_rename.cpp) learn before they rename: the
// facts of a volume and a directory, and the files of the tool's own that
// probes and placeholders are. Inside the platform, but for the facts of a
// volume, which a scan learns once for all its directories.
#pragma once

#include <string>
#include <vector>

#include "platform/no_replace_rename.h"

namespace platform {

// The facts of the volume with this identifier, shared by every directory
// on it.
VolumeFacts& facts_of_volume(std::uint64_t volume);

// The errors by which a volume says it has no hard links.
bool links_unsupported(int error);

// What the tool writes into every file it creates for itself: read back, it
// proves the file is still the one made.
const std::string& run_token(const RenamePrimitives& fs);

// The facts of the volume the directory of `from` lies on: learned by the
// first rename in the directory, then at hand.
VolumeFacts& learn_volume_facts(const RenamePrimitives& fs, const Directory& base, const char* from,
                                DirCase& dir);
inline VolumeFacts& volume_facts(const RenamePrimitives& fs, const Directory& base,
                                 const char* from, DirCase& dir) {
    if (VolumeFacts* known = dir.volume.load()) return *known;
    return learn_volume_facts(fs, base, from, dir);
}

// Creates a file of the tool's own, holding `token`. Where it was made but
// writing the token failed, it is removed again if it holds nothing (or,
// written after all, the token); `left` tells whether it may still be there.
int create_own(const RenamePrimitives& fs, const Directory& base, const std::string& path,
               const std::string& token, bool& left);
// Removes a file of the tool's own, after it has read its token back; an
// entry under that name that is not its own is left alone (EEXIST).
int remove_own(const RenamePrimitives& fs, const Directory& base, const std::string& path,
               const std::string& token);
// Whether a file of the tool's own may still stand after remove_own
// answered `error`: not where it went, or where another entry stands in its
// place.
bool may_be_left(int error);

// Probes of the tool's own that may still stand, for the report.
using Strays = std::vector<std::string>;

// Learns whether a hard link keeps device and inode on the volume, so that
// they prove identity there: a link of a probe of the tool's own. A link
// refused, for whatever reason, proves nothing.
int learn_links(const RenamePrimitives& fs, const Directory& base, const std::string& directory,
                VolumeFacts& volume, Strays& stray);

// What a probe in another directory of the volume learned of case, where
// that holds here too: looked for until the directory's case is known.
void adopt_volume_case_of(const VolumeFacts& volume, DirCase& dir);
inline void adopt_volume_case(const RenamePrimitives& fs, const Directory& base, const char* from,
                              DirCase& dir) {
    if (dir.folds_case != -1) return;
    adopt_volume_case_of(volume_facts(fs, base, from, dir), dir);
}
// Learns whether the directory of `from` ignores case in lookups and keeps
// a new spelling: from the file-system type, or from a probe.
int learn_case(const RenamePrimitives& fs, const Directory& base, const char* from, DirCase& dir,
               Strays& stray);

// After a rename in a directory that ignores case, of a name not taken from
// its listing: the spelling the entry was listed under, where it was not
// the name given, and the new spelling for the renames after it.
void note_spelling(DirCase& dir, const char* from, const char* to, RenameOutcome& outcome);

// See answers_to_another_entry in fs.h: the twins rule, for the moves and
// the preview alike.
int answers_to_another_entry_with(const RenamePrimitives& fs, const Directory& base,
                                  const char* from, const char* to, DirCase& dir, bool& another);

}  // namespace platform
