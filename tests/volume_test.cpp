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

class OnVolume : public VolumeTest {
   protected:
    // The tree as the volume lists it; on one that lists every name in lower
    // case, the expected tree is lowered too.
    Tree listed(const Tree& tree) const {
        if (!GetParam().lists_lowered) return tree;
        Tree lowered;
        for (const auto& [path, content] : tree) lowered[case_of(path, 'l')] = content;
        return lowered;
    }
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

}  // namespace
