// Random trees with hostile names (any byte but '/' and NUL, names that differ
// only in case), run in every form. Whatever the outcome of each rename,
// every file must be there exactly once, each part of its path either as it
// was or converted, and a part left unconverted must have been reported.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

constexpr int TREES = 24;

// Draws every random choice from one generator seeded in the constructor, so one seed always
// yields the same tree; the test builds a new maker per form so that each form meets the same
// tree.
class TreeMaker {
   public:
    explicit TreeMaker(unsigned seed) : random_(seed) {}

    // A directory's names: random ones, and for some of them the same name in
    // another case, so that converting makes them collide.
    std::vector<std::string> names(int count) {
        // The set keeps the names unique and sorted, and drops a flipped copy that equals its
        // original (a name with no ASCII letters). Adding a twin when one slot is left can end
        // with one name more than `count`.
        std::set<std::string> chosen;
        while (static_cast<int>(chosen.size()) < count) {
            std::string name = random_name();
            chosen.insert(name);
            if (pick(3) == 0) chosen.insert(flip_case(name));
        }
        return {chosen.begin(), chosen.end()};
    }

    // Directories are keys ending in '/' with empty content and are made only at depths 0 and 1,
    // so files lie at most three levels below the top directory. Each file's content holds the
    // tree's size before it was inserted; every path here is new, so no two files share a content,
    // which the test relies on to find each file after the run.
    void fill(const std::string& dir, const std::string& relative, int depth, Tree& tree) {
        for (const std::string& name : names(2 + pick(5))) {
            const std::string path = relative + name;
            if (depth < 2 && pick(4) == 0) {
                tree[path + "/"] = "";
                fill(dir, path + "/", depth + 1, tree);
            } else {
                tree[path] = "content " + std::to_string(tree.size());
            }
        }
    }

    // Returns a value from 0 to bound - 1, so `bound` must be at least 1.
    unsigned pick(unsigned bound) {
        return std::uniform_int_distribution<unsigned>(0, bound - 1)(random_);
    }

   private:
    // Length 1 to 8; each byte is a letter with odds 5/8, a dot with 1/8, or any byte from 1 to
    // 255 except '/' with 2/8. Names equal to ".", ".." or "vorlane.exe" are drawn again.
    std::string random_name() {
        static const std::string LETTERS = "aAbBcCxXyYzZ";
        for (;;) {
            std::string name;
            const unsigned length = 1 + pick(8);
            for (unsigned i = 0; i < length; ++i) {
                const unsigned kind = pick(8);
                if (kind < 5) {
                    name += LETTERS[pick(LETTERS.size())];
                } else if (kind == 5) {
                    name += '.';
                } else {
                    char byte;
                    do byte = static_cast<char>(1 + pick(255));
                    while (byte == '/');
                    name += byte;
                }
            }
            if (name != "." && name != ".." && name != "vorlane.exe") return name;
        }
    }

    // Swaps only ASCII letters, so a byte at or above 0x80 stays as it is.
    std::string flip_case(std::string name) {
        for (char& c : name) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        }
        return name;
    }

    std::mt19937 random_;
};

// Everything from the first dot: "a.tar.gz" gives ".tar.gz", ".x" gives ".x", and "x" gives "".
std::string suffix_of(const std::string& name) {
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

// `star` passes "*" from inside Top; `masked` passes the mask before Top.
struct FormCase {
    std::string option;  // form letters after the case letter
    bool star = false;
    bool masked = false;
};

// Whether the form asks for part `i` of `parts` (below Top) to be converted.
bool asks_for(const FormCase& form, const std::vector<std::string>& parts, std::size_t i,
              bool is_file, const std::string& mask) {
    // Only the last part of a file's path is a file; every earlier part is a directory.
    const bool last = i + 1 == parts.size();
    const bool file = is_file && last;
    // With mask "*.txt", a file "b.TXT" has suffix ".TXT", which does not match, so it is never
    // asked for in any form.
    if (form.masked && file && "*" + suffix_of(parts[i]) != mask) return false;
    if (form.option == "R") return true;
    if (form.option == "D") return i == 0;
    if (form.option == "r") return file && i > 0;
    // d, the star and plain names: the files directly in Top
    return file && parts.size() == 2;
}

TEST(RandomTrees, NothingIsLostInAnyForm) {
    const FormCase forms[] = {
        {"f"}, {"", true}, {"d"}, {"D"}, {"r"}, {"R"}, {"r", false, true}, {"R", false, true}};
    for (int seed = 1; seed <= TREES; ++seed) {
        for (const FormCase& form : forms) {
            TreeMaker maker(static_cast<unsigned>(seed));
            // Seed 1 gives 'u', seed 2 gives 't' and seed 3 gives 'l'.
            const char mode = "lut"[seed % 3];
            TempDir dir;
            Tree before;
            before["Top/"] = "";
            maker.fill(dir.path(), "Top/", 0, before);
            build_tree(dir.path(), before);

            std::string mask;
            // The mask ends up as the suffix of the last file, in path order, that has one.
            for (const auto& [path, content] : before) {
                if (path.back() != '/' && !suffix_of(split_path(path).back()).empty()) {
                    mask = "*" + suffix_of(split_path(path).back());
                }
            }
            if (form.masked && mask.empty()) continue;

            std::vector<std::string> args = {std::string("-") + mode + form.option};
            std::string cwd = dir.path();
            if (form.star) {
                args.push_back("*");
                cwd = dir / "Top";
            } else if (form.option == "f") {
                for (const auto& [path, content] : before) {
                    const std::vector<std::string> parts = split_path(path);
                    // Files directly in Top whose names hold "*." are left off the command line.
                    if (path.back() != '/' && parts.size() == 2 &&
                        parts[1].find("*.") == std::string::npos) {
                        args.push_back("./" + parts[1]);
                    }
                }
                cwd = dir / "Top";
                // Without a single such file, the form has nothing to run on.
                if (args.size() == 1) continue;
            } else {
                if (form.masked) args.push_back(mask);
                args.push_back("Top");
            }
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + args[0] +
                         (form.masked ? " with mask" : ""));

            // The preview, on an identical copy, prints what the run does.
            TempDir copy;
            build_tree(copy.path(), before);
            std::vector<std::string> preview_args = args;
            preview_args.push_back("--dry-run");
            // Moves the working directory into the copy: with dir "/tmp/a" and cwd "/tmp/a/Top",
            // this gives the copy's path followed by "/Top".
            const std::string copy_cwd = copy.path() + cwd.substr(dir.path().size());
            const RunResult preview = run_vorlane(preview_args, copy_cwd);

            const RunResult result = run_vorlane(args, cwd);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(preview.out, result.out);
            EXPECT_EQ(preview.status, result.status);
            EXPECT_EQ(preview.err, result.err + "dry run: nothing was renamed\n");
            EXPECT_EQ(read_tree(copy.path()), before);

            // Every file once, found by its unique content.
            const Tree after = read_tree(dir.path());
            std::map<std::string, std::string> where;
            std::size_t directories_before = 0, directories_after = 0;
            for (const auto& [path, content] : after) {
                if (path.back() == '/') {
                    ++directories_after;
                    continue;
                }
                // Contents are unique, so a second path with the same content means a file appears
                // twice.
                ASSERT_TRUE(where.emplace(content, path).second) << "duplicate " << content;
            }
            std::size_t unconverted = 0;
            std::set<std::string> left_as_was;
            for (const auto& [path, content] : before) {
                if (path.back() == '/') {
                    ++directories_before;
                    continue;
                }
                ASSERT_EQ(where.count(content), 1u) << "lost " << path;
                const std::vector<std::string> old_parts = split_path(path);
                const std::vector<std::string> new_parts = split_path(where[content]);
                // A rename changes only letter case, so the depth of every path must stay the
                // same.
                ASSERT_EQ(old_parts.size(), new_parts.size()) << path << " -> " << where[content];
                for (std::size_t i = 0; i < old_parts.size(); ++i) {
                    const bool asked = asks_for(form, old_parts, i, true, mask);
                    // Plain names are passed as "./name" and converted whole.
                    const std::string as_converted =
                        form.option == "f" ? case_of("./" + old_parts[i], mode).substr(2)
                                           : case_of(old_parts[i], mode);
                    // Each part must be either its converted spelling or, when it was not asked
                    // for, the spelling it had before.
                    const std::string wanted = asked ? as_converted : old_parts[i];
                    if (new_parts[i] == wanted) continue;
                    // A part that differs from what was wanted is allowed only when it was asked
                    // for and left exactly as it was; any third spelling fails the test.
                    ASSERT_TRUE(asked && new_parts[i] == old_parts[i])
                        << path << " -> " << where[content];
                    std::string prefix;
                    // Keyed by the old path up to this part, so a directory left unconverted
                    // counts once however many files lie below it.
                    for (std::size_t j = 0; j <= i; ++j) prefix += old_parts[j] + "/";
                    if (left_as_was.insert(prefix).second) ++unconverted;
                }
            }
            // Equal counts mean no directory was merged into another or lost.
            EXPECT_EQ(directories_before, directories_after);
            std::size_t reported = 0;
            for (std::size_t at = result.err.find("rename: "); at != std::string::npos;
                 at = result.err.find("rename: ", at + 1)) {
                ++reported;
            }
            // Every distinct part left unconverted needs at least one report; extra reports are
            // allowed.
            EXPECT_GE(reported, unconverted) << result.err;
        }
    }
}

}  // namespace
