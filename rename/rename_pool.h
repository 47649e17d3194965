// Threads that make renames while the scan reads on, in two lanes: one for
// local file systems, as wide as the processors, and one for network and
// FUSE volumes, where a rename mostly waits for its answer, much wider.
// Jobs of a lane start in the order they are submitted. At width 1 (the
// VORLANE_THREADS knob, a renamer that previews, a platform that reaches
// names below a directory by its path, or where no thread can be had)
// there are no threads: each job runs at once, in the submitting thread.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/fs.h"
#include "report/way_out.h"

namespace rename_pool {

// The most threads in the lane of volumes that wait on their answers.
inline constexpr unsigned WAITING_THREADS = 64;
// Enough queued jobs to keep every thread busy, few enough to bound memory.
inline constexpr std::size_t MAX_QUEUED_JOBS = 64;

// How wide each lane may grow, and how many jobs each may queue.
struct Widths {
    unsigned local = 1, waiting = 1;
    std::size_t capacity = MAX_QUEUED_JOBS;
    bool parallel() const { return local > 1 || waiting > 1; }
};

// The widths a run has, decided once, in main: the processors, and
// WAITING_THREADS; both VORLANE_THREADS where that is set (1: one at a
// time; for tests and diagnosis); a low descriptor limit narrows both; 1
// where `one_thread` (a preview) or the platform reaches names below a
// directory by its path.
Widths choose_widths(bool one_thread);

// The threads and their queues, made at the first job a run hands out on
// threads; never destroyed, for its threads wait on it to the very end.
struct Pool;

// Runs `job` on a thread of the lane (Local or Waiting), making `pool`
// first where it is null (and registering with `output` that every job
// runs before the run ends); waits while too many are queued there. At
// width 1, or where no thread can be started, `job` runs here and now.
void submit(Pool*& pool, const Widths& widths, RunOutput& output, std::function<void()> job,
            platform::RenameLane lane);

// Waits until every submitted job has run.
void finish_all(Pool* pool);

}  // namespace rename_pool
