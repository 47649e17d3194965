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
#include "rename/listed_names.h"
#include "rename/preview.h"
#include "rename/run.h"
#include "rename/undo.h"
#include "report/journal.h"
#include "report/journal_list.h"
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

void say_nothing_was_renamed(void* output) {
    report_line(static_cast<RunOutput*>(output)->report, {"dry run: nothing was renamed"});
}

// After the renames in flight are done, and before a preview says it was
// one; not after a signal or a report that could not be written.
void say_closing(void* on) {
    RunOutput& output = *static_cast<RunOutput*>(on);
    if (!run_stopping(output.report)) {
        say_closing_lines(output.report, output.closing, output.previewed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::catch_terminating_signals();
    // What the run writes lives as long as the process: every way out,
    // which never returns here, finishes it first.
    RunOutput& output = *new RunOutput;
    Report& report = output.report;
    set_up_output(report);
    const std::vector<std::string> arguments = platform::arguments(argc, argv);
    CommandLine line = read_command_line(arguments);
    report.changes_only = line.changes;
    if (line.version && line.error.empty()) {
        print(report, {"vorlane " VORLANE_VERSION "\n"});
        end_run(output);
    }
    // The list of journals is data, as the version is: no banner before it.
    if (line.journals && line.error.empty()) {
        if (const std::string refusal = list_journals(report); !refusal.empty()) {
            report_line(report, {refusal});
            leave(output, 1);
        }
        end_run(output);
    }
    // A report of changes has no banner: each line on standard output is a
    // rename.
    if (!line.changes) print(report, {BANNER});
    if (!line.error.empty()) {
        report_line(report, {line.error});
        print_aside(report, {USAGE});
        leave(output, 2);
    }
    if (line.help) {
        print(report, {USAGE, long_options_help()});
        end_run(output);
    }
    // The same walk, the same single renames and the same undo, handed a
    // renamer that renames or one that only predicts.
    const std::shared_ptr<Preview> preview = line.dry_run ? new_preview() : nullptr;
    const Renamer renamer = preview ? preview_renamer(*preview) : real_renamer();
    output.previewed = line.dry_run;
    if (line.dry_run) before_leaving(output, say_nothing_was_renamed, &output);
    if (line.undo) undo_journal(*line.undo, renamer, output);

    // Names are UTF-8 byte strings inside the tool; the renamer overwrites
    // each with its converted form.
    std::vector<std::string>& operands = line.operands;
    std::optional<Command> command;
    // With a list, the option word alone: the names are the list's.
    if (operands.size() >= (line.list ? 1 : 2)) command = read_option_word(operands[0]);
    if (!command) {
        print_aside(report, {USAGE});
        end_run(output);
    }
    if (const std::string misplaced = misplaced_option(line, *command); !misplaced.empty()) {
        report_line(report, {misplaced});
        print_aside(report, {USAGE});
        leave(output, 2);
    }
    const CaseChange change{.mode = command->case_mode,
                            .letters = line.unicode ? Letters::Unicode : Letters::Ascii,
                            .words = line.each_word || line.small_words || line.keep_capitals,
                            .part = line.extension_only   ? NamePart::ExtensionOnly
                                    : line.keep_extension ? NamePart::KeepExtension
                                                          : NamePart::Whole,
                            .small_words = line.small_words,
                            .keep_capitals = line.keep_capitals};
    const std::span<std::string> targets(operands.begin() + 1, operands.end());
    platform::ListInput list;
    if (line.list) {
        if (const int error = platform::open_list(*line.list, list)) {
            report_line(report, {"vorlane: the list '", *line.list,
                                 "' cannot be read: ", platform::error_text(error)});
            leave(output, 1);
        }
    }
    if (!line.dry_run && !line.no_journal && (line.list || may_rename(*command, targets))) {
        const std::string refusal =
            start_journal(output.journal, arguments, conversion_name(change));
        if (!refusal.empty()) report_line(report, {refusal});
    }
    before_leaving(output, say_closing, &output);
    Run run{.renamer = renamer,
            .change = change,
            .excluded = make_patterns(line.excluded, line.unicode),
            .including = !line.included.empty(),
            .included = make_patterns(line.included, line.unicode),
            .max_depth = line.max_depth,
            .leaves_version_control = !line.include_vcs,
            .output = output,
            .pool_widths = rename_pool::choose_widths(line.dry_run)};
    if (line.list) {
        rename_listed(run, list, line.list_separator, *line.list);
    } else {
        dispatch(run, *command, targets);
    }
    end_run(output);
}
