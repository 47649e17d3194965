#include "rename/rename_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fs.h"
#include "report/report.h"

namespace rename_pool {
namespace {

// Enough queued jobs to keep every thread busy, few enough to bound memory.
constexpr std::size_t MAX_QUEUED_JOBS = 64;
constexpr unsigned MAX_THREADS = 256;
// Under a limit on open descriptors the pool keeps to a share of them: each
// thread may hold one of its own for a moment, and each job queued or running
// holds its directory open. A run on threads then never runs out where one
// rename at a time would not, short of a tree nearly as deep as the limit.
constexpr std::size_t DESCRIPTOR_SHARE = 4;

// Never destroyed: the threads wait on it to the very end of the process.
struct Pool {
    std::mutex lock;
    std::condition_variable work_queued, room_made, all_done;
    std::deque<std::function<void()>> queue;
    std::size_t unfinished = 0;
    std::size_t capacity = MAX_QUEUED_JOBS;
};
Pool& pool = *new Pool;
bool started = false, tried = false, one_thread = false;

std::size_t spare_descriptors() {
    const std::size_t limit = platform::descriptor_limit();
    return limit == 0 ? SIZE_MAX : limit / DESCRIPTOR_SHARE;
}

// Testing and diagnosis only: VORLANE_THREADS=1 gives the one-at-a-time run.
unsigned thread_count() {
    static const unsigned count = [] {
        if (!platform::renames_may_run_in_parallel()) return 1u;
        const char* knob = std::getenv("VORLANE_THREADS");
        unsigned asked = DEFAULT_THREADS;
        if (knob != nullptr && *knob != '\0') {
            const unsigned long value = std::strtoul(knob, nullptr, 10);
            asked = static_cast<unsigned>(std::clamp<unsigned long>(value, 1, MAX_THREADS));
        }
        const std::size_t affordable = spare_descriptors() / DESCRIPTOR_SHARE;
        return static_cast<unsigned>(std::min<std::size_t>(asked, affordable < 2 ? 1 : affordable));
    }();
    return count;
}

void work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(pool.lock);
            pool.work_queued.wait(lock, [] { return !pool.queue.empty(); });
            job = std::move(pool.queue.front());
            pool.queue.pop_front();
            if (pool.queue.size() + 1 == pool.capacity) pool.room_made.notify_one();
        }
        job();
        job = nullptr;  // lets go of what the job holds before it counts as done
        std::lock_guard<std::mutex> lock(pool.lock);
        if (--pool.unfinished == 0) pool.all_done.notify_all();
    }
}

}  // namespace

bool parallel() { return !one_thread && thread_count() > 1 && (started || !tried); }

void keep_to_one_thread() { one_thread = true; }

void start() {
    if (tried || !parallel()) return;
    tried = true;
    const std::size_t spare = spare_descriptors();
    if (spare != SIZE_MAX) {
        pool.capacity = std::clamp<std::size_t>(spare - 2 * thread_count(), 1, MAX_QUEUED_JOBS);
    }
    // Where threads cannot be had (a limit on processes or address space),
    // the run goes on with those there are, or one at a time.
    for (unsigned i = 0; i < thread_count(); ++i) {
        try {
            std::thread(work).detach();
            started = true;
        } catch (const std::system_error&) {
            break;
        }
    }
    if (started) before_leaving(finish_all);
}

bool stop_requested() { return run_stopping(); }

void submit(std::function<void()> job) {
    if (!started) return job();
    std::unique_lock<std::mutex> lock(pool.lock);
    pool.room_made.wait(lock, [] { return pool.queue.size() < pool.capacity; });
    pool.queue.push_back(std::move(job));
    ++pool.unfinished;
    pool.work_queued.notify_one();
}

void finish_all() {
    if (!started) return;
    std::unique_lock<std::mutex> lock(pool.lock);
    pool.all_done.wait(lock, [] { return pool.unfinished == 0; });
}

}  // namespace rename_pool
