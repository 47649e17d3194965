// The rename step: what happens to one entry, from its name to its report
// line. Every rename of a run passes through rename_step: the names given,
// the directories a scan renames, and a scan's batches of files. An undo
// has a door of its own, which converts nothing and keeps no journal, and
// shares the rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// (begin_stretch), this one's under `number` (NO_INTENT: none); or,
// where `batch` is null, into a part of the step's own, reserved now, with
// its intent written ahead by the step itself.
struct StepReport {
    PartBuffer* batch = nullptr;
    std::uint64_t number = NO_INTENT;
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

// The same for a name converted already: `name` is the entry's, `to` its
// converted form, `difference` how they differ.
bool rename_converted(const Run& run, const StepEntry& entry, std::string_view name,
                      std::string_view to, platform::NameDifference difference, StepReport where);

// A batch's renames, a stretch at a time: the names of a stretch are
// converted once, the intents of those that change are written ahead
// together, in one write, before the first rename of the stretch begins,
// and the renames take the names converted.
struct BatchStretch {
    // A name of the stretch that converts to another: its place in the
    // batch, where its converted form lies in `names`, and how it differs.
    struct Changed {
        std::uint32_t place;
        std::uint32_t offset;
        std::uint32_t length;
        platform::NameDifference difference;
    };
    // Those names in batch order; the rest convert to themselves and have
    // no intent.
    std::vector<Changed> changed;
    // Their converted forms, one after another, each ended by a NUL.
    std::string names;
    // Of `changed`, the first not yet renamed or left.
    std::size_t next = 0;
    // The place in the batch after the stretch's last name.
    std::size_t end = 0;
};

// Begins the stretch at `from` of the batch `entries` of `listing` in
// `dir`: converts its names, and writes ahead the intents of those that
// change, numbered `first` plus their place in the batch, where the
// directory is journaled. A stretch's intents fit one write. Lines
// reported into `report` from here on carry the piece they went into.
void begin_stretch(const Run& run, const RenameDirectory& dir, const platform::Listing& listing,
                   std::span<const std::uint32_t> entries, std::uint64_t first, std::size_t from,
                   BatchStretch& stretch, PartBuffer& report);

// Renames the entry at `place` of the stretch begun last, `name` being its
// name: the step, with the name converted already.
bool rename_in_stretch(const Run& run, const StepEntry& entry, std::string_view name,
                       BatchStretch& stretch, std::size_t place, StepReport where);

// The entry at `place` of the batch is not begun, the run winding down:
// it is left as it is, and the intent written ahead for it, if any,
// cancelled.
void leave_in_stretch(const StepEntry& entry, BatchStretch& stretch, std::size_t place,
                      StepReport where);

// The undo's door: renames `from` to `to`, both relative to `base`, as
// recorded, without converting or journaling, in a part of the report of
// its own; `difference` as the journal's reader told it. Returns whether
// the rename was made.
bool rename_back(const Renamer& renamer, RunOutput& output, const platform::Directory& base,
                 const char* from, const char* to, platform::NameDifference difference,
                 RenameDirectory& dir);
