// The steps of a rename on volumes with rules of their own: NTFS both ways,
// links, FUSE daemons, the temporary-name path, a volume without links, a
// failed probe and a directory removed while read. Signals and failures are
// landed between the steps, and what must hold is that every entry ends
// under exactly one of its names, or is reported with every name it is under.
#include "volume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Tree = std::map<std::string, std::string>;
namespace stdfs = std::filesystem;

using OnNtfs = VolumeTest;

// The report cut off while renames are in flight on 16 threads: a reader
// that goes away, a full disk. Nothing more is begun, the renames in flight
// finish, and every file ends under exactly one of its two names.
TEST_P(OnNtfs, AReportCutOffLeavesEveryEntryUnderOneName) {
    const std::vector<ReportCut> cuts = report_cuts();
    constexpr int FILES = 3000;
    for (std::size_t c = 0; c < cuts.size(); ++c) {
        build_tree(volume_.path() + "/cut" + std::to_string(c), {{"Top/", ""}});
        for (int i = 0; i < FILES; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/Top/File%04dAbc.TXT", i);
            write_file(volume_.path() + "/cut" + std::to_string(c) + name, std::to_string(i));
        }
    }
    for (std::size_t c = 0; c < cuts.size(); ++c) {
        SCOPED_TRACE(cuts[c].name);
        RunOptions options = cuts[c].options;
        options.wrapper = {"env", "VORLANE_THREADS=16"};
        const RunResult result =
            run_vorlane({"-ur", "Top"}, volume_.path() + "/cut" + std::to_string(c), options);
        EXPECT_EQ(result.status, cuts[c].status);
        EXPECT_EQ(result.err, cuts[c].err);
    }
    for (std::size_t c = 0; c < cuts.size(); ++c) {
        SCOPED_TRACE(cuts[c].name);
        const Tree after = volume_.stored(volume_.path() + "/cut" + std::to_string(c) + "/Top");
        EXPECT_EQ(after.size(), static_cast<std::size_t>(FILES));
        std::size_t renamed = 0;
        for (int i = 0; i < FILES; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "File%04dAbc.TXT", i);
            const bool old_name = after.count(name) == 1;
            const bool new_name = after.count(case_of(name, 'u')) == 1;
            EXPECT_NE(old_name, new_name) << name;
            if (old_name || new_name) {
                EXPECT_EQ(after.at(old_name ? name : case_of(name, 'u')), std::to_string(i));
            }
            renamed += new_name;
        }
        // Renames on threads may outrun the report: some or all were made.
        EXPECT_GT(renamed, 0u);
    }
}

// Two directories whose names differ only in case, which NTFS mounted to
// ignore case lists under one name that reaches only one of them: the scan
// meets that directory twice. On 16 threads the second listing is the one
// taken after the first scan's renames, as one at a time takes it, so both
// runs print the same and leave the same names.
TEST(TwinsOnNtfsIgnoringCase, ADirectoryListedTwiceIsScannedAsOneAtATimeScansIt) {
    // Few enough that the directory's index keeps its names in order
    // whatever order they were renamed in: a larger one lists them in an
    // order that follows how its blocks were split, which renames on
    // threads change.
    constexpr int FILES = 30;
    struct Outcome {
        RunResult run;
        Tree stored;
    };
    std::vector<Outcome> outcomes;
    for (const char* threads : {"VORLANE_THREADS=1", "VORLANE_THREADS=16"}) {
        SCOPED_TRACE(threads);
        Volume volume(VolumeKind::Ntfs);
        REQUIRE_VOLUME(volume);
        const std::string dir = volume.path() + "/twins";
        build_tree(dir, {{"Top/Dir/", ""}, {"Top/DIR/", ""}});
        for (int i = 0; i < FILES; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/Top/Dir/File%03d.txt", i);
            write_file(dir + name, std::to_string(i));
            std::snprintf(name, sizeof name, "/Top/DIR/Other%03d.txt", i);
            write_file(dir + name, "other " + std::to_string(i));
        }
        ASSERT_TRUE(volume.remount(VolumeKind::NtfsIgnoringCase));
        // The first scan's first link to a new name is held 2 s, in the
        // moment its file stands under a temporary name alone; the walk's
        // opening of "dir" is held 1 s, each time.
        RunOptions options =
            traced_by({"-o", "/dev/null", "-e", "inject=linkat:delay_enter=2000000", "-e",
                       "inject=openat:delay_enter=1000000", "-P", "OTHER000.TXT", "-P", "dir",
                       "env", threads});
        const RunResult run = run_vorlane({"--no-journal", "-ur", "Top"}, dir, options);
        ASSERT_TRUE(volume.remount(VolumeKind::Ntfs));
        outcomes.push_back({run, read_tree(dir)});
    }
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].run.out, outcomes[0].run.out);
    EXPECT_EQ(outcomes[1].run.err, outcomes[0].run.err);
    EXPECT_EQ(outcomes[1].run.status, outcomes[0].run.status);
    EXPECT_EQ(outcomes[1].stored, outcomes[0].stored);
    // The directory reached was scanned twice, and every name in it raised.
    EXPECT_EQ(outcomes[0].run.status, 0) << outcomes[0].run.err;
    const std::string& out = outcomes[0].run.out;
    std::size_t scans = 0;
    for (std::size_t at = 0;
         (at = out.find("+ Rename files in directory: 'dir' +", at)) != std::string::npos; ++at) {
        ++scans;
    }
    EXPECT_EQ(scans, 2u) << out;
}

// A step of a rename fails, and so does the way back: the report says every
// name the entry is under, and the run ends with status 1 after the
// remaining names. The failures land by the order of one kind of call, as
// the temporary names they would be aimed at carry the process's number.
// A rename whose way back fails too, in a scan. The faults are aimed by
// path: at every removal in the entry's directory, whose volume has learned
// its rules in a directory scanned before; or at the links to the entry's
// two names. Ignoring case, the volume lists every name in lower case, so
// there the scans raise it.
TEST_P(OnNtfs, AnEntryNotUnderExactlyOneOfItsNamesIsReported) {
    const bool aside = GetParam().kind == VolumeKind::NtfsIgnoringCase;
    const char* scan = aside ? "-ud" : "-ld";
    const std::string warm = aside ? "w.txt" : "W.TXT", warmed = case_of(warm, scan[1]);
    struct Case {
        const char* name;
        bool only_aside;  // only where renames go through a temporary name
        std::string entry, converted, content;
        // Where faults are injected: the entry's directory (its path
        // follows), or the names given.
        std::vector<std::string> aimed_at;
        const char* injection;
        std::string left_as;  // a pattern of a name the entry is left under
        bool with_old_name;   // the entry is left under its old name too
    };
    const Case cases[] = {
        // Its old name cannot be removed, nor the new one on the way back.
        {"under both names",
         false,
         aside ? "readme.txt" : "ReadMe.TXT",
         aside ? "README.TXT" : "readme.txt",
         "readme",
         {},
         "inject=unlinkat:error=EIO",
         aside ? "\\.vorlane-[0-9]+-0-README\\.TXT" : "readme\\.txt",
         true},
        // Aside, it can be linked neither onward nor back.
        {"under a temporary name",
         true,
         "name.txt",
         "NAME.TXT",
         "content",
         {"-P", "NAME.TXT", "-P", "name.txt"},
         "inject=linkat:error=EIO",
         "\\.vorlane-[0-9]+-0-NAME\\.TXT",
         false},
    };
    const auto escaped = [](const std::string& name) {
        return std::regex_replace(name, std::regex("\\."), "\\.");
    };
    int round = 0;
    for (const Case& c : cases) {
        if (c.only_aside && !aside) continue;
        SCOPED_TRACE(c.name);
        if (round > 0 && aside) {
            ASSERT_TRUE(volume_.remount(GetParam().kind));
        }
        const std::string top = volume_.path() + "/left" + std::to_string(round++);
        build_tree(top, {{"warm/" + warm, "w"}, {"entry/" + c.entry, c.content}});
        std::vector<std::string> strace = c.aimed_at;
        if (strace.empty()) strace = {"-P", top + "/entry"};
        strace.insert(strace.end(), {"-e", c.injection});
        const RunResult result = run_vorlane_traced(strace, {scan, "warm", "entry"}, top);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out,
                  banner() + "+ Rename files in directory: 'warm' +\n" + warm + "\t renamed to " +
                      warmed + "\n- 'warm' is scaned -\n" +
                      "+ Rename files in directory: 'entry' +\n- 'entry' is scaned -\n");
        const std::string left = c.with_old_name
                                     ? "both '" + escaped(c.entry) + "' and '(" + c.left_as + ")'"
                                     : "'(" + c.left_as + ")'";
        const std::string err = "rename: Input/output error\nrename: '" + escaped(c.entry) +
                                "' is left as " + left + " on the way to '" + escaped(c.converted) +
                                "'\n";
        std::smatch match;
        ASSERT_TRUE(std::regex_match(result.err, match, std::regex(err))) << result.err;
        Tree expected = {{match[1].str(), c.content}};
        if (c.with_old_name) expected[c.entry] = c.content;
        EXPECT_EQ(volume_.stored(top + "/entry"), expected);
        EXPECT_EQ(volume_.stored(top + "/warm"), (Tree{{warmed, "w"}}));
    }
}

// A link goes through the entry held open, a symbolic link itself, never
// what it points to; where that way is closed (no /proc, another mount of the
// volume), the link goes by name, and the rename is the same. Ignoring case,
// the volume lists every name in lower case, so there the scans raise it.
TEST_P(OnNtfs, ALinkThatCannotGoThroughTheHeldEntryGoesByName) {
    const bool aside = GetParam().kind == VolumeKind::NtfsIgnoringCase;
    const char* scan = aside ? "-ud" : "-ld";
    const std::vector<std::string> names =
        aside ? std::vector<std::string>{"w.txt", "readme.txt", "other.txt", "pointer.txt"}
              : std::vector<std::string>{"W.TXT", "ReadMe.TXT", "Other.TXT", "Pointer.TXT"};
    const auto converted = [&](std::size_t i) { return case_of(names[i], scan[1]); };
    for (const char* error : {"ENOENT", "EXDEV"}) {
        SCOPED_TRACE(error);
        const std::string top = volume_.path() + "/by-name-" + error;
        build_tree(top, {{"warm/" + names[0], "w"},
                         {"entries/" + names[1], "readme"},
                         {"entries/" + names[2], "other"},
                         {"entries/" + names[3], "-> " + names[2]}});
        // The volume learns its rules in the directory scanned first; the
        // first link in the second is that of an entry.
        const RunResult result = run_vorlane_traced(
            {"-P", top + "/entries", "-e", std::string("inject=linkat:error=") + error + ":when=1"},
            {scan, "warm", "entries"}, top);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        std::string out = banner() + "+ Rename files in directory: 'warm' +\n" + names[0] +
                          "\t renamed to " + converted(0) + "\n- 'warm' is scaned -\n" +
                          "+ Rename files in directory: 'entries' +\n- 'entries' is scaned -\n";
        for (std::size_t i = 1; i < names.size(); ++i) {
            out += names[i] + "\t renamed to " + converted(i) + "\n";
        }
        EXPECT_EQ(sorted_lines(result.out), sorted_lines(out));
        const Tree expected = {
            {converted(1), "readme"}, {converted(2), "other"}, {converted(3), "-> " + names[2]}};
        EXPECT_EQ(volume_.stored(top + "/entries"), expected);
    }
}

// NTFS, either way it is mounted: the volumes whose renames of files take a
// link and an unlink.
INSTANTIATE_TEST_SUITE_P(
    Volumes, OnNtfs,
    ::testing::ValuesIn(volumes_of({VolumeKind::Ntfs, VolumeKind::NtfsIgnoringCase})), volume_name);

class OnLinkingVolume : public VolumeTest {};

// Three runs move one file on. The first is held right after its link; while
// it is, a second moves the file on from the old name and a third from the
// first run's new name. Had the first run's drop of a name not been in the
// same turn as its link, each run would drop a name another had dropped
// already, and the file would be left under two.
TEST_P(OnLinkingVolume, RunsMovingOneFileOnLeaveItUnderOneName) {
    const std::string dir = volume_.path() + "/moved";
    build_tree(dir, {{"File.Txt", "content"}});
    RunResult lower, title;
    const RunResult upper =
        run_vorlane_traced({"-P", "FILE.TXT", "-e", "inject=linkat:delay_exit=3000000"},
                           {"-u", "File.Txt"}, dir, SYS_linkat, [&](int) {
                               lower = run_vorlane({"-l", "File.Txt"}, dir);
                               title = run_vorlane({"-t", "FILE.TXT"}, dir);
                           });
    EXPECT_EQ(upper.out, banner() + "File.Txt\t renamed to FILE.TXT\n");
    EXPECT_EQ(upper.err, "");
    EXPECT_EQ(upper.status, 0);
    EXPECT_EQ(lower.out, banner());
    EXPECT_EQ(lower.err, "rename: No such file or directory\n");
    EXPECT_EQ(lower.status, 0);
    EXPECT_EQ(title.out, banner() + "FILE.TXT\t renamed to File.txt\n");
    EXPECT_EQ(title.err, "");
    EXPECT_EQ(title.status, 0);
    const Tree expected = {{"File.txt", "content"}};
    EXPECT_EQ(read_tree(dir), expected);
}

// A volume that tells cases apart and refuses the exclusive rename, where a
// file gets its new name as a hard link before its old one goes.
INSTANTIATE_TEST_SUITE_P(Volumes, OnLinkingVolume,
                         ::testing::ValuesIn(volumes_of({VolumeKind::Ntfs})), volume_name);

// FUSE volumes, which a directory renamed while renames below it are in
// flight can hang (libfuse 2's path locks).
class OnFuse : public VolumeTest {};

// A system call in a trace, from where it starts to where it ends.
struct TracedCall {
    std::size_t start, end;
    std::string text;
};

// The calls of an strace -f log, in the order they started.
std::vector<TracedCall> traced_calls(const std::string& log) {
    std::vector<TracedCall> calls;
    std::map<std::string, std::size_t> unfinished;  // thread -> call
    std::istringstream lines(log);
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        const std::string thread = line.substr(0, line.find(' '));
        const std::string rest = line.substr(thread.size() + 1);
        if (rest.rfind("<... ", 0) == 0) {
            auto it = unfinished.find(thread);
            if (it == unfinished.end()) continue;
            calls[it->second].end = index;
            calls[it->second].text += rest;
            unfinished.erase(it);
        } else if (rest.find("<unfinished ...>") != std::string::npos) {
            unfinished[thread] = calls.size();
            calls.push_back({index, index, rest});
        } else {
            calls.push_back({index, index, rest});
        }
    }
    return calls;
}

// Form R: a directory's rename is over before any rename below it begins.
// Every rename is held a while, so that one handed out too early would
// overlap it in the trace.
TEST_P(OnFuse, ADirectoryIsRenamedBeforeAnythingBelowItBegins) {
    const std::string dir = volume_.path() + "/order";
    Tree before;
    for (int d = 0; d < 4; ++d) {
        for (int f = 0; f < 8; ++f) {
            before["Top/Sub" + std::to_string(d) + "/Inner-" + std::to_string(d) + "-" +
                   std::to_string(f) + ".TXT"] = std::to_string(d) + "/" + std::to_string(f);
        }
    }
    build_tree(dir, before);
    TempDir trace;
    const RunResult result =
        run_vorlane({"-uR", "Top"}, dir,
                    traced_by({"-o", trace / "calls", "-e", "trace=renameat,renameat2,linkat", "-e",
                               "inject=renameat,renameat2,linkat:delay_exit=20000"}));
    EXPECT_EQ(result.status, 0) << result.err;
    std::string log;
    run_command({"cat", trace / "calls"}, &log);
    const std::vector<TracedCall> calls = traced_calls(log);
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE("Sub" + std::to_string(d));
        // In lower case: some volumes list every name so.
        const std::string directory = "\"sub" + std::to_string(d) + "\"";
        const std::string below = "\"inner-" + std::to_string(d) + "-";
        std::size_t renamed = 0, first_below = SIZE_MAX;
        for (const TracedCall& call : calls) {
            const std::string text = case_of(call.text, 'l');
            if (text.find(directory) != std::string::npos) renamed = std::max(renamed, call.end);
            if (text.find(below) != std::string::npos)
                first_below = std::min(first_below, call.start);
        }
        ASSERT_NE(renamed, 0u) << log;
        ASSERT_NE(first_below, SIZE_MAX) << log;
        EXPECT_LT(renamed, first_below) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, OnFuse,
    ::testing::ValuesIn(volumes_of({VolumeKind::Exfat, VolumeKind::Ntfs,
                                    VolumeKind::NtfsIgnoringCase, VolumeKind::SmbIgnoringCase,
                                    VolumeKind::SmbCaseSensitive, VolumeKind::SmbLowerCase})),
    volume_name);

// The temporary-name path, driven by NTFS with ignore_case, which lists every
// name in lower case and so never shows a new spelling.
class ThroughTemporaryName : public ::testing::Test {
   protected:
    void SetUp() override { REQUIRE_VOLUME(volume_); }
    Volume volume_{VolumeKind::NtfsIgnoringCase};
};

// An interrupt landed on each step in turn: the rename is finished first,
// its line is written, and only then does the signal end the run.
TEST_F(ThroughTemporaryName, AnInterruptNeverLeavesTheEntryBetweenNames) {
    const std::string line = "name.txt\t renamed to NAME.TXT\n";
    std::map<std::string, RunResult> runs;
    struct Landing {
        const char* call;
        const char* signal;
        int number;
        int last_time;  // lands on the first such call, the second, ... up to this one
    };
    const Landing landings[] = {
        {"renameat", "SIGINT", SIGINT, 6},   {"renameat2", "SIGINT", SIGINT, 6},
        {"newfstatat", "SIGINT", SIGINT, 6}, {"linkat", "SIGINT", SIGINT, 6},
        {"unlinkat", "SIGINT", SIGINT, 6},   {"openat", "SIGINT", SIGINT, 12},
        {"linkat", "SIGTERM", SIGTERM, 3},   {"unlinkat", "SIGHUP", SIGHUP, 3},
        {"linkat", "SIGQUIT", SIGQUIT, 3},
    };
    for (const Landing& landing : landings) {
        for (int when = 1; when <= landing.last_time; ++when) {
            const std::string dir =
                std::string(landing.call) + "-" + landing.signal + "-" + std::to_string(when);
            SCOPED_TRACE(dir);
            build_tree(volume_.path() + "/" + dir, {{"name.txt", "content"}});
            const RunResult result = run_vorlane_traced(
                {"-e", std::string("inject=") + landing.call + ":signal=" + landing.signal +
                           ":when=" + std::to_string(when)},
                {"-u", "name.txt"}, volume_.path() + "/" + dir);
            EXPECT_TRUE(result.status == 0 || result.status == 128 + landing.number)
                << result.status;
            const Tree listed = {{"name.txt", "content"}};
            EXPECT_EQ(read_tree(volume_.path() + "/" + dir), listed);
            runs[dir] = result;
        }
    }
    // On disk each entry has one of its two names, never a temporary one, and
    // a rename that was made was reported before the signal acted.
    ASSERT_TRUE(volume_.remount(VolumeKind::Ntfs));
    for (const auto& [dir, result] : runs) {
        SCOPED_TRACE(dir);
        const Tree after = read_tree(volume_.path() + "/" + dir);
        const bool renamed = after.count("NAME.TXT") == 1;
        const Tree one_name = {{renamed ? "NAME.TXT" : "name.txt", "content"}};
        EXPECT_EQ(after, one_name);
        // Reported if and only if made.
        EXPECT_EQ(result.out.find(line) != std::string::npos, renamed) << result.out;
    }
    EXPECT_EQ(tool_names(read_tree(volume_.path())), std::vector<std::string>{});
}

// In a scan made one rename at a time, an interrupt acts right after the
// rename it came in, not at the end of the directory; what was renamed was
// reported, and nothing else.
TEST_F(ThroughTemporaryName, AnInterruptInAScanActsAfterTheRenameAtHand) {
    const std::string dir = volume_.path() + "/scan";
    Tree before;
    for (int i = 0; i < 10; ++i) before["f" + std::to_string(i) + ".txt"] = std::to_string(i);
    build_tree(dir, before);
    // The signal comes with the link to f2.txt's new name.
    const RunResult result = run_vorlane_traced(
        {"-E", "VORLANE_THREADS=1", "-P", "F2.TXT", "-e", "inject=linkat:signal=SIGINT"},
        {"-ud", "."}, dir);
    EXPECT_EQ(result.status, 128 + SIGINT);
    ASSERT_TRUE(volume_.remount(VolumeKind::Ntfs));
    const Tree after = read_tree(dir);
    std::size_t renamed = 0;
    for (const auto& [name, content] : before) {
        const std::string upper = case_of(name, 'u');
        const bool on_disk = after.count(upper) == 1;
        EXPECT_EQ(after.at(on_disk ? upper : name), content);
        EXPECT_EQ(result.out.find(name + "\t renamed to " + upper + "\n") != std::string::npos,
                  on_disk)
            << name;
        renamed += on_disk;
    }
    EXPECT_EQ(after.count("F2.TXT"), 1u);
    EXPECT_LT(renamed, before.size());
    EXPECT_EQ(tool_names(after), std::vector<std::string>{});
}

// A directory written where case counted holds A.TXT and a.txt; mounted so
// that lookups ignore case, both answer to either name. Neither may replace
// the other, in a scan or by name.
TEST_F(ThroughTemporaryName, TwoSpellingsOfOneNameAreNeverMerged) {
    ASSERT_TRUE(volume_.remount(VolumeKind::Ntfs));
    const Tree before = {{"A.TXT", "upper"}, {"a.txt", "lower"}, {"Other.Txt", "other"}};
    build_tree(volume_.path() + "/two", before);
    ASSERT_TRUE(volume_.remount(VolumeKind::NtfsIgnoringCase));
    // The volume lists both as a.txt: lowering them in a scan renames each
    // onto itself; every other change is refused.
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"-u", "*"}, "rename: File exists\nrename: File exists\n"},
        {{"-t", "*"}, "rename: File exists\nrename: File exists\n"},
        {{"-l", "*"}, ""},
        {{"-u", "a.txt"}, "rename: File exists\n"},
        {{"-l", "A.TXT"}, "rename: File exists\n"},
    };
    for (const auto& [args, err] : runs) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const RunResult result = run_vorlane(args, volume_.path() + "/two");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, err);
    }
    ASSERT_TRUE(volume_.remount(VolumeKind::Ntfs));
    const Tree after = read_tree(volume_.path() + "/two");
    EXPECT_EQ(contents(after), contents(before));
    EXPECT_EQ(after.at("A.TXT"), "upper");
    EXPECT_EQ(after.at("a.txt"), "lower");
}

// A volume that ignores case, keeps the old spelling, refuses the exclusive
// rename, and answers every link "read-only file system", as one built on a
// FUSE library's defaults without a link of its own does: the link probe
// learns only that links prove nothing there, and every rename goes on
// through a placeholder of the tool's own. The preview foresees it, and
// the undo takes it back.
TEST(OnVolumeWithoutLinks, ARefusedLinkFailsNoRename) {
    Volume volume(VolumeKind::FuseWithoutLinks);
    REQUIRE_VOLUME(volume);
    const Tree before = {{"Top/", ""},          {"Top/A.TXT", "a"},
                         {"Top/Sub/", ""},      {"Top/Sub/Inner.Doc", "inner"},
                         {"Top/Sub/Deep/", ""}, {"Top/Sub/Deep/X.Y", "x"}};
    build_tree(volume.backing(), before);
    TempDir home;
    RunOptions at_home;
    at_home.home = home.path();
    const RunResult preview = run_vorlane({"--dry-run", "-lR", "Top"}, volume.path(), at_home);
    const RunResult run = run_vorlane({"-lR", "Top"}, volume.path(), at_home);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // In the order the volume lists its entries.
    EXPECT_EQ(sorted_lines(run.out),
              sorted_lines(banner() + "+ Rename files in directory: 'Top' +\n"
                                      "Top\t renamed to top\n"
                                      "A.TXT\t renamed to a.txt\n"
                                      "+ Rename files in directory: 'Sub' +\n"
                                      "Sub\t renamed to sub\n"
                                      "Inner.Doc\t renamed to inner.doc\n"
                                      "+ Rename files in directory: 'Deep' +\n"
                                      "Deep\t renamed to deep\n"
                                      "X.Y\t renamed to x.y\n"
                                      "- 'deep' is scaned -\n"
                                      "- 'sub' is scaned -\n"
                                      "- 'top' is scaned -\n"));
    EXPECT_EQ(preview.out, run.out);
    EXPECT_EQ(read_tree(volume.backing()), (Tree{{"top/", ""},
                                                 {"top/a.txt", "a"},
                                                 {"top/sub/", ""},
                                                 {"top/sub/inner.doc", "inner"},
                                                 {"top/sub/deep/", ""},
                                                 {"top/sub/deep/x.y", "x"}}));
    const RunResult undo = run_vorlane({"--undo"}, volume.path(), at_home);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(read_tree(volume.backing()), before);
}

// A failure while the tool learns how a directory treats case (here, the
// listing that shows which spelling the volume kept) leaves the entry as it
// was, is reported as the rename's, and leaves no probe behind.
TEST(CaseProbe, AFailedProbeRenamesNothingAndSaysWhy) {
    Volume volume(VolumeKind::Exfat);
    REQUIRE_VOLUME(volume);
    const std::string dir = volume.path() + "/probe";
    build_tree(dir, {{"NAME.TXT", "content"}});
    const RunResult result =
        run_vorlane_traced({"-e", "inject=getdents64:error=EIO"}, {"-l", "NAME.TXT"}, dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner());
    EXPECT_EQ(result.err, "rename: Input/output error\n");
    const Tree expected = {{"NAME.TXT", "content"}};
    EXPECT_EQ(read_tree(dir), expected);
}

// A directory removed while it is read: its listing is cut short, and the
// report says so.
TEST(DirectoryRead, ADirectoryRemovedWhileReadIsReported) {
    TempDir dir;
    build_tree(dir.path(), {{"D/A.TXT", "a"}, {"D/B.TXT", "b"}});
    const RunResult result =
        run_vorlane_traced({"-P", dir / "D", "-e", "inject=getdents64:delay_enter=1000000"},
                           {"--no-journal", "-ld", "D"}, dir.path(), SYS_getdents64,
                           [&](int) { stdfs::remove_all(dir / "D"); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, banner() + "+ Rename files in directory: 'D' +\n- 'D' is scaned -\n");
    EXPECT_EQ(result.err, "Unable to read directory: No such file or directory\n");
}

}  // namespace
