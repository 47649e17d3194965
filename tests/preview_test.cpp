// The preview writes nothing at all: no rename, no link, no probe, no
// temporary name, no journal. Where it predicts, it predicts what the run
// does (that is compared on random trees and on every volume).
#include <gtest/gtest.h>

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
