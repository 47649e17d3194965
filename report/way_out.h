// Every way the run ends: the work that must be finished first, then the
// end itself, as the report and a noted signal say.
#pragma once

// Work that must be finished before the run ends by any way (the renames in
// flight, then the journal), the latest registered first.
void before_leaving(void (*step)());

// Every way out: the steps above, the report flushed, then the end: by the
// signal noted, by a closed pipe as such a pipe ends a process, status 1
// after a failed write ("write: error text"), or `status` (1 after
// mark_run_failed). From the main thread only.
[[noreturn]] void leave(int status);
// The run ends as it went: by the signal noted or the failed write if any,
// else with status 1 after mark_run_failed, else 0.
[[noreturn]] void end_run();
// A fatal condition ends the run: status 1, unless a signal or a failed
// write says otherwise.
[[noreturn]] void end_run_fatally();
