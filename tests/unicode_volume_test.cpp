// --unicode on real volumes, each of which equates its own subset of
// Unicode's case pairs (or none): every pair renamed alone and beside its
// other spelling as an entry of its own, previewed first and undone after.
// What must hold everywhere: nothing replaced or lost, the case changed where
// the volume allows it, "File exists" where the other spelling is another
// entry, and the preview's report the run's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "volume.h"

namespace {

using Tree = std::map<std::string, std::string>;

struct Pair {
    const char* label;
    std::string name;
    char mode;  // the option word's case letter
    std::string converted;
};

// Written apart from the tool's own mapping, from the Unicode data.
const Pair PAIRS[] = {
    {"a_diaeresis", "ÄPFEL", 'l', "äpfel"},
    {"dz_title_from_lower", "ǆx", 't', "ǅx"},
    {"dz_upper_from_title", "ǅx", 'u', "ǄX"},
    {"dz_lower_from_upper", "Ǆ", 'l', "ǆ"},
    {"sigma", "ΣΑΣ", 'l', "σασ"},
    {"final_sigma", "ας", 'u', "ΑΣ"},
    {"kelvin", "\u212A", 'l', "k"},
    {"long_s", "ſ", 'u', "S"},
    {"capital_sharp_s", "ẞ", 'l', "ß"},
    {"dotted_capital_i", "İ", 'l', "i"},
    {"dotless_i", "ı", 'u', "I"},
    {"georgian", "ა", 'u', "Ა"},
    {"turned_a", "ɐ", 'u', "Ɐ"},
    {"decomposed", "A\u0308", 'l', "a\u0308"},
    {"not_utf8", "\xC4X\xFF", 'l', "\xC4x\xFF"},
};

// The volumes whose tables differ: one that tells cases apart, and every
// kind that ignores case, each with its own table.
const VolumeInfo UNICODE_VOLUMES[] = {
    ALL_VOLUMES[0],  // ext4
    ALL_VOLUMES[4],  // exfat
    ALL_VOLUMES[5],  // ntfs
    ALL_VOLUMES[6],  // ntfs_ignore_case
    ALL_VOLUMES[7],  // smb_ignore_case
};

// Creates the file `path` exclusively; 0 or the error the volume gave.
int make_entry(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return errno;
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    return written ? 0 : EIO;
}

class UnicodeOnVolume : public ::testing::TestWithParam<VolumeInfo> {
   protected:
    void SetUp() override { REQUIRE_VOLUME(volume_); }

    std::string dir(const std::string& name) const { return volume_.path() + "/" + name; }

    // The spellings stored: from the server's disk for a share; on NTFS
    // mounted to list names in lower case, after the test, remounted.
    Tree stored(const std::string& name) const {
        if (!volume_.backing().empty()) return read_tree(volume_.backing() + "/" + name);
        return read_tree(dir(name));
    }

    Volume volume_{GetParam().kind};
    TempDir home_;
};

std::string option_word(const Pair& pair) { return std::string("-") + pair.mode; }

TEST_P(UnicodeOnVolume, EveryPairChangesWhereItMayAndReplacesNothing) {
    RunOptions options;
    options.home = home_.path();
    struct Stored {
        std::string dir;
        Tree expected;
    };
    std::vector<Stored> checks;
    for (std::size_t i = 0; i < std::size(PAIRS); ++i) {
        const Pair& pair = PAIRS[i];
        SCOPED_TRACE(pair.label);
        const std::string row = std::to_string(i);
        // Alone: a preview, the run, and a run undone.
        make_dir(dir("p" + row));
        const int made = make_entry(dir("p" + row) + "/" + pair.name, "one");
        if (made != 0) {
            // Only a name that is not UTF-8 may be refused, and only where
            // the volume keeps names in UTF-16.
            EXPECT_EQ(pair.name, PAIRS[std::size(PAIRS) - 1].name) << std::strerror(made);
            EXPECT_NE(GetParam().kind, VolumeKind::Ext4) << std::strerror(made);
            continue;
        }
        for (const char* copy : {"x", "u"}) {
            make_dir(dir(copy + row));
            ASSERT_EQ(make_entry(dir(copy + row) + "/" + pair.name, "one"), 0);
        }
        const std::vector<std::string> args = {option_word(pair), "--unicode", pair.name};
        std::vector<std::string> preview_args = args;
        preview_args.insert(preview_args.begin(), "--dry-run");
        const RunResult preview = run_vorlane(preview_args, dir("p" + row), options);
        const RunResult result = run_vorlane(args, dir("x" + row), options);
        EXPECT_EQ(result.out, banner() + pair.name + "\t renamed to " + pair.converted + "\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(preview.out, result.out);
        EXPECT_EQ(preview.err, result.err + "dry run: nothing was renamed\n");
        EXPECT_EQ(preview.status, result.status);
        checks.push_back({"p" + row, {{pair.name, "one"}}});
        checks.push_back({"x" + row, {{pair.converted, "one"}}});

        EXPECT_EQ(run_vorlane(args, dir("u" + row), options).status, 0);
        const RunResult undo = run_vorlane({"--undo"}, dir("u" + row), options);
        EXPECT_EQ(after_taking_back(undo.err), "");
        EXPECT_EQ(undo.status, 0);
        checks.push_back({"u" + row, {{pair.name, "one"}}});

        // Beside the other spelling, as an entry of its own: made through
        // the volume where it holds both, on the server's disk for a share.
        bool both = true;
        for (const char* copy : {"q", "y"}) {
            const std::string root = volume_.backing().empty() ? volume_.path() : volume_.backing();
            make_dir(root + "/" + copy + row);
            ASSERT_EQ(make_entry(root + "/" + copy + row + "/" + pair.name, "one"), 0);
            const int second = make_entry(root + "/" + copy + row + "/" + pair.converted, "two");
            // The volume takes the two spellings for one name.
            if (second == EEXIST && GetParam().folds_case) {
                both = false;
                break;
            }
            ASSERT_EQ(second, 0) << std::strerror(second);
        }
        if (!both) continue;
        const RunResult preview_beside = run_vorlane(preview_args, dir("q" + row), options);
        const RunResult beside = run_vorlane(args, dir("y" + row), options);
        EXPECT_EQ(beside.out, banner());
        EXPECT_EQ(beside.err, "rename: File exists\n");
        EXPECT_EQ(beside.status, 0);
        EXPECT_EQ(preview_beside.out, beside.out);
        EXPECT_EQ(preview_beside.err, beside.err + "dry run: nothing was renamed\n");
        const Tree two = {{pair.name, "one"}, {pair.converted, "two"}};
        checks.push_back({"q" + row, two});
        checks.push_back({"y" + row, two});
    }
    if (GetParam().kind == VolumeKind::NtfsIgnoringCase) {
        ASSERT_TRUE(volume_.remount(VolumeKind::Ntfs));
    }
    for (const Stored& check : checks) {
        SCOPED_TRACE(check.dir);
        EXPECT_EQ(stored(check.dir), check.expected);
    }
}

// Two entries that the tool's coarse fold joins and the volume keeps apart
// (ſ and s): each is renamed to the one name STOP-S.S. That name is the
// other entry's for the first, and refused; for the second it is its own,
// and the rename goes through. The volume is asked, not the fold alone.
TEST_P(UnicodeOnVolume, OnlyTheEntryWhoseNewNameIsAnothersIsRefused) {
    const std::string root = volume_.backing().empty() ? volume_.path() : volume_.backing();
    const std::string long_s = "\xc5\xbftop-\xc5\xbf.S", plain = "STOP-S.S";
    for (const char* copy : {"/kept-apart-preview", "/kept-apart"}) {
        make_dir(root + copy);
        ASSERT_EQ(make_entry(root + copy + "/" + long_s, "long s"), 0);
        if (const int second = make_entry(root + copy + "/" + plain, "plain")) {
            ASSERT_EQ(second, EEXIST);
            GTEST_SKIP() << "the volume takes the two for one name";
        }
    }
    RunOptions options;
    options.home = home_.path();
    const RunResult preview =
        run_vorlane({"--dry-run", "-ud", "--unicode", "."}, dir("kept-apart-preview"), options);
    const RunResult result = run_vorlane({"-ud", "--unicode", "."}, dir("kept-apart"), options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "rename: File exists\n");
    std::size_t renamed = 0;
    for (std::size_t at = 0;
         (at = result.out.find("\t renamed to STOP-S.S\n", at)) != std::string::npos; ++at) {
        ++renamed;
    }
    EXPECT_EQ(renamed, 1u) << result.out;
    EXPECT_EQ(preview.out, result.out);
    EXPECT_EQ(preview.err, result.err + "dry run: nothing was renamed\n");
    if (GetParam().kind == VolumeKind::NtfsIgnoringCase) {
        ASSERT_TRUE(volume_.remount(VolumeKind::Ntfs));
    }
    EXPECT_EQ(stored("kept-apart"), (Tree{{long_s, "long s"}, {plain, "plain"}}));
}

INSTANTIATE_TEST_SUITE_P(Volumes, UnicodeOnVolume, ::testing::ValuesIn(UNICODE_VOLUMES),
                         volume_name);

}  // namespace
