#include "report/closing_lines.h"

#include <string>

#include "report/report.h"

void note_left_alone(ClosingLines& lines, std::string_view name) {
    ++lines.left_alone;
    if (lines.left_alone_named == std::size(lines.left_alone_names)) return;
    for (std::size_t i = 0; i < lines.left_alone_named; ++i) {
        if (lines.left_alone_names[i] == name) return;
    }
    lines.left_alone_names[lines.left_alone_named++] = name;
}

void say_closing_lines(Report& report, const ClosingLines& lines) {
    if (lines.left_alone != 0) {
        std::string names;
        for (std::size_t i = 0; i < lines.left_alone_named; ++i) {
            if (i != 0) names += ", ";
            names += i < ClosingLines::NAMES_SHOWN ? lines.left_alone_names[i] : "\u2026";
        }
        const std::string count = std::to_string(lines.left_alone);
        report_line(report, {"vorlane: left alone ", count, " version-control ",
                             lines.left_alone == 1 ? "entry" : "entries", " (", names,
                             "); --include-vcs renames them too"});
    }
}
