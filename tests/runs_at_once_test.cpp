// Runs of the tool at once on a FUSE volume built on libfuse 2's high-level
// API, whose daemon locks paths itself: a directory renamed while a rename
// below it waits for its path hangs the daemon for good, unless runs take
// turns by the volume lock. The daemon is the project's own pass-through
// volume, ignoring case as many FUSE volumes do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "volume.h"

namespace {

using Tree = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// The threads of a process, by id; none once it has ended.
std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> threads;
    std::error_code gone;
    for (auto task =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone);
         !gone && task != std::filesystem::directory_iterator(); task.increment(gone)) {
        threads.push_back(
            static_cast<pid_t>(std::strtol(task->path().filename().c_str(), nullptr, 10)));
    }
    return threads;
}

// Whether a thread of `pid` is in a rename from and to names `wanted` takes.
bool renaming(pid_t pid,
              const std::function<bool(const std::string& from, const std::string& to)>& wanted) {
    for (pid_t thread : threads_of(pid)) {
        std::istringstream call(read_what_there_is("/proc/" + std::to_string(thread) + "/syscall"));
        long number = -1;
        if (!(call >> number)) continue;
        int from = -1;
        if (number == SYS_rename) from = 0;
        if (number == SYS_renameat || number == SYS_renameat2) from = 1;
        const int to = number == SYS_rename ? 1 : 3;
        if (from >= 0 && wanted(held_path_argument(thread, from), held_path_argument(thread, to))) {
            return true;
        }
    }
    return false;
}

// Whether a thread of `pid` is in system call `number`.
bool in_call(pid_t pid, long number) {
    const std::vector<pid_t> threads = threads_of(pid);
    return std::any_of(threads.begin(), threads.end(), [&](pid_t thread) {
        std::istringstream call(read_what_there_is("/proc/" + std::to_string(thread) + "/syscall"));
        long found = -1;
        return call >> found && found == number;
    });
}

// Whether every thread of `pid` is traced by `tracer`.
bool traced_by_process(pid_t pid, pid_t tracer) {
    const std::vector<pid_t> threads = threads_of(pid);
    return !threads.empty() && std::all_of(threads.begin(), threads.end(), [&](pid_t thread) {
        const std::string status =
            read_what_there_is("/proc/" + std::to_string(thread) + "/status");
        return status.find("TracerPid:\t" + std::to_string(tracer) + "\n") != std::string::npos;
    });
}

bool wait_for(const std::function<bool()>& ready, std::chrono::seconds bound) {
    const auto give_up = Clock::now() + bound;
    while (Clock::now() < give_up) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Work done on threads of the test while the volume may hang: past the
// bound the daemon is killed, so that every wait on the volume ends in an
// error, and the work is joined on every way out.
class Bounded {
   public:
    explicit Bounded(Volume& volume) : volume_(volume) {}
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;
    ~Bounded() {
        if (!threads_.empty()) finish(std::chrono::seconds(0));
    }
    void run(std::function<void()> work) {
        ++running_;
        threads_.emplace_back([this, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                failed_ = true;
            }
            --running_;
        });
    }
    // Waits for the work until `bound`; returns whether the daemon had to
    // be killed for it to end.
    bool finish(std::chrono::seconds bound) {
        const bool hung = !wait_for([this] { return running_ == 0; }, bound);
        if (hung) volume_.kill_daemon();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        return hung || failed_;
    }

   private:
    Volume& volume_;
    std::vector<std::thread> threads_;
    std::atomic<int> running_{0};
    std::atomic<bool> failed_{false};
};

// A run renames a file below a directory while the daemon keeps that
// file's path for a reader; a second run renames the directory meanwhile.
// Without turns, the file's rename holds its new path and waits for the
// old, the directory's rename marks the directory wanted, and the daemon
// never answers either again. With them, the directory's rename waits for
// the file's, and both are made.
TEST(RunsAtOnceOnLibfuse2, NoDirectoryIsRenamedWhileARenameBelowItWaits) {
    Volume volume(VolumeKind::Fuse2IgnoringCase);
    REQUIRE_VOLUME(volume);
    TempDir logs;
    const std::string top = volume.path() + "/P";
    // Made behind the volume, so that the kernel has none of it cached and
    // a read goes to the daemon.
    build_tree(volume.backing() + "/P", {{"D/S/x", "held"}, {"D/S/yy", "other"}});
    // The daemon's read of x is held for 3 s.
    pid_t tracer = start_background(
        {"strace", "-qq", "-f", "-p", std::to_string(volume.daemon()), "-e", "trace=pread64", "-e",
         "inject=pread64:delay_exit=3000000", "-P", volume.backing() + "/P/D/S/x"},
        logs / "strace.log", logs.path());
    ASSERT_NE(tracer, 0);
    EXPECT_TRUE(wait_for([&] { return traced_by_process(volume.daemon(), tracer); },
                         std::chrono::seconds(20)));
    RunResult upper, lower;
    std::atomic<pid_t> upper_run{0};
    bool hung = false;
    {
        Bounded work(volume);
        // The reader, held in the daemon's read.
        work.run([&] {
            const int file = open((top + "/D/S/x").c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[16];
            if (file >= 0 && read(file, buffer, sizeof buffer) < 0) ADD_FAILURE() << "read";
            if (file >= 0) close(file);
        });
        EXPECT_TRUE(wait_for([&] { return in_call(volume.daemon(), SYS_pread64); },
                             std::chrono::seconds(20)));
        work.run([&] {
            RunOptions options;
            options.while_running = [&](int pid) { upper_run = pid; };
            upper = run_vorlane({"--no-journal", "-u", "x"}, top + "/D/S", options);
        });
        // Seen twice in a row: the rename waits, not merely passes.
        int seen = 0;
        EXPECT_TRUE(wait_for(
            [&] {
                const auto to_x = [](const std::string&, const std::string& to) {
                    return to == "X";
                };
                seen = upper_run != 0 && renaming(upper_run, to_x) ? seen + 1 : 0;
                return seen == 2;
            },
            std::chrono::seconds(20)));
        work.run([&] { lower = run_vorlane({"--no-journal", "-lD", "D"}, top); });
        hung = work.finish(std::chrono::seconds(30));
    }
    stop_background(tracer);
    EXPECT_FALSE(hung) << "the volume's daemon stopped answering";
    EXPECT_EQ(upper.out, banner() + "x\t renamed to X\n");
    EXPECT_EQ(upper.err, "");
    EXPECT_EQ(upper.status, 0);
    EXPECT_EQ(lower.out, banner() + "D\t renamed to d\n");
    EXPECT_EQ(lower.err, "");
    EXPECT_EQ(lower.status, 0);
    EXPECT_EQ(read_tree(volume.backing() + "/P"),
              (Tree{{"d/", ""}, {"d/S/", ""}, {"d/S/X", "held"}, {"d/S/yy", "other"}}));
}

// Another process holds the volume lock: a rename waits for it a bounded
// time and is then not made, a held signal ends the wait at once, and a
// preview takes no lock at all.
TEST(RunsAtOnceOnLibfuse2, AWaitForTheVolumeLockIsBounded) {
    Volume volume(VolumeKind::Fuse2IgnoringCase);
    REQUIRE_VOLUME(volume);
    enum class Way { PastTheBound, Interrupted, Previewed };
    struct Case {
        const char* name;
        Way way;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {"held past the bound", Way::PastTheBound, 1, banner(),
         "rename: 'x' is left as it is: another process held the lock of its volume for 10 s\n"},
        {"a signal while waiting", Way::Interrupted, 128 + SIGINT, banner(),
         "rename: Interrupted system call\n"},
        {"a preview", Way::Previewed, 0, banner() + "x\t renamed to X\n",
         "dry run: nothing was renamed\n"},
    };
    const std::string dir = volume.path() + "/Top/Sub";
    build_tree(dir, {{"x", "x"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The holder: this process, as another run would.
        const int held = open(volume.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        RunResult run;
        std::vector<std::string> args = {"--no-journal", "-u", "x"};
        Clock::time_point signalled{};
        if (c.way == Way::Interrupted) {
            // The signal comes while the tool asks for the lock.
            Hold hold;
            hold.outer = {"timeout", "-s", "KILL", "60"};
            run = run_vorlane_traced(
                {"-P", volume.path(), "-e", "inject=flock:delay_exit=300000"}, args, dir, SYS_flock,
                [&](int tool) {
                    signalled = Clock::now();
                    kill(tool, SIGINT);
                },
                hold);
        } else {
            if (c.way == Way::Previewed) args.insert(args.begin(), "--dry-run");
            RunOptions options;
            options.wrapper = {"timeout", "-s", "KILL", "60"};
            run = run_vorlane(args, dir, options);
        }
        const auto ended = Clock::now();
        close(held);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(read_tree(dir), (Tree{{"x", "x"}}));
        if (c.way == Way::Interrupted) {
            // The wait would have lasted 10 s.
            EXPECT_LT(ended - signalled, std::chrono::seconds(2));
        }
    }
}

// A run learns how a directory treats case by a probe of its own. Held at
// the probe's rename, it is sent a terminating signal, or a second run
// renames in the same directory meanwhile: the probe is finished and
// removed before the run ends, the second run passes it over, and neither
// leaves a name of the tool's own.
TEST(RunsAtOnceOnProbedVolumes, AProbeIsNeverLeftAndNeverTakenForTheUsers) {
    struct Case {
        const char* name;
        int signal;  // 0: a second run instead
    };
    const Case cases[] = {
        {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"a second run", 0}};
    for (VolumeKind kind : {VolumeKind::Exfat, VolumeKind::Fuse2IgnoringCase}) {
        Volume volume(kind);
        REQUIRE_VOLUME(volume);
        int round = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == VolumeKind::Exfat ? " on exFAT" : ""));
            const std::string dir = volume.path() + "/probed" + std::to_string(round++);
            build_tree(dir, {{"A.TXT", "a"}, {"B.TXT", "b"}});
            RunResult second;
            // Every rename is held half a second; the run is acted on in
            // its probe's.
            RunOptions options =
                traced_by({"-o", "/dev/null", "-e", "inject=renameat,renameat2:delay_exit=500000"});
            options.while_running = [&](int tracer) {
                const auto of_probe = [](const std::string& from, const std::string&) {
                    return from.rfind(".vorlane-probe-", 0) == 0;
                };
                pid_t tool = 0;
                EXPECT_TRUE(wait_for(
                    [&] {
                        tool = child_of(tracer);
                        return tool != 0 && renaming(tool, of_probe);
                    },
                    std::chrono::seconds(20)));
                if (c.signal != 0) {
                    kill(tool, c.signal);
                } else {
                    second = run_vorlane({"--no-journal", "-ur", "."}, dir);
                }
            };
            const RunResult run =
                run_vorlane({"--no-journal", "-l", "A.TXT", "B.TXT"}, dir, options);
            const Tree after = read_tree(dir);
            for (const auto& [path, content] : after) {
                EXPECT_NE(case_of(path, 'l').rfind(".vorlane-", 0), 0u) << path << " is left";
            }
            std::multiset<std::string> held;
            for (const auto& [path, content] : after) held.insert(content);
            EXPECT_EQ(held, (std::multiset<std::string>{"a", "b"}));
            if (c.signal != 0) {
                EXPECT_EQ(run.status, 128 + c.signal) << run.err;
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(second.status, 0) << second.err;
                EXPECT_EQ(second.err, "");
                EXPECT_EQ(second.out.find(".vorlane-"), std::string::npos) << second.out;
            }
        }
    }
}

// Six runs at once on overlapping parts of one tree, renaming files and
// directories in every case, ten times: each time every run ends within a
// minute, every file is there once with its content, and no name of the
// tool's own is left, nor anything unsaid.
TEST(RunsAtOnceOnLibfuse2, SixRunsOnOneTreeNeverHangAndLeaveNothingOfTheirOwn) {
    Volume volume(VolumeKind::Fuse2IgnoringCase);
    REQUIRE_VOLUME(volume);
    Tree before;
    for (const char* part : {"Alpha", "Beta", "Gamma"}) {
        for (const char* sub : {"One", "Two", "Three"}) {
            for (int file = 0; file < 24; ++file) {
                const std::string path = std::string("Tree/") + part + "/" + sub + "/File" +
                                         std::to_string(file) + ".Txt";
                before[path] = path;
            }
        }
    }
    build_tree(volume.path(), before);
    // Any spelling reaches each directory: the volume ignores case.
    const std::vector<std::vector<std::string>> runs = {
        {"-lR", "tree"},       {"-uR", "tree/alpha"}, {"-tR", "tree"},
        {"-uR", "tree/gamma"}, {"-lR", "tree/beta"},  {"-tR", "tree/alpha/one"},
    };
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        std::vector<RunResult> results(runs.size());
        bool hung = false;
        {
            Bounded work(volume);
            for (std::size_t i = 0; i < runs.size(); ++i) {
                work.run([&, i] { results[i] = run_vorlane(runs[i], volume.path()); });
            }
            hung = work.finish(std::chrono::seconds(60));
        }
        std::string errors;
        for (const RunResult& result : results) errors += result.err;
        ASSERT_FALSE(hung) << "the volume's daemon stopped answering\n" << errors;
        const Tree after = read_tree(volume.backing());
        EXPECT_EQ(contents(after), contents(before)) << errors;
        const std::vector<std::string> left = tool_names(after);
        EXPECT_EQ(left, std::vector<std::string>{}) << errors;
        for (const std::string& path : left) {
            const std::string name = split_path(path).back();
            EXPECT_NE(errors.find(name), std::string::npos) << name << " is left unsaid";
        }
    }
}

}  // namespace
