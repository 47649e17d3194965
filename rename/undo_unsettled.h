// What a run killed before it settled its renames may have begun, taken
// back by what stands on disk: its journal holds the intent of every rename
// it began, and names the process and the token by which the run's own
// entries are known.
#pragma once

#include <string>

#include "platform/fs.h"
#include "rename/run.h"
#include "report/journal_format.h"

// The run of the journal undone, as its header names it.
struct LeftBy {
    const std::string& process;
    const std::string& token;
};

// A rename never settled, in the directory `opened`: what the run left
// under names of the tool's own goes, or back to the old name, and the
// rename is taken back where its new name stands; what does not stand is
// passed over quietly. A renamer that previews only reports.
void undo_unsettled(const Renamer& renamer, RunOutput& output, const platform::Directory& opened,
                    const JournalRecord& record, const LeftBy& run, RenameDirectory& dir);

// Files of the tool's own that hold the run's token (probes, placeholders),
// left in `opened`, go; with `dry`, they are only named.
void remove_files_left(RunOutput& output, const platform::Directory& opened, const LeftBy& run,
                       bool dry);
