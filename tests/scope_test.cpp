// Keeping a scan out of what the user did not mean: names excluded by
// pattern, and a depth past which nothing is entered.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

// The files below `root`, with their contents: the directories they lie in
// are in their paths.
Tree files_below(const std::string& root) {
    Tree files = read_tree(root);
    // read_tree lists each directory as a key ending in '/' with empty content. The loop keeps
    // only files, so {"Top/", ""} and {"Top/A.TXT", "a"} become {"Top/A.TXT", "a"}. erase returns
    // the next iterator, which keeps the loop valid while it removes entries.
    for (auto it = files.begin(); it != files.end();) {
        it = it->first.back() == '/' ? files.erase(it) : std::next(it);
    }
    return files;
}

// Builds options that run the tool under a command prefix such as env, with its home set to a
// given directory.
RunOptions with(const std::vector<std::string>& wrapper, const std::string& home) {
    RunOptions options;
    options.wrapper = wrapper;
    options.home = home;
    return options;
}

// A project with a repository and installed packages: excluded, none of
// their names or lines change, and everything else is renamed; the preview
// prints the same, sixteen threads leave the same, and the undo takes back
// exactly what was renamed.
TEST(Scope, ExcludedEntriesAreLeftAlone) {
    // The hidden file under Src is not excluded, so it is still renamed. Only .git and
    // node_modules are kept out, along with everything below them, even README.MD and HEAD.
    const Tree before = {{"Project/.git/HEAD", "ref"},
                         {"Project/.git/refs/heads/Main", "main"},
                         {"Project/node_modules/X/README.MD", "x"},
                         {"Project/Src/Main.CPP", "code"},
                         {"Project/README.MD", "readme"},
                         {"Project/Src/.Hidden.TXT", "hidden"}};
    // NODE_modules still matches node_modules, so exclude patterns ignore case.
    const std::vector<std::string> args = {"-lR", "--exclude=.git", "--exclude=NODE_modules",
                                           "Project"};
    // With R the named directory and Src are renamed too. The two excluded directories keep their
    // names, and so does every entry below them.
    const Tree after = {{"project/.git/HEAD", "ref"},
                        {"project/.git/refs/heads/Main", "main"},
                        {"project/node_modules/X/README.MD", "x"},
                        {"project/src/main.cpp", "code"},
                        {"project/readme.md", "readme"},
                        {"project/src/.hidden.txt", "hidden"}};
    // one, many and preview each get the same starting tree. The single-threaded run and the undo
    // share home.
    TempDir one, many, preview, home;
    for (const TempDir* dir : {&one, &many, &preview}) build_tree(dir->path(), before);
    // VORLANE_THREADS=1 is set through env so that this run is the single-threaded reference.
    const RunResult single =
        run_vorlane(args, one.path(), with({"env", "VORLANE_THREADS=1"}, home.path()));
    EXPECT_EQ(single.status, 0);
    EXPECT_EQ(single.err, "");
    // The lines are compared unordered. The expected output names nothing inside .git or
    // node_modules. Each directory opens under its old name and closes under its new one.
    EXPECT_EQ(sorted_lines(single.out),
              sorted_lines(banner() + "+ Rename files in directory: 'Project' +\n"
                                      "Project\t renamed to project\n"
                                      "+ Rename files in directory: 'Src' +\n"
                                      "Src\t renamed to src\n"
                                      "Main.CPP\t renamed to main.cpp\n"
                                      ".Hidden.TXT\t renamed to .hidden.txt\n"
                                      "- 'src' is scaned -\n"
                                      "README.MD\t renamed to readme.md\n"
                                      "- 'project' is scaned -\n"));
    // Only files are compared, and their paths carry the new directory names.
    EXPECT_EQ(files_below(one.path()), after);

    TempDir other_home;
    // Sixteen threads run on a separate copy with a home of their own.
    const RunResult threaded =
        run_vorlane(args, many.path(), with({"env", "VORLANE_THREADS=16"}, other_home.path()));
    // The output must be the same text in the same order as the single run's, not merely the same
    // lines.
    EXPECT_EQ(threaded.out, single.out);
    EXPECT_EQ(files_below(many.path()), after);

    std::vector<std::string> preview_args = args;
    preview_args.insert(preview_args.begin(), "--dry-run");
    // A preview must print what the real run printed while leaving its copy exactly as it was.
    const RunResult predicted = run_vorlane(preview_args, preview.path());
    EXPECT_EQ(predicted.out, single.out);
    EXPECT_EQ(files_below(preview.path()), before);

    // The undo runs in the tree the single run changed, with the same home, and must bring back
    // every original name.
    const RunResult undo = run_vorlane({"--undo"}, one.path(), with({}, home.path()));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(files_below(one.path()), before);
}

// What --include takes: files whose whole name matches, and with R the
// directories below the one named; every directory is entered, a mask and
// --exclude still hold, and the preview agrees.
TEST(Scope, IncludedNamesAreTheOnlyOnesRenamed) {
    // This line opens each Music row's output.
    const std::string open_music = "+ Rename files in directory: 'Music' +\n";
    // The first row matches *.mp3 against .Mp3 and .MP3 but not Cover.JPG. The third row enters
    // Live although it fails the pattern and leaves it unrenamed, while Live.mp3 is renamed. In
    // the fourth, old* matches Old.mp3, so it is neither entered nor renamed even though it
    // matches the include.
    const EndToEnd rows[] = {
        {"the whole name, a leading dot, any case",
         {{"Music/Mr. Blue Sky.mp3", "1"},
          {"Music/mamma mia.Mp3", "2"},
          {"Music/.Hidden.MP3", "3"},
          {"Music/Cover.JPG", "4"}},
         {"-ud", "--include=*.mp3", "Music"},
         open_music + "Mr. Blue Sky.mp3\t renamed to MR. BLUE SKY.MP3\n" +
             "mamma mia.Mp3\t renamed to MAMMA MIA.MP3\n" +
             ".Hidden.MP3\t renamed to .HIDDEN.MP3\n- 'Music' is scaned -\n",
         "",
         0,
         {{"Music/", ""},
          {"Music/MR. BLUE SKY.MP3", "1"},
          {"Music/MAMMA MIA.MP3", "2"},
          {"Music/.HIDDEN.MP3", "3"},
          {"Music/Cover.JPG", "4"}},
         "",
         true},
        {"a mask and an include both hold; given again, either pattern",
         {{"Music/A.MP3", "1"}, {"Music/B.Live.MP3", "2"}, {"Music/C.OGG", "3"}},
         {"-l", "--include=a*", "--include", "b*", "*.MP3", "Music"},
         open_music + "A.MP3\t renamed to a.mp3\n- 'Music' is scaned -\n",
         "",
         0,
         {{"Music/", ""}, {"Music/a.mp3", "1"}, {"Music/B.Live.MP3", "2"}, {"Music/C.OGG", "3"}}},
        {"every directory is entered; with R only those that match are renamed",
         {{"Music/Live/One.MP3", "1"}, {"Music/Live.mp3/Two.MP3", "2"}, {"Music/Notes.TXT", "3"}},
         {"-lR", "--include=*.mp3", "Music"},
         open_music + "Music\t renamed to music\n+ Rename files in directory: 'Live' +\n" +
             "One.MP3\t renamed to one.mp3\n- 'Live' is scaned -\n" +
             "+ Rename files in directory: 'Live.mp3' +\nLive.mp3\t renamed to live.mp3\n" +
             "Two.MP3\t renamed to two.mp3\n- 'live.mp3' is scaned -\n- 'music' is scaned -\n",
         "",
         0,
         {{"music/", ""},
          {"music/Live/", ""},
          {"music/Live/one.mp3", "1"},
          {"music/live.mp3/", ""},
          {"music/live.mp3/two.mp3", "2"},
          {"music/Notes.TXT", "3"}},
         "",
         true},
        {"--exclude wins: an excluded directory is neither entered nor renamed",
         {{"Music/Old.mp3/A.MP3", "1"}, {"Music/B.MP3", "2"}},
         {"-lR", "--include=*.mp3", "--exclude=old*", "Music"},
         open_music + "Music\t renamed to music\nB.MP3\t renamed to b.mp3\n" +
             "- 'music' is scaned -\n",
         "",
         0,
         {{"music/", ""},
          {"music/Old.mp3/", ""},
          {"music/Old.mp3/A.MP3", "1"},
          {"music/b.mp3", "2"}}},
        {"with --unicode every letter's case is ignored",
         {{"Музыка/ПЕСНЯ.MP3", "1"}, {"Музыка/Другое.MP3", "2"}},
         {"--unicode", "-ld", "--include=песня*", "Музыка"},
         "+ Rename files in directory: 'Музыка' +\nПЕСНЯ.MP3\t renamed to песня.mp3\n"
         "- 'Музыка' is scaned -\n",
         "",
         0,
         {{"Музыка/", ""}, {"Музыка/песня.mp3", "1"}, {"Музыка/Другое.MP3", "2"}}},
        {"names given are not filtered",
         {{"Notes.TXT", "1"}},
         {"-l", "--include=*.mp3", "Notes.TXT"},
         "Notes.TXT\t renamed to notes.txt\n",
         "",
         0,
         {{"notes.txt", "1"}}},
    };
    // Each row is checked twice: once as given and once in its preview form.
    for (const EndToEnd& row : rows) {
        expect_end_to_end(row);
        expect_end_to_end(previewed(row));
    }
}

// Patterns as the user writes them: every hidden entry, a name in another
// case; a name given on the command line is never excluded; files must pass
// the mask and not be excluded.
TEST(Scope, PatternsAndTheNamesGiven) {
    struct Case {
        std::vector<std::string> args;
        Tree after;
    };
    const Tree before = {{"Top/.Cache/X.TXT", "x"},
                         {"Top/.RC", "rc"},
                         {"Top/A.TXT", "a"},
                         {"Top/README.TXT", "readme"},
                         {"Top/B.DOC", "b"}};
    // The cases work as follows. First, .* excludes .Cache and .RC, so X.TXT inside .Cache is
    // untouched. Second, readme.txt excludes README.TXT despite the case. Third, Top is named on
    // the command line, so it is still scanned, and ?.DOC keeps B.DOC. Fourth, [!a]* leaves A.TXT,
    // so the bracket ignores case; README.TXT is excluded, and the other entries fail the *.TXT
    // mask.
    const Case cases[] = {
        {{"-lr", "--exclude=.*", "Top"},
         {{"Top/.Cache/X.TXT", "x"},
          {"Top/.RC", "rc"},
          {"Top/a.txt", "a"},
          {"Top/readme.txt", "readme"},
          {"Top/b.doc", "b"}}},
        {{"-lr", "--exclude=readme.txt", "Top"},
         {{"Top/.Cache/x.txt", "x"},
          {"Top/.rc", "rc"},
          {"Top/a.txt", "a"},
          {"Top/README.TXT", "readme"},
          {"Top/b.doc", "b"}}},
        {{"-lr", "--exclude=Top", "--exclude=?.DOC", "Top"},
         {{"Top/.Cache/x.txt", "x"},
          {"Top/.rc", "rc"},
          {"Top/a.txt", "a"},
          {"Top/readme.txt", "readme"},
          {"Top/B.DOC", "b"}}},
        {{"-ld", "--exclude=[!a]*", "*.TXT", "Top"},
         {{"Top/.Cache/X.TXT", "x"},
          {"Top/.RC", "rc"},
          {"Top/a.txt", "a"},
          {"Top/README.TXT", "readme"},
          {"Top/B.DOC", "b"}}},
    };
    for (const Case& c : cases) {
        std::string shown;
        // The arguments are joined with spaces only to label failures.
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        // Each case gets a fresh copy of the tree, so earlier renames cannot carry over.
        TempDir dir;
        build_tree(dir.path(), before);
        const RunResult run = run_vorlane(c.args, dir.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(files_below(dir.path()), c.after);
    }
}

// Depths, as find -maxdepth counts them: the named directory's entries at
// 1. A directory at the depth is not entered; in R it is still renamed.
// --max-depth=1 with r is the flat form.
TEST(Scope, TheDepthOfAScan) {
    // Counted from Top, A.TXT and D1 are at depth 1, B.TXT and D2 at 2, C.TXT and D3 at 3, and
    // D.TXT at 4.
    const Tree before = {{"Top/A.TXT", "a"},
                         {"Top/D1/B.TXT", "b"},
                         {"Top/D1/D2/C.TXT", "c"},
                         {"Top/D1/D2/D3/D.TXT", "d"}};
    struct Case {
        std::string option_word, depth;
        Tree after;
    };
    // With -lr at depth 1, only A.TXT changes because D1 is not entered. With -lR at depth 1, Top
    // and D1 are renamed but D1 is not entered. At depth 2, d2 is renamed and its files are kept.
    const Case cases[] = {
        {"-lr",
         "1",
         {{"Top/a.txt", "a"},
          {"Top/D1/B.TXT", "b"},
          {"Top/D1/D2/C.TXT", "c"},
          {"Top/D1/D2/D3/D.TXT", "d"}}},
        {"-lr",
         "2",
         {{"Top/a.txt", "a"},
          {"Top/D1/b.txt", "b"},
          {"Top/D1/D2/C.TXT", "c"},
          {"Top/D1/D2/D3/D.TXT", "d"}}},
        {"-lr",
         "9",
         {{"Top/a.txt", "a"},
          {"Top/D1/b.txt", "b"},
          {"Top/D1/D2/c.txt", "c"},
          {"Top/D1/D2/D3/d.txt", "d"}}},
        {"-lR",
         "1",
         {{"top/a.txt", "a"},
          {"top/d1/B.TXT", "b"},
          {"top/d1/D2/C.TXT", "c"},
          {"top/d1/D2/D3/D.TXT", "d"}}},
        {"-lR",
         "2",
         {{"top/a.txt", "a"},
          {"top/d1/b.txt", "b"},
          {"top/d1/d2/C.TXT", "c"},
          {"top/d1/d2/D3/D.TXT", "d"}}},
        {"-lR",
         "9",
         {{"top/a.txt", "a"},
          {"top/d1/b.txt", "b"},
          {"top/d1/d2/c.txt", "c"},
          {"top/d1/d2/d3/d.txt", "d"}}},
        // Numbers as GNU tools read them: leading zeros, up to the largest int.
        {"-lr",
         "0000000002",
         {{"Top/a.txt", "a"},
          {"Top/D1/b.txt", "b"},
          {"Top/D1/D2/C.TXT", "c"},
          {"Top/D1/D2/D3/D.TXT", "d"}}},
        {"-lR",
         "2147483647",
         {{"top/a.txt", "a"},
          {"top/d1/b.txt", "b"},
          {"top/d1/d2/c.txt", "c"},
          {"top/d1/d2/d3/d.txt", "d"}}},
    };
    // Each depth is run on one copy and previewed on another. The two outputs must agree, and the
    // tree must match the expected one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option_word + " --max-depth=" + c.depth);
        TempDir dir, preview;
        build_tree(dir.path(), before);
        build_tree(preview.path(), before);
        const RunResult run =
            run_vorlane({c.option_word, "--max-depth=" + c.depth, "Top"}, dir.path());
        const RunResult predicted = run_vorlane(
            {"--dry-run", c.option_word, "--max-depth=" + c.depth, "Top"}, preview.path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(predicted.out, run.out);
        // Opening lines carry a directory's old name, so 'D1' or 'D2' must not open when that
        // directory lies at the depth. For depth 9 or 0000000002 the search is for a name that
        // does not exist, so it passes trivially.
        EXPECT_EQ(files_below(dir.path()), c.after);
        // A directory not entered has no opening line.
        EXPECT_EQ(run.out.find("'D" + c.depth + "' +"), std::string::npos);
    }
    // With r, a depth of 1 must match the flat d form in both output and resulting tree.
    TempDir flat, deep;
    build_tree(flat.path(), before);
    build_tree(deep.path(), before);
    EXPECT_EQ(run_vorlane({"-lr", "--max-depth=1", "Top"}, deep.path()).out,
              run_vorlane({"-ld", "Top"}, flat.path()).out);
    EXPECT_EQ(read_tree(deep.path()), read_tree(flat.path()));
}

// What the options refuse: status 2, one line, nothing renamed.
TEST(Scope, UsageErrors) {
    // 2147483648 is one past the largest int, which the depth cases above accept, so it is
    // refused. "--max-depth Top" takes Top as its value, while a trailing --max-depth has none.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-lr", "--exclude=a/b", "Top"},
         "vorlane: option '--exclude' takes a pattern of a name, without '/': 'a/b'"},
        {{"-lr", "--exclude=", "Top"}, "vorlane: option '--exclude' needs a value"},
        {{"-lr", "--max-depth=0", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: '0'"},
        {{"-lr", "--max-depth=two", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: 'two'"},
        {{"-lr", "--max-depth=+2", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: '+2'"},
        {{"-lr", "--max-depth=-2", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: '-2'"},
        {{"-lr", "--max-depth= 2", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: ' 2'"},
        {{"-lr", "--max-depth=2x", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: '2x'"},
        {{"-lr", "--max-depth=0000", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: '0000'"},
        {{"-lr", "--max-depth=2147483648", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: '2147483648'"},
        {{"-lr", "--max-depth=99999999999999999999999", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: "
         "'99999999999999999999999'"},
        {{"-lr", "--max-depth", "Top"},
         "vorlane: option '--max-depth' takes a number of levels from 1: 'Top'"},
        {{"-lr", "Top", "--max-depth"}, "vorlane: option '--max-depth' needs a value"},
        {{"-lr", "--include=a/b", "Top"},
         "vorlane: option '--include' takes a pattern of a name, without '/': 'a/b'"},
        {{"-lr", "--include=", "Top"}, "vorlane: option '--include' needs a value"},
        {{"-lr", "--exclude=a\\", "Top"},
         "vorlane: option '--exclude' cannot use 'a\\': it ends in a '\\' that escapes "
         "nothing"},
        {{"-ld", "--max-depth=2", "Top"},
         "vorlane: option '--max-depth' goes with the forms r and R alone"},
        {{"-l", "--max-depth=2", "Top/A.TXT"},
         "vorlane: option '--max-depth' goes with the forms r and R alone"},
    };
    // Every refusal must exit with status 2 and print exactly one line on stderr.
    for (const auto& [args, line] : cases) {
        SCOPED_TRACE(line);
        TempDir dir;
        build_tree(dir.path(), {{"Top/A.TXT", "a"}});
        const RunResult run = run_vorlane(args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, line + "\n");
        // read_tree is used here rather than files_below, so even the Top directory must be
        // unchanged.
        EXPECT_EQ(read_tree(dir.path()), (Tree{{"Top/", ""}, {"Top/A.TXT", "a"}}));
    }
}

}  // namespace
