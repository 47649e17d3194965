#include "rename/rename_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace rename_pool {
namespace {

constexpr unsigned MAX_THREADS = 256;
// Under a limit on open descriptors the pool keeps to a share of them: each
// thread may hold one of its own for a moment, and each job queued or running
// holds its directory open, and where its renames take turns, once more for
// the step lock. A run on threads then never runs out where one rename at a
// time would not, short of a tree nearly as deep as the limit.
constexpr std::size_t DESCRIPTOR_SHARE = 4;

// One lane: its threads, started one by one as work arrives that no idle
// thread would take, and its queue.
struct Lane {
    unsigned width = 1;
    unsigned started = 0;
    unsigned idle = 0;  // threads waiting for a job
    bool cannot_start = false;
    std::deque<std::function<void()>> queue;
    std::size_t capacity = MAX_QUEUED_JOBS;
    std::condition_variable work_queued, room_made;
};

std::size_t spare_descriptors() {
    const std::size_t limit = platform::descriptor_limit();
    return limit == 0 ? SIZE_MAX : limit / DESCRIPTOR_SHARE;
}

}  // namespace

struct Pool {
    std::mutex lock;
    std::condition_variable all_done;
    std::size_t unfinished = 0;
    Lane local, waiting;
};

Widths choose_widths(bool one_thread) {
    Widths widths;
    // Where names below a directory are reached through its path, a rename
    // of a directory above them would pull them away mid-batch.
    if (one_thread || !platform::renames_may_run_in_parallel()) return widths;
    unsigned local = std::max(2u, std::thread::hardware_concurrency());
    unsigned waiting = WAITING_THREADS;
    const char* knob = std::getenv("VORLANE_THREADS");
    if (knob != nullptr && *knob != '\0') {
        const unsigned long asked = std::strtoul(knob, nullptr, 10);
        local = waiting = static_cast<unsigned>(std::clamp<unsigned long>(asked, 1, MAX_THREADS));
    }
    const std::size_t spare = spare_descriptors();
    const std::size_t affordable = spare / DESCRIPTOR_SHARE;
    local = static_cast<unsigned>(std::min<std::size_t>(local, affordable));
    waiting = static_cast<unsigned>(std::min<std::size_t>(waiting, affordable));
    widths.local = local < 2 ? 1 : local;
    widths.waiting = waiting < 2 ? 1 : waiting;
    if (spare != SIZE_MAX) {
        const std::size_t threads = widths.local + widths.waiting;
        const std::size_t room = spare > 2 * threads ? spare - 2 * threads : 1;
        widths.capacity = std::clamp<std::size_t>(room / 2, 1, MAX_QUEUED_JOBS);
    }
    return widths;
}

namespace {

void work(Pool& pool, Lane& lane) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(pool.lock);
            ++lane.idle;
            lane.work_queued.wait(lock, [&] { return !lane.queue.empty(); });
            --lane.idle;
            job = std::move(lane.queue.front());
            lane.queue.pop_front();
            if (lane.queue.size() + 1 == lane.capacity) lane.room_made.notify_one();
        }
        job();
        job = nullptr;  // lets go of what the job holds before it counts as done
        std::lock_guard<std::mutex> lock(pool.lock);
        if (--pool.unfinished == 0) pool.all_done.notify_all();
    }
}

// With the lock held: one thread more for the lane, where every thread it
// has is busy or taken by a job queued already and it is not at its width.
// Where threads cannot be had (a limit on processes or address space), it
// goes on with those there are, or none.
void grow_lane(Pool& pool, Lane& lane) {
    if (lane.cannot_start || lane.started == lane.width || lane.idle > lane.queue.size()) return;
    try {
        std::thread(work, std::ref(pool), std::ref(lane)).detach();
        ++lane.started;
    } catch (const std::system_error&) {
        lane.cannot_start = true;
    }
}

}  // namespace

void finish_all(Pool* pool) {
    if (pool == nullptr) return;
    std::unique_lock<std::mutex> lock(pool->lock);
    pool->all_done.wait(lock, [pool] { return pool->unfinished == 0; });
}

void submit(Pool*& pool, const Widths& widths, RunOutput& output, std::function<void()> job,
            platform::RenameLane kind) {
    const bool waiting = kind == platform::RenameLane::Waiting;
    if ((waiting ? widths.waiting : widths.local) == 1) return job();
    if (pool == nullptr) {
        pool = new Pool;
        pool->local.width = widths.local;
        pool->waiting.width = widths.waiting;
        pool->local.capacity = pool->waiting.capacity = widths.capacity;
        before_leaving(
            output, [](void* on) { finish_all(static_cast<Pool*>(on)); }, pool);
    }
    Lane& lane = waiting ? pool->waiting : pool->local;
    std::unique_lock<std::mutex> lock(pool->lock);
    grow_lane(*pool, lane);
    if (lane.started == 0) {
        lock.unlock();
        return job();
    }
    lane.room_made.wait(lock, [&] { return lane.queue.size() < lane.capacity; });
    lane.queue.push_back(std::move(job));
    ++pool->unfinished;
    lane.work_queued.notify_one();
}

}  // namespace rename_pool
