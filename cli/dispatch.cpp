/*
 * Decides from the first target how the targets are handled. "*" scans the current directory, or
 * is refused for forms that name directories. A target containing "*." is a mask, applied to each
 * directory after it, or to the current directory when it stands alone. Otherwise each target is
 * renamed itself or scanned, in order. may_rename mirrors the one refusal.
 */
#include "cli/dispatch.h"

#include "rename/dir_scan.h"
#include "rename/named_rename.h"
#include "report/report.h"

namespace {

// Only r and R walk trees; f, d and D scan one directory's files.
ScanMode scan_mode_of(CommandForm form) {
    switch (form) {
        case CommandForm::RecursiveFiles: return ScanMode::RecursiveFiles;
        case CommandForm::RecursiveAll: return ScanMode::RecursiveAll;
        default: return ScanMode::FilesOnly;
    }
}

void scan_current_directory(Run& run, ScanMode scan_mode, NameMask mask) {
    std::string current = ".";
    scan_directory(run, current, scan_mode, mask);
}

// Whether the form names directories, which "*" cannot stand for.
bool names_directories(CommandForm form) {
    return form == CommandForm::DirectoryFiles || form == CommandForm::Directories;
}

}  // namespace

void dispatch(Run& run, const Command& command, std::span<std::string> targets) {
    // Targets must not be empty.
    const std::string_view first = targets.front();
    const ScanMode scan_mode = scan_mode_of(command.form);
    if (first == "*") {
        if (names_directories(command.form)) {
            print(run.output.report, {"need dirname(s)\n"});
        } else {
            scan_current_directory(run, scan_mode, std::nullopt);
        }
        return;
    }

    if (first.find("*.") != std::string_view::npos) {
        const std::span<std::string> further = targets.subspan(1);
        // A lone mask such as "*.txt" scans the current directory only for the file form; with d,
        // D, r or R and no directory after it, nothing is done.
        if (further.empty() && command.form == CommandForm::Files) {
            scan_current_directory(run, ScanMode::FilesOnly, first);
        }
        for (std::string& directory : further) {
            scan_directory(run, directory, scan_mode, first);
        }
        return;
    }

    for (std::string& target : targets) {
        // A signal, or a report that cannot be written, stops the run between targets too.
        if (run_stopping(run.output.report)) end_run(run.output);
        if (command.form == CommandForm::Files || command.form == CommandForm::Directories) {
            rename_to_case(run, target, command.form == CommandForm::Directories);
        } else {
            scan_directory(run, target, scan_mode, std::nullopt);
        }
    }
}

bool may_rename(const Command& command, std::span<const std::string> targets) {
    // False exactly where dispatch would print "need dirname(s)", so the caller can skip starting
    // a journal.
    return !(names_directories(command.form) && targets.front() == "*");
}
