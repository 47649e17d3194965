/*
 * Counts the version-control entries a run left alone and keeps the first distinct names in a
 * small fixed array. At the end it writes up to three closing lines on the report: those entries,
 * names left with letters beyond ASCII, and, when only changes are shown, a tally of renames.
 */
#include "report/closing_lines.h"

#include <string>

#include "report/report.h"
#include "report/run_shown.h"

void note_left_alone(ClosingLines& lines, std::string_view name) {
    ++lines.left_alone;
    // Once all four slots are filled (three shown, one to mark more), later names are only counted
    // and not checked for duplicates.
    if (lines.left_alone_named == std::size(lines.left_alone_names)) return;
    for (std::size_t i = 0; i < lines.left_alone_named; ++i) {
        if (lines.left_alone_names[i] == name) return;
    }
    lines.left_alone_names[lines.left_alone_named++] = name;
}

void say_closing_lines(Report& report, const ClosingLines& lines, bool previewed) {
    if (lines.left_alone != 0) {
        std::string names;
        for (std::size_t i = 0; i < lines.left_alone_named; ++i) {
            if (i != 0) names += ", ";
            // A stored fourth name is never printed and becomes an ellipsis, so five distinct
            // names show as "a, b, c, …".
            names += i < ClosingLines::NAMES_SHOWN ? lines.left_alone_names[i] : "\u2026";
        }
        const std::string count = std::to_string(lines.left_alone);
        report_line(report, {"vorlane: left alone ", count, " version-control ",
                             lines.left_alone == 1 ? "entry" : "entries", " (", names,
                             "); --include-vcs renames them too"});
    }
    if (const std::uint64_t names = report.beyond_ascii; names != 0) {
        std::string example;
        {
            // Only the example is copied under the report's lock; the count was read before,
            // without it.
            std::lock_guard<std::mutex> lock(report.lock);
            example = escaped(report.beyond_ascii_example);
        }
        report_line(report,
                    {"vorlane: ", std::to_string(names), names == 1 ? " name holds" : " names hold",
                     " letters beyond ASCII that were left as they are (such as '", example,
                     "'); --unicode converts them too"});
    }
    if (report.changes_only) {
        // Read once, so the number printed and the failure check below agree.
        const std::uint64_t failed = report.failed_renames;
        report_line(report, {"vorlane: ", std::to_string(report.changed.load()),
                             previewed ? " would be renamed, " : " renamed, ",
                             std::to_string(report.already_in_case.load()), " already in case, ",
                             std::to_string(failed), " failed"});
        // A log of changes ends in failure where any rename failed.
        if (failed != 0) mark_run_failed(report);
    }
}
