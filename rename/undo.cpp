#include "rename/undo.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "rename/rename_step.h"
#include "rename/undo_unsettled.h"
#include "report/journal_to_undo.h"
#include "report/report.h"

namespace {

// Renames back the records of one directory, newest first. The directory
// is reached from the root one part at a time, never through a symbolic
// link: one put in the place of a directory since would lead the renames
// into another's tree.
void undo_in(const Renamer& renamer, RunOutput& output, const std::string& directory,
             const std::vector<const JournalRecord*>& records, const LeftBy& run) {
    Report& report = output.report;
    print(report, {"+ Rename files in directory: '", directory, "' +\n"});
    platform::Directory opened;
    if (const int error = renamer.open_recorded(renamer, platform::working_directory(),
                                                directory.c_str(), opened)) {
        if (error == ELOOP) {
            report_line(report, {"vorlane: '", directory,
                                 "' is now reached through a symbolic link: its renames are left"});
        } else {
            report_error(report, "Unable to open directory", error);
        }
        mark_run_failed(report);
        return;
    }
    RenameDirectory dir;
    bool any_unsettled = false;
    for (const JournalRecord* record : records) {
        if (run_stopping(report)) end_run(output);
        if (!record->settled) {
            any_unsettled = true;
            undo_unsettled(renamer, output, opened, *record, run, dir);
            continue;
        }
        const std::string from(record->to), to(record->from);
        if (!rename_back(renamer, output, opened, from.c_str(), to.c_str(), record->difference,
                         dir)) {
            mark_run_failed(report);
        }
    }
    if (any_unsettled) remove_files_left(output, opened, run, renamer.previews());
    if (const int error = platform::close_directory(opened)) {
        report_error(report, "Unable to close directory", error);
    }
    print(report, {"- '", directory, "' is scaned -\n"});
}

// The number of a run, where `chosen` is digits alone, as the list of
// journals shows them; a path otherwise (./42 for a file named so).
std::optional<std::uint64_t> run_number(const std::string& chosen) {
    if (chosen.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::uint64_t number = 0;
    for (const char digit : chosen) {
        const auto value = static_cast<std::uint64_t>(digit - '0');
        // Past any number a journal bears: none is found.
        if (number > (UINT64_MAX - value) / 10) return UINT64_MAX;
        number = number * 10 + value;
    }
    return number;
}

}  // namespace

void undo_journal(const std::string& chosen, const Renamer& renamer, RunOutput& output) {
    Report& report = output.report;
    OpenJournal journal;
    std::string refusal;
    if (chosen.empty()) {
        refusal = open_newest_journal(journal);
    } else if (const std::optional<std::uint64_t> number = run_number(chosen)) {
        refusal = open_numbered_journal(*number, journal);
    } else {
        refusal = open_journal_file(chosen, journal);
    }
    if (!refusal.empty()) {
        report_line(report, {refusal});
        leave(output, 1);
    }
    report_line(report, {taking_back_line(journal)});
    // A journal passed over for recording nothing is not worth a word; one
    // named is.
    if (journal.torn_bytes > 0 && (!journal.records.empty() || !chosen.empty())) {
        report_line(report, {journal_line(journal, "ends in a record cut short: its last " +
                                                       std::to_string(journal.torn_bytes) +
                                                       " bytes are left off")});
    }
    const LeftBy run{journal.process, journal.token};
    // Newest first; the records of one directory in a row are taken together.
    for (std::size_t end = journal.records.size(); end > 0;) {
        const std::string directory(journal.records[end - 1].directory);
        std::vector<const JournalRecord*> group;
        while (end > 0 && journal.records[end - 1].directory == directory) {
            group.push_back(&journal.records[--end]);
        }
        undo_in(renamer, output, directory, group, run);
    }
    if (renamer.previews()) {
        close_journal(journal);
    } else if (const int error = mark_undone(journal)) {
        report_line(report, {journal_line(journal, std::string("cannot be marked undone: ") +
                                                       platform::error_text(error))});
        mark_run_failed(report);
    }
    end_run(output);
}
