// Every way the run ends: the work that must be finished first, then the
// end itself, as the report and a noted signal say.
#pragma once

#include <cstddef>

#include "report/closing_lines.h"
#include "report/journal.h"
#include "report/report.h"

// What the run writes, and what must be finished before it ends by any
// way. One value, made first in main; it lives as long as the process.
struct RunOutput {
    RunOutput() { report.journal = &journal; }
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;

    Report report;
    JournalWriter journal;
    ClosingLines closing;
    bool previewed = false;  // a preview: nothing is renamed
    // Work finished before the journal is, the latest registered first
    // (the renames in flight), each with what it works on.
    struct Step {
        void (*finish)(void* on);
        void* on;
    };
    static constexpr std::size_t MAX_STEPS = 4;
    Step steps[MAX_STEPS] = {};
    std::size_t step_count = 0;
};

// Registers work that must be finished before the run ends by any way.
void before_leaving(RunOutput& output, void (*finish)(void* on), void* on);

// Every way out: the steps above, the journal finished, the report
// flushed, then the end: by the signal noted, by a closed pipe as such a
// pipe ends a process, status 1 after a failed write ("write: error
// text"), or `status` (1 after mark_run_failed). From the main thread only.
[[noreturn]] void leave(RunOutput& output, int status);
// The run ends as it went: by the signal noted or the failed write if any,
// else with status 1 after mark_run_failed, else 0.
[[noreturn]] void end_run(RunOutput& output);
// A fatal condition ends the run: status 1, unless a signal or a failed
// write says otherwise.
[[noreturn]] void end_run_fatally(RunOutput& output);
