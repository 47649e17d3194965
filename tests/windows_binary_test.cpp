// The Windows build under Wine, on real trees on this machine's disk: the
// Linux binary and vorlane.exe each run on their own copy of a tree, and
// their reports, statuses and resulting trees must match. Wine over a Linux
// disk ignores case in lookups and keeps the old spelling on a case-only
// rename, so every case change there takes the temporary-name path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

bool wine_installed() {
    for (const char* path : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"}) {
        if (access(path, X_OK) == 0) return true;
    }
    return false;
}

class WindowsBinary : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string reason;
        if (!std::filesystem::exists(VORLANE_WINDOWS_BINARY)) {
            reason = "vorlane.exe was not built (package g++-mingw-w64-x86-64-posix)";
        } else if (!wine_installed()) {
            reason = "Wine is not installed (package wine64)";
        }
        if (reason.empty()) return;
        if (running_in_ci()) FAIL() << reason;
        GTEST_SKIP() << reason;
    }

    // Journals go below `state` where given, else below this test's own
    // directory: never into the Wine prefix, which every run shares.
    RunResult run_windows(const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& state = {}, const char* threads = "1") const {
        std::string windows_path = "Z:" + (state.empty() ? journals_.path() : state);
        for (char& c : windows_path) c = c == '/' ? '\\' : c;
        RunOptions options;
        options.wrapper = {"env", "XDG_STATE_HOME=" + windows_path,
                           std::string("VORLANE_THREADS=") + threads, VORLANE_WINE_RUN,
                           VORLANE_WINDOWS_BINARY};
        options.binary_is_wrapper = true;
        return run_vorlane(args, cwd, options);
    }

    TempDir journals_;
};

const std::string NAME_81 = std::string(77, 'N') + ".TXT";

// 41 characters of two bytes each: short in UTF-16, 82 bytes in UTF-8, which
// is what the limit counts on both platforms.
std::string omegas(int count) {
    std::string name;
    for (int i = 0; i < count; ++i) name += "Ω";
    return name;
}

const Tree TREE = {
    {"Root.TXT", "root"},
    {"Top/MixedCase.Txt", "mixed"},
    {"Top/lower.txt", "lower"},
    {"Top/UPPER.TXT", "upper"},
    {"Top/Sub Dir/Inner.Doc", "inner"},
    {"Top/Sub Dir/DEEP/x.Y", "deep"},
    {"Top/Masked.DAT", "masked"},
    {"Self/vorlane.exe", "self"},
    {"Self/VORLANE.EXE", "other self"},
    {"Self/Tool.EXE", "tool"},
    {"Pair/A.TXT", "upper pair"},
    {"Pair/a.txt", "lower pair"},
    {"Pair/Other.TXT", "other"},
    {"Wide/Ärger.TXT", "umlaut"},
    {"Wide/Ωmega.TXT", "omega"},
    {"Wide/日本.TXT", "japan"},
    {"Titles/the lord of the rings - the two towers.MKV", "rings"},
    {"Titles/KRAMER V KRAMER.mkv", "kramer"},
    {"Titles/live AT THE BBC/my iPhone photos.JPG", "iphone"},
    {"Titles/мой iPhone и ФОТО СССР.JPG", "cyrillic"},
    {"Long/" + NAME_81, "long"},
    {"WideLong/" + omegas(41), "82 bytes"},
    {"WideFit/" + omegas(38) + ".TXT", "80 bytes"},
    {"Empty/", ""},
    // What version control keeps, beside its near misses.
    {"Repo/.git/HEAD", "head"},
    {"Repo/.git/refs/MAIN", "main"},
    {"Repo/.gitignore", "ignore"},
    {"Repo/.github/CI.YML", "ci"},
    {"Repo/README.TXT", "readme"},
    // For --unicode: letters beyond ASCII, names that shrink and grow, two
    // spellings of one name, and a name that grows past 80 bytes.
    {"Uni/ÄPFEL.Txt", "apple"},
    {"Uni/ǅungla", "digraph"},
    {"Uni/ΟΔΟΣ", "sigma"},
    {"Uni/İSTANBUL", "dotted"},
    {"Uni/ɐb", "turned"},
    {"Uni/ẞ.Txt", "sharp"},
    {"Uni/Sub Ω/Inner.Doc", "inner"},
    {"UniPair/Ǆ.x", "upper digraph"},
    {"UniPair/ǆ.x", "lower digraph"},
    {"UniLong/" +
         [] {
             std::string name;
             for (int i = 0; i < 40; ++i) name += "ɐ";
             return name;
         }(),
     "grows"},
};

struct Case {
    std::vector<std::string> args;
    const char* cwd;  // below the tree's root
};

const Case CASES[] = {
    {{"-l", "Root.TXT"}, ""},
    {{"-u", "Root.TXT", "Missing"}, ""},
    {{"-t", "*"}, "Top"},
    {{"-ld", "Top"}, ""},
    {{"-uD", "Top", "Pair"}, ""},
    {{"-tr", "Top"}, ""},
    {{"-lR", "Top"}, ""},
    {{"-uR", "*"}, "Top"},
    {{"-lr", "*.DAT", "Top"}, ""},
    {{"-u", "*.TXT"}, "Pair"},
    {{"-ld", "*"}, ""},
    {{"-l", "*"}, "Self"},
    {{"-u", "*"}, "Self"},
    {{"-l", "*"}, "Pair"},
    {{"-u", "*"}, "Pair"},
    {{"-l", "*"}, "Wide"},
    {{"-u", "Ärger.TXT", "Ωmega.TXT", "日本.TXT"}, "Wide"},
    {{"-ld", "Long"}, ""},
    {{"-ld", "WideLong"}, ""},
    {{"-ld", "WideFit"}, ""},
    {{"-ld", "Missing", "Top"}, ""},
    {{"-lr", "Empty"}, ""},
    {{"-l"}, ""},
    {{"-x", "Top"}, ""},
    {{"-lR", "--unicode", "Uni"}, ""},
    {{"-u", "--unicode", "*"}, "Uni"},
    {{"-t", "--unicode", "*"}, "Uni"},
    {{"-l", "--unicode", "*"}, "UniPair"},
    {{"-ud", "--unicode", "UniLong"}, ""},
    // The styles: each word, the extension alone, all but the extension.
    {{"-tR", "--words", "Top"}, ""},
    {{"-tr", "--words", "--unicode", "Uni"}, ""},
    {{"-lr", "--extension-only", "Top"}, ""},
    {{"-uR", "--keep-extension", "Top"}, ""},
    {{"-t", "--words", "Root.TXT"}, ""},
    {{"-tR", "--small-words", "--keep-capitals", "Titles"}, ""},
    {{"-tr", "--keep-capitals", "--unicode", "Titles"}, ""},
    // What a scan takes, and the GNU forms of the options' values.
    {{"-lR", "--include=*.txt", "Top"}, ""},
    {{"-ur", "--include", "*.doc", "--exclude", "deep", "Top"}, ""},
    {{"-lr", "--max-depth", "1", "Top"}, ""},
    {{"-lr", "--exlcude=x", "Top"}, ""},
    {{"-lr", "Top", "--exclude"}, ""},
    // Version control left alone, or not; a report of the changes alone.
    {{"-lR", "Repo"}, ""},
    {{"--include-vcs", "-uR", "Repo"}, ""},
    {{"--changes", "-lR", "Top"}, ""},
    {{"--changes", "-l", "*"}, "Pair"},
    {{"--changes", "--dry-run", "-uR", "Uni"}, ""},
};

TEST_F(WindowsBinary, ReportsStatusAndTreesMatchTheLinuxBinary) {
    for (const Case& c : CASES) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown + "in '" + c.cwd + "'");
        TempDir linux_copy, windows_copy;
        build_tree(linux_copy.path(), TREE);
        build_tree(windows_copy.path(), TREE);
        const RunResult expected = run_vorlane(c.args, linux_copy / c.cwd);
        const RunResult result = run_windows(c.args, windows_copy / c.cwd);
        EXPECT_EQ(sorted_lines(result.out), sorted_lines(expected.out)) << result.out;
        EXPECT_EQ(result.out.find('\r'), std::string::npos);
        EXPECT_EQ(result.err, expected.err);
        EXPECT_EQ(result.status, expected.status);
        EXPECT_EQ(read_tree(windows_copy.path()), read_tree(linux_copy.path()));
    }
}

// Names from a list, read in binary: lines ended by CR LF, names ended by
// NUL as find writes them, the run's own renames on the way, and bad names;
// the Windows build reports and leaves what the Linux build does.
TEST_F(WindowsBinary, ListsAsOnLinux) {
    using namespace std::string_literals;
    const Tree tree = {
        {"Docs/README.TXT", "r"},
        {"Docs/Sub/F.TXT", "f"},
        {"Mixed/SubDir/Deep.txt", "d"},
        {"lines.list", "Mixed/SubDir/Deep.txt\r\nMissing.TXT\r\n\r\nDocs/\r\n"},
        {"found.list", "./Docs\0./Docs/README.TXT\0./Docs/Sub\0./Docs/Sub/F.TXT\0"s}};
    const std::vector<std::string> commands[] = {
        {"-u", "--files-from=lines.list"},
        {"-l", "--files0-from", "found.list"},
        {"--dry-run", "-l", "--files0-from=found.list"},
    };
    for (const std::vector<std::string>& args : commands) {
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        SCOPED_TRACE(shown);
        TempDir linux_copy, windows_copy;
        build_tree(linux_copy.path(), tree);
        build_tree(windows_copy.path(), tree);
        const RunResult expected = run_vorlane(args, linux_copy.path());
        const RunResult result = run_windows(args, windows_copy.path());
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, expected.err);
        EXPECT_EQ(result.status, expected.status);
        EXPECT_EQ(read_tree(windows_copy.path()), read_tree(linux_copy.path()));
    }
}

// On Windows a backslash separates the parts of a listed path too.
TEST_F(WindowsBinary, AListedPathMayUseBackslashes) {
    TempDir dir;
    build_tree(dir.path(), {{"Docs/Sub/F.TXT", "f"}, {"names.list", "Docs\\Sub\\F.TXT\r\n"}});
    const RunResult result = run_windows({"-l", "--files-from=names.list"}, dir.path());
    EXPECT_EQ(result.out, banner() + "Docs\\Sub\\F.TXT\t renamed to Docs\\Sub\\f.txt\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_tree(dir.path()).count("Docs/Sub/f.txt"), 1u);
}

// Where the two differ by design: lookups on Windows ignore case, so a path
// whose directory part changes case still finds its entry; only the last
// part is renamed, and the report names the whole converted path.
TEST_F(WindowsBinary, APathTargetIsFoundWhateverTheCaseOfItsDirectories) {
    TempDir dir;
    build_tree(dir.path(), {{"Top/MixedCase.Txt", "mixed"}});
    const RunResult result = run_windows({"-l", "Top/MixedCase.Txt"}, dir.path());
    EXPECT_EQ(result.out, banner() + "Top/MixedCase.Txt\t renamed to top/mixedcase.txt\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    const Tree expected = {{"Top/", ""}, {"Top/mixedcase.txt", "mixed"}};
    EXPECT_EQ(read_tree(dir.path()), expected);
}

// The other difference by design: where lookups ignore case, two spellings
// of one name are two entries that either name may reach, so neither is
// renamed to any spelling of that name. Linux, telling cases apart, renames
// VORLANE.EXE to Vorlane.exe.
TEST_F(WindowsBinary, TwoSpellingsOfOneNameAreLeftAsTheyAre) {
    TempDir dir;
    const Tree before = {{"vorlane.exe", "self"}, {"VORLANE.EXE", "other self"}};
    build_tree(dir.path(), before);
    const RunResult result = run_windows({"-t", "*"}, dir.path());
    EXPECT_EQ(result.out, banner() + "+ Rename files in directory: '.' +\n- '.' is scaned -\n");
    EXPECT_EQ(result.err, "rename: File exists\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_tree(dir.path()), before);
}

// The preview prints what vorlane.exe then does, and changes nothing; the
// run is then undone from its journal.
TEST_F(WindowsBinary, APreviewAndAnUndoAsOnLinux) {
    const Case cases[] = {
        {{"-lR", "Top"}, ""},
        {{"-u", "*"}, "Pair"},
        {{"-t", "*"}, "Wide"},
        {{"-ld", "Long"}, ""},
        {{"-uR", "--unicode", "Uni"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " in '" + c.cwd + "'");
        TempDir preview_copy, real_copy, state;
        build_tree(preview_copy.path(), TREE);
        build_tree(real_copy.path(), TREE);
        const Tree before = read_tree(preview_copy.path());
        std::vector<std::string> preview_args = c.args;
        preview_args.insert(preview_args.begin(), "--dry-run");
        const RunResult preview = run_windows(preview_args, preview_copy / c.cwd, state.path());
        const RunResult result = run_windows(c.args, real_copy / c.cwd, state.path());
        EXPECT_EQ(preview.out, result.out);
        EXPECT_EQ(preview.status, result.status);
        EXPECT_EQ(preview.err, result.err + "dry run: nothing was renamed\n");
        EXPECT_EQ(read_tree(preview_copy.path()), before);
        if (read_tree(real_copy.path()) == before) continue;  // stopped before any rename
        const RunResult undo = run_windows({"--undo"}, real_copy.path(), state.path());
        EXPECT_EQ(after_taking_back(undo.err), "");
        EXPECT_EQ(undo.status, 0);
        EXPECT_EQ(read_tree(real_copy.path()), before);
    }
}

}  // namespace

namespace {

std::string windows_path_of(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) c = c == '/' ? '\\' : c;
    return windows;
}

// The journal's rules hold for vorlane.exe too: journals numbered by the
// tool, only regular files read back, and a journal cut short undone up to
// its last whole record.
TEST_F(WindowsBinary, JournalsAreCheckedAsOnLinux) {
    TempDir dir, state, work;
    build_tree(dir.path(), {{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}});
    const RunResult run = run_windows({"-l", "A.TXT", "B.TXT", "C.TXT"}, dir.path(), state.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string journal_path = state / "vorlane/0000000001.journal";
    ASSERT_TRUE(std::filesystem::is_regular_file(journal_path));
    std::ifstream in(journal_path, std::ios::binary);
    const std::string journal(std::istreambuf_iterator<char>(in), {});

    const std::string cut = work / "cut.journal";
    write_file(cut, journal.substr(0, journal.size() - 3));
    const RunResult undo =
        run_windows({"--undo=" + windows_path_of(cut)}, dir.path(), state.path());
    EXPECT_EQ(undo.status, 0);
    // The last record, "R", its number "3", "C.TXT", "c.txt", each ended by a
    // NUL, less 3. The intent before it is whole: the new name stands on
    // disk, and the rename is taken back too.
    // The line that names the run gives its path, every backslash written
    // out as two.
    std::string escaped_cut;
    for (const char c : windows_path_of(cut)) escaped_cut += c == '\\' ? "\\\\" : std::string(1, c);
    EXPECT_EQ(undo.err.substr(0, undo.err.find(" of ")),
              "vorlane: taking back '" + escaped_cut + "'");
    EXPECT_EQ(after_taking_back(undo.err),
              "vorlane: journal '" + windows_path_of(cut) +
                  "' ends in a record cut short: its last 13 bytes are left off\n");
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}}));

    const RunResult refused =
        run_windows({"--undo=" + windows_path_of(work.path())}, dir.path(), state.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "vorlane: journal '" + windows_path_of(work.path()) + "' is not a regular file\n");

    // The journals kept, listed: the run's, undone by number, then a
    // second one still to undo.
    const RunResult by_number = run_windows({"--undo=1"}, dir.path(), state.path());
    EXPECT_EQ(by_number.status, 0) << by_number.err;
    EXPECT_EQ(by_number.err.substr(0, by_number.err.find(" of ")),
              "vorlane: taking back run 0000000001");
    ASSERT_EQ(run_windows({"-l", "A.TXT"}, dir.path(), state.path()).status, 0);
    const RunResult listed = run_windows({"--journals"}, dir.path(), state.path());
    EXPECT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> split;
        std::istringstream in(listed.out);
        for (std::string line; std::getline(in, line);) split.push_back(line);
        return split;
    }();
    ASSERT_EQ(lines.size(), 2u) << listed.out;
    EXPECT_EQ(lines[0].substr(0, 11), "0000000002\t");
    EXPECT_EQ(lines[0].substr(lines[0].rfind('\t')), "\t1 renames");
    EXPECT_EQ(lines[1].substr(0, 11), "0000000001\t");
    EXPECT_NE(lines[1].find("\t-l A.TXT B.TXT C.TXT\t3 renames\tundone"), std::string::npos)
        << lines[1];
}

// Win32 reaches names below a directory through its path, which a rename of
// a directory above changes mid-batch: vorlane.exe renames one at a time
// whatever it is asked, and a run asked for threads ends as one without.
TEST_F(WindowsBinary, ThreadsAskedForChangeNothing) {
    Tree tree;
    for (int d = 0; d < 4; ++d) {
        const std::string dir = "Top/Dir" + std::to_string(d) + "/";
        for (int f = 0; f < 20; ++f) tree[dir + "File" + std::to_string(f) + ".Txt"] = dir;
        tree[dir + "Deeper/Still/Deepest.TXT"] = "deep " + std::to_string(d);
        tree[dir + "Deeper/Other.TXT"] = "other " + std::to_string(d);
    }
    TempDir one, asked;
    build_tree(one.path(), tree);
    build_tree(asked.path(), tree);
    const RunResult expected = run_windows({"-uR", "Top"}, one.path(), {}, "1");
    const RunResult result = run_windows({"-uR", "Top"}, asked.path(), {}, "16");
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
    EXPECT_EQ(result.status, expected.status);
    EXPECT_EQ(read_tree(asked.path()), read_tree(one.path()));
    EXPECT_EQ(read_tree(one.path()).count("TOP/DIR0/DEEPER/STILL/DEEPEST.TXT"), 1u);
}

}  // namespace
