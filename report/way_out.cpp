#include "report/way_out.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "report/report.h"

namespace {
constexpr std::size_t MAX_LEAVE_STEPS = 4;
void (*leave_steps[MAX_LEAVE_STEPS])() = {};
std::size_t leave_step_count = 0;
}  // namespace

void before_leaving(void (*step)()) {
    if (leave_step_count < MAX_LEAVE_STEPS) leave_steps[leave_step_count++] = step;
}

void leave(int status) {
    // Latest first, as at exit: what was started last is finished first.
    for (std::size_t i = leave_step_count; i > 0; --i) leave_steps[i - 1]();
    flush_report();
    if (const int signal = platform::noted_signal()) platform::die_by_signal(signal);
    if (const int error = output_failure()) {
        // A reader that went away: the conventional end, quietly.
        if (error == EPIPE && platform::broken_pipe_signal() != 0) {
            platform::die_by_signal(platform::broken_pipe_signal());
        }
        std::fprintf(stderr, "write: %s\n", platform::error_text(error));
        // What standard output still holds cannot be written either.
        std::_Exit(EXIT_FAILURE);
    }
    std::exit(run_has_failed() ? EXIT_FAILURE : status);
}

void end_run_fatally() { leave(EXIT_FAILURE); }

void end_run() { leave(EXIT_SUCCESS); }
