// The tool on real volumes, each kind this machine can mount: every form in
// every case, races played at the worst moment with strace, signals and
// failures landed between the steps of a rename, and several runs on one
// tree at once. What must hold everywhere: nothing lost, nothing replaced,
// nothing stranded.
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

class OnVolume : public ::testing::TestWithParam<VolumeInfo> {
   protected:
    void SetUp() override { REQUIRE_VOLUME(volume_); }

    // The tree as the volume lists it; on one that lists every name in lower
    // case, the expected tree is lowered too.
    Tree listed(const Tree& tree) const {
        if (!GetParam().lists_lowered) return tree;
        Tree lowered;
        for (const auto& [path, content] : tree) lowered[case_of(path, 'l')] = content;
        return lowered;
    }

    Volume volume_{GetParam().kind};
};

// What one multiset holds more than the other, both ways, for a message.
std::string difference(const std::multiset<std::string>& got,
                       const std::multiset<std::string>& wanted) {
    std::vector<std::string> extra, missing;
    std::set_difference(got.begin(), got.end(), wanted.begin(), wanted.end(),
                        std::back_inserter(extra));
    std::set_difference(wanted.begin(), wanted.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::string text = "extra:";
    for (const std::string& item : extra) text += " [" + item + "]";
    text += "; missing:";
    for (const std::string& item : missing) text += " [" + item + "]";
    return text + "\n";
}

const Tree TREE = {
    {"Root.TXT", "root"},
    {"Top/", ""},
    {"Top/MixedCase.Txt", "mixed"},
    {"Top/lower.txt", "lower"},
    {"Top/UPPER.TXT", "upper"},
    {"Top/Sub Dir/", ""},
    {"Top/Sub Dir/Inner.Doc", "inner"},
    {"Top/Sub Dir/DEEP/", ""},
    {"Top/Sub Dir/DEEP/x.Y", "deep"},
};

// Whether a form converts part `i` of a path; `last_is_file` tells whether
// the last part is a file.
using Rule =
    std::function<bool(const std::vector<std::string>& parts, std::size_t i, bool last_is_file)>;

struct Form {
    std::vector<std::string> args;  // after the option word
    const char* letter;
    Rule converts;
};

bool is_last_file(const std::vector<std::string>& parts, std::size_t i, bool last_is_file) {
    return last_is_file && i + 1 == parts.size();
}

const Form FORMS[] = {
    {{"Root.TXT", "Top/MixedCase.Txt"},
     "f",
     [](const auto& parts, std::size_t i, bool file) {
         return is_last_file(parts, i, file) && (parts.size() == 1 || parts[1] == "MixedCase.Txt");
     }},
    {{"*"},
     "",
     [](const auto& parts, std::size_t i, bool file) {
         return is_last_file(parts, i, file) && parts.size() == 1;
     }},
    {{"Top"},
     "d",
     [](const auto& parts, std::size_t i, bool file) {
         return is_last_file(parts, i, file) && parts.size() == 2 && parts[0] == "Top";
     }},
    {{"Top"},
     "D",
     [](const auto& parts, std::size_t i, bool) { return i == 0 && parts[0] == "Top"; }},
    {{"Top"},
     "r",
     [](const auto& parts, std::size_t i, bool file) {
         return is_last_file(parts, i, file) && parts[0] == "Top";
     }},
    {{"Top"}, "R", [](const auto& parts, std::size_t, bool) { return parts[0] == "Top"; }},
};

// Form f renames the path Top/MixedCase.Txt as a whole: where lookups tell
// cases apart, it is found only if converting leaves Top as it is.
bool path_found(const Form& form, char mode, bool folds_case) {
    return form.letter[0] != 'f' || folds_case || case_of("Top", mode) == "Top";
}

Tree expected_tree(const Form& form, char mode, bool folds_case) {
    Tree tree;
    for (const auto& [path, content] : TREE) {
        const bool file = path.back() != '/';
        const std::vector<std::string> parts = split_path(path);
        std::string result;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) result += "/";
            // Plain names are converted as whole paths: in title form only the
            // path's first byte is raised.
            const char part_mode = form.letter[0] == 'f' && i > 0 && mode == 't' ? 'l' : mode;
            const bool converts = form.converts(parts, i, file) &&
                                  (parts.size() == 1 || path_found(form, mode, folds_case));
            result += converts ? case_of(parts[i], part_mode) : parts[i];
        }
        tree[file ? result : result + "/"] = content;
    }
    return tree;
}

// On a volume that tells cases apart the paths of form f name directories
// that keep their case, so each run gets a tree whose every form applies.
TEST_P(OnVolume, EveryFormInEveryCaseKeepsEveryFile) {
    std::vector<std::pair<std::string, Tree>> runs;  // directory, spellings stored
    for (const Form& form : FORMS) {
        for (char mode : {'l', 'u', 't'}) {
            const std::string dir = "run" + std::to_string(runs.size());
            SCOPED_TRACE(std::string("-") + mode + form.letter + " " + form.args[0]);
            build_tree(volume_.path() + "/" + dir, TREE);
            std::vector<std::string> args = {std::string("-") + mode + form.letter};
            args.insert(args.end(), form.args.begin(), form.args.end());
            const RunResult result = run_vorlane(args, volume_.path() + "/" + dir);
            const bool folds = GetParam().folds_case;
            EXPECT_EQ(result.err,
                      path_found(form, mode, folds) ? "" : "rename: No such file or directory\n");
            EXPECT_EQ(result.status, 0);
            const Tree expected = expected_tree(form, mode, folds);
            EXPECT_EQ(read_tree(volume_.path() + "/" + dir), listed(expected));
            // A volume that lists names in lower case shows a scan no upper
            // case to lower: only names given on the command line change.
            const bool hidden = GetParam().lists_lowered && mode == 'l' && form.letter[0] != 'f';
            const Form given_only = {
                form.args, form.letter, [&form](const auto& parts, std::size_t i, bool) {
                    return i == 0 && parts[0] == "Top" &&
                           std::string("RD").find(form.letter[0]) != std::string::npos;
                }};
            runs.emplace_back(dir, hidden ? expected_tree(given_only, mode, true) : expected);
        }
    }
    // The spellings on disk, read where the volume shows them as stored.
    if (GetParam().kind == VolumeKind::NtfsIgnoringCase) {
        ASSERT_TRUE(volume_.remount(VolumeKind::Ntfs));
        for (const auto& [dir, expected] : runs) {
            SCOPED_TRACE(dir);
            EXPECT_EQ(read_tree(volume_.path() + "/" + dir), expected);
        }
    }
}

// The preview prints what the run does, line for line, with the same
// status, on an identical copy, and changes nothing: every form in every
// case, with names that collide where the volume tells cases apart.
TEST_P(OnVolume, APreviewPrintsWhatTheRunDoes) {
    Tree tree = TREE;
    tree["Top/Pair.TXT"] = "title";
    tree["Top/PAIR.txt"] = "upper";
    tree["Top/pair.TXT"] = "lower";
    int run = 0;
    for (const Form& form : FORMS) {
        for (char mode : {'l', 'u', 't'}) {
            SCOPED_TRACE(std::string("-") + mode + form.letter + " " + form.args[0]);
            const std::string preview_dir = volume_.path() + "/preview" + std::to_string(run);
            const std::string real_dir = volume_.path() + "/real" + std::to_string(run++);
            build_tree(preview_dir, tree);
            build_tree(real_dir, tree);
            std::vector<std::string> args = {std::string("-") + mode + form.letter};
            args.insert(args.end(), form.args.begin(), form.args.end());
            const Tree before = read_tree(preview_dir);
            std::vector<std::string> preview_args = args;
            preview_args.insert(preview_args.begin(), "--dry-run");
            const RunResult preview = run_vorlane(preview_args, preview_dir);
            const RunResult result = run_vorlane(args, real_dir);
            EXPECT_EQ(preview.out, result.out);
            EXPECT_EQ(preview.status, result.status);
            EXPECT_EQ(preview.err, result.err + "dry run: nothing was renamed\n");
            EXPECT_EQ(read_tree(preview_dir), before);
        }
    }
    // A path whose directory part changes case, beside a file that bears
    // another spelling of the directory's name (made on the server's disk
    // where the volume itself cannot hold both).
    const bool holds_both = !GetParam().folds_case || !volume_.backing().empty();
    if (!holds_both) return;
    const std::string root = volume_.backing().empty() ? volume_.path() : volume_.backing();
    for (const char* copy : {"/spelled-preview", "/spelled-real"}) {
        build_tree(root + copy, {{"Q", "a file"}, {"q/photo.tar.gz", "photo"}});
    }
    const RunResult preview =
        run_vorlane({"--dry-run", "-u", "q/photo.tar.gz"}, volume_.path() + "/spelled-preview");
    const RunResult result =
        run_vorlane({"-u", "q/photo.tar.gz"}, volume_.path() + "/spelled-real");
    EXPECT_EQ(preview.out, result.out);
    EXPECT_EQ(preview.status, result.status);
    EXPECT_EQ(preview.err, result.err + "dry run: nothing was renamed\n");
}

// A path is not its text: the preview follows every spelling of a path to
// the directory the system reaches by it, through the renames it predicted
// before (`./SUB`, `SUB`, `X/../SUB` and an absolute path are one directory
// where they reach one), and meets a path's faults in the system's order.
TEST_P(OnVolume, APreviewFollowsEverySpellingOfAPath) {
    const std::vector<std::vector<std::string>> cases = {
        {"-uD", "sub", "./SUB/deep"},
        {"-uD", "./sub", "SUB/deep"},
        {"-uD", "sub", "X/../SUB/deep"},
        {"-uD", "@/sub", "SUB/deep"},
        {"-uD", "sub", "@/SUB/deep"},
        {"-uD", "sub", "sub/deep"},
        {"-l", "A.TXT", "./a.txt"},
        {"-l", "Tree/README.TXT/pHoTO.tXt/na\xefvE.Txt"},
        {"-lD", "Tree/Sub", "Tree/Sub/Inner", "Tree"},
    };
    int round = 0;
    for (std::vector<std::string> args : cases) {
        const std::string preview_dir = volume_.path() + "/spelled-preview" + std::to_string(round);
        const std::string real_dir = volume_.path() + "/spelled-real" + std::to_string(round++);
        std::string shown;
        for (const std::string& arg : args) shown += " " + arg;
        SCOPED_TRACE(shown);
        for (const std::string& dir : {preview_dir, real_dir}) {
            build_tree(dir, {{"sub/deep/", ""},
                             {"X/", ""},
                             {"A.TXT", "a"},
                             {"Tree/README.TXT", "r"},
                             {"Tree/Sub/Inner/", ""}});
        }
        // "@": the directory's own absolute path.
        std::vector<std::string> preview_args = {"--dry-run"};
        for (std::string& arg : args) {
            preview_args.push_back(arg[0] == '@' ? preview_dir + arg.substr(1) : arg);
            if (arg[0] == '@') arg = real_dir + arg.substr(1);
        }
        const Tree before = read_tree(preview_dir);
        const RunResult preview = run_vorlane(preview_args, preview_dir);
        const RunResult result = run_vorlane(args, real_dir);
        EXPECT_EQ(read_tree(preview_dir), before);
        std::string out = result.out;
        for (std::size_t at; (at = out.find(real_dir)) != std::string::npos;) {
            out.replace(at, real_dir.size(), preview_dir);
        }
        EXPECT_EQ(preview.out, out);
        EXPECT_EQ(preview.status, result.status);
        EXPECT_EQ(preview.err, result.err + "dry run: nothing was renamed\n");
    }
}

// Renames on threads, where the volume has them, end as one at a time ends:
// the same report, status and tree, with names that collide in a directory
// and between a file and a directory.
TEST_P(OnVolume, ThreadsChangeNothing) {
    Tree tree;
    for (int d = 0; d < 6; ++d) {
        const std::string dir = "Top/Dir" + std::to_string(d) + "/";
        for (int f = 0; f < 40; ++f) {
            tree[dir + "File" + std::to_string(f) + ".Txt"] = dir + std::to_string(f);
        }
        tree[dir + "PAIR.TXT"] = "upper " + std::to_string(d);
        tree[dir + "pair.txt"] = "lower " + std::to_string(d);
        tree[dir + "Clash/Inner.DAT"] = "inner " + std::to_string(d);
        // Where case is ignored a file cannot bear the directory's name.
        if (!GetParam().folds_case) {
            tree[dir + "CLASH"] = "file beside a directory " + std::to_string(d);
        }
    }
    // Files whose names differ only in case, with a directory of the same
    // folded name between them in the listing: the chain of case variants
    // runs through the directory the walk scans.
    if (!GetParam().folds_case) {
        tree["Top/Mixed/NOTES.TXT"] = "notes";
        tree["Top/Mixed/Q.TXT"] = "upper";
        tree["Top/Mixed/q.tXt/A.JPG"] = "inside";
        tree["Top/Mixed/q.txt"] = "lower";
    }
    for (const char* option : {"-uR", "-tr"}) {
        SCOPED_TRACE(option);
        const std::string one_dir = volume_.path() + "/one" + option;
        const std::string pool_dir = volume_.path() + "/pool" + option;
        build_tree(one_dir, tree);
        build_tree(pool_dir, tree);
        RunOptions one, pool;
        one.wrapper = {"env", "VORLANE_THREADS=1"};
        const RunResult expected = run_vorlane({option, "Top"}, one_dir, one);
        const RunResult result = run_vorlane({option, "Top"}, pool_dir, pool);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, expected.err);
        EXPECT_EQ(result.status, expected.status);
        EXPECT_EQ(read_tree(pool_dir), read_tree(one_dir));
    }
}

// Names given on the command line: what is learned about their directory is
// learned once, so the directory reads do not grow with the number of names.
TEST_P(OnVolume, NamesInOneDirectoryCostNoMoreReadsThanOne) {
    std::map<int, int> reads;
    for (int count : {40, 400}) {
        const std::string dir = volume_.path() + "/n" + std::to_string(count);
        Tree before, after;
        std::vector<std::string> args = {"-l"};
        for (int i = 0; i < count; ++i) {
            const std::string name = "FILE-" + std::to_string(i) + ".TXT";
            before[name] = std::to_string(i);
            after[case_of(name, 'l')] = std::to_string(i);
            args.push_back(name);
        }
        build_tree(dir, before);
        TempDir trace;
        const RunResult result =
            run_vorlane(args, dir, traced_by({"-o", trace / "calls", "-e", "trace=getdents64"}));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_tree(dir), after);
        std::string calls;
        run_command({"wc", "-l", trace / "calls"}, &calls);
        reads[count] = std::stoi(calls);
    }
    EXPECT_EQ(reads[40], reads[400]);
}

// Volumes on which K4k and k4k can coexist.
class OnCaseTellingVolume : public OnVolume {};

// Pairs such as K4k and k4k, scanned: the colliding entry of the first pair
// the scan meets is moved away by another process in the instant after the
// tool was told the name is taken. That says nothing about how the volume
// treats case; every later collision must still be refused.
TEST_P(OnCaseTellingVolume, ACollisionThatVanishesLicensesNoReplacingRename) {
    const std::string dir = volume_.path() + "/pairs";
    Tree before;
    for (int i = 0; i < 30; ++i) {
        const std::string upper =
            std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i) + "K";
        before[upper] = "upper " + std::to_string(i);
        before[case_of(upper, 'l')] = "lower " + std::to_string(i);
    }
    build_tree(dir, before);
    // Lower-case names are renamed onto themselves by another call, so the
    // exclusive rename to a0k is a collision.
    const RunResult result =
        run_vorlane_traced({"-P", "a0k", "-e", "inject=renameat2:delay_exit=1000000"}, {"-l", "*"},
                           dir, SYS_renameat2, [&](int tool) {
                               const std::string taken = dir + "/" + held_path_argument(tool, 3);
                               stdfs::rename(taken, taken + ".away");
                           });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(contents(read_tree(dir)), contents(before));
    // Every collision is reported, the first as it was seen.
    std::size_t refused = 0;
    for (std::size_t at = 0;
         (at = result.err.find("rename: File exists\n", at)) != std::string::npos; ++at) {
        ++refused;
    }
    EXPECT_EQ(refused, 30u);
}

// Another process creates the new name exclusively while the tool is held in
// its first, or its second, call that touches that name: whatever step that
// is, the other process's file survives.
TEST_P(OnVolume, ANewNameCreatedMeanwhileIsNeverReplaced) {
    for (int nth : {1, 2}) {
        SCOPED_TRACE("held in call " + std::to_string(nth));
        const std::string dir = volume_.path() + "/meanwhile" + std::to_string(nth);
        build_tree(dir, {{"F000", "mine"}});
        bool theirs = false;
        const RunResult result =
            run_vorlane_traced({"-P", "f000", "-e", "inject=all:delay_exit=500000:when=1..2"},
                               {"-l", "F000"}, dir, ANY_SYSCALL,
                               [&](int) {
                                   const int created = open((dir + "/f000").c_str(),
                                                            O_WRONLY | O_CREAT | O_EXCL, 0644);
                                   if (created >= 0) {
                                       theirs = write(created, "theirs", 6) == 6;
                                       close(created);
                                   }
                               },
                               {nth, false});
        // Through a temporary name, the other file can take the new name and,
        // where case is ignored, the old one with it: the entry then stays
        // aside, and says so.
        const bool left_aside = result.err.find("' is left as '") != std::string::npos;
        EXPECT_EQ(result.status, left_aside ? 1 : 0) << result.err;
        std::multiset<std::string> expected = {"mine"};
        if (theirs) expected.insert("theirs");
        EXPECT_EQ(contents(read_tree(dir)), expected);
    }
}

// The same, at full speed: a directory lowered while another process creates
// the lower-case names exclusively.
TEST_P(OnVolume, RenamesRacingExclusiveCreatesLoseNothing) {
    const std::string dir = volume_.path() + "/racing";
    Tree before;
    for (int i = 0; i < 300; ++i)
        before["F" + std::to_string(1000 + i)] = "mine " + std::to_string(i);
    build_tree(dir, before);
    std::multiset<std::string> created;
    RunOptions options;
    options.while_running = [&](int) {
        for (int i = 0; i < 300; ++i) {
            const std::string content = "theirs " + std::to_string(i);
            const int made = open((dir + "/f" + std::to_string(1000 + i)).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (made < 0) continue;
            if (write(made, content.data(), content.size()) ==
                static_cast<ssize_t>(content.size())) {
                created.insert(content);
            }
            close(made);
        }
    };
    const RunResult result = run_vorlane({"-l", "*"}, dir, options);
    EXPECT_EQ(result.status, 0);
    std::multiset<std::string> expected = contents(before);
    expected.insert(created.begin(), created.end());
    EXPECT_EQ(contents(read_tree(dir)), expected);
}

// Six runs, two in each case, on one tree at once, several rounds, renaming
// files and directories: every file is still there exactly once, and no
// name of the tool's own is left. On the SMB share, whose daemon locks paths
// as libfuse 2 does, runs take turns by the volume lock.
TEST_P(OnVolume, ConcurrentRunsOnOneTreeLoseAndStrandNothing) {
    const std::string dir = volume_.path() + "/shared";
    Tree before;
    for (int d = 0; d < 4; ++d) {
        for (int f = 0; f < 15; ++f) {
            before["Dir" + std::to_string(d) + "/Sub/File" + std::to_string(f) + ".Txt"] =
                std::to_string(d) + "/" + std::to_string(f);
            before["Dir" + std::to_string(d) + "/Top" + std::to_string(f) + ".DAT"] =
                "top " + std::to_string(d) + "/" + std::to_string(f);
        }
    }
    build_tree(dir, before);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::thread> runs;
        RunResult results[6];
        for (int i = 0; i < 6; ++i) {
            const std::string option = std::string("-") + "lut"[i % 3] + "R";
            runs.emplace_back([&, i, option] { results[i] = run_vorlane({option, "*"}, dir); });
        }
        for (std::thread& run : runs) run.join();
        std::string errors;
        for (const RunResult& result : results) errors += result.err;
        const Tree after = read_tree(dir);
        EXPECT_EQ(contents(after), contents(before))
            << difference(contents(after), contents(before)) << errors;
        EXPECT_EQ(tool_names(after), std::vector<std::string>{}) << errors;
    }
}

// Entries named as the run's probes would have been named once (the
// process id, a number), in both cases, file and directory, made just
// before the tool starts: they are the user's, and stay as they are. The
// rename still finds out how the directory treats case (on exFAT, that it
// ignores it: else the rename would be refused as taken).
TEST_P(OnVolume, NamesLikeTheProbesOfTheRunAreNotItsOwn) {
    const std::string dir = volume_.path() + "/forged";
    build_tree(dir, {{"ReadMe.TXT", "readme"}});
    RunOptions options;
    options.wrapper = {"sh", "-c",
                       "echo upper > .VORLANE-PROBE-$$-0 && mkdir .vorlane-probe-$$-1 && "
                       "echo lower > .vorlane-probe-$$-2 && exec \"$0\" \"$@\""};
    const RunResult result = run_vorlane({"-l", "ReadMe.TXT"}, dir, options);
    EXPECT_EQ(result.out, banner() + "ReadMe.TXT\t renamed to readme.txt\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    Tree after = read_tree(dir);
    Tree forged;
    for (auto it = after.begin(); it != after.end();) {
        if (case_of(it->first, 'l').rfind(".vorlane-probe-", 0) == 0) {
            forged[case_of(it->first, 'l')] = it->second;
            it = after.erase(it);
        } else {
            ++it;
        }
    }
    const Tree renamed = {{"readme.txt", "readme"}};
    EXPECT_EQ(after, renamed);
    ASSERT_EQ(forged.size(), 3u);
    std::multiset<std::string> held;
    for (const auto& [name, content] : forged) held.insert(content);
    EXPECT_EQ(held, (std::multiset<std::string>{"", "lower\n", "upper\n"}));
}

INSTANTIATE_TEST_SUITE_P(Volumes, OnVolume, ::testing::ValuesIn(ALL_VOLUMES), volume_name);

INSTANTIATE_TEST_SUITE_P(Volumes, OnCaseTellingVolume,
                         ::testing::ValuesIn(volumes_of(
                             {VolumeKind::Ext4, VolumeKind::Btrfs, VolumeKind::Xfs,
                              VolumeKind::Tmpfs, VolumeKind::Ntfs, VolumeKind::SmbCaseSensitive})),
                         volume_name);

using OnNtfs = OnVolume;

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
TEST_P(OnNtfs, AnEntryNotUnderExactlyOneOfItsNamesIsReported) {
    const bool aside = GetParam().kind == VolumeKind::NtfsIgnoringCase;
    struct Case {
        const char* name;
        bool only_aside;  // only where renames go through a temporary name
        Tree tree;
        std::vector<std::string> args;
        const char* injection;
        std::string out;
        std::string err;      // a pattern; its group is a name the entry is left under
        Tree left;            // beside that name, as stored
        const char* content;  // of the entry left
    };
    const Case cases[] = {
        // The unlinks: the probe's, the second name of the link probe, the
        // link probe; then the old name, then the new name on the way back.
        // On NTFS with ignore_case the link is the step aside.
        {"under both names",
         false,
         {{"ReadMe.TXT", "readme"}, {"Other.TXT", "other"}},
         {"-l", "ReadMe.TXT", "Other.TXT"},
         "inject=unlinkat:error=EIO:when=4..5",
         "Other.TXT\t renamed to other.txt\n",
         "rename: Input/output error\n"
         "rename: 'ReadMe\\.TXT' is left as both 'ReadMe\\.TXT' and '(" +
             std::string(aside ? "\\.vorlane-[0-9]+-0-readme\\.txt" : "readme\\.txt") +
             ")' on the way to 'readme\\.txt'\n",
         {{"ReadMe.TXT", "readme"}, {"other.txt", "other"}},
         "readme"},
        // The links: the one that shows links keep the inode, the step aside,
        // the step onward, the way back.
        {"under a temporary name",
         true,
         {{"name.txt", "content"}, {"other.txt", "other"}},
         {"-u", "name.txt", "other.txt"},
         "inject=linkat:error=EIO:when=3..4",
         "other.txt\t renamed to OTHER.TXT\n",
         "rename: Input/output error\n"
         "rename: 'name\\.txt' is left as '(\\.vorlane-[0-9]+-0-NAME\\.TXT)' on the way to "
         "'NAME\\.TXT'\n",
         {{"OTHER.TXT", "other"}},
         "content"},
    };
    int round = 0;
    for (const Case& c : cases) {
        if (c.only_aside && !aside) continue;
        SCOPED_TRACE(c.name);
        if (round > 0 && aside) {
            ASSERT_TRUE(volume_.remount(GetParam().kind));
        }
        const std::string dir = volume_.path() + "/left" + std::to_string(round++);
        build_tree(dir, c.tree);
        const RunResult result = run_vorlane_traced({"-e", c.injection}, c.args, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, banner() + c.out);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(result.err, match, std::regex(c.err))) << result.err;
        Tree expected = c.left;
        expected[match[1].str()] = c.content;
        EXPECT_EQ(volume_.stored(dir), expected);
    }
}

// A link goes through the entry held open, a symbolic link itself, never
// what it points to; where that way is closed (no /proc, another mount of the
// volume), the link goes by name, and the rename is the same.
TEST_P(OnNtfs, ALinkThatCannotGoThroughTheHeldEntryGoesByName) {
    for (const char* error : {"ENOENT", "EXDEV"}) {
        SCOPED_TRACE(error);
        const std::string dir = volume_.path() + "/by-name-" + error;
        build_tree(dir, {{"ReadMe.TXT", "readme"}, {"Other.TXT", "other"}});
        ASSERT_EQ(symlink("Other.TXT", (dir + "/Pointer.TXT").c_str()), 0);
        // The first link is the probe's; the second, the first file's.
        const RunResult result =
            run_vorlane_traced({"-e", std::string("inject=linkat:error=") + error + ":when=2"},
                               {"-l", "ReadMe.TXT", "Pointer.TXT", "Other.TXT"}, dir);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, banner() + "ReadMe.TXT\t renamed to readme.txt\n" +
                                  "Pointer.TXT\t renamed to pointer.txt\n" +
                                  "Other.TXT\t renamed to other.txt\n");
        const Tree expected = {
            {"readme.txt", "readme"}, {"pointer.txt", "-> Other.TXT"}, {"other.txt", "other"}};
        EXPECT_EQ(volume_.stored(dir), expected);
    }
}

// NTFS, either way it is mounted: the volumes whose renames of files take a
// link and an unlink.
INSTANTIATE_TEST_SUITE_P(
    Volumes, OnNtfs,
    ::testing::ValuesIn(volumes_of({VolumeKind::Ntfs, VolumeKind::NtfsIgnoringCase})), volume_name);

class OnLinkingVolume : public OnVolume {};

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
class OnFuse : public OnVolume {};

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
    const RunResult result = run_vorlane_traced(
        {"-E", "VORLANE_THREADS=1", "-e", "inject=linkat:signal=SIGINT:when=3"}, {"-ud", "."}, dir);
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
    EXPECT_GE(renamed, 1u);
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

namespace {

// Where case is ignored, exFAT and NTFS mounted to ignore it: what is
// stored, after a remount that shows the spellings on NTFS.
class StylesOnCaseIgnoringVolume : public ::testing::TestWithParam<VolumeInfo> {
   protected:
    void SetUp() override { REQUIRE_VOLUME(volume_); }
    Volume volume_{GetParam().kind};
};

// Each word, the extension alone, and all but the extension: case-only
// renames through the volume's own ways, the preview the run, and the
// undo taking each back. NTFS mounted to ignore case lists every name in
// lower case: the tool converts, records and restores the names as listed,
// and an undo brings back the names as listed; but a part of a name that
// the options keep, holding a letter, cannot be kept as stored there, and
// such an entry is left as it is, said, with status 1.
TEST_P(StylesOnCaseIgnoringVolume, EachStyleIsPreviewedMadeAndUndone) {
    const bool lowered = GetParam().lists_lowered;
    const Tree before = {{"Music/", ""},
                         {"Music/the beatles - let it be.MP3", "song"},
                         {"Music/IMG_0001.JPG", "photo"},
                         {"Music/Backup.TAR.GZ", "archive"},
                         {"Music/README", "readme"},
                         {"Music/don't.stop", "stop"},
                         {"Music/Sub.DIR/", ""},
                         {"Music/Sub.DIR/x.Y", "x"}};
    // Below the directory named, as listed where every name is lowered.
    Tree as_listed;
    for (const auto& [path, content] : before) {
        as_listed[path.substr(0, 6) + case_of(path.substr(6), 'l')] = content;
    }
    struct Case {
        std::vector<std::string> args;
        Tree after, after_where_lowered;
        // Where every name is listed lowered: the names left as they are,
        // and the tree an undo leaves (empty: every name as listed).
        std::vector<std::string> left_where_lowered = {};
        Tree undone_where_lowered = {};
    };
    const Tree words = {{"Music/", ""},
                        {"Music/The Beatles - Let It Be.mp3", "song"},
                        {"Music/Img_0001.jpg", "photo"},
                        {"Music/Backup.tar.gz", "archive"},
                        {"Music/Readme", "readme"},
                        {"Music/Don't.stop", "stop"},
                        {"Music/Sub.Dir/", ""},
                        {"Music/Sub.Dir/X.y", "x"}};
    const Case cases[] = {
        {{"-tR", "--words", "Music"}, words, words},
        {{"-lR", "--extension-only", "Music"},
         {{"Music/", ""},
          {"Music/the beatles - let it be.mp3", "song"},
          {"Music/IMG_0001.jpg", "photo"},
          {"Music/Backup.tar.gz", "archive"},
          {"Music/README", "readme"},
          {"Music/don't.stop", "stop"},
          {"Music/Sub.DIR/", ""},
          {"Music/Sub.DIR/x.y", "x"}},
         before},
        {{"-uR", "--keep-extension", "Music"},
         {{"MUSIC/", ""},
          {"MUSIC/THE BEATLES - LET IT BE.MP3", "song"},
          {"MUSIC/IMG_0001.JPG", "photo"},
          {"MUSIC/BACKUP.TAR.GZ", "archive"},
          {"MUSIC/README", "readme"},
          {"MUSIC/DON'T.stop", "stop"},
          {"MUSIC/SUB.DIR/", ""},
          {"MUSIC/SUB.DIR/X.Y", "x"}},
         // Each file whose extension holds a letter stays as stored.
         {{"MUSIC/", ""},
          {"MUSIC/the beatles - let it be.MP3", "song"},
          {"MUSIC/IMG_0001.JPG", "photo"},
          {"MUSIC/Backup.TAR.GZ", "archive"},
          {"MUSIC/README", "readme"},
          {"MUSIC/don't.stop", "stop"},
          {"MUSIC/SUB.DIR/", ""},
          {"MUSIC/SUB.DIR/x.Y", "x"}},
         {"backup.tar.gz", "don't.stop", "img_0001.jpg", "the beatles - let it be.mp3", "x.y"},
         {{"Music/", ""},
          {"Music/the beatles - let it be.MP3", "song"},
          {"Music/IMG_0001.JPG", "photo"},
          {"Music/Backup.TAR.GZ", "archive"},
          {"Music/readme", "readme"},
          {"Music/don't.stop", "stop"},
          {"Music/sub.dir/", ""},
          {"Music/sub.dir/x.Y", "x"}}},
        // A name given: its kept part as given is not what is stored.
        {{"-l", "--extension-only", "Music/IMG_0001.JPG"},
         {{"Music/", ""},
          {"Music/the beatles - let it be.MP3", "song"},
          {"Music/IMG_0001.jpg", "photo"},
          {"Music/Backup.TAR.GZ", "archive"},
          {"Music/README", "readme"},
          {"Music/don't.stop", "stop"},
          {"Music/Sub.DIR/", ""},
          {"Music/Sub.DIR/x.Y", "x"}},
         before,
         {"Music/IMG_0001.JPG"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const std::string preview_dir = volume_.path() + "/styles-preview" + std::to_string(round);
        const std::string real_dir = volume_.path() + "/styles" + std::to_string(round++);
        build_tree(preview_dir, before);
        build_tree(real_dir, before);
        TempDir home;
        RunOptions at_home;
        at_home.home = home.path();
        std::vector<std::string> preview_args = c.args;
        preview_args.insert(preview_args.begin(), "--dry-run");
        const RunResult preview = run_vorlane(preview_args, preview_dir, at_home);
        const RunResult run = run_vorlane(c.args, real_dir, at_home);
        const std::vector<std::string> left =
            lowered ? c.left_where_lowered : std::vector<std::string>{};
        std::string said;
        for (const std::string& name : left) {
            said += "vorlane: '" + name + "' is left as it is: " + c.args[1] +
                    " keeps part of it as stored, and this volume does not show the spelling it "
                    "stores\n";
        }
        EXPECT_EQ(run.status, left.empty() ? 0 : 1);
        EXPECT_EQ(sorted_lines(run.err), sorted_lines(said));
        EXPECT_EQ(preview.out, run.out);
        EXPECT_EQ(preview.err, run.err + "dry run: nothing was renamed\n");
        const Tree after = lowered ? c.after_where_lowered : c.after;
        EXPECT_EQ(volume_.stored(real_dir, true), after);
        EXPECT_EQ(volume_.stored(preview_dir, true), before);
        const RunResult undo = run_vorlane({"--undo"}, real_dir, at_home);
        if (after == before) {
            EXPECT_EQ(undo.status, 1);  // nothing was recorded: no spelling changed
        } else {
            EXPECT_EQ(undo.status, 0) << undo.err;
            const Tree undone = !lowered                         ? before
                                : c.undone_where_lowered.empty() ? as_listed
                                                                 : c.undone_where_lowered;
            EXPECT_EQ(volume_.stored(real_dir, true), undone);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, StylesOnCaseIgnoringVolume,
                         ::testing::ValuesIn(volumes_of({VolumeKind::Exfat,
                                                         VolumeKind::NtfsIgnoringCase})),
                         volume_name);

}  // namespace

namespace {

// A named path with dots in its directory parts: converted whole, its words
// found across it, its extension its last part's. Where case counts, the
// directory parts are already in the form they convert to, so that the path
// converted still leads to the directory.
class NamedPathsWithDots : public ::testing::TestWithParam<VolumeInfo> {};

TEST_P(NamedPathsWithDots, TheExtensionIsTheLastPartsAlone) {
    Volume volume(GetParam().kind);
    REQUIRE_VOLUME(volume);
    const bool folds = GetParam().folds_case;
    struct Case {
        std::vector<std::string> args;
        std::string given, directory;
        // The last part as stored after the run, and the report line's right.
        std::string stored, reported;
    };
    const Case cases[] = {
        {{"-l", "--extension-only"},
         "Photos.2024/IMG_0001",
         "Photos.2024",
         "IMG_0001",
         "Photos.2024/IMG_0001"},
        {{"-l", "--extension-only"},
         "Photos.2024/IMG_0001.JPG",
         "Photos.2024",
         "IMG_0001.jpg",
         "Photos.2024/IMG_0001.jpg"},
        {{"-t", "--words"},
         folds ? "My.dir/the file" : "My.Dir/the file",
         folds ? "My.dir" : "My.Dir",
         "The File",
         "My.Dir/The File"},
        {{"-u", "--keep-extension"},
         folds ? "a.b/file" : "A.B/file",
         folds ? "a.b" : "A.B",
         "FILE",
         "A.B/FILE"},
        {{"-u", "--keep-extension"},
         folds ? "a.b/file.x" : "A.B/file.x",
         folds ? "a.b" : "A.B",
         "FILE.x",
         "A.B/FILE.x"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.given);
        const std::string dir = volume.path() + "/named" + std::to_string(round++);
        build_tree(dir, {{c.given, "content"}});
        TempDir home;
        RunOptions at_home;
        at_home.home = home.path();
        std::vector<std::string> args = c.args;
        args.push_back(c.given);
        std::vector<std::string> preview_args = args;
        preview_args.insert(preview_args.begin(), "--dry-run");
        const RunResult preview = run_vorlane(preview_args, dir, at_home);
        const RunResult run = run_vorlane(args, dir, at_home);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find(c.given + "\t renamed to " + c.reported + "\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(preview.out, run.out);
        EXPECT_EQ(read_tree(dir),
                  (Tree{{c.directory + "/", ""}, {c.directory + "/" + c.stored, "content"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, NamedPathsWithDots,
                         ::testing::ValuesIn(volumes_of({VolumeKind::Tmpfs, VolumeKind::Exfat})),
                         volume_name);

// On exFAT, which ignores case: an excluded directory in another case than
// the pattern is left alone, entered by nothing, named by no line.
TEST(ScopeOnExfat, ExcludedNamesAreLeftInEveryCase) {
    Volume volume(VolumeKind::Exfat);
    REQUIRE_VOLUME(volume);
    const std::string dir = volume.path() + "/project";
    build_tree(dir, {{"Project/.GIT/HEAD", "ref"},
                     {"Project/Node_Modules/X/README.MD", "x"},
                     {"Project/Src/Main.CPP", "code"}});
    const RunResult run = run_vorlane(
        {"--no-journal", "-lR", "--exclude=.git", "--exclude=node_modules", "Project"}, dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("GIT"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Node_Modules"), std::string::npos) << run.out;
    EXPECT_EQ(read_tree(dir), (Tree{{"project/", ""},
                                    {"project/.GIT/", ""},
                                    {"project/.GIT/HEAD", "ref"},
                                    {"project/Node_Modules/", ""},
                                    {"project/Node_Modules/X/", ""},
                                    {"project/Node_Modules/X/README.MD", "x"},
                                    {"project/src/", ""},
                                    {"project/src/main.cpp", "code"}}));
}

}  // namespace
