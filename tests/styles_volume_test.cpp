// The styles and the scope on real volumes: each word, the extension alone
// and all but it where case is ignored, named paths with dots in their
// directories, and exclusions on exFAT.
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

using Tree = std::map<std::string, std::string>;

namespace {

// Where case is ignored, exFAT and NTFS mounted to ignore it: what is
// stored, after a remount that shows the spellings on NTFS.
using StylesOnCaseIgnoringVolume = VolumeTest;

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

using TitlesOnVolume = VolumeTest;

// Titles as people write them, on a volume that keeps case and on one that
// ignores it: -tr and -tR with --small-words and --keep-capitals, the
// preview the run, the same on 16 threads as on 1, a second run changing
// nothing, and the undo taking it back.
TEST_P(TitlesOnVolume, TitlesAreMadePreviewedAndUndone) {
    const Tree before = {{"Films/", ""},
                         {"Films/the lord of the rings - the two towers.MKV", "1"},
                         {"Films/KRAMER V KRAMER.mkv", "2"},
                         {"Films/ROCKY II.MKV", "3"},
                         {"Films/live AT THE BBC/", ""},
                         {"Films/live AT THE BBC/my iPhone photos.JPG", "4"},
                         {"Films/live AT THE BBC/PART iv.TXT", "5"}};
    struct Case {
        std::vector<std::string> args;
        Tree after;
    };
    const Case cases[] = {
        {{"-tr", "--small-words", "--keep-capitals", "Films"},
         {{"Films/", ""},
          {"Films/The Lord of the Rings - The Two Towers.mkv", "1"},
          {"Films/Kramer v Kramer.mkv", "2"},
          {"Films/Rocky II.mkv", "3"},
          {"Films/live AT THE BBC/", ""},
          {"Films/live AT THE BBC/My iPhone Photos.jpg", "4"},
          {"Films/live AT THE BBC/Part IV.txt", "5"}}},
        {{"-tR", "--small-words", "--keep-capitals", "Films"},
         {{"Films/", ""},
          {"Films/The Lord of the Rings - The Two Towers.mkv", "1"},
          {"Films/Kramer v Kramer.mkv", "2"},
          {"Films/Rocky II.mkv", "3"},
          {"Films/Live at the BBC/", ""},
          {"Films/Live at the BBC/My iPhone Photos.jpg", "4"},
          {"Films/Live at the BBC/Part IV.txt", "5"}}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::string base = volume_.path() + "/titles" + std::to_string(round++);
        const std::string preview_dir = base + "-preview", one_dir = base + "-one", real_dir = base;
        for (const std::string& dir : {preview_dir, one_dir, real_dir}) build_tree(dir, before);
        TempDir home;
        RunOptions at_home, one_thread;
        at_home.home = one_thread.home = home.path();
        one_thread.environment = {"VORLANE_THREADS=1"};
        at_home.environment = {"VORLANE_THREADS=16"};
        std::vector<std::string> preview_args = c.args;
        preview_args.insert(preview_args.begin(), "--dry-run");
        const RunResult preview = run_vorlane(preview_args, preview_dir, at_home);
        const RunResult one = run_vorlane(c.args, one_dir, one_thread);
        const RunResult run = run_vorlane(c.args, real_dir, at_home);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(preview.out, run.out);
        EXPECT_EQ(preview.err, "dry run: nothing was renamed\n");
        EXPECT_EQ(one.out, run.out);
        EXPECT_EQ(volume_.stored(real_dir, true), c.after);
        EXPECT_EQ(volume_.stored(one_dir, true), c.after);
        EXPECT_EQ(volume_.stored(preview_dir, true), before);
        // A second run changes no name: its journal records none, and the
        // undo takes back the first run.
        const RunResult again = run_vorlane(c.args, real_dir, at_home);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(volume_.stored(real_dir, true), c.after);
        const RunResult undo = run_vorlane({"--undo"}, real_dir, at_home);
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(volume_.stored(real_dir, true), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, TitlesOnVolume,
                         ::testing::ValuesIn(volumes_of({VolumeKind::Tmpfs, VolumeKind::Exfat})),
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
