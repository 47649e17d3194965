// Taking a run back: the renames its journal records, newest first, each
// back to its old name by the same rules that never replace another entry.
#pragma once

#include <string>

// Undoes the journal at `path`, or, where it is empty, the newest journal
// not yet undone, and marks it undone; a preview only reports. Ends the run.
[[noreturn]] void undo_journal(const std::string& path, bool preview);
