// Names from a list end to end: each a path whose last part alone changes,
// in list order through the run's own renames, the bad names that end
// nothing, the lists that cannot be read, the options a list goes with, and
// the preview and the undo of a list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

std::string nul_list(std::initializer_list<std::string> names) {
    std::string list;
    for (const std::string& name : names) list += name + '\0';
    return list;
}

const std::string NAME_80 = std::string(76, 'N') + ".TXT";
const std::string NAME_81 = std::string(77, 'N') + ".TXT";
const std::string LONG_DIRECTORY = std::string(70, 'D') + "/" + std::string(70, 'E');

const EndToEnd LISTS[] = {
    {"only the last part changes; directory parts are used as written",
     {{"Mixed/SubDir/Deep.txt", "d"}, {"Docs/Reports/Annual.PDF", "a"}},
     {"-u", "--files-from=-"},
     "Mixed/SubDir/Deep.txt\t renamed to Mixed/SubDir/DEEP.TXT\n"
     "Docs/Reports/\t renamed to Docs/REPORTS\n",
     "",
     0,
     {{"Mixed/", ""},
      {"Mixed/SubDir/", ""},
      {"Mixed/SubDir/DEEP.TXT", "d"},
      {"Docs/", ""},
      {"Docs/REPORTS/", ""},
      {"Docs/REPORTS/Annual.PDF", "a"}},
     "",
     false,
     "Mixed/SubDir/Deep.txt\nDocs/Reports/\n"},
    {"list order through the run's own renames, as find lists a tree",
     {{"Docs/README.TXT", "r"}, {"Docs/Sub/F.TXT", "f"}},
     {"-l", "--files0-from", "-"},
     "./Docs\t renamed to ./docs\n./Docs/README.TXT\t renamed to ./docs/readme.txt\n"
     "./Docs/Sub\t renamed to ./docs/sub\n./Docs/Sub/F.TXT\t renamed to ./docs/sub/f.txt\n",
     "",
     0,
     {{"docs/", ""}, {"docs/readme.txt", "r"}, {"docs/sub/", ""}, {"docs/sub/f.txt", "f"}},
     "",
     false,
     nul_list({".", "./Docs", "./Docs/README.TXT", "./Docs/Sub", "./Docs/Sub/F.TXT"})},
    {"lines ended by CR LF, empty lines, and names already in form",
     {{"A.TXT", "a"}, {"b.txt", "b"}},
     {"-l", "--files-from=-"},
     "A.TXT\t renamed to a.txt\nb.txt\t renamed to b.txt\n",
     "",
     0,
     {{"a.txt", "a"}, {"b.txt", "b"}},
     "",
     false,
     "A.TXT\r\n\r\n\nb.txt\r\n"},
    {"a newline, a leading dash and blanks in names ended by NUL",
     {{"New\nLine.TXT", "n"}, {"-Dash.TXT", "d"}, {" Blank .TXT", "b"}},
     {"-l", "--files0-from=-"},
     "New\nLine.TXT\t renamed to new\nline.txt\n-Dash.TXT\t renamed to -dash.txt\n"
     " Blank .TXT\t renamed to  blank .txt\n",
     "",
     0,
     {{"new\nline.txt", "n"}, {"-dash.txt", "d"}, {" blank .txt", "b"}},
     "",
     false,
     nul_list({"New\nLine.TXT", "-Dash.TXT", " Blank .TXT"})},
    {"., .. and the tool's own entries are passed over without a word",
     {{"Sub/.vorlane-probe-0123", "p"}, {"Sub/A.TXT", "a"}},
     {"-l", "--files-from=-"},
     "Sub/A.TXT\t renamed to Sub/a.txt\n",
     "",
     0,
     {{"Sub/", ""}, {"Sub/.vorlane-probe-0123", "p"}, {"Sub/a.txt", "a"}},
     "",
     false,
     ".\n..\nSub/.\nSub/..\nSub/.vorlane-probe-0123\nSub/A.TXT\n"},
    {"bad names end nothing, and the run ends with status 1",
     {{"A.TXT", "a"}, {"a.txt", "taken"}, {NAME_81, "long"}, {"B.TXT", "b"}},
     {"-l", "--files-from=-"},
     "B.TXT\t renamed to b.txt\n",
     "vorlane: 'Missing.TXT': No such file or directory\n"
     "vorlane: 'A.TXT': rename: File exists\n"
     "vorlane: '" +
         NAME_81 +
         "': File name too long\n"
         "vorlane: 'Nowhere/B.TXT': No such file or directory\n",
     1,
     {{"A.TXT", "a"}, {"a.txt", "taken"}, {NAME_81, "long"}, {"b.txt", "b"}},
     "",
     false,
     "Missing.TXT\nA.TXT\n" + NAME_81 + "\nNowhere/B.TXT\nB.TXT\n"},
    {"the length rule is the last part's",
     {{LONG_DIRECTORY + "/" + NAME_80, "x"}},
     {"-l", "--files-from=-"},
     LONG_DIRECTORY + "/" + NAME_80 + "\t renamed to " + LONG_DIRECTORY + "/" +
         case_of(NAME_80, 'l') + "\n",
     "",
     0,
     {{LONG_DIRECTORY.substr(0, 70) + "/", ""},
      {LONG_DIRECTORY + "/", ""},
      {LONG_DIRECTORY + "/" + case_of(NAME_80, 'l'), "x"}},
     "",
     false,
     LONG_DIRECTORY + "/" + NAME_80 + "\n"},
    {"a listed directory is renamed itself, not scanned; its extension is none",
     {{"Photos.2024/IMG.JPG", "i"}},
     {"-l", "--keep-extension", "--files-from=-"},
     "Photos.2024\t renamed to photos.2024\n",
     "",
     0,
     {{"photos.2024/", ""}, {"photos.2024/IMG.JPG", "i"}},
     "",
     false,
     "Photos.2024\n"},
};

TEST(ListedNames, Lists) {
    for (const EndToEnd& row : LISTS) expect_end_to_end(row);
}

// The preview of every list above prints what the run does, byte for byte
// but for its own closing line, and changes nothing; the undo takes the
// run back.
TEST(ListedNames, ThePreviewIsTheRunAndTheUndoTakesItBack) {
    for (const EndToEnd& row : LISTS) {
        SCOPED_TRACE(row.title);
        TempDir previewed, ran, home, input;
        build_tree(previewed.path(), row.before);
        build_tree(ran.path(), row.before);
        const Tree before = read_tree(ran.path());
        RunOptions options;
        options.stdin_path = input / "list";
        options.home = home.path();
        write_file(options.stdin_path, row.input);
        std::vector<std::string> preview_args = row.args;
        preview_args.insert(preview_args.begin(), "--dry-run");
        const RunResult preview = run_vorlane(preview_args, previewed.path(), options);
        const RunResult run = run_vorlane(row.args, ran.path(), options);
        EXPECT_EQ(preview.out, run.out);
        EXPECT_EQ(preview.err, run.err + "dry run: nothing was renamed\n");
        EXPECT_EQ(preview.status, run.status);
        EXPECT_EQ(read_tree(previewed.path()), before);
        const RunResult undo = run_vorlane({"--undo"}, ran.path(), options);
        EXPECT_EQ(read_tree(ran.path()), before) << undo.err;
    }
}

// A real find, its names on standard input as it writes them.
TEST(ListedNames, FindPrintingNulOnStandardInput) {
    TempDir dir;
    build_tree(dir.path(), {{"Music/CD1/TRACK.MP3", "t"}, {"Music/Cover.JPG", "c"}});
    RunOptions options;
    options.wrapper = {"sh", "-c", "find Music -name '*.MP3' -print0 | \"$0\" \"$@\""};
    const RunResult result = run_vorlane({"-l", "--files0-from=-"}, dir.path(), options);
    EXPECT_EQ(result.out, banner() + "Music/CD1/TRACK.MP3\t renamed to Music/CD1/track.mp3\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"Music/", ""},
                                           {"Music/CD1/", ""},
                                           {"Music/CD1/track.mp3", "t"},
                                           {"Music/Cover.JPG", "c"}}));
}

// A list whose writer goes quiet: the wait for its next name ends on a
// held signal, after what was renamed is reported, and the run ends by it.
TEST(ListedNames, ASignalEndsTheWaitForTheNextName) {
    TempDir dir, pipes;
    build_tree(dir.path(), {{"A.TXT", "a"}, {"B.TXT", "b"}});
    const std::string fifo = pipes / "names";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Its writer is there before the run opens it, so that opening it does
    // not wait: a reader of the test's own lets the writer open at once.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    close(reader);
    RunOptions options;
    options.stdin_path = fifo;
    bool ended_with_the_writer_there = false;
    options.while_running = [&](int pid) {
        ASSERT_EQ(write(writer, "A.TXT\n", 6), 6);
        // The writer stays, and says nothing more, once the first name is done.
        for (int i = 0; i < 1000 && access((dir / "a.txt").c_str(), F_OK) != 0; ++i) {
            usleep(10000);
        }
        kill(pid, SIGINT);
        // The writer goes only once the run has ended, by the signal alone.
        const auto ended = [&] {
            const std::string stat = read_what_there_is("/proc/" + std::to_string(pid) + "/stat");
            const std::size_t state = stat.rfind(')');
            return state == std::string::npos || stat.compare(state, 3, ") Z") == 0;
        };
        for (int i = 0; i < 1000 && !ended(); ++i) usleep(10000);
        ended_with_the_writer_there = ended();
        close(writer);
    };
    const RunResult result = run_vorlane({"-l", "--files-from=-"}, dir.path(), options);
    EXPECT_TRUE(ended_with_the_writer_there);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out, banner() + "A.TXT\t renamed to a.txt\n");
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"a.txt", "a"}, {"B.TXT", "b"}}));
}

// A list that is a named pipe no one has opened to write: the run waits for
// a writer, and a held signal ends that wait.
TEST(ListedNames, ASignalEndsTheWaitForAWriter) {
    TempDir dir, pipes;
    build_tree(dir.path(), {{"A.TXT", "a"}});
    const std::string fifo = pipes / "names";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    bool ended_before_a_writer = false;
    options.while_running = [&](int pid) {
        const std::string proc = "/proc/" + std::to_string(pid);
        // Waiting in a system call (a poll, or an open) once past its start.
        const auto waiting = [&] {
            const std::string call = read_what_there_is(proc + "/syscall");
            return call.rfind("7 ", 0) == 0 || call.rfind("257 ", 0) == 0;
        };
        const auto ended = [&] {
            const std::string stat = read_what_there_is(proc + "/stat");
            const std::size_t state = stat.rfind(')');
            return state == std::string::npos || stat.compare(state, 3, ") Z") == 0;
        };
        for (int i = 0; i < 1000 && !waiting() && !ended(); ++i) usleep(10000);
        kill(pid, SIGINT);
        for (int i = 0; i < 1000 && !ended(); ++i) usleep(10000);
        ended_before_a_writer = ended();
        // A run still waiting is let go, so that the test ends either way.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    };
    const RunResult result = run_vorlane({"-l", "--files-from=" + fifo}, dir.path(), options);
    EXPECT_TRUE(ended_before_a_writer);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out, banner());
    EXPECT_EQ(read_tree(dir.path()).count("A.TXT"), 1u);
}

// A list that cannot be read is named on one line, nothing is renamed, and
// the status is 1.
TEST(ListedNames, AListThatCannotBeRead) {
    TempDir dir;
    build_tree(dir.path(), {{"A.TXT", "a"}, {"Lists/", ""}, {"Locked.list", "A.TXT\n"}});
    chmod((dir / "Locked.list").c_str(), 0);
    const struct {
        const char* list;
        const char* why;
        bool as_nobody;
    } cases[] = {
        {"Nothing.list", "No such file or directory", false},
        {"Lists", "Is a directory", false},
        {"Locked.list", "Permission denied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        RunOptions options;
        options.as_nobody = c.as_nobody;
        if (c.as_nobody) give_to(dir.path(), NOBODY_ID);
        const RunResult result =
            run_vorlane({"-l", std::string("--files-from=") + c.list}, dir.path(), options);
        EXPECT_EQ(result.out, banner());
        EXPECT_EQ(result.err, std::string("vorlane: the list '") + c.list +
                                  "' cannot be read: " + c.why + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_tree(dir.path()).count("A.TXT"), 1u);
    }
}

// What a list goes with, each refusal beside a neighbour it allows.
TEST(ListedNames, WhatAListGoesWith) {
    const std::string taken = "A.TXT\t renamed to a.txt\n";
    const struct {
        std::vector<std::string> args;
        std::string err;  // empty: allowed, and A.TXT renamed
    } cases[] = {
        {{"-l", "--files-from=-"}, ""},
        {{"-lf", "--files-from=-"}, ""},
        {{"-tf", "--words", "--unicode", "--no-journal", "--files-from=-"}, ""},
        {{"-lr", "--files-from=-"},
         "vorlane: option '--files-from' goes with no form letter, or f, alone"},
        {{"-lR", "--files0-from=-"},
         "vorlane: option '--files0-from' goes with no form letter, or f, alone"},
        {{"-ld", "--files-from=-"},
         "vorlane: option '--files-from' goes with no form letter, or f, alone"},
        {{"-lD", "--files-from=-"},
         "vorlane: option '--files-from' goes with no form letter, or f, alone"},
        {{"-l", "--files-from=-", "B.TXT"},
         "vorlane: option '--files-from' takes the names from its list, not from the command "
         "line: 'B.TXT'"},
        {{"-l", "--files-from=-", "*"},
         "vorlane: option '--files-from' takes the names from its list, not from the command "
         "line: '*'"},
        {{"-l", "--files-from=-", "*.TXT"},
         "vorlane: option '--files-from' takes the names from its list, not from the command "
         "line: '*.TXT'"},
        {{"-l", "--files-from=-", "--exclude=x"},
         "vorlane: options '--files-from' and '--exclude' exclude each other"},
        {{"-l", "--files-from=-", "--include=x"},
         "vorlane: options '--files-from' and '--include' exclude each other"},
        {{"-l", "--files-from=-", "--max-depth=2"},
         "vorlane: options '--files-from' and '--max-depth' exclude each other"},
        {{"-l", "--files-from=-", "--files0-from=-"},
         "vorlane: options '--files-from' and '--files0-from' exclude each other"},
        {{"--undo", "--files-from=-"},
         "vorlane: options '--undo' and '--files-from' exclude each other"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        expect_end_to_end(
            {shown,
             {{"A.TXT", "a"}},
             c.args,
             c.err.empty() ? (c.args[0] == "-tf" ? "A.TXT\t renamed to A.txt\n" : taken) : usage(),
             c.err.empty() ? "" : c.err + "\n",
             c.err.empty() ? 0 : 2,
             {{c.err.empty() ? (c.args[0] == "-tf" ? "A.txt" : "a.txt") : "A.TXT", "a"}},
             "",
             false,
             "A.TXT\n"});
    }
}

}  // namespace
