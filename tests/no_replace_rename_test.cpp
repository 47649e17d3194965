// The no-replace rename against volumes played in memory: ones that tell
// cases apart, ones that ignore case and store the new spelling, ones that
// ignore case and keep the old spelling, each with and without an exclusive
// rename and hard links. The real volumes are in volume_test.cpp; this covers
// what no mount here shows (two spellings in a directory that ignores case,
// failures of chosen steps).
#include "platform/no_replace_rename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Entries = std::map<std::string, std::string>;  // stored spelling -> content

struct FakeFs {
    bool folds_case = false;
    bool stores_case = true;
    bool refuses_exclusive = false;
    bool hard_links = true;
    Entries entries;
    std::map<std::string, int> failures = {};  // "op:target" -> error
    std::function<void()> after_taken = {};    // runs when an exclusive rename says EEXIST

    std::set<std::string> placeholders = {};
    int probes = 0, listings = 0, holds = 0;
    bool replaced_another = false;  // a replacing rename hit an entry not its own

    static std::string folded(std::string name) {
        for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return name;
    }
    // The exact spelling first, then, where case is ignored, any other.
    Entries::iterator find(const std::string& name) {
        auto exact = entries.find(name);
        if (exact != entries.end() || !folds_case) return exact;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (folded(it->first) == folded(name)) return it;
        }
        return entries.end();
    }
    int failure(const std::string& op, const std::string& target) {
        auto it = failures.find(op + ":" + target);
        return it == failures.end() ? 0 : it->second;
    }
    int move(const std::string& from, const std::string& to, bool exclusive) {
        auto source = find(from);
        if (source == entries.end()) return ENOENT;
        auto target = find(to);
        if (exclusive && target != entries.end()) {
            if (after_taken) std::exchange(after_taken, nullptr)();
            return EEXIST;
        }
        if (exclusive && refuses_exclusive) return EINVAL;
        if (int error = failure("rename", to)) return error;
        if (target == source) {
            if (!stores_case) return 0;
        } else if (target != entries.end()) {
            if (placeholders.count(target->first) == 0) replaced_another = true;
            entries.erase(target);
        }
        placeholders.erase(to);
        std::string content = find(from)->second;
        entries.erase(find(from));
        entries[to] = content;
        return 0;
    }
};

FakeFs* fake = nullptr;
const platform::Directory HERE{};  // the fake has one directory

const platform::RenamePrimitives FAKE_PRIMITIVES = {
    [](const platform::Directory&, const char* from, const char* to) {
        return fake->move(from, to, true);
    },
    [](const platform::Directory&, const char* from, const char* to) {
        return fake->move(from, to, false);
    },
    [](const platform::Directory&, const char* from, const char* to) {
        if (!fake->hard_links) return EPERM;
        auto source = fake->find(from);
        if (source == fake->entries.end()) return ENOENT;
        if (fake->find(to) != fake->entries.end()) return EEXIST;
        if (int error = fake->failure("link", to)) return error;
        fake->entries[to] = source->second;
        return 0;
    },
    [](const platform::Directory&, const char* path) {
        if (fake->find(path) != fake->entries.end()) return EEXIST;
        fake->entries[path] = "";
        fake->placeholders.insert(path);
        return 0;
    },
    [](const platform::Directory&, const char* path, bool) {
        if (int error = fake->failure("remove", path)) return error;
        auto it = fake->find(path);
        if (it == fake->entries.end()) return ENOENT;
        fake->entries.erase(it);
        return 0;
    },
    [](const platform::Directory&, const char* path, platform::EntryKind& kind) {
        if (fake->find(path) == fake->entries.end()) return ENOENT;
        kind = platform::EntryKind::Other;
        return 0;
    },
    // The type settles it where cases are told apart; elsewhere the probe runs
    // against the fake.
    [](const platform::Directory&, const char*) {
        ++fake->probes;
        return !fake->folds_case;
    },
    [](const platform::Directory&, const char* directory, platform::Listing& listing) {
        ++fake->listings;
        const std::string_view prefix(directory);
        for (const auto& [path, content] : fake->entries) {
            if (path.rfind(prefix, 0) != 0) continue;
            const std::string name = path.substr(prefix.size());
            if (name.find('/') != std::string::npos) continue;
            listing.entries.push_back(
                {static_cast<std::uint32_t>(listing.names.size()), platform::EntryKind::Other});
            listing.names.insert(listing.names.end(), name.c_str(), name.c_str() + name.size() + 1);
        }
        return 0;
    },
    [] { return 42ul; },
    [] { ++fake->holds; },
};

struct Volume {
    const char* name;
    bool folds_case, stores_case, refuses_exclusive, hard_links;
};

constexpr Volume VOLUMES[] = {
    {"tells cases apart", false, true, false, true},
    {"tells cases apart, no exclusive rename", false, true, true, true},
    {"tells cases apart, no exclusive rename, no hard links", false, true, true, false},
    {"ignores case, stores it", true, true, false, true},
    {"ignores case, stores it, no exclusive rename", true, true, true, false},
    {"ignores case, keeps old spelling", true, false, false, true},
    {"ignores case, keeps old spelling, no exclusive rename", true, false, true, true},
    {"ignores case, keeps old spelling, no exclusive rename, no hard links", true, false, true,
     false},
};

FakeFs make_fs(const Volume& volume, Entries entries) {
    FakeFs fs;
    fs.folds_case = volume.folds_case;
    fs.stores_case = volume.stores_case;
    fs.refuses_exclusive = volume.refuses_exclusive;
    fs.hard_links = volume.hard_links;
    fs.entries = std::move(entries);
    return fs;
}

struct Scenario {
    const char* name;
    Entries before;
    const char* from;
    const char* to;
    int error;
    Entries after;
    bool only_where_case_is_told_apart;
};

const Scenario SCENARIOS[] = {
    {"case-only change",
     {{"FILE.TXT", "1"}},
     "FILE.TXT",
     "file.txt",
     0,
     {{"file.txt", "1"}},
     false},
    {"in a subdirectory", {{"d/X", "1"}}, "d/X", "d/x", 0, {{"d/x", "1"}}, false},
    {"onto itself", {{"same", "1"}}, "same", "same", 0, {{"same", "1"}}, false},
    {"missing entry", {{"other", "1"}}, "Gone", "gone", ENOENT, {{"other", "1"}}, false},
    {"case-only change onto another entry",
     {{"A.TXT", "1"}, {"a.txt", "2"}},
     "A.TXT",
     "a.txt",
     EEXIST,
     {{"A.TXT", "1"}, {"a.txt", "2"}},
     false},
};

TEST(NoReplaceRename, EveryScenarioOnEveryKindOfVolume) {
    for (const Volume& volume : VOLUMES) {
        for (const Scenario& scenario : SCENARIOS) {
            SCOPED_TRACE(std::string(volume.name) + ": " + scenario.name);
            FakeFs fs = make_fs(volume, scenario.before);
            fake = &fs;
            platform::DirCase dir;
            const platform::RenameOutcome outcome = platform::rename_no_replace_with(
                FAKE_PRIMITIVES, HERE, scenario.from, scenario.to, dir);
            EXPECT_EQ(outcome.error, scenario.error);
            EXPECT_FALSE(outcome.stranded);
            EXPECT_EQ(fs.entries, scenario.after);
            EXPECT_FALSE(fs.replaced_another);
        }
    }
}

// What is learned about a directory is learned once, however many entries
// change in it.
TEST(NoReplaceRename, ADirectoryIsProbedAndListedAtMostOnce) {
    for (const Volume& volume : VOLUMES) {
        SCOPED_TRACE(volume.name);
        FakeFs fs = make_fs(volume, {});
        for (int i = 0; i < 300; ++i) fs.entries["F" + std::to_string(i)] = std::to_string(i);
        fake = &fs;
        platform::DirCase dir;
        for (int i = 0; i < 300; ++i) {
            const std::string from = "F" + std::to_string(i), to = "f" + std::to_string(i);
            ASSERT_EQ(platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, from.c_str(),
                                                       to.c_str(), dir)
                          .error,
                      0);
        }
        EXPECT_LE(fs.probes, 1);
        EXPECT_LE(fs.listings, 1);
        EXPECT_EQ(fs.entries.size(), 300u);
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(fs.entries["f" + std::to_string(i)], std::to_string(i));
        }
    }
}

// The colliding entry is moved away by another process right after the
// exclusive rename said it was there: nothing about case can be concluded
// from that, and on a volume that tells cases apart nothing may be replaced.
TEST(NoReplaceRename, ACollisionThatVanishesLicensesNoReplacingRename) {
    for (const Volume& volume : VOLUMES) {
        if (volume.folds_case) continue;
        SCOPED_TRACE(volume.name);
        FakeFs fs =
            make_fs(volume, {{"K4k", "upper"}, {"k4k", "lower"}, {"A1a", "a"}, {"a1a", "b"}});
        fs.after_taken = [&fs] {
            fs.entries["k4k.away"] = fs.entries["k4k"];
            fs.entries.erase("k4k");
        };
        fake = &fs;
        platform::DirCase dir;
        platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, "K4k", "k4k", dir);
        EXPECT_EQ(dir.folds_case, 0);
        EXPECT_EQ(platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, "A1a", "a1a", dir).error,
                  EEXIST);
        EXPECT_EQ(fs.entries["a1a"], "b");
        EXPECT_EQ(fs.entries["A1a"], "a");
        EXPECT_FALSE(fs.replaced_another);
    }
}

// A directory that ignores case in lookups but lists two spellings: either
// entry is another's, whatever the lookup says.
TEST(NoReplaceRename, TwoSpellingsListedInACaseBlindDirectoryAreNeverMerged) {
    for (const Volume& volume : VOLUMES) {
        if (!volume.folds_case) continue;
        SCOPED_TRACE(volume.name);
        const Entries before = {{"A.TXT", "upper"}, {"a.txt", "lower"}, {"B.TXT", "b"}};
        FakeFs fs = make_fs(volume, before);
        fake = &fs;
        platform::DirCase dir;
        EXPECT_EQ(
            platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, "A.TXT", "a.txt", dir).error,
            EEXIST);
        EXPECT_EQ(
            platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, "a.txt", "A.TXT", dir).error,
            EEXIST);
        EXPECT_EQ(
            platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, "B.TXT", "b.txt", dir).error,
            0);
        const Entries after = {{"A.TXT", "upper"}, {"a.txt", "lower"}, {"b.txt", "b"}};
        EXPECT_EQ(fs.entries, after);
        EXPECT_FALSE(fs.replaced_another);
    }
}

TEST(NoReplaceRename, TemporaryNamesTellWhatTheyWereMeantToBecome) {
    FakeFs fs = make_fs(VOLUMES[5], {{"d/X", "1"}, {"d/.vorlane-42-0-x", "taken"}});
    fake = &fs;
    platform::DirCase dir;
    EXPECT_EQ(platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, "d/X", "d/x", dir).error, 0);
    const Entries expected = {{"d/x", "1"}, {"d/.vorlane-42-0-x", "taken"}};
    EXPECT_EQ(fs.entries, expected);
    EXPECT_GE(fs.holds, 1);
}

// The steps of the temporary-name path fail one after another.
TEST(NoReplaceRename, AnEntryThatCannotReachEitherNameIsReportedWhereItIs) {
    struct Case {
        const char* name;
        std::map<std::string, int> failures;
        int error;
        bool stranded;
        Entries after;
    };
    const Case cases[] = {
        {"second step fails, way back works",
         {{"rename:x", EIO}, {"link:x", EIO}},
         EIO,
         false,
         {{"X", "1"}}},
        {"second step and way back fail",
         {{"rename:x", EIO}, {"link:x", EIO}, {"rename:X", EIO}, {"link:X", EIO}},
         EIO,
         true,
         {{".vorlane-42-0-x", "1"}}},
    };
    for (const Volume& volume : VOLUMES) {
        if (volume.folds_case == false || volume.stores_case) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(volume.name) + ": " + c.name);
            FakeFs fs = make_fs(volume, {{"X", "1"}});
            fs.failures = c.failures;
            fake = &fs;
            platform::DirCase dir;
            const platform::RenameOutcome outcome =
                platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, "X", "x", dir);
            EXPECT_EQ(outcome.error, c.error);
            EXPECT_EQ(outcome.stranded, c.stranded);
            if (c.stranded) {
                EXPECT_EQ(outcome.left_at, ".vorlane-42-0-x");
            }
            EXPECT_EQ(fs.entries, c.after);
        }
    }
}

// Without the exclusive flag, a link that cannot drop its old name takes the
// new one back: the entry keeps exactly one name.
TEST(NoReplaceRename, AFailedUnlinkKeepsTheOldName) {
    FakeFs fs = make_fs(VOLUMES[1], {{"X", "1"}});
    fs.failures = {{"remove:X", EIO}};
    fake = &fs;
    platform::DirCase dir;
    EXPECT_EQ(platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, "X", "x", dir).error, EIO);
    const Entries expected = {{"X", "1"}};
    EXPECT_EQ(fs.entries, expected);
}

TEST(NoReplaceRename, ToolNamesAreRecognisedInAnyCase) {
    EXPECT_TRUE(platform::is_tool_name(".vorlane-42-0-x"));
    EXPECT_TRUE(platform::is_tool_name(".VORLANE-PROBE-1-0"));
    EXPECT_FALSE(platform::is_tool_name(".vorlane"));
    EXPECT_FALSE(platform::is_tool_name("vorlane-42"));
}

}  // namespace
