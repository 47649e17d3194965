// The journal and --undo: a run's renames taken back, newest first, by the
// same rules that never replace another entry; journals refused when
// damaged; runs that cannot keep one; the journals kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <csignal>
#include <filesystem>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;
namespace stdfs = std::filesystem;

// A tree with names that collide once converted, and a directory whose
// rename in form R comes before the files below it.
const Tree TREE = {
    {"Top/ReadMe.TXT", "readme"},     {"Top/readme.txt", "taken"},
    {"Top/McDonald.Txt", "capitals"}, {"Top/Sub Dir/Inner.DOC", "inner"},
    {"Top/Sub Dir/DEEP/x.Y", "deep"}, {"Top/SUB DIR/", ""},
    {"Top/Plain", "plain"},
};

// The journals in a home, by name.
std::vector<std::string> journals(const std::string& home) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : stdfs::directory_iterator(home + "/state/vorlane", ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

RunOptions at_home(const std::string& home) {
    RunOptions options;
    options.home = home;
    return options;
}

// Every form, with collisions, then --undo: the tree is as it was, the
// journal is marked undone, and there is nothing more to undo.
TEST(Undo, EveryFormIsTakenBackWhole) {
    struct Run {
        std::vector<std::string> args;
        const char* cwd;  // below the tree's root
    };
    const Run runs[] = {
        {{"-u", "ReadMe.TXT", "Plain", "readme.txt"}, "Top"},
        {{"-ld", "Top"}, ""},
        {{"-lD", "Sub Dir", "SUB DIR"}, "Top"},
        {{"-tr", "Top"}, ""},
        {{"-lR", "Top"}, ""},
        {{"-uR", "*.DOC", "Top"}, ""},
        // A directory renamed after one below it: the undo takes it back
        // first, and reaches the one below under its old name again.
        {{"-lD", "DEEP", "../Sub Dir"}, "Top/Sub Dir"},
    };
    for (const auto& [args, cwd] : runs) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        TempDir dir, home;
        build_tree(dir.path(), TREE);
        const Tree before = read_tree(dir.path());
        const RunResult run = run_vorlane(args, dir / cwd, at_home(home.path()));
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_NE(read_tree(dir.path()), before);
        ASSERT_EQ(journals(home.path()).size(), 1u);
        EXPECT_EQ(stdfs::path(journals(home.path())[0]).extension(), ".journal");

        const RunResult preview =
            run_vorlane({"--undo", "--dry-run"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(preview.status, 0) << preview.err;
        EXPECT_EQ(stdfs::path(journals(home.path())[0]).extension(), ".journal");

        const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(after_taking_back(undo.err), "");
        EXPECT_EQ(undo.out, preview.out);
        EXPECT_EQ(read_tree(dir.path()), before);
        ASSERT_EQ(journals(home.path()).size(), 1u);
        EXPECT_EQ(stdfs::path(journals(home.path())[0]).extension(), ".undone");

        const RunResult again = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err,
                  "vorlane: no journal to undo in '" + home.path() + "/state/vorlane'\n");
    }
}

// On Linux a backslash is a byte of a name like any other: a directory
// named like a Windows path is journaled, and undone, as any directory.
TEST(Undo, ABackslashIsAByteOfAName) {
    TempDir dir, home;
    build_tree(dir.path(), {{"C:\\..\\Temp/File.TXT", "f"}, {"Older.TXT", "o"}});
    ASSERT_EQ(run_vorlane({"-l", "Older.TXT"}, dir.path(), at_home(home.path())).status, 0);
    const RunResult run = run_vorlane({"-lr", "C:\\..\\Temp"}, dir.path(), at_home(home.path()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_tree(dir.path()),
              (Tree{{"C:\\..\\Temp/", ""}, {"C:\\..\\Temp/file.txt", "f"}, {"older.txt", "o"}}));
    for (int undo = 0; undo < 2; ++undo) {
        const RunResult back = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(after_taking_back(back.err), "");
    }
    EXPECT_EQ(read_tree(dir.path()),
              (Tree{{"C:\\..\\Temp/", ""}, {"C:\\..\\Temp/File.TXT", "f"}, {"Older.TXT", "o"}}));
}

// Two runs, undone one after the other, the newest first.
TEST(Undo, EachUndoTakesTheRunBefore) {
    TempDir dir, home;
    build_tree(dir.path(), {{"Name.TXT", "n"}});
    ASSERT_EQ(run_vorlane({"-l", "Name.TXT"}, dir.path(), at_home(home.path())).status, 0);
    ASSERT_EQ(run_vorlane({"-u", "name.txt"}, dir.path(), at_home(home.path())).status, 0);
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"NAME.TXT", "n"}}));
    const RunResult first = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
    EXPECT_EQ(first.out, banner() + "+ Rename files in directory: '" + dir.path() +
                             "' +\nNAME.TXT\t renamed to name.txt\n- '" + dir.path() +
                             "' is scaned -\n");
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"name.txt", "n"}}));
    EXPECT_EQ(run_vorlane({"--undo"}, dir.path(), at_home(home.path())).status, 0);
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"Name.TXT", "n"}}));
}

// A name taken meanwhile is reported and left; the rest is undone.
TEST(Undo, ANameTakenMeanwhileIsLeft) {
    TempDir dir, home;
    build_tree(dir.path(), {{"A.TXT", "a"}, {"B.TXT", "b"}});
    ASSERT_EQ(run_vorlane({"-l", "A.TXT", "B.TXT"}, dir.path(), at_home(home.path())).status, 0);
    write_file(dir / "A.TXT", "someone else's");
    const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
    EXPECT_EQ(after_taking_back(undo.err), "rename: File exists\n");
    EXPECT_EQ(undo.status, 1);
    EXPECT_EQ(read_tree(dir.path()),
              (Tree{{"A.TXT", "someone else's"}, {"a.txt", "a"}, {"B.TXT", "b"}}));
}

// Fields of a journal, each ended by a NUL.
std::string fields(std::initializer_list<std::string> items) {
    std::string text;
    for (const std::string& item : items) text += item + '\0';
    return text;
}

// A journal's header as each version wrote it, for a run of process 4242
// in /w: version 2 names no conversion, 3 adds it, 4 adds the run's token.
std::string journal_head(int version, const std::vector<std::string>& args,
                         const std::string& conversion = "ascii") {
    std::string head =
        fields({"vorlane journal", std::to_string(version),
                version < 4 ? "2026-12-12T00:00:00Z" : "2026-12-13T00:00:00Z", "4242", "/w"});
    if (version >= 3) head += fields({conversion});
    if (version >= 4) head += fields({"T0KEN"});
    head += fields({std::to_string(args.size())});
    for (const std::string& arg : args) head += fields({arg});
    return head;
}

// A journal whose records are not case changes of bare names in absolute
// directories without . or .., or that is damaged before its end, is
// refused whole: nothing is renamed.
TEST(Undo, ADamagedJournalIsRefusedWhole) {
    const std::string header = journal_head(2, {"-l"});
    const auto record = [](const std::string& directory, const std::string& from,
                           const std::string& to) {
        return std::string("D\0", 2) + directory + '\0' + std::string("R\0", 2) + from + '\0' + to +
               '\0';
    };
    struct Case {
        const char* name;
        std::string text;
        std::string why;
    };
    TempDir dir;
    build_tree(dir.path(), {{"a.txt", "a"}, {"b.txt", "b"}});
    const Case cases[] = {
        {"not a journal", std::string("hello\0", 6), "it is not a journal"},
        {"an unknown version", fields({"vorlane journal", "9"}), "its format is unknown"},
        {"another name",
         header + record(dir.path(), "A.TXT", "a.txt") + record(dir.path(), "other", "b.txt"),
         "a record is not a change of letter case"},
        {"a path for a name", header + record(dir.path(), "../X", "../x"),
         "a record is not a change of letter case"},
        {"a relative directory", header + record("here", "B.TXT", "b.txt"),
         "a directory is not an absolute path without . or .."},
        {"a directory through ..", header + record(dir.path() + "/../x", "B.TXT", "b.txt"),
         "a directory is not an absolute path without . or .."},
        {"a directory through .", header + record(dir.path() + "/./", "B.TXT", "b.txt"),
         "a directory is not an absolute path without . or .."},
        // A record cut in the middle, and whole ones after it: the fields
        // no longer line up.
        {"torn inside",
         header + fields({"D", dir.path(), "R"}) + "A.T" + record(dir.path(), "B.TXT", "b.txt"),
         "a record is not a change of letter case"},
        {"an unknown record", header + fields({"X"}) + record(dir.path(), "A.TXT", "a.txt"),
         "a record is damaged"},
        // Letters beyond ASCII change only in a run with --unicode, which
        // counts only before a word "--".
        {"a Unicode case change", header + record(dir.path(), "Ä.TXT", "ä.txt"),
         "a record is not a change of letter case"},
        {"--unicode as a name",
         journal_head(2, {"-l", "--", "--unicode"}) + record(dir.path(), "Ä.TXT", "ä.txt"),
         "a record is not a change of letter case"},
        // The header says which letters the run changed.
        {"a Unicode case change in a run of ASCII letters",
         journal_head(3, {"--unicode", "-l"}) + record(dir.path(), "Ä.TXT", "ä.txt"),
         "a record is not a change of letter case"},
        {"an option of the conversion unknown",
         journal_head(3, {"-l"}, "ascii sideways") + record(dir.path(), "A.TXT", "a.txt"),
         "its header is damaged"},
        {"an intent without a number",
         journal_head(4, {"-l"}) + fields({"D", dir.path(), "I", "x1", "A.TXT", "a.txt"}),
         "a record is damaged"},
        {"an intent that is no case change",
         journal_head(4, {"-l"}) + fields({"D", dir.path(), "I", "1", "A.TXT", "other"}),
         "a record is not a change of letter case"},
        {"letters unknown", journal_head(3, {"-l"}, "greek") + record(dir.path(), "A.TXT", "a.txt"),
         "its header is damaged"},
        {"not a case change with --unicode",
         journal_head(2, {"--unicode", "-l"}) + record(dir.path(), "SS.TXT", "ß.txt"),
         "a record is not a change of letter case"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const std::string journal = home / "damaged.journal";
        write_file(journal, c.text);
        const RunResult undo = run_vorlane({"--undo=" + journal}, dir.path(), at_home(home.path()));
        EXPECT_EQ(undo.status, 1);
        EXPECT_EQ(undo.err, "vorlane: journal '" + journal + "' is damaged: " + c.why + "\n");
        EXPECT_EQ(undo.out, banner());
        EXPECT_EQ(read_tree(dir.path()), (Tree{{"a.txt", "a"}, {"b.txt", "b"}}));
    }
}

// A journal written ahead of the disk: a rename made is taken back, one
// cancelled is not, and one never settled (its run was killed) is judged
// by the disk: taken back where its new name stands, passed over where it
// does not, brought back from the run's temporary name. Files holding the
// run's token go; another's stay.
TEST(Undo, IntentsAreSettledOrJudgedByTheDisk) {
    TempDir dir, home;
    build_tree(dir.path(), {{"a.txt", "a"},
                            {"b.txt", "another b"},
                            {"B.TXT", "b"},
                            {"c.txt", "c"},
                            {"D.TXT", "d"},
                            {".vorlane-4242-0-e.txt", "e"},
                            {".vorlane-probe-0123", "T0KEN"},
                            {".vorlane-probe-4567", "another run's"}});
    const std::string journal = journal_head(4, {"-l"}) +
                                fields({"D",     dir.path(), "I", "1", "A.TXT", "a.txt", "I", "2",
                                        "B.TXT", "b.txt",    "I", "3", "C.TXT", "c.txt", "I", "4",
                                        "D.TXT", "d.txt",    "I", "5", "E.TXT", "e.txt"}) +
                                fields({"D", dir.path(), "R", "1", "A.TXT", "a.txt", "X", "2"});
    const std::string path = home / "killed.journal";
    write_file(path, journal);
    chmod(path.c_str(), 0600);
    const RunResult undo = run_vorlane({"--undo=" + path}, dir.path(), at_home(home.path()));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out, banner() + "+ Rename files in directory: '" + dir.path() + "' +\n" +
                            ".vorlane-4242-0-e.txt\t renamed to E.TXT\n" +
                            "c.txt\t renamed to C.TXT\n" + "a.txt\t renamed to A.TXT\n" + "- '" +
                            dir.path() + "' is scaned -\n");
    EXPECT_EQ(after_taking_back(undo.err),
              "vorlane: '.vorlane-probe-0123', left on the way by the run undone, is removed\n");
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"A.TXT", "a"},
                                           {"b.txt", "another b"},
                                           {"B.TXT", "b"},
                                           {"C.TXT", "c"},
                                           {"D.TXT", "d"},
                                           {"E.TXT", "e"},
                                           {".vorlane-probe-4567", "another run's"}}));
}

// A run with --unicode is undone whole, the names that changed length too.
TEST(Undo, ARunWithUnicodeIsTakenBack) {
    TempDir dir, home;
    const Tree before = {
        {"ÄPFEL.TXT", "apple"}, {"İSTANBUL", "city"}, {"ɐb", "turned"}, {"Plain.TXT", "plain"}};
    build_tree(dir.path(), before);
    const RunResult run = run_vorlane({"-u", "--unicode", "*"}, dir.path(), at_home(home.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"ÄPFEL.TXT", "apple"},
                                           {"İSTANBUL", "city"},
                                           {"ⱯB", "turned"},
                                           {"PLAIN.TXT", "plain"}}));
    const RunResult lowered =
        run_vorlane({"--unicode", "-l", "*"}, dir.path(), at_home(home.path()));
    EXPECT_EQ(lowered.status, 0) << lowered.err;
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"äpfel.txt", "apple"},
                                           {"istanbul", "city"},
                                           {"ɐb", "turned"},
                                           {"plain.txt", "plain"}}));
    // A conversion of its own options, recorded in the header with them.
    const RunResult styled = run_vorlane({"--unicode", "-t", "--words", "--keep-extension", "*"},
                                         dir.path(), at_home(home.path()));
    EXPECT_EQ(styled.status, 0) << styled.err;
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"Äpfel.txt", "apple"},
                                           {"Istanbul", "city"},
                                           {"Ɐb", "turned"},
                                           {"Plain.txt", "plain"}}));
    for (int undo = 0; undo < 3; ++undo) {
        const RunResult result = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(after_taking_back(result.err), "");
        EXPECT_EQ(result.status, 0);
    }
    EXPECT_EQ(read_tree(dir.path()), before);
}

// A run cut short by an interrupt keeps the journal of what it renamed:
// the undo takes back exactly that.
TEST(Undo, ARunCutShortByASignalIsTakenBack) {
    for (const char* threads : {"VORLANE_THREADS=1", "VORLANE_THREADS=16"}) {
        SCOPED_TRACE(threads);
        TempDir dir, home;
        Tree tree;
        for (int d = 0; d < 6; ++d) {
            for (int f = 0; f < 40; ++f) {
                tree["Top/D" + std::to_string(d) + "/F" + std::to_string(d) + "-" +
                     std::to_string(f) + ".txt"] = std::to_string(d * 100 + f);
            }
        }
        build_tree(dir.path(), tree);
        const Tree before = read_tree(dir.path());
        RunOptions options = traced_by({"-E", threads, "-o", "/dev/null", "-P", "F2-10.txt", "-e",
                                        "inject=renameat2:signal=SIGINT"});
        options.home = home.path();
        const RunResult run = run_vorlane({"-uR", "Top"}, dir.path(), options);
        ASSERT_EQ(run.status, 128 + SIGINT);
        ASSERT_NE(read_tree(dir.path()), before);
        const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(read_tree(dir.path()), before);
    }
}

// Where no journal can be kept the run goes on, and says it cannot be
// undone; --no-journal keeps none and says nothing.
TEST(Journal, ARunThatCannotKeepOneGoesOn) {
    TempDir dir, home;
    write_file(home / "state", "a file where the state directory would be");
    build_tree(dir.path(), {{"A.TXT", "a"}});
    const RunResult run = run_vorlane({"-l", "A.TXT"}, dir.path(), at_home(home.path()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, banner() + "A.TXT\t renamed to a.txt\n");
    EXPECT_EQ(run.err, "vorlane: this run cannot be undone: " + home.path() +
                           "/state/vorlane: Not a directory\n");
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"a.txt", "a"}}));

    TempDir other;
    const RunResult quiet =
        run_vorlane({"--no-journal", "-u", "a.txt"}, dir.path(), at_home(other.path()));
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(journals(other.path()), std::vector<std::string>{});
}

// The journal is the user's alone; a run that renames nothing leaves none;
// only the newest are kept.
TEST(Journal, PrivateAndKeptInMeasure) {
    TempDir dir, home;
    build_tree(dir.path(), {{"a.txt", "a"}});
    ASSERT_EQ(run_vorlane({"-l", "a.txt"}, dir.path(), at_home(home.path())).status, 0);
    EXPECT_EQ(journals(home.path()), std::vector<std::string>{});
    for (int i = 0; i < 23; ++i) {
        ASSERT_EQ(run_vorlane({i % 2 == 0 ? "-u" : "-l", i % 2 == 0 ? "a.txt" : "A.TXT"},
                              dir.path(), at_home(home.path()))
                      .status,
                  0);
    }
    const std::vector<std::string> kept = journals(home.path());
    EXPECT_EQ(kept.size(), 20u);
    struct stat status;
    ASSERT_EQ(stat((home.path() + "/state/vorlane").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((home.path() + "/state/vorlane/" + kept.back()).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The newest is the last run's, which raised the name: undone, it is
    // lower case again.
    EXPECT_EQ(run_vorlane({"--undo"}, dir.path(), at_home(home.path())).status, 0);
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"a.txt", "a"}}));
}

}  // namespace
