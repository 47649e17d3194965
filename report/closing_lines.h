// What the run says last, on standard error, after its report: the entries
// it left alone because version control keeps them, the names it left
// with letters that --unicode would have changed, and, with --changes, what
// the renames came to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct Report;

// Gathered on the thread that walks, read once at the end.
struct ClosingLines {
    std::uint64_t left_alone = 0;
    // The distinct names of what was left alone, in the order met: those
    // shown, and one more to tell that there are more.
    static constexpr std::size_t NAMES_SHOWN = 3;
    std::string_view left_alone_names[NAMES_SHOWN + 1] = {};
    std::size_t left_alone_named = 0;
};

// An entry of version control left alone; `name` lives as long as the
// program.
void note_left_alone(ClosingLines& lines, std::string_view name);

// The closing lines, each where it has something to say; `previewed`: the
// run was a preview, whose renames would be made.
void say_closing_lines(Report& report, const ClosingLines& lines, bool previewed);
