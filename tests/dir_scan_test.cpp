// Directory scans end to end: the three modes, masks, the tool's own name,
// links, collisions between directories, and the fatal and non-fatal failures.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

std::string opening(const std::string& dir) {
    return "+ Rename files in directory: '" + dir + "' +\n";
}
std::string closing(const std::string& dir) { return "- '" + dir + "' is scaned -\n"; }
std::string renamed(const std::string& from, const std::string& to) {
    return from + "\t renamed to " + to + "\n";
}

// The longest working-directory path a scan accepts.
constexpr std::size_t CWD_LIMIT = 259;

// Top holds A.TXT and SUB, SUB holds B.TXT. The enumeration of Top decides
// whether A.TXT or SUB comes first, so both orders are accepted.
TEST(DirScan, TheThreeModesOnANestedTree) {
    struct Mode {
        const char* option;
        std::string top_opening, a, sub_block_a_first, sub_block_sub_first, top_closing;
        Tree after;
    };
    const std::string a = renamed("A.TXT", "a.txt");
    const std::string b = renamed("B.TXT", "b.txt");
    const Mode modes[] = {
        {"-lR",
         opening("Top") + renamed("Top", "top"),
         a,
         opening("SUB") + renamed("SUB", "sub") + b + closing("sub"),
         "",
         closing("top"),
         {{"top/", ""}, {"top/a.txt", "a"}, {"top/sub/", ""}, {"top/sub/b.txt", "b"}}},
        {"-lr",
         opening("Top"),
         a,
         opening("SUB") + b + closing("SUB"),
         "",
         closing("Top"),
         {{"Top/", ""}, {"Top/a.txt", "a"}, {"Top/SUB/", ""}, {"Top/SUB/b.txt", "b"}}},
        {"-ld",
         opening("Top"),
         a,
         "",
         "",
         closing("Top"),
         {{"Top/", ""}, {"Top/a.txt", "a"}, {"Top/SUB/", ""}, {"Top/SUB/B.TXT", "b"}}},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.option);
        TempDir dir;
        build_tree(dir.path(), {{"Top/A.TXT", "a"}, {"Top/SUB/B.TXT", "b"}});
        const RunResult result = run_vorlane({mode.option, "Top"}, dir.path());
        const std::string a_first =
            banner() + mode.top_opening + mode.a + mode.sub_block_a_first + mode.top_closing;
        const std::string sub_first =
            banner() + mode.top_opening + mode.sub_block_a_first + mode.a + mode.top_closing;
        EXPECT_TRUE(result.out == a_first || result.out == sub_first) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_tree(dir.path()), mode.after);
    }
}

// Each mask lets through at most one file of the directory, so the output is
// fixed whatever the enumeration order.
TEST(DirScan, MasksCompareTheWholeSuffixFromTheFirstDot) {
    const Tree files = {{"D/", ""},
                        {"D/README", "1"},
                        {"D/.PROFILE", "2"},
                        {"D/B.TXT", "3"},
                        {"D/c.txt", "4"},
                        {"D/Archive.Tar.GZ", "5"},
                        {"D/X.*", "6"},
                        {"D/VORLANE.EXE", "7"},
                        {"D/vorlane.exe", "8"},
                        {"D/Sub.TXT/", ""},
                        {"D/" + std::string(90, 'L') + ".DOC", "9"}};
    struct MaskCase {
        const char* mask;
        std::string from, to;  // the one file that passes, or none
        std::string err;
    };
    const MaskCase cases[] = {
        {"*.PROFILE", ".PROFILE", ".profile", ""},
        {"*.TXT", "B.TXT", "b.txt", ""},
        {"*.txt", "c.txt", "c.txt", ""},  // case-sensitive: B.TXT does not pass
        {"*.Tar.GZ", "Archive.Tar.GZ", "archive.tar.gz", ""},
        {"*.GZ", "", "", ""},
        {"*.*", "X.*", "x.*", ""},
        {"*.exe", "", "", ""},  // vorlane.exe is passed over by name
        {"README*.", "", "", ""},
        // The new name is taken by the tool's own file: reported, nothing replaced.
        {"*.EXE", "VORLANE.EXE", "", "rename: File exists\n"},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.mask);
        TempDir dir;
        build_tree(dir.path(), files);
        const RunResult result = run_vorlane({"-ld", c.mask, "D"}, dir.path());
        const std::string line = c.to.empty() ? "" : renamed(c.from, c.to);
        EXPECT_EQ(result.out, banner() + opening("D") + line + closing("D"));
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, 0);
        Tree after = files;
        if (!c.to.empty()) {
            after.erase("D/" + c.from);
            after["D/" + c.to] = files.at("D/" + c.from);
        }
        EXPECT_EQ(read_tree(dir.path()), after);
    }
}

TEST(DirScan, OnlyTheExactOwnNameIsPassedOver) {
    TempDir dir;
    build_tree(dir.path(), {{"D/vorlane.exe", "self"}, {"D/Vorlane.exe/", ""}});
    const RunResult result = run_vorlane({"-uR", "D"}, dir.path());
    EXPECT_EQ(result.out, banner() + opening("D") + renamed("D", "D") + opening("Vorlane.exe") +
                              renamed("Vorlane.exe", "VORLANE.EXE") + closing("VORLANE.EXE") +
                              closing("D"));
    EXPECT_EQ(result.status, 0);
    const Tree expected = {{"D/", ""}, {"D/vorlane.exe", "self"}, {"D/VORLANE.EXE/", ""}};
    EXPECT_EQ(read_tree(dir.path()), expected);
}

TEST(DirScan, AFileNameTooLongEndsTheRunInsideAScan) {
    TempDir dir;
    const std::string long_name = std::string(81, 'Q');
    build_tree(dir.path(), {{"D/" + long_name, "q"}, {"E/F", "f"}});
    const RunResult result = run_vorlane({"-ld", "D", "E"}, dir.path());
    EXPECT_EQ(result.out, banner() + opening("D") + "file or directory " + long_name +
                              " has more then 80 symbols!\n");
    EXPECT_EQ(result.status, 1);
    const Tree expected = {{"D/", ""}, {"D/" + long_name, "q"}, {"E/", ""}, {"E/F", "f"}};
    EXPECT_EQ(read_tree(dir.path()), expected);
}

// The files listed before the long name are renamed and reported, the ones
// after it are not: with one thread and with many.
TEST(DirScan, ANameTooLongStopsTheScanExactlyWhereItIsListed) {
    for (const char* threads : {"VORLANE_THREADS=1", "VORLANE_THREADS=16"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::string long_name = std::string(77, 'Q') + ".TXT";
        Tree files = {{"D/" + long_name, "long"}};
        for (int i = 0; i < 40; ++i) files["D/F" + std::to_string(i) + ".TXT"] = std::to_string(i);
        build_tree(dir.path(), files);
        // The order the tool will meet them in: the directory's own.
        std::string out = banner() + opening("D");
        Tree expected = {{"D/", ""}};
        bool stopped = false;
        DIR* stream = opendir((dir / "D").c_str());
        ASSERT_NE(stream, nullptr);
        while (const dirent* entry = readdir(stream)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (name == long_name) {
                out += "file or directory " + long_name + " has more then 80 symbols!\n";
                stopped = true;
            }
            if (!stopped) out += renamed(name, case_of(name, 'l'));
            expected["D/" + (stopped ? name : case_of(name, 'l'))] = files.at("D/" + name);
        }
        closedir(stream);
        RunOptions options;
        options.wrapper = {"env", threads};
        const RunResult result = run_vorlane({"-ld", "D"}, dir.path(), options);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_tree(dir.path()), expected);
    }
}

TEST(DirScan, ADirectoryThatCannotBeOpenedEndsTheRun) {
    TempDir dir;
    build_tree(dir.path(), {{"E/F", "f"}, {"G", "g"}});
    const RunResult result = run_vorlane({"-ld", "Missing", "E"}, dir.path());
    EXPECT_EQ(result.out, banner() + opening("Missing"));
    EXPECT_EQ(result.err, "Unable to open directory: No such file or directory\n");
    EXPECT_EQ(result.status, 1);
    const RunResult file = run_vorlane({"-ld", "G", "E"}, dir.path());
    EXPECT_EQ(file.err, "Unable to open directory: Not a directory\n");
    EXPECT_EQ(file.status, 1);
    const Tree expected = {{"E/", ""}, {"E/F", "f"}, {"G", "g"}};
    EXPECT_EQ(read_tree(dir.path()), expected);
}

// Readable but not searchable: it opens, but cannot be entered.
TEST(DirScan, ADirectoryThatCannotBeEnteredIsReportedAndTheRunGoesOn) {
    TempDir dir;
    build_tree(dir.path(), {{"Locked/F", "f"}, {"Open/G", "g"}});
    give_to(dir.path(), NOBODY_ID);
    ASSERT_EQ(chmod((dir / "Locked").c_str(), 0600), 0);
    const RunResult result = run_vorlane({"-ld", "Locked", "Open"}, dir.path(), as_nobody());
    EXPECT_EQ(result.out,
              banner() + opening("Locked") + opening("Open") + renamed("G", "g") + closing("Open"));
    EXPECT_EQ(result.err, "chdir: Permission denied\n");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(chmod((dir / "Locked").c_str(), 0700), 0);
    const Tree expected = {{"Locked/", ""}, {"Locked/F", "f"}, {"Open/", ""}, {"Open/g", "g"}};
    EXPECT_EQ(read_tree(dir.path()), expected);
}

TEST(DirScan, AWorkingDirectoryLongerThanTheLimitEndsTheRun) {
    TempDir dir;
    std::string deep = dir.path();
    while (deep.size() < 300) deep += "/" + std::string(40, 'p');
    build_tree(deep, {{"Sub/F", "f"}});
    const RunResult result = run_vorlane({"-ld", "Sub"}, deep);
    EXPECT_EQ(result.out, banner() + opening("Sub"));
    EXPECT_EQ(result.err, "getcwd: Numerical result out of range\n");
    EXPECT_EQ(result.status, 1);
    const Tree expected = {{"Sub/", ""}, {"Sub/F", "f"}};
    EXPECT_EQ(read_tree(deep), expected);
}

// Each level of a scan holds one descriptor; when the limit runs out, the
// report names the step that needed one.
TEST(DirScan, RunningOutOfDescriptorsNamesTheStep) {
    TempDir dir;
    std::string deep = "D";
    for (int level = 0; level < 40; ++level) deep += "/d";
    build_tree(dir.path(), {{deep + "/F.TXT", "f"}});
    // Two limits, so the one that runs out is not the same step by chance.
    for (int limit : {15, 16}) {
        SCOPED_TRACE(limit);
        RunOptions limited;
        // The leak checker needs descriptors of its own at exit.
        limited.wrapper = {"env", "ASAN_OPTIONS=detect_leaks=0", "prlimit",
                           "--nofile=" + std::to_string(limit)};
        const RunResult result = run_vorlane({"-lr", "D"}, dir.path(), limited);
        EXPECT_EQ(result.err, "Unable to open directory: Too many open files\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_tree(dir.path()).at(deep + "/F.TXT"), "f");
    }
}

// A directory too big for the memory the run may have: reported, and the run
// ends with status 1 without renaming anything in it.
TEST(DirScan, ADirectoryThatDoesNotFitInMemoryEndsTheRun) {
    TempDir dir;
    make_dir(dir / "Empty");
    // The least address space in which the tool starts at all, to the MiB,
    // found by halving the range.
    constexpr std::size_t MIB = 1 << 20;
    const auto starts_within = [&](std::size_t limit) {
        RunOptions options;
        options.wrapper = {"prlimit", "--as=" + std::to_string(limit * MIB),
                           VORLANE_UNSANITIZED_BINARY};
        options.binary_is_wrapper = true;
        return run_vorlane({"-ld", "Empty"}, dir.path(), options).status == 0;
    };
    std::size_t too_little = 3, least = 64;
    ASSERT_TRUE(starts_within(least));
    while (least - too_little > 1) {
        const std::size_t middle = (too_little + least) / 2;
        (starts_within(middle) ? least : too_little) = middle;
    }
    // Long names, 16,000 of them: their listing needs several MiB more.
    make_dir(dir / "Big");
    for (int i = 0; i < 16000; ++i) {
        std::string name = "NAME-" + std::to_string(i) + "-";
        name.resize(240, 'n');
        close(open((dir / ("Big/" + name + ".TXT")).c_str(), O_WRONLY | O_CREAT, 0644));
    }
    RunOptions options;
    options.wrapper = {"prlimit", "--as=" + std::to_string((least + 2) * MIB),
                       VORLANE_UNSANITIZED_BINARY};
    options.binary_is_wrapper = true;
    const RunResult result = run_vorlane({"-ld", "Big", "Empty"}, dir.path(), options);
    EXPECT_EQ(result.out, banner() + opening("Big"));
    EXPECT_EQ(result.err, "Unable to read directory: Cannot allocate memory\n");
    EXPECT_EQ(result.status, 1);
    std::string first = "NAME-0-";
    first.resize(240, 'n');
    EXPECT_TRUE(std::filesystem::exists(dir / ("Big/" + first + ".TXT")));
}

// Deep in a tree, the scan of a directory whose parent's path is longer than
// 259 bytes ends the run: the walk works by handles, and still stops exactly
// where the working-directory limit would be met.
TEST(DirScan, APathTooLongDeepInTheTreeEndsTheRunWhereItIsMet) {
    for (const char* threads : {"VORLANE_THREADS=1", "VORLANE_THREADS=16"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        const std::string part(40, 'p');
        std::string relative = "D";
        std::size_t stop_level = 0;
        for (std::size_t level = 1; level <= 8; ++level) {
            // The level's scan checks its parent's path.
            if (stop_level == 0 && dir.path().size() + 1 + relative.size() > CWD_LIMIT) {
                stop_level = level;
            }
            relative += "/" + part;
            build_tree(dir.path(), {{relative + "/F.TXT", "f"}});
        }
        ASSERT_NE(stop_level, 0u);
        RunOptions options;
        options.wrapper = {"env", threads};
        const RunResult result = run_vorlane({"-lr", "D"}, dir.path(), options);
        EXPECT_EQ(result.err, "getcwd: Numerical result out of range\n");
        EXPECT_EQ(result.status, 1);
        // Opening lines for D and the levels down to the one that stops.
        std::size_t openings = 0;
        for (std::size_t at = 0; (at = result.out.find("+ Rename files", at)) != std::string::npos;
             ++at) {
            ++openings;
        }
        EXPECT_EQ(openings, stop_level + 1);
    }
}

// What a scan passes over, what it still scans where a rename fails, and
// the way back through renames on its path.
const EndToEnd SCANS[] = {
    {"links are renamed but never entered",
     {{"Outside/KEEP.TXT", "k"}, {"Top/OUT", "-> ../Outside"}, {"Top/LOOP", "-> ."}},
     {"-lR", "Top"},
     opening("Top") + renamed("Top", "top") + renamed("OUT", "out") + renamed("LOOP", "loop") +
         closing("top"),
     "",
     0,
     {{"Outside/", ""},
      {"Outside/KEEP.TXT", "k"},
      {"top/", ""},
      {"top/out", "-> ../Outside"},
      {"top/loop", "-> ."}},
     "",
     true},
    // SUB cannot become sub, which is another directory: SUB is still
    // scanned, and sub exactly once.
    {"a directory whose rename fails is still the one scanned",
     {{"Top/SUB/X.TXT", "x"}, {"Top/sub/Y.TXT", "y"}},
     {"-lR", "Top"},
     opening("Top") + renamed("Top", "top") + opening("SUB") + renamed("X.TXT", "x.txt") +
         closing("SUB") + opening("sub") + renamed("sub", "sub") + renamed("Y.TXT", "y.txt") +
         closing("sub") + closing("top"),
     "rename: File exists\n",
     0,
     {{"top/", ""},
      {"top/SUB/", ""},
      {"top/SUB/x.txt", "x"},
      {"top/sub/", ""},
      {"top/sub/y.txt", "y"}},
     "",
     true},
    // There is no docs: the directory that was opened is the one entered
    // and scanned, and the closing line names it as it is.
    {"a path whose rename fails is still scanned",
     {{"Docs/Sub/F.TXT", "f"}},
     {"-lR", "Docs/Sub"},
     opening("Docs/Sub") + renamed("F.TXT", "f.txt") + closing("Docs/Sub"),
     "rename: No such file or directory\n",
     0,
     {{"Docs/", ""}, {"Docs/Sub/", ""}, {"Docs/Sub/f.txt", "f"}}},
    // Run from inside the tree it renames: the way back to the working
    // directory must survive the renames on its path, or the next relative
    // target is lost.
    {"the way back survives renames on the path",
     {{"P/W/F.TXT", "f"}, {"Q/G.TXT", "g"}},
     {"-lR", "../../P", "../../Q"},
     opening("../../P") + renamed("../../P", "../../p") + opening("W") + renamed("W", "w") +
         renamed("F.TXT", "f.txt") + closing("w") + closing("../../p") + opening("../../Q") +
         renamed("../../Q", "../../q") + renamed("G.TXT", "g.txt") + closing("../../q"),
     "",
     0,
     {{"p/", ""}, {"p/w/", ""}, {"p/w/f.txt", "f"}, {"q/", ""}, {"q/g.txt", "g"}},
     "P/W"},
    {"files only leaves subdirectories alone",
     {{"D/SUB/INNER.TXT", "i"}, {"D/SUB2/", ""}},
     {"-ld", "D"},
     opening("D") + closing("D"),
     "",
     0,
     {{"D/", ""}, {"D/SUB/", ""}, {"D/SUB/INNER.TXT", "i"}, {"D/SUB2/", ""}}},
};

TEST(DirScan, Scans) {
    for (const EndToEnd& row : SCANS) expect_end_to_end(row);
}

// Aa and aA in title form: aA cannot take the name Aa, which is the other
// directory's, and its closing line names it as it is, not as it was to be.
TEST(DirScan, TheClosingLineNamesADirectoryAsItIsAfterItsRename) {
    TempDir dir;
    build_tree(dir.path(), {{"T/Aa/X.TXT", "x"}, {"T/aA/Y.TXT", "y"}});
    const std::map<std::string, std::string> blocks = {
        {"Aa", opening("Aa") + renamed("Aa", "Aa") + renamed("X.TXT", "X.txt") + closing("Aa")},
        {"aA", opening("aA") + renamed("Y.TXT", "Y.txt") + closing("aA")},
    };
    std::string listed;
    DIR* stream = opendir((dir / "T").c_str());
    ASSERT_NE(stream, nullptr);
    while (const dirent* entry = readdir(stream)) {
        if (entry->d_name[0] != '.') listed += blocks.at(entry->d_name);
    }
    closedir(stream);
    const RunResult result = run_vorlane({"-tR", "T"}, dir.path());
    EXPECT_EQ(result.out, banner() + opening("T") + renamed("T", "T") + listed + closing("T"));
    EXPECT_EQ(result.err, "rename: File exists\n");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
