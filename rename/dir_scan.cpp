#include "rename/dir_scan.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "rename/named_rename.h"
#include "rename/rename_pool.h"
#include "rename/rename_step.h"
#include "rename/scan_batches.h"
#include "rename/version_control.h"
#include "report/journal.h"
#include "report/report.h"

// The walk reads directories in the order the one-at-a-time run would and
// writes its own lines in their place, on this thread; the renames of files
// go to the pool in batches (scan_batches.cpp). Every check that can end the
// run (a name too long, a directory that cannot be opened, a path too long)
// is made here, in walk order, before any rename that comes after it is
// handed out.
namespace {

// The tool's own executable, which a scan leaves alone: on Windows, so that
// a scan never renames the program running it; on Linux too, so that a
// tree that holds the Windows build (a shared volume, a release folder)
// ends alike under both builds.
constexpr std::string_view SELF_NAME = "vorlane.exe";

// What one scan does: the run's conversion and what it keeps out (names,
// and the depth past which nothing is entered), with the scan's own form
// and mask.
struct Scan {
    Run& run;
    ScanMode scan_mode;
    NameMask mask;
};

[[noreturn]] void fatal(RunOutput& output, const char* label, int error) {
    report_error(output.report, label, error);
    end_run_fatally(output);
}

// Whether the run takes an entry a scan found by its name: every one, or,
// where it includes, one whose name matches. A directory is entered either
// way.
bool taken(const Run& run, std::string_view name) {
    return !run.including || matches_any(run.included, name);
}

std::string joined(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

struct Walk {
    const Scan& how;
    Batches batches;

    // `depth`: of the directory, the one named at 0, its entries at 1.
    std::string scan(const char* directory, const std::shared_ptr<Place>& parent,
                     std::uint32_t entry, unsigned depth);
    void handle_entries(const std::shared_ptr<Place>& place, unsigned depth);
    bool rename_subdirectory(Place& parent, std::uint32_t entry, const char* name,
                             Converted& converted);
};

// A directory the scan found, renamed in its parent once every case variant
// of its name listed before it is.
bool Walk::rename_subdirectory(Place& parent, std::uint32_t entry, const char* name,
                               Converted& converted) {
    parent.wait_for_earlier_variants(entry);
    const bool renamed = rename_step(how.run,
                                     {parent.handle,
                                      name,
                                      platform::EntryKind::Directory,
                                      parent.directory,
                                      true,
                                      nullptr,
                                      {},
                                      parent.shown,
                                      true},
                                     converted);
    parent.mark_done(entry);
    return renamed;
}

// Step 6 of a scan: every entry of the directory, in listing order.
void Walk::handle_entries(const std::shared_ptr<Place>& place, unsigned depth) {
    platform::Listing& listing = place->listing;
    for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
        char* name = listing.name(listing.entries[i]);
        // The entry's status: from the listing where it says, by a call only
        // where it does not. A link is never followed.
        platform::EntryKind kind = listing.entries[i].kind;
        if (kind == platform::EntryKind::Unknown) {
            if (int error = platform::entry_kind(place->handle, name, kind)) {
                batches.before_own_output();
                report_error(how.run.output.report, "stat", error);
                place->mark_done(i);
                continue;
            }
        }
        const std::string_view bare = listing.name_at(i);
        const bool passed_over =
            // the directory itself and its parent
            bare == "." || bare == ".." ||
            // probes and temporary names of this tool, this run's or another's
            platform::is_tool_name(bare) ||
            // what the user keeps out
            matches_any(how.run.excluded, bare) ||
            (kind == platform::EntryKind::Directory
                 ? how.scan_mode == ScanMode::FilesOnly
                 : bare == SELF_NAME || !passes_mask(bare, how.mask) || !taken(how.run, bare));
        if (passed_over) {
            place->mark_done(i);
            continue;
        }
        const bool is_directory = kind == platform::EntryKind::Directory;
        // Past the depth asked a directory is not entered; in RecursiveAll
        // it is still renamed.
        const bool beyond_depth =
            is_directory && how.run.max_depth != 0 && depth + 1 >= how.run.max_depth;
        const bool renamed_beyond_depth =
            beyond_depth && how.scan_mode == ScanMode::RecursiveAll && taken(how.run, bare);
        // What version control keeps is counted where it would have been
        // renamed or entered.
        if (how.run.leaves_version_control && (!beyond_depth || renamed_beyond_depth)) {
            if (const std::string_view kept = version_control_name(bare, is_directory);
                !kept.empty()) {
                note_left_alone(how.run.output.closing, kept);
                place->mark_done(i);
                continue;
            }
        }
        // Subdirectories: entered in the recursive modes only, and not past
        // the depth asked.
        if (is_directory) {
            batches.before_own_output();
            if (beyond_depth) {
                if (renamed_beyond_depth) {
                    check_name_length(how.run.output, name);
                    Converted converted;
                    rename_subdirectory(*place, i, name, converted);
                } else {
                    place->mark_done(i);
                }
                continue;
            }
            // A name listed before in another case, or in the same (a volume
            // that lists two spellings under one name, as NTFS mounted to
            // ignore case does), may reach a directory scanned already: it
            // is listed once that scan's renames are done, as one at a time
            // lists it.
            if (place->follows_a_variant(i)) rename_pool::finish_all(how.run.pool);
            scan(name, place, i, depth + 1);
            if (how.scan_mode != ScanMode::RecursiveAll) place->mark_done(i);
            continue;
        }
        // Everything else is a file candidate.
        if (bare.size() > MAX_NAME_LENGTH) {
            batches.before_own_output();
            check_name_length(how.run.output, name);
        }
        batches.add(place, i);
    }
    batches.hand_out();
}

// One scan. `parent` is null for a directory named on the command line. A
// report of changes has none of the lines around a directory.
// Returns the name the directory has now.
std::string Walk::scan(const char* directory, const std::shared_ptr<Place>& parent,
                       std::uint32_t entry, unsigned depth) {
    RunOutput& output = how.run.output;
    // 1. Opening line.
    if (!output.report.changes_only) {
        print(output.report, {"+ Rename files in directory: '", directory, "' +\n"});
    }

    // 2. Open it. A directory the scan found itself is opened only if it
    // still is one, not a link put in its place.
    auto place = std::make_shared<Place>();
    const platform::Directory base = parent ? parent->handle : platform::working_directory();
    if (int error = open_place(how.run, base, directory, !parent, *place)) {
        fatal(output, "Unable to open directory", error);
    }

    // 3. In RecursiveAll, rename the directory itself, in the directory it
    // lies in, before anything below it is handed out: on FUSE and network
    // volumes a directory renamed while renames below it are in flight can
    // hang the volume. From here on the name is the one it has now. One
    // below the directory named that the run does not take is only entered.
    std::string now_named(directory);
    if (how.scan_mode == ScanMode::RecursiveAll && parent && !taken(how.run, directory)) {
        parent->mark_done(entry);
    } else if (how.scan_mode == ScanMode::RecursiveAll) {
        batches.before_own_output();
        check_name_length(output, directory);
        Converted converted;
        bool renamed = false;
        if (!parent) {
            RenameDirectory& holding = directory_of_named(how.run, base, directory);
            renamed = rename_step(
                how.run, {base, directory, platform::EntryKind::Unknown, holding, true}, converted);
        } else {
            renamed = rename_subdirectory(*parent, entry, directory, converted);
        }
        // A name in the parent's listing stays as listed; the walk goes on
        // under the name the directory has now.
        if (renamed) now_named.assign(converted.name, converted.length);
    }

    // Its path from where the run started, for a report of changes.
    if (!parent) {
        const std::size_t end = now_named.find_last_not_of('/');
        const bool working = end != std::string::npos && now_named.substr(0, end + 1) == ".";
        place->shown = working ? std::string() : joined(now_named, "");
    } else {
        place->shown = parent->shown + now_named + '/';
    }

    // 4. The path of the directory a scan starts from must fit
    // CWD_BUFFER_SIZE, and so must its parent's below it. The paths below it
    // are built from the names their directories have when they are entered.
    if (!parent) {
        char working_path[CWD_BUFFER_SIZE];
        if (int error = platform::check_working_directory(working_path, sizeof working_path)) {
            fatal(output, "getcwd", error);
        }
        if (platform::directory_path(place->handle, place->path) != 0) {
            place->path = joined(working_path, now_named);
        }
    } else {
        if (parent->path.size() + 1 > CWD_BUFFER_SIZE) fatal(output, "getcwd", ERANGE);
        place->path = joined(parent->path, now_named);
    }
    // Renames in it are journaled under this path.
    if (journal_kept(output.journal)) place->directory.journal_path = place->path;

    // 5. Names in it must be reachable: a directory that can be read but not
    // searched is reported as one that cannot be entered.
    if (int error = platform::check_searchable(place->handle)) {
        report_error(output.report, "chdir", error);
        return now_named;
    }

    // 6. The entries are read in full first: renames may reorder the
    // enumeration, and no entry must be handled twice.
    if (int error = list_place(*place)) {
        report_error(output.report, "Unable to read directory", error);
        // Out of memory, the run cannot go on sensibly.
        if (error == ENOMEM) end_run_fatally(output);
    }
    handle_entries(place, depth);

    // 7. Release the directory once its renames are done. The walk works by
    // handles: there is no working directory to change back to.
    batches.release(place);

    // 8. Closing line, with the name the directory has now.
    if (!output.report.changes_only) print(output.report, {"- '", now_named, "' is scaned -\n"});
    return now_named;
}

}  // namespace

std::string_view name_suffix(std::string_view name) {
    const std::size_t dot = name.find('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool passes_mask(std::string_view name, NameMask mask) {
    if (!mask) return true;
    const std::string_view suffix = name_suffix(name);
    return mask->size() == suffix.size() + 1 && mask->front() == '*' && mask->substr(1) == suffix;
}

void scan_directory(Run& run, std::string& directory, ScanMode scan_mode, NameMask mask) {
    const Scan how{run, scan_mode, mask};
    Walk walk{how, Batches(run)};
    directory = walk.scan(directory.c_str(), nullptr, NO_ENTRY, 0);
    // Nothing of one target is in flight when the next begins: it may name
    // a directory below this one.
    rename_pool::finish_all(run.pool);
}
