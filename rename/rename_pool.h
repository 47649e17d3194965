// A small fixed set of threads that make renames while the scan reads on.
// Jobs start in the order they are submitted. With one thread (the
// VORLANE_THREADS knob) there is no pool: each job runs at once, in the
// submitting thread, one at a time.
#pragma once

#include <functional>

namespace rename_pool {

// Threads for renames: many by default, since on network and FUSE volumes a
// rename mostly waits for its answer.
inline constexpr unsigned DEFAULT_THREADS = 16;

// Whether submitted jobs run on threads of their own.
bool parallel();

// Starts the threads, once, if the run is to have them. The terminating
// signals are then held for the whole run in every thread. Once one comes
// (stop_requested), the scan hands out nothing more and each batch stops
// after the rename at hand; before the run ends, by any way, the renames
// begun are finished and reported, and then the signal acts.
void start();
bool stop_requested();

// Runs `job` on a thread of the pool; waits first while too many are queued.
void submit(std::function<void()> job);

// Waits until every submitted job has run.
void finish_all();

}  // namespace rename_pool
