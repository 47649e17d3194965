// Taking a run back: the renames its journal records, newest first, each
// back to its old name by the same rules that never replace another entry.
#pragma once

#include <string>

#include "rename/run.h"

// Undoes the journal `chosen` (a path), or, where it is empty, the newest
// journal not yet undone, and marks it undone; a renamer that previews only
// reports. Ends the run.
[[noreturn]] void undo_journal(const std::string& chosen, const Renamer& renamer,
                               RunOutput& output);
