// --changes: standard output holds only the renames that changed a name,
// each under its path from where the run started; everything else goes to
// standard error, which ends with a count.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

struct Changes {
    std::string title;
    Tree before;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    Tree after;
    std::string input = "";  // a list on standard input
};

void expect_changes(const Changes& row) {
    SCOPED_TRACE(row.title);
    TempDir dir, input;
    build_tree(dir.path(), row.before);
    RunOptions options;
    if (!row.input.empty()) {
        options.stdin_path = input / "list";
        write_file(options.stdin_path, row.input);
    }
    const RunResult result = run_vorlane(row.args, dir.path(), options);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(read_tree(dir.path()), row.after);
}

const Tree MUSIC = {{"Music/CD1/A.MP3", "1"},
                    {"Music/CD1/a.mp3", "taken"},
                    {"Music/CD1/B.MP3", "2"},
                    {"Music/c.mp3", "3"}};

TEST(Changes, OnlyTheNamesChangedWithTheirPaths) {
    const Changes rows[] = {
        {"a tree, with a rename that fails",
         MUSIC,
         {"--changes", "-lR", "Music"},
         "Music\t renamed to music\nmusic/CD1\t renamed to music/cd1\n"
         "music/cd1/B.MP3\t renamed to music/cd1/b.mp3\n",
         "vorlane: 'music/cd1/A.MP3': rename: File exists\n"
         "vorlane: 3 renamed, 2 already in case, 1 failed\n",
         1,
         {{"music/", ""},
          {"music/cd1/", ""},
          {"music/cd1/A.MP3", "1"},
          {"music/cd1/a.mp3", "taken"},
          {"music/cd1/b.mp3", "2"},
          {"music/c.mp3", "3"}}},
        {"the same previewed",
         MUSIC,
         {"--changes", "--dry-run", "-lR", "Music"},
         "Music\t renamed to music\nmusic/CD1\t renamed to music/cd1\n"
         "music/cd1/B.MP3\t renamed to music/cd1/b.mp3\n",
         "vorlane: 'music/cd1/A.MP3': rename: File exists\n"
         "vorlane: 3 would be renamed, 2 already in case, 1 failed\n"
         "dry run: nothing was renamed\n",
         1,
         {{"Music/", ""},
          {"Music/CD1/", ""},
          {"Music/CD1/A.MP3", "1"},
          {"Music/CD1/a.mp3", "taken"},
          {"Music/CD1/B.MP3", "2"},
          {"Music/c.mp3", "3"}}},
        {"the working directory has no ./",
         {{"Sub/X.TXT", "x"}},
         {"--changes", "-lr", "."},
         "Sub/X.TXT\t renamed to Sub/x.txt\n",
         "vorlane: 1 renamed, 0 already in case, 0 failed\n",
         0,
         {{"Sub/", ""}, {"Sub/x.txt", "x"}}},
        {"the star",
         {{"A.TXT", "a"}, {"b.txt", "b"}},
         {"--changes", "-l", "*"},
         "A.TXT\t renamed to a.txt\n",
         "vorlane: 1 renamed, 1 already in case, 0 failed\n",
         0,
         {{"a.txt", "a"}, {"b.txt", "b"}}},
        {"names given, as given",
         {{"ReadMe.TXT", "r"}, {"notes.txt", "n"}},
         {"--changes", "-l", "ReadMe.TXT", "notes.txt", "Gone.TXT"},
         "ReadMe.TXT\t renamed to readme.txt\n",
         "vorlane: 'Gone.TXT': rename: No such file or directory\n"
         "vorlane: 1 renamed, 1 already in case, 1 failed\n",
         1,
         {{"readme.txt", "r"}, {"notes.txt", "n"}}},
        {"a list, with a name that is missing",
         {{"Docs/README.TXT", "r"}, {"plain", "p"}},
         {"--changes", "-l", "--files-from=-"},
         "./Docs\t renamed to ./docs\n./Docs/README.TXT\t renamed to ./docs/readme.txt\n",
         "vorlane: './Gone.TXT': No such file or directory\n"
         "vorlane: 2 renamed, 1 already in case, 1 failed\n",
         1,
         {{"docs/", ""}, {"docs/readme.txt", "r"}, {"plain", "p"}},
         "./Docs\n./Docs/README.TXT\n./plain\n./Gone.TXT\n"},
        {"a fatal stop says its message and the count on standard error",
         {{"Deep/" + std::string(81, 'N'), "n"}},
         {"--changes", "-lr", "Deep"},
         "",
         "file or directory " + std::string(81, 'N') + " has more then 80 symbols!\n" +
             "vorlane: 0 renamed, 0 already in case, 0 failed\n",
         1,
         {{"Deep/", ""}, {"Deep/" + std::string(81, 'N'), "n"}}},
        {"a usage error goes to standard error, with no count",
         {{"A.TXT", "a"}},
         {"--changes", "--undo"},
         "",
         "vorlane: options '--changes' and '--undo' exclude each other\n" + usage(),
         2,
         {{"A.TXT", "a"}}},
        {"no option word: the usage, on standard error",
         {{"A.TXT", "a"}},
         {"--changes"},
         "",
         usage(),
         0,
         {{"A.TXT", "a"}}},
    };
    for (const Changes& row : rows) expect_changes(row);
}

// Without --changes the report is the one it always was: a failed single
// rename leaves the status 0.
TEST(Changes, WithoutItTheReportIsAsBefore) {
    TempDir dir;
    build_tree(dir.path(), {{"A.TXT", "1"}, {"a.txt", "2"}});
    const RunResult result = run_vorlane({"-l", "A.TXT", "a.txt"}, dir.path());
    EXPECT_EQ(result.out, banner() + "a.txt\t renamed to a.txt\n");
    EXPECT_EQ(result.err, "rename: File exists\n");
    EXPECT_EQ(result.status, 0);
}

// Sixteen threads print what one prints, byte for byte.
TEST(Changes, ThreadsPrintWhatOneThreadPrints) {
    Tree tree;
    for (int d = 0; d < 20; ++d) {
        const std::string directory = "Tree/Dir" + std::to_string(d) + "/";
        for (int f = 0; f < 60; ++f) tree[directory + "File" + std::to_string(f) + ".TXT"] = "x";
        // A case variant that is taken, and one already in case.
        tree[directory + "file0.txt"] = "taken";
        tree[directory + "plain.txt"] = "p";
    }
    TempDir one, sixteen;
    build_tree(one.path(), tree);
    build_tree(sixteen.path(), tree);
    RunOptions serial, parallel;
    serial.environment = {"VORLANE_THREADS=1"};
    parallel.environment = {"VORLANE_THREADS=16"};
    const std::vector<std::string> args = {"--changes", "-lR", "Tree"};
    const RunResult a = run_vorlane(args, one.path(), serial);
    const RunResult b = run_vorlane(args, sixteen.path(), parallel);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(read_tree(one.path()), read_tree(sixteen.path()));
    EXPECT_NE(a.err.find("vorlane: 1201 renamed, 40 already in case, 20 failed\n"),
              std::string::npos)
        << a.err;
}

}  // namespace
