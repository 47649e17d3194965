// Renames on a pool of threads against the one-at-a-time run
// (VORLANE_THREADS=1): on copies of the same tree, the report on both
// streams, the status and the tree afterwards must be identical, byte for
// byte, including where the run stops early. Run with the sanitized build
// and with a ThreadSanitizer build of the tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

// Many directories of mixed names, names that differ only in case (within a
// directory, and between a file and a directory), links, and deeper levels.
Tree busy_tree() {
    Tree tree;
    for (int d = 0; d < 8; ++d) {
        const std::string dir = "Top/Dir" + std::to_string(d) + "/";
        for (int f = 0; f < 60; ++f) {
            tree[dir + "File" + std::to_string(f) + ".Txt"] = dir + std::to_string(f);
        }
        tree[dir + "PAIR.TXT"] = "upper " + std::to_string(d);
        tree[dir + "pair.txt"] = "lower " + std::to_string(d);
        tree[dir + "Pair.Txt"] = "title " + std::to_string(d);
        tree[dir + "Clash/Inner.DAT"] = "inner " + std::to_string(d);
        tree[dir + "CLASH"] = "file beside a directory " + std::to_string(d);
        tree[dir + "Deeper/Still/Deepest.TXT"] = "deep " + std::to_string(d);
        // Two files that differ only in case, a directory of their folded
        // name between them.
        tree[dir + "Q.TXT"] = "q upper " + std::to_string(d);
        tree[dir + "q.tXt/A.JPG"] = "q inside " + std::to_string(d);
        tree[dir + "q.txt"] = "q lower " + std::to_string(d);
    }
    tree["Top/Empty/"] = "";
    return tree;
}

struct Case {
    const char* title;
    Tree tree;
    std::vector<std::string> args;
    bool as_nobody;
    void (*prepare)(const std::string& root);  // after the tree is built
};

void add_links(const std::string& root) {
    ASSERT_EQ(symlink("Dir0", (root + "/Top/LinkToDir").c_str()), 0);
    ASSERT_EQ(symlink("Dir1/File1.Txt", (root + "/Top/LinkToFile.TXT").c_str()), 0);
    ASSERT_EQ(symlink("..", (root + "/Top/Dir2/UP").c_str()), 0);
}

void lock_directories(const std::string& root) {
    give_to(root, NOBODY_ID);
    ASSERT_EQ(chmod((root + "/Top/Dir3/Deeper").c_str(), 0444), 0);  // readable, not searchable
}

void shut_directory(const std::string& root) {
    give_to(root, NOBODY_ID);
    ASSERT_EQ(chmod((root + "/Top/Dir5/Deeper").c_str(), 0), 0);  // cannot be opened: ends the run
}

Tree with_long_name() {
    Tree tree = busy_tree();
    tree["Top/Dir4/Deeper/" + std::string(77, 'L') + ".TXT"] = "too long";
    return tree;
}

// Names beyond ASCII for --unicode: spellings of one name in several
// scripts, a directory of one of them between two files, and names that
// change length.
Tree unicode_tree() {
    Tree tree = busy_tree();
    for (int d = 0; d < 8; ++d) {
        const std::string dir = "Top/Dir" + std::to_string(d) + "/";
        tree[dir + "äB.TXT"] = "a lower " + std::to_string(d);
        tree[dir + "Äb.Txt/Inner.Ω"] = "a inside " + std::to_string(d);
        tree[dir + "ÄB.TXT"] = "a upper " + std::to_string(d);
        tree[dir + "ǅ.x"] = "dz title " + std::to_string(d);
        tree[dir + "ǆ.x"] = "dz lower " + std::to_string(d);
        tree[dir + "ΣΑΣ"] = "sigma upper " + std::to_string(d);
        tree[dir + "σας"] = "sigma lower " + std::to_string(d);
        tree[dir + "İɐ"] = "shrinks and grows " + std::to_string(d);
    }
    return tree;
}

const Case CASES[] = {
    {"every name beyond ASCII, title form",
     unicode_tree(),
     {"--unicode", "-tR", "Top"},
     false,
     nullptr},
    {"every name beyond ASCII, upper case",
     unicode_tree(),
     {"-uR", "--unicode", "Top"},
     false,
     nullptr},
    {"files of every directory, lowered", busy_tree(), {"-lr", "Top"}, false, nullptr},
    {"every name, upper case", busy_tree(), {"-uR", "Top"}, false, nullptr},
    {"title form from the star", busy_tree(), {"-tR", "*"}, false, nullptr},
    {"a mask", busy_tree(), {"-ur", "*.Txt", "Top"}, false, nullptr},
    {"links", busy_tree(), {"-uR", "Top"}, false, add_links},
    {"a directory that cannot be searched", busy_tree(), {"-lR", "Top"}, true, lock_directories},
    {"a directory that cannot be opened", busy_tree(), {"-uR", "Top"}, true, shut_directory},
    {"a name too long deep in the tree", with_long_name(), {"-lR", "Top"}, false, nullptr},
};

// Runs `c` one at a time and on 16 threads, each on its own copy of the
// tree, with `limits` put before the tool, and compares everything.
void compare_run(const Case& c, const std::string& binary, const char* sanitizer_options,
                 const std::vector<std::string>& limits = {}) {
    TempDir one_at_a_time, parallel;
    for (const TempDir* copy : {&one_at_a_time, &parallel}) {
        build_tree(copy->path(), c.tree);
        if (c.prepare != nullptr) c.prepare(copy->path());
    }
    RunOptions serial_options, parallel_options;
    serial_options.as_nobody = parallel_options.as_nobody = c.as_nobody;
    serial_options.wrapper = {"env", sanitizer_options, "VORLANE_THREADS=1"};
    parallel_options.wrapper = {"env", sanitizer_options, "VORLANE_THREADS=16"};
    for (RunOptions* options : {&serial_options, &parallel_options}) {
        options->wrapper.insert(options->wrapper.end(), limits.begin(), limits.end());
        options->binary = binary;
    }
    const RunResult expected = run_vorlane(c.args, one_at_a_time.path(), serial_options);
    const RunResult result = run_vorlane(c.args, parallel.path(), parallel_options);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(read_tree(parallel.path()), read_tree(one_at_a_time.path()));
}

void compare_with_one_at_a_time(const std::string& binary, const char* sanitizer_options) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.title);
        compare_run(c, binary, sanitizer_options);
    }
}

TEST(ParallelRenames, SameReportAndTreeAsOneAtATime) {
    compare_with_one_at_a_time(vorlane_binary(), "ASAN_OPTIONS=detect_leaks=1");
}

TEST(ParallelRenames, SameReportAndTreeUnderThreadSanitizer) {
    compare_with_one_at_a_time(VORLANE_TSAN_BINARY, "TSAN_OPTIONS=halt_on_error=1");
}

// Under a low limit on open descriptors the pool keeps to a share of them:
// a tree of many small directories, where each batch queued would hold its
// directory open, ends as one rename at a time ends it.
TEST(ParallelRenames, SameReportAndTreeUnderALowDescriptorLimit) {
    Tree tree;
    for (int d = 0; d < 400; ++d) {
        for (int f = 0; f < 10; ++f) {
            tree["Top/Dir" + std::to_string(d) + "/F" + std::to_string(f) + ".TXT"] = "";
        }
    }
    const Case c = {"many small directories", tree, {"-lR", "Top"}, false, nullptr};
    for (int limit : {16, 24, 40}) {
        SCOPED_TRACE(limit);
        compare_run(c, vorlane_binary(), "ASAN_OPTIONS=detect_leaks=0",
                    {"prlimit", "--nofile=" + std::to_string(limit)});
    }
}

// Not one thread can be started (every clone refused, as under a limit on
// processes): the run goes on one at a time, and ends as it would with one
// thread asked for. The refusal is the system call's, not a limit on the
// user's processes, which other tests running as that user would share.
TEST(ParallelRenames, WithoutThreadsTheRunGoesOnOneAtATime) {
    const Case c = {"no threads", busy_tree(), {"-uR", "Top"}, false, nullptr};
    compare_run(
        c, vorlane_binary(), "ASAN_OPTIONS=detect_leaks=0",
        {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=clone,clone3:error=EAGAIN"});
}

// The report cut off while renames are in flight: a reader that goes away,
// a full disk. With one thread or many, nothing more is begun, what is in
// flight finishes, and every file ends under exactly one of its two names.
TEST(ParallelRenames, AReportCutOffLeavesEveryFileUnderOneName) {
    Tree before;
    // More report than one block of standard output holds.
    for (int d = 0; d < 10; ++d) {
        for (int f = 0; f < 600; ++f) {
            before["Top/D" + std::to_string(d) + "/File-" + std::to_string(f) + "-Of-Many.txt"] =
                std::to_string(d) + "/" + std::to_string(f);
        }
    }
    const std::vector<ReportCut> cuts = report_cuts();
    for (const ReportCut& cut : cuts) {
        for (const char* threads : {"VORLANE_THREADS=1", "VORLANE_THREADS=16"}) {
            SCOPED_TRACE(std::string(cut.name) + ", " + threads);
            TempDir dir;
            build_tree(dir.path(), before);
            RunOptions options = cut.options;
            options.wrapper = {"env", threads};
            const RunResult result = run_vorlane({"-uR", "Top"}, dir.path(), options);
            EXPECT_EQ(result.status, cut.status);
            EXPECT_EQ(result.err, cut.err);
            const Tree after = read_tree(dir.path());
            std::multiset<std::string> got, wanted;
            std::size_t renamed = 0;
            for (const auto& [path, content] : after) {
                if (path.back() == '/') continue;
                got.insert(content);
                const std::string name = split_path(path).back();
                renamed += name == case_of(name, 'u');
            }
            for (const auto& [path, content] : before) wanted.insert(content);
            EXPECT_EQ(got, wanted);
            // One at a time stops well before the end; on threads the
            // renames may all be made before the report's first block is.
            if (std::string(threads) == "VORLANE_THREADS=1") {
                EXPECT_LT(renamed, before.size());
            }
        }
    }
}

// An interrupt from outside while renames are in flight on several threads:
// they are finished and reported, then the signal ends the run. A name is
// renamed on disk if and only if its line was written.
TEST(ParallelRenames, AnInterruptEndsTheRunOnlyAfterTheRenamesInFlight) {
    TempDir dir;
    Tree before;
    constexpr int DIRECTORIES = 10;
    for (int d = 0; d < DIRECTORIES; ++d) {
        for (int f = 0; f < 50; ++f) {
            // Names of their own in each directory, so a report line tells
            // which file it is about.
            before["Top/D" + std::to_string(d) + "/F" + std::to_string(d) + "-" +
                   std::to_string(f) + ".TXT"] = std::to_string(d) + "/" + std::to_string(f);
        }
    }
    build_tree(dir.path(), before);
    // The rename of one file of each directory is held, on whichever thread
    // makes it.
    std::vector<std::string> held = {"-e", "inject=renameat2:delay_exit=300000"};
    for (int d = 0; d < DIRECTORIES; ++d) {
        held.insert(held.end(), {"-P", "F" + std::to_string(d) + "-19.TXT"});
    }
    const RunResult result = run_vorlane_traced(held, {"-lr", "Top"}, dir.path(), SYS_renameat2,
                                                [](int thread) { kill(thread, SIGINT); });
    EXPECT_EQ(result.status, 128 + SIGINT);
    const Tree after = read_tree(dir.path());
    std::size_t renamed = 0;
    for (const auto& [path, content] : before) {
        const std::string name = split_path(path).back();
        const std::string lowered = case_of(name, 'l');
        const std::string directory = path.substr(0, path.size() - name.size());
        const bool on_disk = after.count(directory + lowered) == 1;
        const bool reported =
            result.out.find(name + "\t renamed to " + lowered + "\n") != std::string::npos;
        EXPECT_EQ(on_disk, reported) << path;
        EXPECT_EQ(after.at(directory + (on_disk ? lowered : name)), content);
        renamed += on_disk;
    }
    // Renames were in flight, and the run stopped well before the end.
    EXPECT_GE(renamed, 20u);
    EXPECT_LT(renamed, before.size());
}

}  // namespace
