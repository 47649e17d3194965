// The process entry: banner, option word, and one call into the renamer per
// target, in command-line order.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/dispatch.h"
#include "cli/option_word.h"
#include "platform/process.h"
#include "rename/case_rename.h"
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

void say_nothing_was_renamed() { report_line({"dry run: nothing was renamed"}); }

}  // namespace

int main(int argc, char** argv) {
    platform::catch_terminating_signals();
    set_up_output();
    const std::vector<std::string> arguments = platform::arguments(argc, argv);
    CommandLine line = read_command_line(arguments);
    if (line.version && line.error.empty()) {
        print({"vorlane " VORLANE_VERSION "\n"});
        end_run();
    }
    print({BANNER});
    if (!line.error.empty()) {
        report_line({line.error});
        print({USAGE});
        leave(2);
    }
    if (line.help) {
        print({USAGE, long_options_help()});
        end_run();
    }
    // The same walk, the same single renames and the same undo, handed a
    // renamer that renames or one that only predicts.
    const std::shared_ptr<Preview> preview = line.dry_run ? new_preview() : nullptr;
    const Renamer renamer = preview ? preview_renamer(*preview) : real_renamer();
    if (line.dry_run) before_leaving(say_nothing_was_renamed);
    if (line.undo) undo_journal(*line.undo, renamer);

    // Names are UTF-8 byte strings inside the tool; the renamer overwrites
    // each with its converted form.
    std::vector<std::string>& operands = line.operands;
    std::optional<Command> command;
    if (operands.size() >= 2) command = read_option_word(operands[0]);
    if (!command) {
        print({USAGE});
        end_run();
    }
    if (const std::string misplaced = misplaced_option(line, *command); !misplaced.empty()) {
        report_line({misplaced});
        print({USAGE});
        leave(2);
    }
    const CaseChange change{command->case_mode, line.unicode ? Letters::Unicode : Letters::Ascii,
                            line.each_word,
                            line.extension_only   ? NamePart::ExtensionOnly
                            : line.keep_extension ? NamePart::KeepExtension
                                                  : NamePart::Whole};
    const std::span<std::string> targets(operands.begin() + 1, operands.end());
    if (!line.dry_run && !line.no_journal && may_rename(*command, targets)) {
        const std::string refusal = start_journal(arguments, conversion_name(change));
        if (!refusal.empty()) report_line({refusal});
    }
    Run run{renamer, change, {}, make_patterns(line.excluded, line.unicode), line.max_depth};
    dispatch(run, *command, targets);
    end_run();
}
