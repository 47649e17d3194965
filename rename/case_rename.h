// The one place where an entry is renamed, and what makes a rename: the
// real one or a preview's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/names.h"
#include "rename/convert.h"
#include "rename/name_pattern.h"
#include "report/report.h"

// A name longer than MAX_NAME_LENGTH is reported and ends the run.
void check_name_length(const char* name);

// What a preview keeps of its whole run, and of one directory names are
// renamed in (preview.cpp).
struct Preview;
struct PreviewPlace;

// A directory names are renamed in, as renaming sees it: what the platform
// learns of how it treats case, where the journal records its renames, and
// what a preview keeps about it.
struct RenameDirectory {
    platform::DirCase dir_case;
    // Its absolute path, for the journal; empty where no journal is kept,
    // or where the path cannot be learned (journal_path_error says why).
    std::string journal_path;
    int journal_path_error = 0;
    std::shared_ptr<PreviewPlace> preview_place;
};

struct Renamer;
using RenameStep = platform::RenameOutcome (*)(const Renamer& renamer,
                                               const platform::Directory& base, const char* from,
                                               const char* to, platform::EntryKind kind,
                                               RenameDirectory& dir);
// Opens a directory for a scan or an undo: `name` relative to `base` as
// the user named it (links followed), or, recorded, an absolute path
// reached without a link on the way.
using DirectoryOpener = int (*)(const Renamer& renamer, const platform::Directory& base,
                                const char* name, platform::Directory& directory);

// Whether the directory of `from` lists the spellings it stores (see
// platform::shows_stored_spellings); probes left behind go to `strays`.
using SpellingCheck = int (*)(const Renamer& renamer, const platform::Directory& base,
                              const char* from, RenameDirectory& dir, bool& shown,
                              std::vector<std::string>& strays);

// What makes a rename: the real one, or one that only predicts its outcome
// from what can be read, for a preview. Chosen once, in main, and handed to
// everything that renames.
struct Renamer {
    RenameStep rename;
    DirectoryOpener open_named, open_recorded;
    SpellingCheck shows_stored_spellings;
    // A preview's predictions, where it renames nothing. It predicts each
    // rename from what the ones before it would have changed, so its
    // renames are made in order, on one thread.
    Preview* preview = nullptr;
    bool previews() const { return preview != nullptr; }
};

// The renamer that renames, never replacing another entry.
Renamer real_renamer();

// The one rename step: renames `name`, relative to `base`, to `converted`
// and writes the outcome to `report`; a converted name longer than
// MAX_NAME_LENGTH is refused. `kind`: what the name is, where a listing
// said (Unknown where none did). `dir` carries what is known about the
// directory the name lies in. `number`: the number of the rename's intent,
// which the journal holds already (write_ahead), or NO_INTENT; the step
// settles it before it reports. `keeping`: the option that keeps a part of
// the name that holds a letter (option_keeping_letters), or null; where the
// directory does not show the spelling it stores, that part cannot be kept
// as stored, and the entry is left as it is, said, with status 1. Returns
// whether the rename was made. Every rename passes through here: the names
// given, the scan's own directories and its batches of files, and an undo.
inline constexpr std::uint64_t NO_INTENT = 0;
bool rename_entry(const Renamer& renamer, const platform::Directory& base, const char* name,
                  const char* converted, platform::EntryKind kind, RenameDirectory& dir,
                  PartBuffer& report, std::uint64_t number, const char* keeping = nullptr);

// Whether renaming `name` to `converted` can change a spelling on disk: its
// last part changes. Only such a rename is journaled.
bool intends_change(std::string_view name, std::string_view converted);
// Adds the intent to rename `name` to `converted` in `dir`, numbered
// `number`, to `records`, for write_ahead.
void record_rename_intent(std::string& records, const RenameDirectory& dir, std::uint64_t number,
                          std::string_view name, std::string_view converted);

// The rename step with a part of the report of its own, reserved now: its
// lines stand where a run of one rename at a time would write them. Its
// intent is written ahead where the directory is journaled.
bool rename_and_report(const Renamer& renamer, const platform::Directory& base, const char* name,
                       const char* converted, platform::EntryKind kind, RenameDirectory& dir,
                       const char* keeping = nullptr);

// Where the run keeps a journal: learns the absolute path of the directory
// that holds `name` (relative to `base`), under which renames in `dir` are
// journaled, or why it cannot be learned.
void learn_journal_path(const platform::Directory& base, std::string_view name,
                        RenameDirectory& dir);

// One run: what makes its renames, the case change it makes, and the
// directories of the names given on the command line, by their path as
// given, each with what is learned of it for every name given in it. Built
// once, in main, and handed to everything that renames.
struct Run {
    Renamer renamer;
    CaseChange change;
    std::deque<std::pair<std::string, RenameDirectory>> named_directories;
    // What a scan leaves out: names that match, and what lies deeper than
    // `max_depth` below the directory named (0: nothing).
    NamePatterns excluded;
    unsigned max_depth = 0;
};

// Renames the entry `name`, given on the command line (relative to the
// working directory), to its converted form and reports the outcome. `name`
// is overwritten with the converted form whether or not the rename
// succeeded. A name longer than MAX_NAME_LENGTH ends the run with status 1.
// `names_directory`: the name is a directory's (form D), which has no extension.
void rename_to_case(Run& run, std::string& name, bool names_directory);
