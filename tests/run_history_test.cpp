// What the journals tell of the runs they record: the line by which an undo
// names the run it takes back, --undo=NUMBER, and --journals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "report/journal_format.h"

namespace {

// A time zone an hour and a half east of UTC, told without tz data.
const std::string EAST = "TZ=ABC-1:30";

RunOptions at_home(const std::string& home, const std::vector<std::string>& environment = {}) {
    RunOptions options;
    options.home = home;
    options.environment = environment;
    return options;
}

std::string state_of(const TempDir& home) { return home / "state/vorlane"; }

// A journal of the tool's own format written into the state directory as
// `name`, private as the tool keeps them.
void write_journal(const TempDir& home, const std::string& name, const std::string& text) {
    const std::string path = state_of(home) + "/" + name;
    write_file(path, text);
    chmod(path.c_str(), 0600);
}

// A run in `working` at 2026-12-13 14:42:09 UTC with `arguments`, that
// renamed `from` to `to` in `directory`, cancelled one rename and never
// settled another.
std::string journal_of(const std::string& working, const std::vector<std::string>& arguments,
                       const std::string& directory, const std::string& from,
                       const std::string& to) {
    std::string records;
    write_intent_record(records, directory, 1, from, to);
    write_made_record(records, directory, 1, from, to);
    std::string cancelled;
    write_intent_record(cancelled, directory, 2, "Q.TXT", "q.txt");
    write_cancel_record(cancelled, directory, 2);
    std::string unsettled;
    write_intent_record(unsettled, directory, 3, "Z.TXT", "z.txt");
    return journal_header("2026-12-13T14:42:09Z", 4242, working, "ascii", "T0KEN", arguments) +
           records + cancelled + unsettled;
}

// What a run of the tool leaves in the state directory: the directory
// itself, private, made as the tool makes it.
void first_run(const TempDir& dir, const TempDir& home) {
    build_tree(dir.path(), {{"First.TXT", "1"}});
    ASSERT_EQ(run_vorlane({"-l", "First.TXT"}, dir.path(), at_home(home.path())).status, 0);
}

TEST(RunHistory, AnUndoSaysWhichRunItTakesBack) {
    TempDir dir, home;
    first_run(dir, home);
    // The time the run recorded, in UTC, as the undo shows it in UTC.
    const std::string journal = read_what_there_is(state_of(home) + "/0000000001.journal");
    const ParsedJournal parsed = parse_journal(journal);
    ASSERT_EQ(parsed.time.size(), 20u);
    const std::string recorded = parsed.time.substr(0, 10) + " " + parsed.time.substr(11, 5);
    // A run without a journal comes between: the line still names the run
    // with one.
    build_tree(dir.path(), {{"Other.TXT", "o"}});
    ASSERT_EQ(run_vorlane({"--no-journal", "-l", "Other.TXT"}, dir.path(), at_home(home.path()))
                  .status,
              0);
    const std::string first_line = "vorlane: taking back run 0000000001 of " + recorded +
                                   " in '" + dir.path() + "': -l First.TXT\n";
    const RunResult preview =
        run_vorlane({"--undo", "--dry-run"}, dir.path(), at_home(home.path(), {"TZ=UTC0"}));
    EXPECT_EQ(preview.err, first_line + "dry run: nothing was renamed\n");
    const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path(), {"TZ=UTC0"}));
    EXPECT_EQ(undo.err, first_line);
    EXPECT_EQ(undo.status, 0);
    EXPECT_EQ(read_tree(dir.path()), (std::map<std::string, std::string>{
                                         {"First.TXT", "1"}, {"other.txt", "o"}}));

    // A run whose working directory and arguments hold blanks, quotes,
    // backslashes and control bytes, numbered 5, undone by its number.
    build_tree(dir.path(), {{"b.txt", "b"}});
    write_journal(home, "0000000005.journal",
                  journal_of("/home/ann/Mu\tsic\x01\n", {"-lr", "My Photos", "it's", "a\\b", "", "*"},
                             dir.path(), "B.TXT", "b.txt"));
    const std::string fifth_line =
        "vorlane: taking back run 0000000005 of 2026-12-13 16:12 in "
        "'/home/ann/Mu\\tsic\\x01\\n': -lr 'My Photos' 'it'\\\\''s' 'a\\\\b' '' *\n";
    struct Case {
        std::string title;
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {"by its number, without the zeros", {"--undo=5", "--dry-run"}, fifth_line, 0},
        {"by its number as listed", {"--undo=0000000005", "--dry-run"}, fifth_line, 0},
        {"by its path in the state directory",
         {"--undo=" + state_of(home) + "/0000000005.journal", "--dry-run"},
         fifth_line,
         0},
        {"a number no journal bears",
         {"--undo=6"},
         "vorlane: no journal of run 0000000006 in '" + state_of(home) + "'\n",
         1},
        {"a number past any",
         {"--undo=99999999999999999999999"},
         "vorlane: no journal of run 18446744073709551615 in '" + state_of(home) + "'\n",
         1},
        {"a run undone already",
         {"--undo=1"},
         "vorlane: run 0000000001 is undone already\n",
         1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.title);
        const RunResult result =
            run_vorlane(row.args, dir.path(), at_home(home.path(), {EAST}));
        EXPECT_EQ(result.err, row.err + (row.status == 0 ? "dry run: nothing was renamed\n" : ""));
        EXPECT_EQ(result.status, row.status);
    }
    // The same journal outside the state directory is named by its path.
    const std::string elsewhere = dir / "saved.journal";
    write_file(elsewhere, read_what_there_is(state_of(home) + "/0000000005.journal"));
    chmod(elsewhere.c_str(), 0600);
    const RunResult by_path =
        run_vorlane({"--undo=" + elsewhere}, dir.path(), at_home(home.path(), {EAST}));
    EXPECT_EQ(by_path.err, "vorlane: taking back '" + elsewhere +
                               "' of 2026-12-13 16:12 in '/home/ann/Mu\\tsic\\x01\\n': -lr 'My "
                               "Photos' 'it'\\\\''s' 'a\\\\b' '' *\n");
    EXPECT_EQ(by_path.status, 0);
    EXPECT_EQ(read_tree(dir.path())["B.TXT"], "b");
}

TEST(RunHistory, TheJournalsAreListedNewestFirst) {
    TempDir dir, home;
    // Journal 1, undone.
    first_run(dir, home);
    ASSERT_EQ(run_vorlane({"--undo"}, dir.path(), at_home(home.path())).status, 0);
    // 2: escaped fields, one rename made, one cancelled, one never settled.
    write_journal(home, "0000000002.journal",
                  journal_of("/home/ann/Mu\tsic", {"-lr", "My Photos"}, "/home/ann", "B.TXT",
                             "b.txt"));
    // 3: damaged.
    write_journal(home, "0000000003.journal",
                  journal_header("2026-12-13T14:42:09Z", 1, "/w", "ascii", "T0KEN", {"-l", "x"}) +
                      std::string("D\0/w\0R\0", 7) + std::string("1\0A\0other\0", 10));
    // 4: still written by a run, which holds its lock.
    write_journal(home, "0000000004.journal",
                  journal_of("/w", {"-u", "x"}, "/w", "a.txt", "A.TXT"));
    const std::string running = state_of(home) + "/0000000004.journal";
    const int held = open(running.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    const RunResult listed = run_vorlane({"--journals"}, dir.path(), at_home(home.path(), {EAST}));
    close(held);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    ASSERT_EQ(sorted_lines(listed.out).size(), 4u) << listed.out;
    // Newest first, exactly.
    const std::string expected_top =
        "0000000004\t2026-12-13 16:12\t/w\t-u x\t1 renames\trunning\n"
        "0000000003\t2026-12-13 16:12\t/w\t-l x\t0 renames\tdamaged: a record is not a change of "
        "letter case\n"
        "0000000002\t2026-12-13 16:12\t/home/ann/Mu\\tsic\t-lr 'My Photos'\t1 renames\n";
    ASSERT_EQ(listed.out.substr(0, expected_top.size()), expected_top);
    const std::string last = listed.out.substr(expected_top.size());
    EXPECT_EQ(last.substr(0, 11), "0000000001\t");
    EXPECT_NE(last.find("\t" + dir.path() + "\t-l First.TXT\t1 renames\tundone\n"),
              std::string::npos)
        << last;
}

TEST(RunHistory, JournalsGoesWithNothingElse) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--journals", "-l"}, {"--journals", "-l", "x"},
          {"--dry-run", "--journals"}, {"--journals", "--undo"}}) {
        const RunResult result = run_vorlane(args, dir.path());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err,
                  "vorlane: option '--journals' goes with no option word, no names and no other "
                  "option\n");
    }
    // With no state directory there is nothing to list.
    const RunResult none = run_vorlane({"--journals"}, dir.path());
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "");
    EXPECT_EQ(none.status, 0);
}

}  // namespace
