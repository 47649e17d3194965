#include "rename/dir_scan.h"

#include <cerrno>

#include "report/report.h"

namespace {

// The tool's own executable, which a scan leaves alone.
constexpr std::string_view SELF_NAME = "vorlane.exe";

struct Scan {
    ScanMode scan_mode;
    CaseMode case_mode;
    NameMask mask;
};

void scan(char* directory, const Scan& how, bool found_by_scan, platform::DirCase& parent,
          const platform::Directory& way_back);

// Step 6 of a scan: every entry of the working directory, in listing order.
void handle_entries(platform::Listing& listing, const Scan& how,
                    const platform::Directory& here_handle) {
    platform::DirCase here;
    here.listing = &listing;
    for (const platform::Listing::Entry& entry : listing.entries) {
        char* name = listing.name(entry);
        // The entry's status: from the listing where it says, by a call only
        // where it does not. A link is never followed.
        platform::EntryKind kind = entry.kind;
        if (kind == platform::EntryKind::Unknown) {
            if (int error = platform::entry_kind(name, kind)) {
                report_error("stat", error);
                continue;
            }
        }
        // The directory itself and its parent.
        const std::string_view bare(name);
        if (bare == "." || bare == "..") continue;
        // Probes and temporary names of this tool, this run's or another's.
        if (platform::is_tool_name(bare)) continue;
        // Subdirectories: entered in the recursive modes only.
        if (kind == platform::EntryKind::Directory) {
            if (how.scan_mode != ScanMode::FilesOnly) scan(name, how, true, here, here_handle);
            continue;
        }
        // Everything else is a file candidate.
        if (bare == SELF_NAME || !passes_mask(bare, how.mask)) continue;
        rename_to_case(name, how.case_mode, here);
    }
}

// `way_back` is the working directory at the call, held open by the caller.
void scan(char* directory, const Scan& how, bool found_by_scan, platform::DirCase& parent,
          const platform::Directory& way_back) {
    // 1. Opening line.
    print({"+ Rename files in directory: '", directory, "' +\n"});

    // 2. Open it. A directory the scan found itself is opened only if it still is one,
    // not a link put in its place.
    platform::Directory opened;
    if (int error = platform::open_directory(directory, !found_by_scan, opened)) {
        report_error("Unable to open directory", error);
        exit_fatal();
    }

    // 3. In RecursiveAll, rename the directory itself.
    if (how.scan_mode == ScanMode::RecursiveAll) rename_to_case(directory, how.case_mode, parent);

    // 4. Check the way back. The way itself is the caller's handle, so it
    // survives renames of directories on the path.
    char saved_path[CWD_BUFFER_SIZE];
    if (int error = platform::check_working_directory(saved_path, sizeof saved_path)) {
        report_error("getcwd", error);
        exit_fatal();
    }

    // 5. Enter the directory that was opened, whatever its name now leads to.
    if (int error = platform::enter_directory(opened)) {
        report_error("chdir", error);
        platform::close_directory(opened);
        return;
    }

    // 6. The entries are read in full first: renames may reorder the
    // enumeration, and no entry must be handled twice.
    platform::Listing listing;
    if (int error = platform::read_directory(opened, listing)) {
        report_error("Unable to read directory", error);
        // Out of memory, the run cannot go on sensibly.
        if (error == ENOMEM) exit_fatal();
    }
    handle_entries(listing, how, opened);

    // 7. Return.
    if (int error = platform::enter_directory(way_back)) report_error("chdir", error);

    // 8. Release the enumeration.
    if (int error = platform::close_directory(opened)) {
        report_error("Unable to close directory", error);
    }

    // 9. Closing line, with the name as it now is.
    print({"- '", directory, "' is scaned -\n"});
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

void scan_directory(char* directory, ScanMode scan_mode, CaseMode case_mode, NameMask mask) {
    platform::Directory start;
    if (int error = platform::open_working_directory(start)) {
        print({"+ Rename files in directory: '", directory, "' +\n"});
        report_error("Unable to open the working directory", error);
        exit_fatal();
    }
    platform::DirCase unknown;
    scan(directory, Scan{scan_mode, case_mode, mask}, false, unknown, start);
    platform::close_directory(start);
}
