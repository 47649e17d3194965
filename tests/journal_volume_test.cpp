// The journal and the undo on real volumes: what is recorded is the
// spelling on disk, a turn held by another process is waited for only so
// long, and no probe of the tool's is left behind in silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "volume.h"

namespace {

using Tree = std::map<std::string, std::string>;
namespace stdfs = std::filesystem;

class JournalOnVolume : public ::testing::TestWithParam<VolumeInfo> {
   protected:
    void SetUp() override { REQUIRE_VOLUME(volume_); }
    Volume volume_{GetParam().kind};
};

RunOptions at_home(const std::string& home) {
    RunOptions options;
    options.home = home;
    return options;
}

using OnCaseIgnoringVolume = JournalOnVolume;

// A name given in another case than the one stored: the journal records
// the spelling the directory listed, before and after, so that an undo
// brings back a spelling the entry had, and records nothing where no
// stored spelling changed.
TEST_P(OnCaseIgnoringVolume, TheJournalRecordsTheSpellingOnDisk) {
    // Where the case applies: every volume here, one whose listing shows
    // the stored spelling, or one that lists every name in lower case,
    // where the stored spelling cannot be read and the name given is
    // recorded.
    enum class Where { Everywhere, ListedAsStored, ListedLowered };
    struct Case {
        const char* name;
        Where where;
        Tree tree;
        const char* cwd;  // below the test's directory
        std::vector<std::string> args;
        std::string report;
        Tree after_undo;  // as stored
        bool undone;      // whether there was anything to undo
    };
    const Case cases[] = {
        {"a file given in another case",
         Where::ListedAsStored,
         {{"readme.txt", "r"}},
         "",
         {"-l", "README.TXT"},
         "README.TXT\t renamed to readme.txt\n",
         {{"readme.txt", "r"}},
         false},
        {"a directory given in another case",
         Where::ListedAsStored,
         {{"docs/", ""}},
         "",
         {"-lD", "DOCS"},
         "DOCS\t renamed to docs\n",
         {{"docs/", ""}},
         false},
        {"a file given in another case, listed in lower case",
         Where::ListedLowered,
         {{"file.txt", "f"}},
         "",
         {"-u", "File.txt"},
         "File.txt\t renamed to FILE.TXT\n",
         {{"File.txt", "f"}},
         true},
        {"a directory given in another case, listed in lower case",
         Where::ListedLowered,
         {{"top/file.txt", "f"}},
         "",
         {"-uR", "Top"},
         "+ Rename files in directory: 'Top' +\nTop\t renamed to TOP\nfile.txt\t renamed to "
         "FILE.TXT\n- 'TOP' is scaned -\n",
         {{"Top/", ""}, {"Top/file.txt", "f"}},
         true},
        {"a path whose directory part changes case",
         Where::Everywhere,
         {{"Tree/photo.txt", "p"}, {"Tree/B.TXT", "b"}},
         "",
         {"-l", "Tree/photo.txt", "Tree/B.TXT"},
         "Tree/photo.txt\t renamed to tree/photo.txt\nTree/B.TXT\t renamed to tree/b.txt\n",
         {{"Tree/", ""}, {"Tree/photo.txt", "p"}, {"Tree/B.TXT", "b"}},
         true},
    };
    int round = 0;
    for (const Case& c : cases) {
        if (c.where == Where::ListedAsStored && GetParam().lists_lowered) continue;
        if (c.where == Where::ListedLowered && !GetParam().lists_lowered) continue;
        SCOPED_TRACE(c.name);
        // Mounted as the test wants it again, after the look at the disk.
        if (round++ > 0) {
            ASSERT_TRUE(volume_.remount(GetParam().kind));
        }
        TempDir home;
        const std::string dir = volume_.path() + "/spelling" + std::to_string(round);
        build_tree(dir, c.tree);
        const RunResult run = run_vorlane(c.args, dir + "/" + c.cwd, at_home(home.path()));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, banner() + c.report);
        const RunResult undo = run_vorlane({"--undo"}, dir, at_home(home.path()));
        if (c.undone) {
            EXPECT_EQ(undo.status, 0) << undo.err;
            EXPECT_EQ(after_taking_back(undo.err), "");
        } else {
            EXPECT_EQ(undo.status, 1);
            EXPECT_EQ(undo.err,
                      "vorlane: no journal to undo in '" + home.path() + "/state/vorlane'\n");
        }
        EXPECT_EQ(volume_.stored(dir), c.after_undo);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, OnCaseIgnoringVolume,
                         ::testing::ValuesIn(volumes_of({VolumeKind::Exfat,
                                                         VolumeKind::NtfsIgnoringCase})),
                         volume_name);

using OnVolumeWithoutTheFlag = JournalOnVolume;

// Another process holds the lock that runs of the tool take turns by: the
// run waits for it a bounded time, and a held signal ends the wait at once.
// Either way the directory is left as it was.
TEST_P(OnVolumeWithoutTheFlag, ALockHeldElsewhereNeverHangsTheRun) {
    struct Case {
        const char* name;
        bool interrupted;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"held past the bound", false, 1,
         "rename: 'Sub' is left as it is: another process held the lock of its directory for "
         "10 s\n"},
        {"a signal while waiting", true, 128 + SIGTERM, "rename: Interrupted system call\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = volume_.path() + "/Top";
        stdfs::remove_all(top);
        build_tree(top, {{"Sub/inner.txt", "inner"}});
        // The holder: this process, not the tool.
        const int held = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        // A wait without end would end here, and fail.
        const std::vector<std::string> bounded = {"timeout", "-s", "KILL", "60"};
        RunResult run;
        if (c.interrupted) {
            // The signal comes while the tool asks for the lock.
            Hold hold;
            hold.outer = bounded;
            run = run_vorlane_traced(
                {"-P", top, "-e", "inject=flock:delay_exit=300000"}, {"--no-journal", "-lD", "Sub"},
                top, SYS_flock, [](int tool) { kill(tool, SIGTERM); }, hold);
        } else {
            RunOptions options;
            options.wrapper = bounded;
            run = run_vorlane({"--no-journal", "-lD", "Sub"}, top, options);
        }
        close(held);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, banner());
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(volume_.stored(top), (Tree{{"Sub/", ""}, {"Sub/inner.txt", "inner"}}));
        if (GetParam().kind == VolumeKind::NtfsIgnoringCase) {
            ASSERT_TRUE(volume_.remount(GetParam().kind));
        }
    }
}

using OnVolumeTakingTurns = JournalOnVolume;

// Another process holds the lock of a directory where each rename takes a
// turn (directories where the exclusive rename is refused; on exFAT, every
// change beyond ASCII letters): the first rename waits the whole bound and
// is reported when it ends, and the later ones are not waited for. A run
// costs one bound, not one a rename.
TEST_P(OnVolumeTakingTurns, HeldTurnsCostARunOneBound) {
    const bool exfat = GetParam().kind == VolumeKind::Exfat;
    const std::vector<std::string> names =
        exfat ? std::vector<std::string>{"\xc3\x84-1.TXT", "\xc3\x84-2.TXT", "\xc3\x84-3.TXT"}
              : std::vector<std::string>{"Sub1", "Sub2", "Sub3"};
    const std::string top = volume_.path() + "/Top";
    Tree tree;
    for (const std::string& name : names) tree[exfat ? name : name + "/"] = "";
    build_tree(top, tree);
    const Tree before = volume_.stored(top);
    if (GetParam().kind == VolumeKind::NtfsIgnoringCase) {
        ASSERT_TRUE(volume_.remount(GetParam().kind));
    }
    const int held = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    RunOptions options;
    options.wrapper = {"timeout", "-s", "KILL", "60", "env", "VORLANE_THREADS=1"};
    std::vector<std::string> args = {"--no-journal", "--unicode", exfat ? "-l" : "-lD"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult run = run_vorlane(args, top, options);
    close(held);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner());
    EXPECT_EQ(run.err, "rename: '" + names[0] +
                           "' is left as it is: another process held the lock of its directory "
                           "for 10 s\n"
                           "rename: '" +
                           names[1] +
                           "' is left as it is: another process holds the lock of its directory, "
                           "and the run waits no more\n"
                           "rename: '" +
                           names[2] +
                           "' is left as it is: another process holds the lock of its directory, "
                           "and the run waits no more\n");
    EXPECT_EQ(volume_.stored(top), before);
}

INSTANTIATE_TEST_SUITE_P(Volumes, OnVolumeTakingTurns,
                         ::testing::ValuesIn(volumes_of({VolumeKind::Exfat, VolumeKind::Ntfs,
                                                         VolumeKind::NtfsIgnoringCase})),
                         volume_name);

INSTANTIATE_TEST_SUITE_P(
    Volumes, OnVolumeWithoutTheFlag,
    ::testing::ValuesIn(volumes_of({VolumeKind::Ntfs, VolumeKind::NtfsIgnoringCase})), volume_name);

using OnVolumeWithTurnsInOneDirectory = JournalOnVolume;

// Threads of one run renaming in one directory where every rename takes a
// turn (on exFAT, a change beyond ASCII letters goes aside and back, each
// step in a turn) take their turns among themselves: none ever sleeps
// waiting for a lock another thread of the run holds, and each name still
// comes out once.
TEST_P(OnVolumeWithTurnsInOneDirectory, ThreadsOfARunNeverSleepOnOneAnothersLock) {
    constexpr int FILES = 600;  // several batches, so several threads
    const std::string top = volume_.path() + "/Flat";
    Tree tree, lowered;
    std::string lines = banner() + "+ Rename files in directory: 'Flat' +\n- 'Flat' is scaned -\n";
    for (int i = 0; i < FILES; ++i) {
        const std::string number = std::to_string(i);
        const std::string name = "\xc3\x84-" + number + ".TXT",
                          lower = "\xc3\xa4-" + number + ".txt";
        tree[name] = number;
        lowered[lower] = number;
        lines += name + "\t renamed to " + lower + "\n";
    }
    build_tree(top, tree);
    TempDir trace;
    const std::string report = trace / "calls";
    RunOptions options =
        traced_by({"-o", report, "-e", "trace=clock_nanosleep,nanosleep,clone,clone3"});
    options.wrapper.insert(options.wrapper.begin(), {"timeout", "-s", "KILL", "120"});
    const RunResult run =
        run_vorlane({"--no-journal", "--unicode", "-lr", "Flat"}, volume_.path(), options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sorted_lines(run.out), sorted_lines(lines));
    EXPECT_EQ(read_tree(top), lowered);
    const std::string calls = read_what_there_is(report);
    const auto count = [&](const std::regex& call) {
        return std::distance(std::sregex_iterator(calls.begin(), calls.end(), call),
                             std::sregex_iterator());
    };
    // Without a second thread the test would show nothing.
    ASSERT_GE(count(std::regex(R"(clone3?\()")), 2) << calls;
    EXPECT_EQ(count(std::regex(R"(nanosleep\()")), 0) << calls;
}

// A file the listing showed is renamed without another look at what it is:
// should a directory take its name meanwhile, the rename fails, nothing is
// replaced, and the tool leaves nothing of its own behind.
TEST_P(OnVolumeWithTurnsInOneDirectory, ADirectoryInAListedFilesPlaceIsNeverReplaced) {
    const std::string top = volume_.path() + "/Swap";
    const std::string name = "\xc3\x84.TXT";
    build_tree(top, {{name, "listed"}});
    TempDir home;
    Hold hold;
    hold.home = home.path();
    hold.outer = {"timeout", "-s", "KILL", "60"};
    // Held at the first call on the name after the listing, and swapped then.
    const RunResult run = run_vorlane_traced(
        {"-P", name, "-e", "inject=all:delay_enter=1000000:when=1"}, {"--unicode", "-lr", "Swap"},
        volume_.path(), ANY_SYSCALL,
        [&](int) {
            stdfs::rename(top + "/" + name, top + "/Moved.TXT");
            stdfs::create_directory(top + "/" + name);
            write_file(top + "/" + name + "/inside", "inside");
        },
        hold);
    // A rename that fails is reported, and the run goes on: status 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, banner() + "+ Rename files in directory: 'Swap' +\n- 'Swap' is scaned -\n");
    EXPECT_EQ(run.err, "rename: Not a directory\n");
    EXPECT_EQ(read_tree(top),
              (Tree{{name + "/", ""}, {name + "/inside", "inside"}, {"Moved.TXT", "listed"}}));
}

INSTANTIATE_TEST_SUITE_P(Volumes, OnVolumeWithTurnsInOneDirectory,
                         ::testing::ValuesIn(volumes_of({VolumeKind::Exfat})), volume_name);

using OnProbedVolume = JournalOnVolume;

std::vector<std::string> probes_in(const Tree& tree) {
    std::vector<std::string> found;
    for (const auto& [path, content] : tree) {
        if (case_of(path, 'l').find(".vorlane-probe-") != std::string::npos) found.push_back(path);
    }
    return found;
}

// How many calls of `syscall` the run makes before its first probe: the
// loader and the sanitizers make their own, as many every time.
int calls_before_the_probe(const std::string& dir, const std::vector<std::string>& args,
                           const std::string& syscall) {
    TempDir log;
    run_vorlane_traced({"-o", log / "calls", "-e", "trace=openat," + syscall}, args, dir);
    std::ifstream calls(log / "calls");
    int count = 0;
    for (std::string line; std::getline(calls, line);) {
        if (line.find(".vorlane-probe-") != std::string::npos) return count;
        if (line.find(syscall + "(") != std::string::npos) ++count;
    }
    return -1;
}

// A probe whose status cannot be read is still proved the tool's by what it
// holds, and removed; one that cannot be removed is named, and the run ends
// with status 1.
TEST_P(OnProbedVolume, AProbeIsNeverLeftInSilence) {
    struct Case {
        const char* name;
        std::string syscall;  // fails from the first probe on
        bool left;            // a probe must be left
    };
    const Case cases[] = {
        {"status calls fail", "newfstatat", false},
        {"removals fail", "unlinkat", true},
    };
    const std::vector<std::string> args = {"--no-journal", "-l", "A.TXT", "B.TXT", "C.TXT"};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rehearsal = volume_.path() + "/rehearsal" + std::to_string(round);
        build_tree(rehearsal, {{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}});
        const int before = calls_before_the_probe(rehearsal, args, c.syscall);
        ASSERT_GE(before, 0);
        const std::string dir = volume_.path() + "/probe" + std::to_string(round++);
        build_tree(dir, {{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}});
        const RunResult run = run_vorlane_traced(
            {"-e", "inject=" + c.syscall + ":error=EIO:when=" + std::to_string(before + 1) + "+"},
            args, dir);
        const std::vector<std::string> left = probes_in(read_tree(dir));
        for (const std::string& probe : left) {
            EXPECT_NE(run.err.find("rename: a probe is left as '" + probe + "'\n"),
                      std::string::npos)
                << probe << " is left unsaid:\n"
                << run.err;
        }
        EXPECT_EQ(!left.empty(), c.left) << run.err;
        EXPECT_EQ(run.status, left.empty() ? 0 : 1) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, OnProbedVolume,
                         ::testing::ValuesIn(volumes_of({VolumeKind::Exfat, VolumeKind::Ntfs})),
                         volume_name);

// A run killed by SIGKILL at a step of a rename, one at a time and on
// threads: the journal holds every rename begun before it began, so an undo
// brings every name back and leaves no name of the tool's own. The kill
// lands on the call that gives a file its new name, and on the removal of
// its old one where a rename is a link and an unlink. SIGINT and SIGTERM
// there let the run finish the rename in hand and end; the undo brings
// every name back too. The undo's preview prints what it does.
class KilledOnVolume : public JournalOnVolume {};

TEST_P(KilledOnVolume, AnUndoBringsEveryNameBack) {
    Tree before = {{"Top/Sub/deep.txt", "deep"}};
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "file%02d.txt", i);
        before[std::string("Top/") + name] = name;
    }
    struct Case {
        const char* name;
        std::vector<std::string> strace;
        int signal;
        bool killed_everywhere;  // else only where a rename links and unlinks
    };
    const Case cases[] = {
        {"SIGKILL at the new name",
         {"-e", "inject=renameat2,renameat,linkat:signal=SIGKILL", "-P", "FILE07.TXT"},
         SIGKILL,
         true},
        {"SIGKILL at the old name's removal",
         {"-e", "inject=unlinkat:signal=SIGKILL", "-P", "file07.txt"},
         SIGKILL,
         false},
        {"SIGINT at the new name",
         {"-e", "inject=renameat2,renameat,linkat:signal=SIGINT", "-P", "FILE07.TXT"},
         SIGINT,
         true},
        {"SIGTERM at the old name's removal",
         {"-e", "inject=unlinkat:signal=SIGTERM", "-P", "file07.txt"},
         SIGTERM,
         false},
    };
    const bool links =
        GetParam().kind == VolumeKind::Ntfs || GetParam().kind == VolumeKind::NtfsIgnoringCase;
    int round = 0;
    for (const Case& c : cases) {
        for (const char* threads : {"VORLANE_THREADS=1", "VORLANE_THREADS=16"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + threads);
            const std::string dir = volume_.path() + "/killed" + std::to_string(round++);
            build_tree(dir, before);
            const Tree listed = read_tree(dir);
            TempDir home;
            std::vector<std::string> strace = {"-o", "/dev/null", "-E", threads};
            strace.insert(strace.end(), c.strace.begin(), c.strace.end());
            RunOptions options = traced_by(strace);
            options.home = home.path();
            const RunResult run = run_vorlane({"-uR", "Top"}, dir, options);
            if (c.killed_everywhere || links) {
                EXPECT_EQ(run.status, 128 + c.signal) << run.err;
            }
            const RunResult preview =
                run_vorlane({"--undo", "--dry-run"}, dir, at_home(home.path()));
            const RunResult undo = run_vorlane({"--undo"}, dir, at_home(home.path()));
            EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
            EXPECT_EQ(read_tree(dir), listed) << undo.out << undo.err;
            EXPECT_EQ(preview.out, undo.out);
            EXPECT_EQ(preview.err, undo.err + "dry run: nothing was renamed\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, KilledOnVolume,
                         ::testing::ValuesIn(volumes_of({VolumeKind::Tmpfs, VolumeKind::Exfat,
                                                         VolumeKind::Ntfs,
                                                         VolumeKind::NtfsIgnoringCase})),
                         volume_name);

}  // namespace
