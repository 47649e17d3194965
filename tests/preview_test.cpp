// The preview writes nothing at all: no rename, no link, no probe, no
// temporary name, no journal. Where it predicts, it predicts what the run
// does (that is compared on random trees and on every volume).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "harness.h"

namespace {

TEST(Preview, MakesNoCallThatWrites) {
    TempDir dir, home;
    build_tree(dir.path(), {{"Top/ReadMe.TXT", "r"},
                            {"Top/readme.txt", "taken"},
                            {"Top/Sub/X.JPG", "x"},
                            {"Top/SUB2/y.TXT", "y"}});
    const auto before = read_tree(dir.path());
    RunOptions options = traced_by({"-o", dir / "calls", "-e", "trace=%file,%desc,getdents64"});
    options.home = home.path();
    const RunResult result = run_vorlane({"--dry-run", "-uR", "Top"}, dir.path(), options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "rename: File exists\ndry run: nothing was renamed\n");
    std::string calls;
    run_command({"cat", dir / "calls"}, &calls);
    // Every call that could change a name or make an entry, and every open
    // for writing or creating.
    const std::regex writing(
        "^[0-9]+ +(rename|renameat2?|link|linkat|unlink|unlinkat|rmdir|mkdir|mkdirat|symlink|"
        "symlinkat|mknod|mknodat|creat|truncate|ftruncate)\\(|O_WRONLY|O_RDWR|O_CREAT");
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);) {
        // The process's own standard streams are not entries.
        if (line.find("/dev/") != std::string::npos) continue;
        EXPECT_FALSE(std::regex_search(line, writing)) << line;
    }
    auto after = read_tree(dir.path());
    after.erase("calls");
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_tree(home.path()), (std::map<std::string, std::string>{}));
}

}  // namespace

namespace {

// A tmpfs mounted for the test below `root`, unmounted on every way out,
// wherever renames above it have moved it to.
struct MountedTmpfs {
    std::string root;
    bool mounted = false;
    MountedTmpfs(const std::string& below, const std::string& at) : root(below + "/") {
        make_dir(at);
        mounted = run_command({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", at}) == 0;
    }
    ~MountedTmpfs() {
        if (!mounted) return;
        std::istringstream mounts(read_what_there_is("/proc/self/mounts"));
        std::vector<std::string> points;
        for (std::string source, point, rest;
             mounts >> source >> point && std::getline(mounts, rest);) {
            if (point.rfind(root, 0) == 0) points.push_back(point);
        }
        for (const std::string& point : points) run_command({"umount", "-l", point});
    }
};

// What the run meets that reading alone must foresee: the root of a mount,
// which cannot be renamed, and a sticky directory of another's, where only
// the owner of an entry may rename it. The preview prints, byte for byte,
// what the run then prints.
TEST(Preview, ForeseesMountsAndStickyDirectories) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool as_nobody;
        bool mounts;
    };
    const Case cases[] = {
        {"a mount in a tree", {"-lR", "T"}, false, true},
        {"a mount named", {"-uD", "T/ExMnt", "T/Plain"}, false, true},
        // The new name's directory, which is not there, is met first.
        {"a mount whose new name leads nowhere", {"-lD", "T/ExMnt", "T/Plain", "T"}, false, true},
        {"a sticky directory of another's", {"-ld", "Shared"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        build_tree(dir.path(), {{"T/Plain/", ""}, {"T/A.TXT", "a"}});
        std::unique_ptr<MountedTmpfs> mount;
        if (c.mounts) {
            mount = std::make_unique<MountedTmpfs>(dir.path(), dir / "T/ExMnt");
            if (!mount->mounted) {
                if (running_in_ci()) FAIL() << "cannot mount a tmpfs under CI";
                GTEST_SKIP() << "cannot mount a tmpfs (not root)";
            }
            write_file(dir / "T/ExMnt/IN.TXT", "in");
        }
        if (c.as_nobody) {
            build_tree(dir.path(), {{"Shared/ROOT.TXT", "root's"}, {"Shared/MINE.TXT", "mine"}});
            ASSERT_EQ(chown((dir / "Shared/MINE.TXT").c_str(), NOBODY_ID, NOBODY_ID), 0);
            ASSERT_EQ(chmod((dir / "Shared").c_str(), 01777), 0);
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        }
        RunOptions options;
        options.as_nobody = c.as_nobody;
        std::vector<std::string> preview_args = c.args;
        preview_args.insert(preview_args.begin(), "--dry-run");
        const auto before = read_tree(dir.path());
        const RunResult preview = run_vorlane(preview_args, dir.path(), options);
        EXPECT_EQ(read_tree(dir.path()), before);
        const RunResult run = run_vorlane(c.args, dir.path(), options);
        EXPECT_EQ(preview.out, run.out);
        EXPECT_EQ(preview.err, run.err + "dry run: nothing was renamed\n");
        EXPECT_EQ(preview.status, run.status);
        // The run met what was foreseen.
        const bool nowhere = c.args[0] == "-lD";
        EXPECT_NE(run.err.find(c.as_nobody ? "rename: Operation not permitted\n"
                               : nowhere   ? "rename: No such file or directory\n"
                                           : "rename: Device or resource busy\n"),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace

namespace {

// Names given after a directory the same run renames reach it under its
// new name, or no longer under its old one; the preview follows the renames
// it predicted, as the run follows the renames it made.
TEST(Preview, FollowsTheRenamesItPredicted) {
    const std::vector<std::vector<std::string>> cases = {
        {"-uD", "Sub", "SUB/Deep", "SUB/DEEP/Inner.TXT"},
        {"-lD", "Sub", "Sub/Deep"},
        {"-lD", "Sub", "sub/Deep", "sub/deep/Inner.TXT"},
        {"-u", "Sub/Deep/Inner.TXT", "Sub/Deep/INNER.TXT"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        TempDir dir;
        build_tree(dir.path(), {{"Sub/Deep/Inner.TXT", "inner"}});
        std::vector<std::string> preview_args = args;
        preview_args.insert(preview_args.begin(), "--dry-run");
        const RunResult preview = run_vorlane(preview_args, dir.path());
        const RunResult run = run_vorlane(args, dir.path());
        EXPECT_EQ(preview.out, run.out);
        EXPECT_EQ(preview.err, run.err + "dry run: nothing was renamed\n");
        EXPECT_EQ(preview.status, run.status);
    }
}

}  // namespace
