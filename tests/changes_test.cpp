// --changes: standard output holds only the renames that changed a name,
// each under its path from where the run started; everything else goes to
// standard error, which ends with a count.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

// One end-to-end case under --changes: the tree before, the words given, what each stream must
// hold, the status, and the tree after.
struct Changes {
    std::string title;
    Tree before;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    Tree after;
    // Left empty except where a row reads its list from standard input, as with --files-from=-.
    std::string input = "";  // a list on standard input
};

// A report of changes has no banner.
void expect_changes(const Changes& row) {
    // Hands the row on as an EndToEnd in that struct's field order, with the fields that a report
    // of changes never sets given as empty and false.
    expect_end_to_end({row.title, row.before, row.args, row.out, row.err, row.status, row.after, "",
                       false, row.input, false});
}

// Lowering the whole of Music renames the directories before the files below them. A.MP3 cannot
// become a.mp3 because a.mp3 is taken, and a.mp3 and c.mp3 are already in case. That gives the
// counts the first two rows expect: 3 renamed (Music, CD1, B.MP3), 2 already in case, 1 failed.
const Tree MUSIC = {{"Music/CD1/A.MP3", "1"},
                    {"Music/CD1/a.mp3", "taken"},
                    {"Music/CD1/B.MP3", "2"},
                    {"Music/c.mp3", "3"}};

// Each path on standard output is shown as it stands once the renames before it are done. After
// Music becomes music, CD1 is shown under music/, and the failure names music/cd1/A.MP3.
TEST(Changes, OnlyTheNamesChangedWithTheirPaths) {
    // The statuses expected: 1 when any rename failed or a fatal stop came, 2 for a usage error,
    // and 0 for a bare --changes that only shows the usage. The fatal row's name has 81 letters,
    // one past the limit its message names, and its count is still written, all zero.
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
    // Each row is built, run and checked in turn through the same path as every other end-to-end
    // case.
    for (const Changes& row : rows) expect_changes(row);
}

// Without --changes the report is the one it always was: a failed single
// rename leaves the status 0.
TEST(Changes, WithoutItTheReportIsAsBefore) {
    TempDir dir;
    build_tree(dir.path(), {{"A.TXT", "1"}, {"a.txt", "2"}});
    // A.TXT cannot become a.txt, which exists, and a.txt is already in case.
    const RunResult result = run_vorlane({"-l", "A.TXT", "a.txt"}, dir.path());
    // Without --changes a name already in case is still reported, as renamed to itself.
    EXPECT_EQ(result.out, banner() + "a.txt\t renamed to a.txt\n");
    // The failure carries neither the program's name nor the path, unlike under --changes.
    EXPECT_EQ(result.err, "rename: File exists\n");
    EXPECT_EQ(result.status, 0);
}

// Sixteen threads print what one prints, byte for byte.
TEST(Changes, ThreadsPrintWhatOneThreadPrints) {
    Tree tree;
    // Each of the 20 directories holds 63 entries: 60 File<n>.TXT, file0.txt, plain.txt and one
    // accented name.
    for (int d = 0; d < 20; ++d) {
        const std::string directory = "Tree/Dir" + std::to_string(d) + "/";
        // File0.TXT collides with file0.txt in each directory, so that one fails per directory and
        // the other 59 are renamed.
        for (int f = 0; f < 60; ++f) tree[directory + "File" + std::to_string(f) + ".TXT"] = "x";
        // A case variant that is taken, and one already in case.
        tree[directory + "file0.txt"] = "taken";
        tree[directory + "plain.txt"] = "p";
        // A name --unicode would convert otherwise, for the notice.
        tree[directory + "\u00c9t\u00e9" + std::to_string(d) + ".TXT"] = "e";
    }
    // Two identical trees, so that each run starts from the same names and their results can be
    // compared byte for byte.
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
    // The status is 1 on both sides because 20 renames fail, one per directory.
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(b.status, 1);
    // The renames themselves must also agree, not only what was printed.
    EXPECT_EQ(read_tree(one.path()), read_tree(sixteen.path()));
    // 1221 renamed counts Tree (1), the 20 directories, 20 × 59 File<n>.TXT and the 20 accented
    // names, whose ASCII extension is lowered: 1 + 20 + 1180 + 20. The 40 already in case are
    // file0.txt and plain.txt in each directory.
    EXPECT_NE(a.err.find("vorlane: 20 names hold letters beyond ASCII that were left as they are "
                         "(such as '\u00c9t\u00e90.txt'); --unicode converts them too\n"
                         "vorlane: 1221 renamed, 40 already in case, 20 failed\n"),
              std::string::npos)
        << a.err;
}

// Without --unicode, names that it would have converted otherwise are
// counted at the end, with one of them.
TEST(Changes, ANoticeOfLettersBeyondAscii) {
    const std::string ecole = "\u00c9cole", privet = "\u041f\u0420\u0418\u0412\u0415\u0422",
                      ete = "\u00e9t\u00e9";
    // The singular "name holds" is used only for a count of 1, so notice(2, x) reads "2 names
    // hold".
    const auto notice = [](int names, const std::string& example) {
        return "vorlane: " + std::to_string(names) + (names == 1 ? " name holds" : " names hold") +
               " letters beyond ASCII that were left as they are (such as '" + example +
               "'); --unicode converts them too\n";
    };
    // Each example in a notice is a new name, the first of the converted names in byte order. A
    // name that is not UTF-8 and a name of pure ASCII give no notice.
    const EndToEnd rows[] = {
        {"l, with the new name first in byte order",
         {{ecole + ".TXT", "1"}, {privet + ".txt", "2"}, {"plain.TXT", "3"}},
         {"-l", "*"},
         ecole + ".TXT\t renamed to " + ecole + ".txt\n" + privet + ".txt\t renamed to " + privet +
             ".txt\nplain.TXT\t renamed to plain.txt\n",
         notice(2, ecole + ".txt"),
         0,
         {{ecole + ".txt", "1"}, {privet + ".txt", "2"}, {"plain.txt", "3"}},
         "",
         true},
        {"u: capitals stay, and a sharp s changes under neither",
         {{ecole + ".txt", "1"}, {"stra\u00dfe.txt", "2"}, {ete + ".txt", "3"}},
         {"-u", "*"},
         ecole +
             ".txt\t renamed to \u00c9COLE.TXT\nstra\u00dfe.txt\t renamed to "
             "STRA\u00dfE.TXT\n" +
             ete + ".txt\t renamed to \u00e9T\u00e9.TXT\n",
         notice(1, "\u00e9T\u00e9.TXT"),
         0,
         {{"\u00c9COLE.TXT", "1"}, {"STRA\u00dfE.TXT", "2"}, {"\u00e9T\u00e9.TXT", "3"}},
         "",
         true},
        {"a mask: only the names it converted count",
         {{ecole + ".TXT", "1"}, {ete + ".txt", "2"}},
         {"-l", "*.TXT"},
         ecole + ".TXT\t renamed to " + ecole + ".txt\n",
         notice(1, ecole + ".txt"),
         0,
         {{ecole + ".txt", "1"}, {ete + ".txt", "2"}}},
        {"--unicode: no notice",
         {{ecole + ".TXT", "1"}},
         {"--unicode", "-l", "*"},
         ecole + ".TXT\t renamed to \u00e9cole.txt\n",
         "",
         0,
         {{"\u00e9cole.txt", "1"}}},
        {"a name that is not UTF-8: no notice",
         {{"\xc9"
           "cole.TXT",
           "1"}},
         {"-l", "*"},
         "\xc9"
         "cole.TXT\t renamed to \xc9"
         "cole.txt\n",
         "",
         0,
         {{"\xc9"
           "cole.txt",
           "1"}}},
        {"pure ASCII: no notice",
         {{"Plain.TXT", "1"}},
         {"-l", "*"},
         "Plain.TXT\t renamed to plain.txt\n",
         "",
         0,
         {{"plain.txt", "1"}}},
    };
    // Each row is taken by value so that its expected output can be wrapped in the scan's opening
    // and closing lines without touching the table.
    for (EndToEnd row : rows) {
        // Each row scans the working directory.
        row.out = "+ Rename files in directory: '.' +\n" + row.out + "- '.' is scaned -\n";
        // Each row is checked once as given and once previewed.
        expect_end_to_end(row);
        expect_end_to_end(previewed(row));
    }
    // The closing lines in their order: what version control keeps, the
    // notice, the count, then the preview's own line.
    const Tree tree = {{".gitignore", "g"}, {ecole + ".TXT", "1"}};
    // A .gitignore is present so that the version-control line comes first. The tree after equals
    // the tree before because the run is previewed.
    const Changes report = {"the closing lines in order",
                            tree,
                            {"--changes", "--dry-run", "-l", "*"},
                            ecole + ".TXT\t renamed to " + ecole + ".txt\n",
                            "vorlane: left alone 1 version-control entry (.gitignore); "
                            "--include-vcs renames them too\n" +
                                notice(1, ecole + ".txt") +
                                "vorlane: 1 would be renamed, 0 already in case, 0 failed\n"
                                "dry run: nothing was renamed\n",
                            0,
                            tree};
    expect_changes(report);
}

}  // namespace
