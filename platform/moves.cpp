// The calls of fs.h that are built from the primitives: the same on every
// platform, each bound to the platform's own.
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/no_replace_rename.h"
#include "platform/volume_rules.h"

namespace platform {

// The difference is handed down as the caller has it, not worked out again here; where no
// conversion told it, name_difference gives one.
RenameOutcome rename_no_replace(const Directory& base, const char* from, const char* to,
                                NameDifference difference, EntryKind kind, DirCase& dir) {
    return rename_no_replace_with(primitives(), base, from, to, difference, kind, dir);
}

int remove_file_holding(const Directory& base, const char* path, const std::string& token,
                        bool dry) {
    return remove_file_holding_with(primitives(), base, path, token, dry);
}

int drop_second_name(const Directory& base, const char* keep, const char* drop, bool dry) {
    return drop_second_name_with(primitives(), base, keep, drop, dry);
}

// The token here is the run's own, the one its probes and placeholders hold, so the journal's
// intent covers them.
const std::string& own_token() { return run_token(primitives()); }

// The answer comes back through `shown` and `stray_probes`; `dir` is passed by non-const
// reference, so the shared code can change it.
int shows_stored_spellings(const Directory& base, const char* from, DirCase& dir, bool& shown,
                           std::vector<std::string>& stray_probes) {
    return shows_stored_spellings_with(primitives(), base, from, dir, shown, stray_probes);
}

// `another` carries the answer, apart from the int returned.
int answers_to_another_entry(const Directory& base, const char* from, const char* to, DirCase& dir,
                             bool& another) {
    return answers_to_another_entry_with(primitives(), base, from, to, dir, another);
}

}  // namespace platform
