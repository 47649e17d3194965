#include "report/way_out.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

void before_leaving(RunOutput& output, void (*finish)(void* on), void* on) {
    if (output.step_count < RunOutput::MAX_STEPS) output.steps[output.step_count++] = {finish, on};
}

void leave(RunOutput& output, int status) {
    // Latest first, as at exit: what was started last is finished first.
    for (std::size_t i = output.step_count; i > 0; --i) {
        output.steps[i - 1].finish(output.steps[i - 1].on);
    }
    if (journal_kept(output.journal)) finish_journal(output.journal);
    Report& report = output.report;
    flush_report(report);
    if (const int signal = platform::noted_signal()) platform::die_by_signal(signal);
    if (const int error = report.output_error) {
        // A reader that went away: the conventional end, quietly.
        if (error == EPIPE && platform::broken_pipe_signal() != 0) {
            platform::die_by_signal(platform::broken_pipe_signal());
        }
        std::fprintf(stderr, "write: %s\n", platform::error_text(error));
        // What standard output still holds cannot be written either.
        std::_Exit(EXIT_FAILURE);
    }
    std::exit(report.failed ? EXIT_FAILURE : status);
}

void end_run_fatally(RunOutput& output) { leave(output, EXIT_FAILURE); }

void end_run(RunOutput& output) { leave(output, EXIT_SUCCESS); }
