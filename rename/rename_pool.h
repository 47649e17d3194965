// Threads that make renames while the scan reads on, in two lanes: one for
// local file systems, as wide as the processors, and one for network and
// FUSE volumes, where a rename mostly waits for its answer, much wider.
// Jobs of a lane start in the order they are submitted. With one thread
// (the VORLANE_THREADS knob, a renamer that previews, a platform that
// reaches names below a directory by its path, or where no thread can be
// had) there is no pool: each job runs at once, in the submitting thread.
#pragma once

#include <functional>

#include "platform/fs.h"

namespace rename_pool {

// The most threads in the lane of volumes that wait on their answers.
inline constexpr unsigned WAITING_THREADS = 64;

// Whether jobs may run on threads of their own, where the run allows them.
bool parallel();

// Starts the pool, once, if the run is to have one (not where `one_thread`
// says the renamer needs a single thread); its threads start one by one,
// as jobs arrive that no idle thread would take. Where not even one can be
// started, or the pool was not started, the jobs run one at a time. Before
// the run ends, by any way, every job submitted has run.
void start(bool one_thread);

// The run is to wind down: batches begin no further rename.
bool stop_requested();

// Runs `job` on a thread of the lane (Local or Waiting); waits first while
// too many are queued there.
void submit(std::function<void()> job, platform::RenameLane lane);

// Waits until every submitted job has run.
void finish_all();

}  // namespace rename_pool
