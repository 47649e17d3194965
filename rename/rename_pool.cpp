#include "rename/rename_pool.h"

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

// Never destroyed: the threads wait on it to the very end of the process.
struct Pool {
    std::mutex lock;
    std::condition_variable work_queued, room_made, all_done;
    std::deque<std::function<void()>> queue;
    std::size_t unfinished = 0;
};
Pool& pool = *new Pool;
bool started = false, tried = false;

// Testing and diagnosis only: VORLANE_THREADS=1 gives the one-at-a-time run.
unsigned thread_count() {
    static const unsigned count = [] {
        if (!platform::renames_may_run_in_parallel()) return 1u;
        const char* knob = std::getenv("VORLANE_THREADS");
        if (knob == nullptr || *knob == '\0') return DEFAULT_THREADS;
        const unsigned long asked = std::strtoul(knob, nullptr, 10);
        return static_cast<unsigned>(asked < 1 ? 1 : asked > MAX_THREADS ? MAX_THREADS : asked);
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
            if (pool.queue.size() + 1 == MAX_QUEUED_JOBS) pool.room_made.notify_one();
        }
        job();
        job = nullptr;  // lets go of what the job holds before it counts as done
        std::lock_guard<std::mutex> lock(pool.lock);
        if (--pool.unfinished == 0) pool.all_done.notify_all();
    }
}

// Before the run ends: the renames in flight are done and reported, and a
// signal held meanwhile then acts.
void finish_and_act_on_signals() {
    finish_all();
    if (platform::stop_signal() != 0) {
        flush_report();
        platform::release_signals_for_run();
    }
}

}  // namespace

bool parallel() { return thread_count() > 1 && (started || !tried); }

void start() {
    if (tried || !parallel()) return;
    tried = true;
    platform::hold_signals_for_run();
    // Where threads cannot be had (a limit on address space, say), the run
    // goes on one at a time.
    for (unsigned i = 0; i < thread_count(); ++i) {
        try {
            std::thread(work).detach();
            started = true;
        } catch (const std::system_error&) {
            break;
        }
    }
    if (!started) {
        platform::release_signals_for_run();
        return;
    }
    set_finish_before_exit(finish_and_act_on_signals);
}

bool stop_requested() { return started && platform::stop_signal() != 0; }

void submit(std::function<void()> job) {
    if (!started) return job();
    std::unique_lock<std::mutex> lock(pool.lock);
    pool.room_made.wait(lock, [] { return pool.queue.size() < MAX_QUEUED_JOBS; });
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
