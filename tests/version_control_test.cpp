// What version control keeps in a working tree is left alone by a scan and a
// list unless --include-vcs asks otherwise; the run says how much it left.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "harness.h"

namespace {

// The names as version-control tools write them.
const std::set<std::string> KEPT_DIRECTORIES = {".git", ".hg", ".svn", ".bzr", "_darcs",
                                                ".jj",  "CVS", "RCS",  "SCCS"};
const std::set<std::string> KEPT_FILES = {".git",    ".gitignore", ".gitattributes", ".gitmodules",
                                          ".hgignore", ".hgtags",  ".bzrignore",     ".cvsignore"};

std::string left_alone(unsigned count, const std::string& names) {
    return "vorlane: left alone " + std::to_string(count) + " version-control " +
           (count == 1 ? "entry" : "entries") + " (" + names +
           "); --include-vcs renames them too\n";
}

const std::map<std::string, std::string> REPOSITORY = {
    {"Repo/.git/HEAD", "h"},      {"Repo/.git/refs/MAIN", "m"}, {"Repo/.github/CI.YML", "c"},
    {"Repo/.gitkeep", "k"},       {"Repo/README.TXT", "r"},
};

TEST(VersionControl, ScansLeaveItAloneAndSaySo) {
    const EndToEnd rows[] = {
        {"a scan neither renames nor enters .git, and renames its near misses",
         REPOSITORY,
         {"-lR", "Repo"},
         "+ Rename files in directory: 'Repo' +\nRepo\t renamed to repo\n"
         "+ Rename files in directory: '.github' +\n.github\t renamed to .github\n"
         "CI.YML\t renamed to ci.yml\n- '.github' is scaned -\n"
         ".gitkeep\t renamed to .gitkeep\nREADME.TXT\t renamed to readme.txt\n"
         "- 'repo' is scaned -\n",
         left_alone(1, ".git"),
         0,
         {{"repo/", ""},
          {"repo/.git/", ""},
          {"repo/.git/HEAD", "h"},
          {"repo/.git/refs/", ""},
          {"repo/.git/refs/MAIN", "m"},
          {"repo/.github/", ""},
          {"repo/.github/ci.yml", "c"},
          {"repo/.gitkeep", "k"},
          {"repo/readme.txt", "r"}},
         "",
         true},
        {"--include-vcs renames and enters it",
         REPOSITORY,
         {"--include-vcs", "-lR", "Repo"},
         "+ Rename files in directory: 'Repo' +\nRepo\t renamed to repo\n"
         "+ Rename files in directory: '.git' +\n.git\t renamed to .git\n"
         "HEAD\t renamed to head\n+ Rename files in directory: 'refs' +\n"
         "refs\t renamed to refs\nMAIN\t renamed to main\n- 'refs' is scaned -\n"
         "- '.git' is scaned -\n"
         "+ Rename files in directory: '.github' +\n.github\t renamed to .github\n"
         "CI.YML\t renamed to ci.yml\n- '.github' is scaned -\n"
         ".gitkeep\t renamed to .gitkeep\nREADME.TXT\t renamed to readme.txt\n"
         "- 'repo' is scaned -\n",
         "",
         0,
         {{"repo/", ""},
          {"repo/.git/", ""},
          {"repo/.git/head", "h"},
          {"repo/.git/refs/", ""},
          {"repo/.git/refs/main", "m"},
          {"repo/.github/", ""},
          {"repo/.github/ci.yml", "c"},
          {"repo/.gitkeep", "k"},
          {"repo/readme.txt", "r"}},
         "",
         true},
        {"a directory named on the command line is renamed",
         {{".git/HEAD", "h"}},
         {"-uD", ".git"},
         ".git\t renamed to .GIT\n",
         "",
         0,
         {{".GIT/", ""}, {".GIT/HEAD", "h"}}},
        {"a directory named on the command line is scanned",
         {{".git/HEAD", "h"}, {".git/refs/MAIN", "m"}},
         {"-lr", ".git"},
         "+ Rename files in directory: '.git' +\nHEAD\t renamed to head\n"
         "+ Rename files in directory: 'refs' +\nMAIN\t renamed to main\n- 'refs' is scaned -\n"
         "- '.git' is scaned -\n",
         "",
         0,
         {{".git/", ""}, {".git/head", "h"}, {".git/refs/", ""}, {".git/refs/main", "m"}},
         "",
         true},
        {"what --exclude keeps out is not counted",
         {{"Repo/.git/HEAD", "h"}, {"Repo/.gitignore", "i"}, {"Repo/A.TXT", "a"}},
         {"--exclude=.git*", "-lr", "Repo"},
         "+ Rename files in directory: 'Repo' +\nA.TXT\t renamed to a.txt\n- 'Repo' is scaned -\n",
         "",
         0,
         {{"Repo/", ""},
          {"Repo/.git/", ""},
          {"Repo/.git/HEAD", "h"},
          {"Repo/.gitignore", "i"},
          {"Repo/a.txt", "a"}}},
        {"a directory past the depth that r would not enter is not counted",
         {{"Repo/.git/HEAD", "h"}, {"Repo/A.TXT", "a"}},
         {"--max-depth=1", "-lr", "Repo"},
         "+ Rename files in directory: 'Repo' +\nA.TXT\t renamed to a.txt\n- 'Repo' is scaned -\n",
         "",
         0,
         {{"Repo/", ""}, {"Repo/.git/", ""}, {"Repo/.git/HEAD", "h"}, {"Repo/a.txt", "a"}}},
        {"a directory past the depth that R would rename is counted",
         {{"Repo/.git/HEAD", "h"}, {"Repo/Docs/A.TXT", "a"}},
         {"--max-depth=1", "-lR", "Repo"},
         "+ Rename files in directory: 'Repo' +\nRepo\t renamed to repo\n"
         "Docs\t renamed to docs\n- 'repo' is scaned -\n",
         left_alone(1, ".git"),
         0,
         {{"repo/", ""},
          {"repo/.git/", ""},
          {"repo/.git/HEAD", "h"},
          {"repo/docs/", ""},
          {"repo/docs/A.TXT", "a"}},
         "",
         true},
        {"d enters no directory, so .git is not counted; a kept file is",
         {{"Repo/.git/HEAD", "h"}, {"Repo/.gitignore", "i"}, {"Repo/A.TXT", "a"}},
         {"-ld", "Repo"},
         "+ Rename files in directory: 'Repo' +\nA.TXT\t renamed to a.txt\n- 'Repo' is scaned -\n",
         left_alone(1, ".gitignore"),
         0,
         {{"Repo/", ""},
          {"Repo/.git/", ""},
          {"Repo/.git/HEAD", "h"},
          {"Repo/.gitignore", "i"},
          {"Repo/a.txt", "a"}}},
        {"a mask passes a kept file, which is still left alone; one it stops is not counted",
         {{"Repo/.gitignore", "i"}, {"Repo/.hgignore", "h"}, {"Repo/A.gitignore", "a"}},
         {"-lr", "*.gitignore", "Repo"},
         "+ Rename files in directory: 'Repo' +\nA.gitignore\t renamed to a.gitignore\n"
         "- 'Repo' is scaned -\n",
         left_alone(1, ".gitignore"),
         0,
         {{"Repo/", ""},
          {"Repo/.gitignore", "i"},
          {"Repo/.hgignore", "h"},
          {"Repo/a.gitignore", "a"}}},
        {"names are compared exactly",
         {{"Repo/.GIT/HEAD", "h"}, {"Repo/Cvs/ENTRIES", "e"}, {"Repo/.GITIGNORE", "i"}},
         {"-lr", "Repo"},
         "+ Rename files in directory: 'Repo' +\n+ Rename files in directory: '.GIT' +\n"
         "HEAD\t renamed to head\n- '.GIT' is scaned -\n+ Rename files in directory: 'Cvs' +\n"
         "ENTRIES\t renamed to entries\n- 'Cvs' is scaned -\n.GITIGNORE\t renamed to .gitignore\n"
         "- 'Repo' is scaned -\n",
         "",
         0,
         {{"Repo/", ""},
          {"Repo/.GIT/", ""},
          {"Repo/.GIT/head", "h"},
          {"Repo/Cvs/", ""},
          {"Repo/Cvs/entries", "e"},
          {"Repo/.gitignore", "i"}},
         "",
         true},
    };
    for (const EndToEnd& row : rows) {
        expect_end_to_end(row);
        expect_end_to_end(previewed(row));
    }
}

TEST(VersionControl, ListsLeaveItAloneAndSaySo) {
    const std::map<std::string, std::string> tree = {
        {".git/HEAD", "h"}, {"README.TXT", "r"}, {".gitignore", "i"},
        {"Sub/.git", "g"},  {"Sub/A.TXT", "a"},
    };
    const EndToEnd rows[] = {
        {"find's names below .git and of kept files are found, not meant",
         tree,
         {"-l", "--files-from=-"},
         "./README.TXT\t renamed to ./readme.txt\n./Sub/A.TXT\t renamed to ./Sub/a.txt\n",
         left_alone(4, ".git, .gitignore"),
         0,
         {{".git/", ""},
          {".git/HEAD", "h"},
          {"readme.txt", "r"},
          {".gitignore", "i"},
          {"Sub/", ""},
          {"Sub/.git", "g"},
          {"Sub/a.txt", "a"}},
         "",
         false,
         "./.git/HEAD\n./README.TXT\n./.gitignore\n./Sub/.git\n./Sub/A.TXT\n./.git\n"},
        {"--include-vcs renames them too",
         tree,
         {"--include-vcs", "-l", "--files-from=-"},
         "./.git/HEAD\t renamed to ./.git/head\n./README.TXT\t renamed to ./readme.txt\n",
         "",
         0,
         {{".git/", ""},
          {".git/head", "h"},
          {"readme.txt", "r"},
          {".gitignore", "i"},
          {"Sub/", ""},
          {"Sub/.git", "g"},
          {"Sub/A.TXT", "a"}},
         "",
         false,
         "./.git/HEAD\n./README.TXT\n"},
        {"three names are shown, and more are told",
         {{".hg/X", "1"}, {"CVS/Y", "2"}, {".git/Z", "3"}, {".svn/W", "4"}},
         {"-l", "--files-from=-"},
         "",
         left_alone(5, ".hg, CVS, .git, \u2026"),
         0,
         {{".hg/", ""},
          {".hg/X", "1"},
          {"CVS/", ""},
          {"CVS/Y", "2"},
          {".git/", ""},
          {".git/Z", "3"},
          {".svn/", ""},
          {".svn/W", "4"}},
         "",
         false,
         ".hg/X\nCVS/Y\n.hg/X\n.git/Z\n.svn/W\n"},
    };
    for (const EndToEnd& row : rows) {
        expect_end_to_end(row);
        expect_end_to_end(previewed(row));
    }
}

// The tree each command is run on: every entry version control keeps, in
// the directory named and below a subdirectory, with near misses beside them.
std::map<std::string, std::string> whole_repository() {
    std::map<std::string, std::string> tree;
    for (const std::string& directory : KEPT_DIRECTORIES) tree["Work/" + directory + "/Inside.TXT"] = "d";
    for (const std::string& file : KEPT_FILES) {
        if (!KEPT_DIRECTORIES.count(file)) tree["Work/" + file] = "f";
    }
    tree["Work/Sub/.git"] = "gitdir: ../.git/modules/Sub";
    tree["Work/Sub/Code.C"] = "c";
    for (const char* near_miss : {".github/Workflow.YML", ".gitkeep", "Near/.GIT", "Near/Cvs/X.TXT",
                                  "Near/.Hgignore", "Near/rcs/Y.TXT", "Near/.gitignore.Bak"}) {
        tree["Work/" + std::string(near_miss)] = "n";
    }
    return tree;
}

// What a scan of the whole tree should leave: each name converted by
// `letter` where the form renames it, and, unless `included`,
// nothing at or below an entry version control keeps.
std::map<std::string, std::string> expected_after(const std::map<std::string, std::string>& tree,
                                                  char letter, bool directories, bool included) {
    std::map<std::string, std::string> after;
    for (const auto& [path, content] : tree) {
        const std::vector<std::string> parts = split_path(path);
        std::string now;
        bool kept = false;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            kept = kept || (!included && (last ? KEPT_FILES : KEPT_DIRECTORIES).count(parts[i]));
            const bool renamed = !kept && (last || directories);
            now += (renamed ? case_of(parts[i], letter) : parts[i]);
            after[now + "/"] = "";
            if (!last) now += "/";
        }
        after.erase(now + "/");
        after[now] = content;
    }
    return after;
}

TEST(VersionControl, AWholeRepositoryIsLeftAsVersionControlKeepsIt) {
    const std::map<std::string, std::string> tree = whole_repository();
    // Nine directories, seven files at the top, and the link in Sub.
    const unsigned kept = KEPT_DIRECTORIES.size() + KEPT_FILES.size();
    const std::regex closing(
        "vorlane: left alone " + std::to_string(kept) +
        " version-control entries \\(([^,]+), ([^,]+), ([^,]+), \u2026\\); --include-vcs renames "
        "them too\n");
    struct Command {
        std::vector<std::string> args;
        char letter;
        bool directories, included;
    };
    TempDir untouched;
    build_tree(untouched.path(), tree);
    for (const Command& command : {Command{{"-lr", "Work"}, 'l', false, false},
                                   Command{{"-uR", "Work"}, 'u', true, false},
                                   Command{{"--include-vcs", "-lr", "Work"}, 'l', false, true},
                                   Command{{"--include-vcs", "-uR", "Work"}, 'u', true, true}}) {
        SCOPED_TRACE(command.args[command.args.size() - 2]);
        TempDir run_dir, preview_dir;
        build_tree(run_dir.path(), tree);
        build_tree(preview_dir.path(), tree);
        const RunResult run = run_vorlane(command.args, run_dir.path());
        std::vector<std::string> preview_args = command.args;
        preview_args.insert(preview_args.begin(), "--dry-run");
        const RunResult preview = run_vorlane(preview_args, preview_dir.path());

        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_tree(run_dir.path()),
                  expected_after(tree, command.letter, command.directories, command.included));
        if (command.included) {
            EXPECT_EQ(run.err, "");
        } else {
            std::smatch names;
            ASSERT_TRUE(std::regex_match(run.err, names, closing)) << run.err;
            // Three distinct names of what was kept, in the order met.
            const std::set<std::string> shown = {names[1], names[2], names[3]};
            EXPECT_EQ(shown.size(), 3u);
            for (const std::string& name : shown) {
                EXPECT_TRUE(KEPT_DIRECTORIES.count(name) || KEPT_FILES.count(name)) << name;
            }
        }
        EXPECT_EQ(preview.out, run.out);
        EXPECT_EQ(preview.err, run.err + "dry run: nothing was renamed\n");
        EXPECT_EQ(read_tree(preview_dir.path()), read_tree(untouched.path()));
    }
}

}  // namespace
