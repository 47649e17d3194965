// The preview held against the run, and the undo against the tree it found,
// on the volumes that ignore case, with trees where either once went wrong.
// Each tree is written in the order listed, through the volume: an entry the
// volume refuses (a second spelling of a name, a name that is not UTF-8, a
// link where it keeps none) is left out, with everything below it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <span>
#include <string_view>

#include "volume.h"

namespace {

using Tree = std::map<std::string, std::string>;

// In a fixture's text, "\xNN" stands for that byte.
std::string unescaped(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.substr(at, 2) == "\\x" && at + 4 <= text.size()) {
            bytes += static_cast<char>(std::stoi(std::string(text.substr(at + 2, 2)), nullptr, 16));
            at += 3;
        } else {
            bytes += text[at];
        }
    }
    return bytes;
}

// Whether all of `text` is well-formed UTF-8 (by the decoder of Python's
// and the kernel's strictness: no overlong forms, no surrogates).
bool is_utf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        }
        at += length;
    }
    return true;
}

// Writes the tree's lines in order below `root`, through the volume: "name/"
// a directory, "name -> target" a link, anything else a file holding its own
// path. Returns what the volume took. On the SMB share, names that are not
// UTF-8 and links are left out unasked: asking for one can leave smbnetfs
// answering every later request with an input/output error.
std::vector<std::string> write_in_order(const std::string& root, std::span<const char* const> lines,
                                        bool smb) {
    std::vector<std::string> refused, taken;
    for (const char* line : lines) {
        std::string text = unescaped(line);
        const std::size_t arrow = text.find(" -> ");
        std::string target;
        if (arrow != std::string::npos) {
            target = text.substr(arrow + 4);
            text.resize(arrow);
        }
        const bool directory = text.back() == '/';
        if (directory) text.pop_back();
        bool below_refused = false;
        for (const std::string& gone : refused) {
            below_refused = below_refused || text.rfind(gone + "/", 0) == 0;
        }
        if (below_refused) continue;
        if (smb && (!target.empty() || !is_utf8(text))) {
            refused.push_back(text);
            continue;
        }
        const std::string path = root + "/" + text;
        bool made = false;
        if (!target.empty()) {
            made = symlink(target.c_str(), path.c_str()) == 0;
        } else if (directory) {
            made = mkdir(path.c_str(), 0755) == 0;
        } else {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            made =
                fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) close(fd);
        }
        struct stat there;
        if (made) {
            taken.push_back(text);
        } else if (!(directory && errno == EEXIST && lstat(path.c_str(), &there) == 0 &&
                     S_ISDIR(there.st_mode))) {
            // A second spelling of a directory is no directory of its own,
            // but what is written below it goes into the first.
            refused.push_back(text);
        }
    }
    return taken;
}

const char* const FIRST_TREE[] = {
    "Q.Jpg",
    "Q.JpG",
    "Q.jpg",
    "ab.jpG",
    "ab.jpg",
    "CAF\\xe9",
    "CaF\\xe9",
    "tree",
    "Tree/",
    "Tree/Readme.tar.gz",
    "Tree/REAdMe.TAr.Gz/",
    "Tree/REAdMe.TAr.Gz/DatA.txT",
    "Tree/REAdMe.TAr.Gz/Data.txt",
    "Tree/REAdMe.TAr.Gz/q.jpg/",
    "Tree/REAdMe.TAr.Gz/q.jpg/Readme.tar.gz",
    "Tree/REAdMe.TAr.Gz/q.jpg/Mix.txt",
    "Tree/REAdMe.TAr.Gz/q.jpg/dAta.tXt",
    "Tree/REAdMe.TAr.Gz/q.jpg/Caf\\xe9.txt",
    "Tree/REAdMe.TAr.Gz/q.jpg/"
    "LONGBCCBBABBACCACABCBBABBCBACBAABACBAAABBACABAABBBABBCCBCBCCBBAABCACCBCBBCCA.TXT",
    "Tree/REAdMe.TAr.Gz/q.jpG/",
    "Tree/REAdMe.TAr.Gz/q.jpG/Readme.txt",
    "Tree/REAdMe.TAr.Gz/q.jpG/READme.tXt",
    "Tree/REAdMe.TAr.Gz/Photo.txt",
    "Tree/REAdMe.TAr.Gz/PHoto.TXt/",
    "Tree/REAdMe.TAr.Gz/PHoto.TXt/Notes.jpg -> nowhere",
    "Tree/REAdMe.TAr.Gz/PHoto.TXt/nOtEs.jpG",
    "Tree/REAdMe.TAr.Gz/PHoto.TXt/q.tar.gz",
    "Tree/REAdMe.TAr.Gz/PHoto.TXt/Q.tAR.GZ",
    "Tree/REAdMe.TAr.Gz/PHoto.TXt/Na\\xefVE",
    "Tree/REAdMe.TAr.Gz/PHoto.TXt/"
    "Longbbcccbccacbcacccababbabcccabbbbcbcbbcbbcbcbcccbaaacacabcbabcbaccbaabcbb.txt",
    "Tree/README.TAR.GZ",
    "Tree/Q",
    "Tree/q/",
    "Tree/q/Photo.tar.gz",
    "Tree/q/photo.tar.gz",
    "Tree/q/\\xffbad.tar.gz",
    "Tree/rEaDme",
    "Tree/readme/",
    "Tree/readme/NOTES.MD",
    "Tree/readme/Notes.md",
    "Tree/readme/X\\xc3(y.tar.gz",
    "Tree/readme/x\\xc3(y.tar.gz",
    "Tree/\\xffbad.jpg",
    "Oth/",
    "Oth/readme.txt -> nowhere",
    "Oth/Readme.txt",
    "Oth/ab.tar.gz",
    "Oth/aB.Tar.gz",
    "Oth/mIx.Jpg -> ab.tar.gz",
    "Oth/mix.jpg",
};

const char* const SECOND_TREE[] = {
    "Q.txt",
    "mix",
    "MIX",
    "MIx",
    "NA\\xefve.JPG",
    "na\\xefve.jpg",
    "longacbabcaccababaacbbaaacaacacbcababbaaabbcabbaaacccacccababaabbcbaccbacc.jpg",
    "Tree/",
    "Tree/q.tXt/",
    "Tree/q.tXt/pHoto.jpG",
    "Tree/q.tXt/AB.JPG",
    "Tree/q.tXt/Ab.jpg",
    "Tree/q.tXt/MIX.TAR.GZ",
    "Tree/Q.TXT",
    "Tree/q.txt",
    "Tree/Photo.txt",
    "Tree/PHoto.tXT",
    "Tree/photo.txt",
    "Tree/Q.md",
    "Tree/Q.MD",
    "Tree/NotES.tXT -> Q.TXT",
    "Tree/NOTES.TXT",
    "Oth/",
    "Oth/README.TXT",
    "Oth/PHOTO",
    "Oth/photo",
    "Oth/DATA.TAR.GZ",
    "Oth/data.tar.gz",
    "Oth/NOTeS.tXT/",
    "Oth/NOTeS.tXT/phOto -> nowhere",
    "Oth/NOTeS.tXT/Mix.md",
    "Oth/NOTeS.tXT/q.Md",
    "Oth/NOTeS.tXT/Q.md -> phOto",
    "Oth/NOTeS.tXT/LONGCCACBCBCBCAABAAAAAAAAAAACBCBBBCCAACCAABCCBACBABCCCABCCCCABBAABCBCCCCBBA.TXT",
    "Oth/NOTeS.tXT/loNgccacbcbCbcAABAaAaaaaAAaaCbCBBBCCaaccAABcCbACBAbcCCabCccCABbAAbCbcCCCBbA.txt",
    "Oth/noTeS.TXT",
    "Oth/Notes.txt/",
    "Oth/Notes.txt/NOTES.MD -> nowhere",
    "Oth/Notes.txt/NoteS.mD",
    "Oth/Notes.txt/NotEs.md",
    "Oth/Notes.txt/MIX.TAR.GZ",
    "Oth/Notes.txt/mix.tar.gz",
    "Oth/Notes.txt/Na\\xefve.md",
    "Oth/Notes.txt/longcbbccabacacbbcaacbbaaccbbaccacbbaaabbabbbbacbabcacbaacaaacccaccbbbcbbaa.jpg",
    "Oth/CAF\\xe9",
};

const char* const THIRD_TREE[] = {
    "mix",
    "Tree/",
    "Tree/PHOTO.TXT/",
    "Tree/PHOTO.TXT/Ab.txt",
    "Tree/PHOTO.TXT/AB.txt",
    "Tree/PHOTO.TXT/"
    "longbaaaacacccacbbacacbaaacabccccabbacaaabbbaaabaaacbccbbcbcaccacbcabccabcba.txt",
    "Tree/PHOTO.TXT/"
    "LOngbAaaaCAcccacbBacacBAaAcABCCCCabbAcAaABBBAAaBaaACBccbbcbcAccaCbCabccAbCBA.txT",
    "Tree/photo.txt/",
    "Tree/photo.txt/mix.txt",
    "Tree/photo.txt/MiX.Txt",
    "Tree/photo.txt/README",
    "Tree/photo.txt/Readme",
    "Tree/photo.txt/mix.tar.gz",
    "Tree/photo.txt/MIX.TAR.GZ",
    "Tree/AB.mD -> nowhere",
    "Tree/AB.MD",
    "Tree/README.TXT/",
    "Tree/README.TXT/pHoTO.tXt/",
    "Tree/README.TXT/pHoTO.tXt/Notes.tar.gz",
    "Tree/README.TXT/pHoTO.tXt/notEs.tAr.gZ",
    "Tree/README.TXT/pHoTO.tXt/NOTes.tar.Gz",
    "Tree/README.TXT/pHoTO.tXt/AB.tXT",
    "Tree/README.TXT/pHoTO.tXt/README.JPG",
    "Tree/README.TXT/pHoTO.tXt/Readme.jpg",
    "Tree/README.TXT/pHoTO.tXt/na\\xefvE.Txt",
    "Tree/README.TXT/pHoTO.tXt/"
    "longAaCcaCbBAcAAABCCcbaBAaCbacacaaBACbBBcCBbabBaAcCaBbaAbBbCbcCcaAbCAAcBBCbaa.TXt",
    "Tree/README.TXT/photo.txt",
    "Tree/README.TXT/phOtO.Txt/",
    "Tree/README.TXT/phOtO.Txt/AB.TXT",
    "Tree/README.TXT/phOtO.Txt/ab.tXt",
    "Tree/Readme.txt",
    "Tree/readme.txt",
    "Tree/\\xffbad",
    "Tree/\\xffBAd",
    "Oth/",
    "Oth/data.jpg",
    "Oth/Data.JPg",
    "Oth/Notes.txt",
    "Oth/NOTES.TXT/",
    "Oth/NOTES.TXT/Q.TXT",
    "Oth/NOTES.TXT/q.txt -> ..",
    "Oth/NOTES.TXT/Q.TxT",
    "Oth/NOTES.TXT/aB.TxT",
    "Oth/NOTES.TXT/AB.tXT",
    "Oth/NOTES.TXT/\\xffbAD",
    "Oth/NOTES.TXT/\\xffbad",
    "Oth/NOTES.TXT/"
    "lOnGbcbCAbAaBabACAAcbcccAcCAAaAbAACcCccaCcbBaaABCCCbAcABaAaABbCaBBccCcAaACBa.txT",
    "Oth/NOTES.TXT/"
    "LoNgbCBCabAaBabACaAcBCCCaccaaaaBaaCCcCcACcbbAaAbcCCBACaBaaaABbCABBccccaaAcBa.txT",
    "Oth/NA\\xefVE",
    "Oth/Na\\xefve",
};

// Two copies of a tree side by side below `where`, written through the
// volume; the command with --dry-run in one and for real in the other. The
// preview prints what the run prints, with its status, and changes nothing.
struct HeldAgainst {
    Tree before;          // the tree as the volume took it
    std::string run_dir;  // the copy the run changed
    RunResult run;
};

HeldAgainst preview_held_against_run(const std::string& where, std::span<const char* const> tree,
                                     const std::vector<std::string>& args, bool smb,
                                     const RunOptions& at_home) {
    HeldAgainst held;
    const std::string preview_dir = where + "-preview";
    held.run_dir = where + "-run";
    EXPECT_EQ(mkdir(preview_dir.c_str(), 0755), 0);
    EXPECT_EQ(mkdir(held.run_dir.c_str(), 0755), 0);
    const std::vector<std::string> taken = write_in_order(preview_dir, tree, smb);
    EXPECT_EQ(write_in_order(held.run_dir, tree, smb), taken);
    held.before = read_tree(held.run_dir);
    std::vector<std::string> preview_args = args;
    preview_args.insert(preview_args.begin(), "--dry-run");
    const RunResult preview = run_vorlane(preview_args, preview_dir, at_home);
    held.run = run_vorlane(args, held.run_dir, at_home);
    EXPECT_EQ(preview.out, held.run.out);
    EXPECT_EQ(preview.err, held.run.err + "dry run: nothing was renamed\n");
    EXPECT_EQ(preview.status, held.run.status);
    EXPECT_EQ(read_tree(preview_dir), held.before);
    return held;
}

struct RegressionCase {
    std::span<const char* const> tree;
    std::vector<std::string> args;  // "\xNN" for a byte
    std::vector<VolumeKind> volumes;
    // After the run: -uR '*' and two undos, which bring the tree back.
    bool undone_twice = false;
};

const std::vector<VolumeKind> SMB_IGNORING_CASE = {VolumeKind::SmbIgnoringCase,
                                                   VolumeKind::SmbLowerCase};
const std::vector<VolumeKind> DISKS_IGNORING_CASE = {VolumeKind::Exfat,
                                                     VolumeKind::NtfsIgnoringCase};

const RegressionCase REGRESSIONS[] = {
    {FIRST_TREE, {"-uD", "Tree/readme", "Tree/q", "Oth", "Tree"}, SMB_IGNORING_CASE},
    {FIRST_TREE,
     {"-tf", "ab.jpG", "CAF\\xe9", "Tree/REAdMe.TAr.Gz/Photo.txt", "Missing.TXT"},
     DISKS_IGNORING_CASE},
    {SECOND_TREE,
     {"-tf", "MIx", "NA\\xefve.JPG", "Tree/q.tXt/MIX.TAR.GZ", "Missing.TXT"},
     DISKS_IGNORING_CASE},
    {THIRD_TREE, {"-lD", "Tree/PHOTO.TXT", "Tree/photo.txt", "Oth", "Tree"}, SMB_IGNORING_CASE},
    {THIRD_TREE,
     {"-uf", "mix", "Tree/photo.txt/MiX.Txt", "Missing.TXT"},
     {VolumeKind::SmbIgnoringCase},
     true},
    {THIRD_TREE, {"-uD", "Tree/PHOTO.TXT", "Tree/README.TXT", "Oth", "Tree"}, SMB_IGNORING_CASE},
};

class PreviewRegressions : public ::testing::TestWithParam<VolumeInfo> {};

// On each volume, every tree and command named for it: the preview prints
// what the run prints, byte for byte, and where asked, the undos bring the
// tree back.
TEST_P(PreviewRegressions, ThePreviewIsTheRunAndTheUndoTheTree) {
    Volume volume(GetParam().kind);
    REQUIRE_VOLUME(volume);
    int round = 0;
    for (const RegressionCase& c : REGRESSIONS) {
        if (std::find(c.volumes.begin(), c.volumes.end(), GetParam().kind) == c.volumes.end()) {
            continue;
        }
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& arg : c.args) {
            args.push_back(unescaped(arg));
            shown += arg + " ";
        }
        SCOPED_TRACE(shown);
        TempDir home;
        RunOptions at_home;
        at_home.home = home.path();
        const HeldAgainst held =
            preview_held_against_run(volume.path() + "/case" + std::to_string(round++), c.tree,
                                     args, GetParam().locks_paths, at_home);
        const Tree& before = held.before;
        const std::string& run_dir = held.run_dir;
        if (!c.undone_twice) continue;
        const RunResult all = run_vorlane({"-uR", "*"}, run_dir, at_home);
        const RunResult first_undo = run_vorlane({"--undo"}, run_dir, at_home);
        const RunResult second_undo = run_vorlane({"--undo"}, run_dir, at_home);
        EXPECT_EQ(first_undo.status, 0) << first_undo.err;
        EXPECT_EQ(second_undo.status, 0) << second_undo.err;
        EXPECT_EQ(read_tree(run_dir), before)
            << all.out << all.err << first_undo.err << second_undo.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, PreviewRegressions,
    ::testing::ValuesIn(volumes_of({VolumeKind::Exfat, VolumeKind::NtfsIgnoringCase,
                                    VolumeKind::SmbIgnoringCase, VolumeKind::SmbLowerCase})),
    volume_name);

// Trees from fixed seeds, in the fixtures' own form: names that differ only
// in case, bytes that are not UTF-8, names of 80 and 81 bytes, links, twin
// directories; what a volume cannot hold is left out as it writes them.
class TreeLines {
   public:
    explicit TreeLines(unsigned seed) : random_(seed) {}

    std::vector<std::string> make() {
        lines_.clear();
        top_files_.clear();
        files_.clear();
        directories_.clear();
        fill("", 0, 3 + pick(3));
        lines_.push_back("Top/");
        fill("Top/", 1, 6 + pick(4));
        lines_.push_back("Oth/");
        fill("Oth/", 1, 4 + pick(3));
        return lines_;
    }
    // A file written at the top, or below Top, or a directory below Top, as
    // the generator wrote it; the volume may have refused it.
    const std::string& file_at_top() {
        return top_files_.empty() ? missing_ : top_files_[pick(top_files_.size())];
    }
    const std::string& file_in_top() {
        return files_.empty() ? missing_ : files_[pick(files_.size())];
    }
    const std::string& directory_in_top() {
        return directories_.empty() ? missing_ : directories_[pick(directories_.size())];
    }
    unsigned pick(std::size_t bound) {
        return std::uniform_int_distribution<unsigned>(0,
                                                       static_cast<unsigned>(bound) - 1)(random_);
    }

   private:
    std::string spelled(std::string_view name) {
        std::string out(name);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z' && pick(2) == 0) c = static_cast<char>(c - 32);
        }
        return out;
    }
    std::string name() {
        static const char* const STEMS[] = {"readme", "photo", "mix", "notes", "data", "ab", "q"};
        static const char* const SUFFIXES[] = {"", ".txt", ".jpg", ".tar.gz", ".md"};
        std::string stem = STEMS[pick(std::size(STEMS))];
        const unsigned odd = pick(10);
        if (odd == 0) stem += "\xff";
        if (odd == 1) stem = "caf\xe9";
        std::string made = spelled(stem + SUFFIXES[pick(std::size(SUFFIXES))]);
        if (odd == 2) {
            // 80 bytes, the longest taken, or 81.
            std::string long_name = spelled("long") + "x";
            while (long_name.size() < 76 + pick(2)) long_name += spelled("abc")[pick(3)];
            made = long_name + ".txt";
        }
        return made;
    }
    void fill(const std::string& directory, int depth, unsigned count) {
        std::vector<std::string> here;
        for (unsigned i = 0; i < count; ++i) {
            // Another spelling of a name already here, or a new one.
            std::string base =
                !here.empty() && pick(3) == 0 ? spelled(here[pick(here.size())]) : name();
            const std::string path = directory + base;
            here.push_back(base);
            const unsigned kind = pick(8);
            if (kind == 0) {
                lines_.push_back(path + (pick(2) == 0 ? " -> nowhere" : " -> .."));
            } else if (kind < 3 && depth < 3) {
                lines_.push_back(path + "/");
                if (directory == "Top/") directories_.push_back(path);
                fill(path + "/", depth + 1, 1 + pick(4));
            } else {
                lines_.push_back(path);
                if (directory == "Top/") files_.push_back(path);
                if (directory.empty()) top_files_.push_back(path);
            }
        }
    }

    std::mt19937 random_;
    std::vector<std::string> lines_, top_files_, files_, directories_;
    std::string missing_ = "Missing.TXT";
};

class PreviewAgainstRun : public ::testing::TestWithParam<VolumeInfo> {};

// Each form once, a mask once, the case letters taken in turn, on trees of
// a few seeds: the preview prints what the run prints, and the undo brings
// the tree back.
TEST_P(PreviewAgainstRun, OnTreesFromSeedsThePreviewIsTheRunAndTheUndoTheTree) {
    Volume volume(GetParam().kind);
    REQUIRE_VOLUME(volume);
    const bool smb = GetParam().locks_paths;
    int round = 0;
    const std::string letter_orders[] = {"lut", "utl", "tlu"};
    for (const unsigned seed : {7u, 1031u, 40961u, 65537u, 9001u, 12345u}) {
        TreeLines maker(seed);
        const std::vector<std::string> lines = maker.make();
        std::vector<const char*> pointers;
        for (const std::string& line : lines) pointers.push_back(line.c_str());
        const std::string& letters = letter_orders[seed % 3];
        const std::vector<std::vector<std::string>> commands = {
            // A name that is not UTF-8 after a rename in its directory.
            {"f", maker.file_at_top(), "caf\\xe9.TXT", maker.file_in_top(), "Missing.TXT"},
            {"", "*"},
            {"d", "Top"},
            {"D", maker.directory_in_top(), "Top"},
            {"r", "Top"},
            {"R", "Top", "Oth"},
            {"r", "*.txt", "Top"},
        };
        for (std::size_t i = 0; i < commands.size(); ++i) {
            std::vector<std::string> args = commands[i];
            args[0] = "-" + std::string(1, letters[i % letters.size()]) + args[0];
            std::string shown = "seed " + std::to_string(seed) + ":";
            for (const std::string& arg : args) shown += " " + arg;
            SCOPED_TRACE(shown);
            for (std::string& arg : args) {
                arg = unescaped(arg);
                // smbnetfs answers every request after a lookup of a name that
                // is not UTF-8 with an input/output error, for good.
                if (smb && !is_utf8(arg)) arg = "Missing.TXT";
            }
            TempDir home;
            RunOptions at_home;
            at_home.home = home.path();
            const HeldAgainst held = preview_held_against_run(
                volume.path() + "/seeded" + std::to_string(round++), pointers, args, smb, at_home);
            const Tree& before = held.before;
            const std::string& run_dir = held.run_dir;
            const RunResult& run = held.run;
            const Tree after = read_tree(run_dir);
            const RunResult undo = run_vorlane({"--undo"}, run_dir, at_home);
            if (after != before) {
                EXPECT_EQ(undo.status, 0) << undo.err;
            }
            EXPECT_EQ(read_tree(run_dir), before) << run.out << run.err << undo.out << undo.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, PreviewAgainstRun, ::testing::ValuesIn(ALL_VOLUMES), volume_name);

}  // namespace
