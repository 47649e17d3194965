// The process entry: banner, option word, and one call into the renamer per
// target, in command-line order.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/option_word.h"
#include "platform/process.h"
#include "rename/case_rename.h"
#include "rename/dir_scan.h"
#include "rename/preview.h"
#include "rename/undo.h"
#include "report/journal.h"
#include "report/report.h"

namespace {

constexpr std::string_view BANNER = "vorlane " VORLANE_VERSION
                                    "\n"
                                    "Rename file(s) or directory(ies) to lower or upper register\n"
                                    "\n";

constexpr std::string_view USAGE =
    "usage:\n"
    "    vorlane -{l|u|t}[f] filename - rename file(s)\n"
    "    vorlane -{l|u|t} *\t\t - rename file(s) in current directory\n"
    "    vorlane -{l|u|t}d dirname(s) - rename file(s) in directory(ies)\n"
    "    vorlane -{l|u|t}D dirname(s) - rename directory(ies)\n"
    "    vorlane -{l|u|t}r dirname(s) - recursive rename file(s) in directory(ies)\n"
    "    vorlane -{l|u|t}R dirname(s) - recursive rename file(s) and directory(ies)\n"
    "\n"
    "\tl - to lower register;\n"
    "\tu - to upper register;\n"
    "\tt - first letter to upper register, other to lower register\n"
    "\n";

ScanMode scan_mode_of(CommandForm form) {
    switch (form) {
        case CommandForm::RecursiveFiles: return ScanMode::RecursiveFiles;
        case CommandForm::RecursiveAll: return ScanMode::RecursiveAll;
        default: return ScanMode::FilesOnly;
    }
}

void scan_current_directory(const Renamer& renamer, ScanMode scan_mode, CaseChange change,
                            NameMask mask) {
    std::string current = ".";
    scan_directory(renamer, current, scan_mode, change, mask);
}

void dispatch(const Renamer& renamer, const Command& command, CaseChange change,
              std::span<std::string> targets) {
    const std::string_view first = targets.front();
    const ScanMode scan_mode = scan_mode_of(command.form);
    const bool names_directories =
        command.form == CommandForm::DirectoryFiles || command.form == CommandForm::Directories;

    if (first == "*") {
        if (names_directories) {
            print({"need dirname(s)\n"});
        } else {
            scan_current_directory(renamer, scan_mode, change, std::nullopt);
        }
        return;
    }

    if (first.find("*.") != std::string_view::npos) {
        const std::span<std::string> further = targets.subspan(1);
        if (further.empty() && command.form == CommandForm::Files) {
            scan_current_directory(renamer, ScanMode::FilesOnly, change, first);
        }
        for (std::string& directory : further) {
            scan_directory(renamer, directory, scan_mode, change, first);
        }
        return;
    }

    for (std::string& target : targets) {
        // A signal, or a report that cannot be written, stops the run between targets too.
        if (run_stopping()) exit_success();
        if (command.form == CommandForm::Files || command.form == CommandForm::Directories) {
            rename_to_case(renamer, target, change);
        } else {
            scan_directory(renamer, target, scan_mode, change, std::nullopt);
        }
    }
}

void say_nothing_was_renamed() { report_line({"dry run: nothing was renamed"}); }

// Whether the command can rename anything at all.
bool may_rename(const Command& command, std::span<const std::string> targets) {
    const bool names_directories =
        command.form == CommandForm::DirectoryFiles || command.form == CommandForm::Directories;
    return !(names_directories && targets.front() == "*");
}

}  // namespace

int main(int argc, char** argv) {
    platform::catch_terminating_signals();
    set_up_output();
    const std::vector<std::string> arguments = platform::arguments(argc, argv);
    CommandLine line = read_command_line(arguments);
    if (line.version && line.error.empty()) {
        print({"vorlane " VORLANE_VERSION "\n"});
        exit_success();
    }
    print({BANNER});
    if (!line.error.empty()) {
        report_line({line.error});
        print({USAGE});
        leave(2);
    }
    if (line.help) {
        print({USAGE, long_options_help()});
        exit_success();
    }
    // The same walk, the same single renames and the same undo, handed a
    // renamer that renames or one that only predicts.
    const std::shared_ptr<Preview> preview = line.dry_run ? new_preview() : nullptr;
    const Renamer renamer = preview ? preview_renamer(*preview) : real_renamer();
    if (line.dry_run) before_leaving(say_nothing_was_renamed);
    if (line.undo) undo_journal(*line.undo, renamer);

    // Names are UTF-8 byte strings inside the tool; the renamer overwrites
    // each with its converted form.
    std::vector<std::string>& words = line.words;
    std::optional<Command> command;
    if (words.size() >= 2) command = read_option_word(words[0]);
    if (!command) {
        print({USAGE});
        exit_success();
    }
    const std::span<std::string> targets(words.begin() + 1, words.end());
    if (!line.dry_run && !line.no_journal && may_rename(*command, targets)) {
        start_journal(arguments);
    }
    const CaseChange change{command->case_mode, line.unicode ? Letters::Unicode : Letters::Ascii};
    dispatch(renamer, *command, change, targets);
    exit_success();
}
