// The command line end to end: every row of the dispatch table, run on one
// small tree, with the output, the exit status and the tree afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "harness.h"

namespace {

// The usage text, built once by the harness. Rows with an unusable command line expect exactly
// this after the banner: with status 0 when no long option is at fault, and with status 2 and a
// message on standard error when one is refused.
const std::string USAGE = usage();

const std::string LONG_OPTIONS =
    "long options, anywhere before a word --:\n"
    "    --dry-run          show what would be renamed; rename nothing\n"
    "    --undo             rename back what the last run not yet undone renamed\n"
    "    --undo=JOURNAL     rename back what JOURNAL records: a journal file, or\n"
    "                       digits alone, the run of that number in --journals\n"
    "    --journals         list the journals kept, newest first: number, time,\n"
    "                       working directory, command line, renames\n"
    "    --no-journal       keep no journal of this run: it cannot be undone\n"
    "    --unicode          change the case of every letter of names in UTF-8, not\n"
    "                       only of the 26 ASCII letters\n"
    "    --words            with t: raise the first letter of each word, not only of\n"
    "                       the name\n"
    "    --small-words      with t, as --words, and a, an, and, of, the, to ... low\n"
    "                       but first, last and after - : ( [ {\n"
    "    --keep-capitals    with t, as --words, and words in capitals or with a\n"
    "                       capital inside kept (BBC, iPhone); Roman numerals raised\n"
    "    --extension-only   change only the extension of file names (.JPG, .TAR.GZ)\n"
    "    --keep-extension   change all of file names but their extension\n"
    "    --changes          report only the names changed, each with its path, the\n"
    "                       rest on standard error, and a count\n"
    "    --include-vcs      in a scan and a list, rename and enter what version\n"
    "                       control keeps too (.git, .gitignore, .hg, CVS, ...)\n"
    "    --exclude=PATTERN  in a scan, leave alone every entry whose name matches\n"
    "                       PATTERN (* ? [...], case ignored); may be given again\n"
    "    --include=PATTERN  in a scan, rename only the files, and with R the\n"
    "                       directories below the one named, whose name matches\n"
    "                       PATTERN; may be given again\n"
    "    --files-from=FILE  rename the names FILE lists, one a line (-: standard\n"
    "                       input); only the last part of each changes\n"
    "    --files0-from=FILE the same, names ended by NUL, as find -print0 writes\n"
    "                       them\n"
    "    --max-depth=N      with r or R: enter no directory deeper than N levels\n"
    "                       below the one named\n"
    "    --help             show this text\n"
    "    --version          show the version\n"
    "\n";

// The tree each row starts from, in the form build_tree and read_tree use: a path ending in a
// slash is a directory, any other path is a file with the given content. Each file's content
// differs, so a renamed file is recognised by its content under the new path.
const std::map<std::string, std::string> TREE = {
    {"A.TXT", "a"},
    {"Dir1/", ""},
    {"Dir1/F1.TXT", "f1"},
    {"Dir1/Sub1/", ""},
    {"Dir1/Sub1/S1.TXT", "s1"},
    {"Dir2/", ""},
    {"Dir2/F2.DOC", "f2"},
};

// One command line and what it must give; the rows run one by one, each in a fresh copy of TREE.
struct Row {
    // The words after the program name; none at all gives the usage text.
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::string err;
    // 0 even where a rename fails and rename: lines reach standard error; 2 where a long option is
    // refused.
    int status;
    // tree_after applies these in order, each to the paths the earlier ones left, so a directory's
    // contents must come before the directory itself. In the -lR row, Dir1/Sub1/S1.TXT comes
    // first, then Dir1/Sub1, then Dir1.
    std::vector<std::pair<std::string, std::string>> moved;  // renames, in TREE's paths
    // When set, the output and the expected output are compared as sorted lists of lines, so only
    // which lines appear, and how often, counts.
    bool any_order = false;  // the enumeration decides the order of lines
};

// The line printed on entering a directory to scan it. The top one carries the name given on the
// command line; below it, only the last part of the name appears (Sub1, not Dir1/Sub1).
std::string opening(const std::string& dir) {
    return "+ Rename files in directory: '" + dir + "' +\n";
}
// The line printed on leaving a scanned directory. Where R renamed the directory during the scan,
// it carries the new name: closing("SUB1") follows renamed("Sub1", "SUB1").
std::string closing(const std::string& dir) { return "- '" + dir + "' is scaned -\n"; }
// The line printed for each name handled, with a tab after the old name. It appears even when the
// name does not change, as in renamed("A.TXT", "A.TXT") under -u.
std::string renamed(const std::string& from, const std::string& to) {
    return from + "\t renamed to " + to + "\n";
}

// Rows grouped by form. In the -uR * row, Dir1, Sub1 and Dir2 are renamed and no file changes its
// name, yet one rename: Device or resource busy line still reaches standard error. In the
// --dry-run row, the renames it would make are printed but the tree stays as it was.
const Row ROWS[] = {
    // Unusable command lines.
    {{}, USAGE, "", 0, {}},
    {{"-l"}, USAGE, "", 0, {}},
    {{"l", "A.TXT"}, USAGE, "", 0, {}},
    {{"-lu", "A.TXT"}, USAGE, "", 0, {}},
    {{"-Rrx", "A.TXT"}, USAGE, "", 0, {}},
    // No form letter, or f: plain names, in order.
    {{"-l", "A.TXT"}, renamed("A.TXT", "a.txt"), "", 0, {{"A.TXT", "a.txt"}}},
    // A path is converted whole: where its directory part changes, the
    // converted path leads nowhere on a file system that tells cases apart.
    {{"-lf", "Dir2/F2.DOC"}, "", "rename: No such file or directory\n", 0, {}},
    {{"-t", "Dir2/F2.DOC"},
     renamed("Dir2/F2.DOC", "Dir2/f2.doc"),
     "",
     0,
     {{"Dir2/F2.DOC", "Dir2/f2.doc"}}},
    {{"-u", "Dir2", "A.TXT"},
     renamed("Dir2", "DIR2") + renamed("A.TXT", "A.TXT"),
     "",
     0,
     {{"Dir2", "DIR2"}}},
    {{"-l", "A.TXT", "*.TXT", "*"},
     renamed("A.TXT", "a.txt"),
     "rename: No such file or directory\nrename: No such file or directory\n",
     0,
     {{"A.TXT", "a.txt"}}},
    // The star: the current directory, further targets ignored.
    {{"-l", "*", "Dir1"},
     opening(".") + renamed("A.TXT", "a.txt") + closing("."),
     "",
     0,
     {{"A.TXT", "a.txt"}}},
    {{"-lf", "*"},
     opening(".") + renamed("A.TXT", "a.txt") + closing("."),
     "",
     0,
     {{"A.TXT", "a.txt"}}},
    {{"-ld", "*", "Dir1"}, "need dirname(s)\n", "", 0, {}},
    {{"-lD", "*"}, "need dirname(s)\n", "", 0, {}},
    {{"-lr", "*"},
     opening(".") + renamed("A.TXT", "a.txt") + opening("Dir1") + renamed("F1.TXT", "f1.txt") +
         opening("Sub1") + renamed("S1.TXT", "s1.txt") + closing("Sub1") + closing("Dir1") +
         opening("Dir2") + renamed("F2.DOC", "f2.doc") + closing("Dir2") + closing("."),
     "",
     0,
     {{"A.TXT", "a.txt"},
      {"Dir1/F1.TXT", "Dir1/f1.txt"},
      {"Dir1/Sub1/S1.TXT", "Dir1/Sub1/s1.txt"},
      {"Dir2/F2.DOC", "Dir2/f2.doc"}},
     true},
    {{"-uR", "*"},
     opening(".") + renamed("A.TXT", "A.TXT") + opening("Dir1") + renamed("Dir1", "DIR1") +
         renamed("F1.TXT", "F1.TXT") + opening("Sub1") + renamed("Sub1", "SUB1") +
         renamed("S1.TXT", "S1.TXT") + closing("SUB1") + closing("DIR1") + opening("Dir2") +
         renamed("Dir2", "DIR2") + renamed("F2.DOC", "F2.DOC") + closing("DIR2") + closing("."),
     "rename: Device or resource busy\n",
     0,
     {{"Dir1/Sub1", "Dir1/SUB1"}, {"Dir1", "DIR1"}, {"Dir2", "DIR2"}},
     true},
    // Directory names.
    {{"-ld", "Dir1", "Dir2"},
     opening("Dir1") + renamed("F1.TXT", "f1.txt") + closing("Dir1") + opening("Dir2") +
         renamed("F2.DOC", "f2.doc") + closing("Dir2"),
     "",
     0,
     {{"Dir1/F1.TXT", "Dir1/f1.txt"}, {"Dir2/F2.DOC", "Dir2/f2.doc"}}},
    {{"-lD", "Dir1", "Dir2"},
     renamed("Dir1", "dir1") + renamed("Dir2", "dir2"),
     "",
     0,
     {{"Dir1", "dir1"}, {"Dir2", "dir2"}}},
    {{"-tr", "Dir1"},
     opening("Dir1") + renamed("F1.TXT", "F1.txt") + opening("Sub1") + renamed("S1.TXT", "S1.txt") +
         closing("Sub1") + closing("Dir1"),
     "",
     0,
     {{"Dir1/F1.TXT", "Dir1/F1.txt"}, {"Dir1/Sub1/S1.TXT", "Dir1/Sub1/S1.txt"}},
     true},
    {{"-lR", "Dir1"},
     opening("Dir1") + renamed("Dir1", "dir1") + renamed("F1.TXT", "f1.txt") + opening("Sub1") +
         renamed("Sub1", "sub1") + renamed("S1.TXT", "s1.txt") + closing("sub1") + closing("dir1"),
     "",
     0,
     {{"Dir1/Sub1/S1.TXT", "Dir1/Sub1/s1.txt"},
      {"Dir1/Sub1", "Dir1/sub1"},
      {"Dir1/F1.TXT", "Dir1/f1.txt"},
      {"Dir1", "dir1"}},
     true},
    // A mask as the first target.
    {{"-l", "*.TXT"},
     opening(".") + renamed("A.TXT", "a.txt") + closing("."),
     "",
     0,
     {{"A.TXT", "a.txt"}}},
    {{"-lf", "*.TXT", "Dir1", "Dir2"},
     opening("Dir1") + renamed("F1.TXT", "f1.txt") + closing("Dir1") + opening("Dir2") +
         closing("Dir2"),
     "",
     0,
     {{"Dir1/F1.TXT", "Dir1/f1.txt"}}},
    {{"-ld", "*.TXT"}, "", "", 0, {}},
    {{"-lD", "*.TXT"}, "", "", 0, {}},
    {{"-lr", "*.TXT"}, "", "", 0, {}},
    {{"-lR", "*.TXT"}, "", "", 0, {}},
    {{"-ld", "*.DOC", "Dir2"},
     opening("Dir2") + renamed("F2.DOC", "f2.doc") + closing("Dir2"),
     "",
     0,
     {{"Dir2/F2.DOC", "Dir2/f2.doc"}}},
    {{"-lD", "*.TXT", "Dir1"},
     opening("Dir1") + renamed("F1.TXT", "f1.txt") + closing("Dir1"),
     "",
     0,
     {{"Dir1/F1.TXT", "Dir1/f1.txt"}}},
    {{"-ur", "x*.TXT", "Dir1"},
     opening("Dir1") + opening("Sub1") + closing("Sub1") + closing("Dir1"),
     "",
     0,
     {}},
    {{"-lr", "*.TXT", "Dir1"},
     opening("Dir1") + renamed("F1.TXT", "f1.txt") + opening("Sub1") + renamed("S1.TXT", "s1.txt") +
         closing("Sub1") + closing("Dir1"),
     "",
     0,
     {{"Dir1/F1.TXT", "Dir1/f1.txt"}, {"Dir1/Sub1/S1.TXT", "Dir1/Sub1/s1.txt"}},
     true},
    {{"-lR", "*.DOC", "Dir1"},
     opening("Dir1") + renamed("Dir1", "dir1") + opening("Sub1") + renamed("Sub1", "sub1") +
         closing("sub1") + closing("dir1"),
     "",
     0,
     {{"Dir1/Sub1", "Dir1/sub1"}, {"Dir1", "dir1"}}},
    // The door beside the option word: words of option letters and dashes
    // keep their meaning, long options stand anywhere before "--".
    {{"--l", "A.TXT"}, renamed("A.TXT", "a.txt"), "", 0, {{"A.TXT", "a.txt"}}},
    {{"--ld-", "Dir2"},
     opening("Dir2") + renamed("F2.DOC", "f2.doc") + closing("Dir2"),
     "",
     0,
     {{"Dir2/F2.DOC", "Dir2/f2.doc"}}},
    {{"-u", "--", "--dry-run"}, "", "rename: No such file or directory\n", 0, {}},
    {{"--help"}, USAGE + LONG_OPTIONS, "", 0, {}},
    {{"-l", "A.TXT", "--help"}, USAGE + LONG_OPTIONS, "", 0, {}},
    {{"-l", "--dry-run", "A.TXT"},
     renamed("A.TXT", "a.txt"),
     "dry run: nothing was renamed\n",
     0,
     {}},
    {{"--dyr-run", "-l", "A.TXT"},
     USAGE,
     "vorlane: unknown option '--dyr-run'; did you mean '--dry-run'?\n",
     2,
     {}},
    {{"-l", "A.TXT", "--dry-run=yes"},
     USAGE,
     "vorlane: option '--dry-run' takes no value\n",
     2,
     {}},
    {{"--undo", "-l", "A.TXT"},
     USAGE,
     "vorlane: option '--undo' takes no option word and no names\n",
     2,
     {}},
    // Words are the title form's alone; a name's part is one or the other.
    {{"-l", "--words", "A.TXT"},
     USAGE,
     "vorlane: option '--words' goes with the case letter t alone\n",
     2,
     {}},
    {{"-tu", "--words", "A.TXT"},
     USAGE,
     "vorlane: option '--words' goes with the case letter t alone\n",
     2,
     {}},
    {{"--extension-only", "-l", "--keep-extension", "A.TXT"},
     USAGE,
     "vorlane: options '--extension-only' and '--keep-extension' exclude each other\n",
     2,
     {}},
    {{"-l", "--small-words", "A.TXT"},
     USAGE,
     "vorlane: option '--small-words' goes with the case letter t alone\n",
     2,
     {}},
    {{"-u", "--keep-capitals", "A.TXT"},
     USAGE,
     "vorlane: option '--keep-capitals' goes with the case letter t alone\n",
     2,
     {}},
    {{"-t", "--keep-capitals", "--extension-only", "A.TXT"},
     USAGE,
     "vorlane: options '--keep-capitals' and '--extension-only' exclude each other\n",
     2,
     {}},
    {{"--small-words", "--extension-only", "-t", "A.TXT"},
     USAGE,
     "vorlane: options '--small-words' and '--extension-only' exclude each other\n",
     2,
     {}},
    // Each implies --words.
    {{"-t", "--small-words", "--keep-capitals", "--keep-extension", "Dir2/F2.DOC"},
     renamed("Dir2/F2.DOC", "Dir2/F2.DOC"),
     "",
     0,
     {}},
    {{"-t", "--words", "--keep-extension", "Dir2/F2.DOC"},
     renamed("Dir2/F2.DOC", "Dir2/F2.DOC"),
     "",
     0,
     {}},
};

// Applies renames to TREE's paths: a renamed directory takes its contents along.
std::map<std::string, std::string> tree_after(
    const std::vector<std::pair<std::string, std::string>>& moved) {
    // Starts from the same tree every row is built on.
    std::map<std::string, std::string> tree = TREE;
    // Renames apply in the given order, each to the tree the earlier ones produced.
    for (const auto& [from, to] : moved) {
        std::map<std::string, std::string> next;
        for (const auto& [path, content] : tree) {
            // A path moves when it is the renamed one or lies below it. Matching from plus a slash
            // keeps Dir1 from taking Dir10 along, and still catches the directory's own key Dir1/.
            // Example: renaming Dir1 to dir1 turns Dir1/Sub1/S1.TXT into dir1/Sub1/S1.TXT.
            if (path == from || path.rfind(from + "/", 0) == 0) {
                next[to + path.substr(from.size())] = content;
            } else {
                next[path] = content;
            }
        }
        // Replacing the whole map drops the old keys, so a moved path is not also kept under its
        // old name.
        tree = next;
    }
    return tree;
}

// The title shown when a row fails: the program name, then each argument in single quotes, as in
// vorlane '-l' 'A.TXT'. An empty argument shows as ''.
std::string joined(const std::vector<std::string>& args) {
    std::string text = "vorlane";
    for (const std::string& arg : args) text += " '" + arg + "'";
    return text;
}

// Runs each row through expect_end_to_end. That builds TREE in a new temporary directory, runs the
// tool there, and compares the output after the banner, standard error, the status and the tree
// left behind. A failing row is labelled with its joined command line.
TEST(Dispatch, EveryRowOfTheTable) {
    for (const Row& row : ROWS) {
        expect_end_to_end({joined(row.args), TREE, row.args, row.out, row.err, row.status,
                           tree_after(row.moved), "", row.any_order});
    }
}

// --version prints one line and no banner, run here in an empty directory.
TEST(Dispatch, TheVersionIsOneLine) {
    TempDir dir;
    const RunResult result = run_vorlane({"--version"}, dir.path());
    // VORLANE_VERSION is joined to the string literals at compile time, so the expected line
    // follows whatever version the build sets.
    EXPECT_EQ(result.out, "vorlane " VORLANE_VERSION "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
