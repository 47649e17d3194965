// The rename step: what happens to one entry, from its name to its report
// line. Every rename of a run passes through rename_step: the names given,
// the directories a scan renames, and a scan's batches of files. An undo
// has a door of its own, which converts nothing and keeps no journal, and
// shares the rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/fs.h"
#include "rename/convert.h"
#include "rename/run.h"
#include "report/report.h"
#include "report/way_out.h"

// A name longer than MAX_NAME_LENGTH is reported and ends the run: checked
// where the walk meets the name, in walk order, on the main thread.
void check_name_length(RunOutput& output, const char* name);

// No rename's intent: none is journaled for it.
inline constexpr std::uint64_t NO_INTENT = 0;

// An entry to rename: its name relative to `base`; what it is, where a
// listing said (Unknown where none did); what is known of the directory it
// lies in; whether the name is a directory's, which has no extension.
struct StepEntry {
    const platform::Directory& base;
    const char* name;
    platform::EntryKind kind;
    RenameDirectory& dir;
    bool names_directory = false;
    // An entry named by a list: the path as listed, which its lines name
    // (its errors after "vorlane: '<listed>': "), and the directory part it
    // has now, which its line puts before the new name.
    const char* listed = nullptr;
    std::string_view listed_directory_now = {};
    // Where a scan found it: the path of its directory from where the run
    // started, as the run has named it, with its '/' (empty for the
    // working directory); the lines of a report of changes begin with it.
    std::string_view scan_directory = {};
    // A name of a listing, with no directory part: its last part is itself,
    // and is not sought.
    bool bare = false;
};

// Where a step's lines go: into `batch`, a part of the report shared by
// a batch of renames whose intents were written ahead together
// (write_intents_ahead), this one's under `number` (NO_INTENT: none); or,
// where `batch` is null, into a part of the step's own, reserved now, with
// its intent written ahead by the step itself.
struct StepReport {
    PartBuffer* batch = nullptr;
    std::uint64_t number = NO_INTENT;
};

// The converted form of a name, ended by a NUL, and its length.
struct Converted {
    ConvertedName name;
    std::size_t length = 0;
};

// The step: converts the entry's name by the run's conversion, renames it
// without replacing another entry, records it in the journal, and reports
// it. A converted name longer than MAX_NAME_LENGTH (Unicode letters made it
// longer) is refused. Where the conversion keeps a part of the name that
// holds a letter and the directory does not show the spelling it stores,
// the entry is left as it is, said, with status 1. Returns whether the
// rename was made; `converted` holds the converted name either way.
bool rename_step(const Run& run, const StepEntry& entry, Converted& converted,
                 StepReport where = {});

// A step of a batch not begun, the run winding down: the entry is left as
// it is, and the intent written ahead for it, if any, cancelled.
void leave_unbegun(const Run& run, const StepEntry& entry, StepReport where);

// Writes ahead the intents of the renames of `entries` of `listing` in
// `dir`, from `from` on, a stretch of them that fits one write, numbered
// `first` plus their place in `entries`: a name that converts to itself has
// none. Lines reported into `report` from here on carry the piece they went
// into. Returns where the next stretch begins.
std::size_t write_intents_ahead(const Run& run, const RenameDirectory& dir,
                                const platform::Listing& listing,
                                std::span<const std::uint32_t> entries, std::uint64_t first,
                                std::size_t from, PartBuffer& report);

// The undo's door: renames `from` to `to`, both relative to `base`, as
// recorded, without converting or journaling, in a part of the report of
// its own. Returns whether the rename was made.
bool rename_back(const Renamer& renamer, RunOutput& output, const platform::Directory& base,
                 const char* from, const char* to, RenameDirectory& dir);
