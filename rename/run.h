// What main builds and hands to everything that renames: the renamer (the
// real one or a preview's) and the run, with its conversion, what a scan
// leaves out, and what is learned of the directories names are renamed in.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "rename/convert.h"
#include "rename/name_pattern.h"
#include "rename/rename_pool.h"
#include "report/way_out.h"

// What a preview keeps of its whole run, and of one directory names are
// renamed in (preview_notes.h).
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
// `difference`: how `to` differs from `from`, as the conversion that made
// it tells, or name_difference where none did.
using RenameStep = platform::RenameOutcome (*)(const Renamer& renamer,
                                               const platform::Directory& base, const char* from,
                                               const char* to, platform::NameDifference difference,
                                               platform::EntryKind kind, RenameDirectory& dir);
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

// The renamer that renames, never replacing another entry (real_renamer.cpp).
Renamer real_renamer();

// The directories that names given on the command line, and the
// directories a scan starts from, lie in: each with what is learned of it,
// kept for every name in it. A directory is known by its device and inode,
// not by how a name spells it, so two spellings of one directory learn its
// rules once (named_rename.cpp).
struct NamedDirectories {
    struct Known {
        std::uint64_t device, inode;
        RenameDirectory directory;
    };
    std::deque<Known> known;
    // A directory whose identity could not be learned, for one name alone.
    std::unique_ptr<RenameDirectory> unknown;
};

// One run: what makes its renames, the case change it makes, what a scan
// leaves out (names that match `excluded`, and what lies deeper than
// `max_depth` below the directory named; 0: nothing) and what it takes
// (where `including`, only files, and directories below the one named,
// whose names match `included`; and what version control keeps, unless
// asked), what it writes, and the threads its
// renames may run on. Built once, in main, and handed to everything that
// renames; no state of a run lives anywhere else.
struct Run {
    Renamer renamer;
    CaseChange change;
    NamePatterns excluded;
    bool including = false;
    NamePatterns included;
    unsigned max_depth = 0;
    // Whether a scan and a list leave alone what version control keeps
    // (version_control.h).
    bool leaves_version_control = true;
    RunOutput& output;
    rename_pool::Widths pool_widths;
    rename_pool::Pool* pool = nullptr;
    NamedDirectories named_directories{};
};
