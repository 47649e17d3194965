// A small fixed set of threads that make renames while the scan reads on.
// Jobs start in the order they are submitted. With one thread (the
// VORLANE_THREADS knob, a preview, or where no thread can be had) there is no
// pool: each job runs at once, in the submitting thread, one at a time.
#pragma once

#include <functional>

namespace rename_pool {

// Threads for renames: many by default, since on network and FUSE volumes a
// rename mostly waits for its answer.
inline constexpr unsigned DEFAULT_THREADS = 16;

// Whether submitted jobs run on threads of their own.
bool parallel();

// Starts the threads, once, if the run is to have them. Where not even one
// can be started, the run goes on one at a time. Before the run ends, by any
// way, every job submitted has run.
void start();

// Every job from now on runs in the submitting thread; before start() only.
void keep_to_one_thread();

// The run is to wind down: batches begin no further rename.
bool stop_requested();

// Runs `job` on a thread of the pool; waits first while too many are queued.
void submit(std::function<void()> job);

// Waits until every submitted job has run.
void finish_all();

}  // namespace rename_pool
