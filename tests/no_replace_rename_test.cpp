// The no-replace rename against volumes played in memory: ones that tell
// cases apart, ones that ignore case and store the new spelling, ones that
// ignore case and keep the old spelling, each with and without an exclusive
// rename, hard links and stable inode numbers. The real volumes are in
// volume_test.cpp; this covers what no mount here shows (two spellings in a
// directory that ignores case, failures of chosen steps, another process
// acting between two steps).
#include "platform/no_replace_rename.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Entries = std::map<std::string, std::string>;  // stored spelling -> content

struct Node {
    std::string content;
    bool own = false;  // created by the tool for itself
};

struct FakeFs {
    bool folds_case = false;
    bool stores_case = true;
    bool refuses_exclusive = false;
    bool hard_links = true;
    bool stable_ids = true;           // a link shows the same inode number under both names
    bool link_tells_identity = true;  // a link says what it linked
    bool type_known = true;           // the file-system type says that cases are told apart
    std::map<std::string, std::shared_ptr<Node>> names;
    std::map<std::string, int> failures = {};  // "op:target" -> error
    // "op:target" -> what another process does right after that call succeeds
    std::map<std::string, std::function<void()>> after = {};
    std::function<void()> after_taken = {};  // when an exclusive rename says EEXIST
    // Another process gives the other spelling of the first probe an entry of
    // its own the instant the probe is made.
    bool shadow_first_probe = false;

    std::uint64_t volume = next_volume++;
    int type_lookups = 0, listings = 0, links = 0;
    unsigned char next_random = 1;
    bool replaced_another = false;  // a replacing rename hit an entry not the tool's own

    static inline std::uint64_t next_volume = 1;

    static std::string folded(std::string name) {
        for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return name;
    }
    static std::string raised(std::string name) {
        for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        return name;
    }
    // The exact spelling first, then, where case is ignored, any other.
    std::map<std::string, std::shared_ptr<Node>>::iterator find(const std::string& name) {
        auto exact = names.find(name);
        if (exact != names.end() || !folds_case) return exact;
        for (auto it = names.begin(); it != names.end(); ++it) {
            if (folded(it->first) == folded(name)) return it;
        }
        return names.end();
    }
    int failure(const std::string& op, const std::string& target) {
        auto it = failures.find(op + ":" + target);
        return it == failures.end() ? 0 : it->second;
    }
    void then(const std::string& op, const std::string& target) {
        auto it = after.find(op + ":" + target);
        if (it != after.end()) std::exchange(it->second, nullptr)();
    }
    int move(const std::string& from, const std::string& to, bool exclusive) {
        auto source = find(from);
        if (source == names.end()) return ENOENT;
        auto target = find(to);
        if (exclusive && target != names.end()) {
            if (after_taken) std::exchange(after_taken, nullptr)();
            return EEXIST;
        }
        if (exclusive && refuses_exclusive) return EINVAL;
        if (int error = failure("rename", to)) return error;
        std::shared_ptr<Node> node = source->second;
        if (target == source) {
            if (!stores_case) return 0;
        } else if (target != names.end()) {
            if (!target->second->own) replaced_another = true;
            names.erase(target);
        }
        names.erase(find(from));
        names[to] = node;
        then("rename", to);
        return 0;
    }
    // Of a name that is there.
    platform::EntryIdentity identity_of(const std::string& path) {
        auto it = find(path);
        platform::EntryIdentity identity;
        identity.device = volume;
        // Without stable numbers, each name shows a number of its own.
        identity.inode = stable_ids ? reinterpret_cast<std::uintptr_t>(it->second.get())
                                    : std::hash<std::string>()(it->first);
        for (const auto& [name, node] : names) identity.links += node == it->second;
        return identity;
    }
    Entries entries() const {
        Entries out;
        for (const auto& [name, node] : names) out[name] = node->content;
        return out;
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
    [](const platform::Directory&, const char* from, const char* to,
       platform::EntryIdentity& linked) {
        linked = {};
        if (!fake->hard_links) return EPERM;
        auto source = fake->find(from);
        if (source == fake->names.end()) return ENOENT;
        if (fake->find(to) != fake->names.end()) return EEXIST;
        if (int error = fake->failure("link", to)) return error;
        ++fake->links;
        fake->names[to] = source->second;
        if (fake->link_tells_identity) linked = fake->identity_of(to);
        fake->then("link", to);
        return 0;
    },
    [](const platform::Directory&, const char* path, std::string_view token, bool& made) {
        made = false;
        if (fake->find(path) != fake->names.end()) return EEXIST;
        if (int error = fake->failure("create", path)) return error;
        made = true;
        fake->names[path] = std::make_shared<Node>(Node{std::string(token), true});
        const std::string name(path);
        if (fake->shadow_first_probe && name.find("probe-") != std::string::npos) {
            fake->shadow_first_probe = false;
            fake->names[FakeFs::raised(name)] = std::make_shared<Node>(Node{"theirs"});
        }
        return 0;
    },
    [](const platform::Directory&, const char* path, std::string_view token, bool& own) {
        auto it = fake->find(path);
        if (it == fake->names.end()) return ENOENT;
        own = it->second->content == token;
        return 0;
    },
    [](const platform::Directory&, const char* path, bool) {
        if (int error = fake->failure("remove", path)) return error;
        auto it = fake->find(path);
        if (it == fake->names.end()) return ENOENT;
        fake->names.erase(it);
        return 0;
    },
    [](const platform::Directory&, const char* path, platform::EntryKind& kind) {
        if (fake->find(path) == fake->names.end()) return ENOENT;
        kind = platform::EntryKind::Other;
        return 0;
    },
    [](const platform::Directory&, const char* path, bool, platform::EntryIdentity& identity) {
        if (fake->find(path) == fake->names.end()) return ENOENT;
        identity = fake->identity_of(path);
        return 0;
    },
    [](const platform::Directory&, const char*) {
        ++fake->type_lookups;
        return fake->type_known && !fake->folds_case;
    },
    [](const platform::Directory&, const char* directory, platform::Listing& listing) {
        ++fake->listings;
        const std::string_view prefix(directory);
        for (const auto& [path, node] : fake->names) {
            if (path.rfind(prefix, 0) != 0) continue;
            const std::string name = path.substr(prefix.size());
            if (name.find('/') != std::string::npos) continue;
            listing.entries.push_back(
                {static_cast<std::uint32_t>(listing.names.size()), platform::EntryKind::Other});
            listing.names.insert(listing.names.end(), name.c_str(), name.c_str() + name.size() + 1);
        }
        return 0;
    },
    [](const platform::Directory&, const char*, std::uint64_t& volume) {
        volume = fake->volume;
        return 0;
    },
    [](const platform::Directory&, const char*, platform::Directory& opened) {
        opened = HERE;
        return 0;
    },
    [](const platform::Directory&, int) { return 0; },
    [](const platform::Directory&) {},
    // No volume of the fake's has a volume lock.
    [](const platform::Directory&, const char*, platform::Directory&) { return 0; },
    [](const platform::Directory&, bool, int) { return 0; },
    [](const platform::Directory&, platform::Directory& fresh) {
        fresh = HERE;
        return 0;
    },
    [](platform::Directory&) {},
    [] { return 42ul; },
    [](void* buffer, std::size_t size) {
        auto* bytes = static_cast<unsigned char*>(buffer);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = fake->next_random++;
    },
};

struct Volume {
    const char* name;
    bool folds_case, stores_case, refuses_exclusive, hard_links, stable_ids, type_known;
};

constexpr Volume VOLUMES[] = {
    {"tells cases apart", false, true, false, true, true, true},
    {"tells cases apart, no exclusive rename", false, true, true, true, true, true},
    {"tells cases apart, no exclusive rename, found by a probe", false, true, true, true, true,
     false},
    {"tells cases apart, no exclusive rename, no hard links", false, true, true, false, true, true},
    {"tells cases apart, no exclusive rename, links without stable inode numbers", false, true,
     true, true, false, false},
    {"ignores case, stores it", true, true, false, true, true, false},
    {"ignores case, stores it, no exclusive rename", true, true, true, false, false, false},
    {"ignores case, keeps old spelling", true, false, false, true, true, false},
    {"ignores case, keeps old spelling, no exclusive rename", true, false, true, true, true, false},
    {"ignores case, keeps old spelling, no exclusive rename, no hard links", true, false, true,
     false, true, false},
};

// A fresh volume of the kind, holding `entries`.
std::unique_ptr<FakeFs> make_fs(const Volume& volume, const Entries& entries) {
    auto fs = std::make_unique<FakeFs>();
    fs->folds_case = volume.folds_case;
    fs->stores_case = volume.stores_case;
    fs->refuses_exclusive = volume.refuses_exclusive;
    fs->hard_links = volume.hard_links;
    fs->stable_ids = volume.stable_ids;
    fs->type_known = volume.type_known;
    for (const auto& [name, content] : entries) {
        fs->names[name] = std::make_shared<Node>(Node{content});
    }
    fake = fs.get();
    return fs;
}

platform::RenameOutcome rename(const char* from, const char* to, platform::DirCase& dir) {
    return platform::rename_no_replace_with(FAKE_PRIMITIVES, HERE, from, to,
                                            platform::name_difference(from, to),
                                            platform::EntryKind::Unknown, dir);
}

struct Scenario {
    const char* name;
    Entries before;
    const char* from;
    const char* to;
    int error;
    Entries after;
};

const Scenario SCENARIOS[] = {
    {"case-only change", {{"FILE.TXT", "1"}}, "FILE.TXT", "file.txt", 0, {{"file.txt", "1"}}},
    {"in a subdirectory", {{"d/X", "1"}}, "d/X", "d/x", 0, {{"d/x", "1"}}},
    {"onto itself", {{"same", "1"}}, "same", "same", 0, {{"same", "1"}}},
    {"missing entry", {{"other", "1"}}, "Gone", "gone", ENOENT, {{"other", "1"}}},
    {"case-only change onto another entry",
     {{"A.TXT", "1"}, {"a.txt", "2"}},
     "A.TXT",
     "a.txt",
     EEXIST,
     {{"A.TXT", "1"}, {"a.txt", "2"}}},
};

// Every scenario ends as it should, and leaves no entry of the tool's own.
TEST(NoReplaceRename, EveryScenarioOnEveryKindOfVolume) {
    for (const Volume& volume : VOLUMES) {
        for (const Scenario& scenario : SCENARIOS) {
            SCOPED_TRACE(std::string(volume.name) + ": " + scenario.name);
            auto fs = make_fs(volume, scenario.before);
            platform::DirCase dir;
            const platform::RenameOutcome outcome = rename(scenario.from, scenario.to, dir);
            EXPECT_EQ(outcome.error, scenario.error);
            EXPECT_TRUE(outcome.left_as().empty());
            EXPECT_EQ(fs->entries(), scenario.after);
            EXPECT_FALSE(fs->replaced_another);
        }
    }
}

// What is learned about a directory is learned once, however many entries
// change in it; links are used only where they prove identity.
TEST(NoReplaceRename, ADirectoryIsProbedAndListedAtMostOnce) {
    for (const Volume& volume : VOLUMES) {
        SCOPED_TRACE(volume.name);
        auto fs = make_fs(volume, {});
        for (int i = 0; i < 300; ++i) {
            fs->names["F" + std::to_string(i)] = std::make_shared<Node>(Node{std::to_string(i)});
        }
        platform::DirCase dir;
        for (int i = 0; i < 300; ++i) {
            const std::string from = "F" + std::to_string(i), to = "f" + std::to_string(i);
            ASSERT_EQ(rename(from.c_str(), to.c_str(), dir).error, 0);
        }
        EXPECT_LE(fs->type_lookups, 1);
        EXPECT_LE(fs->listings, 1);
        Entries expected;
        for (int i = 0; i < 300; ++i) expected["f" + std::to_string(i)] = std::to_string(i);
        EXPECT_EQ(fs->entries(), expected);
        if (!volume.stable_ids) {
            EXPECT_LE(fs->links, 1);  // the one that showed it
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
        auto fs = make_fs(volume, {{"K4k", "upper"}, {"k4k", "lower"}, {"A1a", "a"}, {"a1a", "b"}});
        fs->after_taken = [&fs] {
            fs->names["k4k.away"] = fs->names["k4k"];
            fs->names.erase("k4k");
        };
        platform::DirCase dir;
        rename("K4k", "k4k", dir);
        EXPECT_EQ(dir.folds_case, 0);
        EXPECT_EQ(rename("A1a", "a1a", dir).error, EEXIST);
        EXPECT_EQ(fs->entries().at("a1a"), "b");
        EXPECT_EQ(fs->entries().at("A1a"), "a");
        EXPECT_FALSE(fs->replaced_another);
    }
}

// Another process makes the other spelling of the probe an entry of its own
// the instant the probe exists. That proves nothing about case: the entry is
// left alone, a fresh probe is tried, and the directory is still found to
// tell cases apart, so a later collision is refused.
TEST(NoReplaceRename, AProbeTrustsOnlyWhatItWroteItself) {
    auto fs = make_fs(VOLUMES[2], {{"ReadMe.TXT", "mine"}, {"B", "b"}, {"b", "other"}});
    fs->shadow_first_probe = true;
    platform::DirCase dir;
    EXPECT_EQ(rename("ReadMe.TXT", "readme.txt", dir).error, 0);
    EXPECT_EQ(dir.folds_case, 0);
    EXPECT_EQ(rename("B", "b", dir).error, EEXIST);
    Entries left = fs->entries();
    std::size_t theirs = 0;
    for (auto it = left.begin(); it != left.end();) {
        if (it->first.rfind(".VORLANE-PROBE-", 0) == 0 && it->second == "theirs") {
            ++theirs;
            it = left.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_EQ(theirs, 1u);
    const Entries expected = {{"readme.txt", "mine"}, {"B", "b"}, {"b", "other"}};
    EXPECT_EQ(left, expected);
    EXPECT_FALSE(fs->replaced_another);
}

// A directory that ignores case in lookups but lists two spellings: either
// entry is another's, whatever the lookup says.
TEST(NoReplaceRename, TwoSpellingsListedInACaseBlindDirectoryAreNeverMerged) {
    for (const Volume& volume : VOLUMES) {
        if (!volume.folds_case) continue;
        SCOPED_TRACE(volume.name);
        auto fs = make_fs(volume, {{"A.TXT", "upper"}, {"a.txt", "lower"}, {"B.TXT", "b"}});
        platform::DirCase dir;
        EXPECT_EQ(rename("A.TXT", "a.txt", dir).error, EEXIST);
        EXPECT_EQ(rename("a.txt", "A.TXT", dir).error, EEXIST);
        EXPECT_EQ(rename("B.TXT", "b.txt", dir).error, 0);
        const Entries after = {{"A.TXT", "upper"}, {"a.txt", "lower"}, {"b.txt", "b"}};
        EXPECT_EQ(fs->entries(), after);
        EXPECT_FALSE(fs->replaced_another);
    }
}

TEST(NoReplaceRename, TemporaryNamesTellWhatTheyWereMeantToBecome) {
    auto fs = make_fs(VOLUMES[7], {{"d/X", "1"}, {"d/.vorlane-42-0-x", "taken"}});
    platform::DirCase dir;
    EXPECT_EQ(rename("d/X", "d/x", dir).error, 0);
    const Entries expected = {{"d/x", "1"}, {"d/.vorlane-42-0-x", "taken"}};
    EXPECT_EQ(fs->entries(), expected);
}

// Steps fail, and the ways back fail too: every outcome where the entry is
// not under exactly one of its two names says where it is.
TEST(NoReplaceRename, AnEntryNotUnderOneOfItsNamesIsReportedWhereItIs) {
    const Volume& apart = VOLUMES[1];              // links, no exclusive rename
    const Volume& through_temporary = VOLUMES[8];  // ignores case, keeps the spelling, links
    const Volume& no_links = VOLUMES[9];
    const std::string temporary = ".vorlane-42-0-x";
    struct Case {
        const char* name;
        const Volume& volume;
        std::map<std::string, int> failures;
        int error;
        std::vector<std::string> left_as;
        Entries after;
    };
    const Case cases[] = {
        {"the old name cannot go, the new one goes again",
         apart,
         {{"remove:X", EIO}},
         EIO,
         {},
         {{"X", "1"}}},
        {"neither the old name nor the new one can go",
         apart,
         {{"remove:X", EIO}, {"remove:x", EROFS}},
         EIO,
         {"X", "x"},
         {{"X", "1"}, {"x", "1"}}},
        {"aside: the old name cannot go, nor the temporary one",
         through_temporary,
         {{"remove:X", EROFS}, {"remove:" + temporary, EROFS}},
         EROFS,
         {"X", temporary},
         {{"X", "1"}, {temporary, "1"}}},
        {"onward fails, the way back works",
         through_temporary,
         {{"link:x", EIO}},
         EIO,
         {},
         {{"X", "1"}}},
        {"onward and the way back fail",
         through_temporary,
         {{"link:x", EIO}, {"link:X", EIO}},
         EIO,
         {temporary},
         {{temporary, "1"}}},
        {"onward: the temporary name cannot go, nor the new one",
         through_temporary,
         {{"remove:" + temporary, EIO}, {"remove:x", EIO}},
         EIO,
         {temporary, "x"},
         {{temporary, "1"}, {"x", "1"}}},
        {"without links: onward and the way back fail",
         no_links,
         {{"rename:x", EIO}, {"rename:X", EIO}},
         EIO,
         {temporary},
         {{temporary, "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fs = make_fs(c.volume, {{"X", "1"}});
        fs->failures = c.failures;
        platform::DirCase dir;
        const platform::RenameOutcome outcome = rename("X", "x", dir);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(std::vector<std::string>(outcome.left_as().begin(), outcome.left_as().end()),
                  c.left_as);
        EXPECT_EQ(fs->entries(), c.after);
        EXPECT_FALSE(fs->replaced_another);
    }
}

// Another process acts between the link and the unlink: it gives the old
// name to an entry of its own, which is not removed; or it moves the entry
// on (a second run linking it elsewhere, or renaming it), and then the new
// name goes again only while the entry keeps another; or it takes the new
// name away, and then the old one, the entry's last, stays.
TEST(NoReplaceRename, TheOldNameGoesOnlyIfItStillNamesTheEntry) {
    struct Case {
        const char* name;
        std::function<void(FakeFs&)> meanwhile;
        int error;
        Entries after;
    };
    const Case cases[] = {
        {"the old name given to another entry",
         [](FakeFs& fs) { fs.names["X"] = std::make_shared<Node>(Node{"theirs"}); },
         EBUSY,
         {{"X", "theirs"}, {"x", "mine"}}},
        {"the entry linked elsewhere, its old name dropped",
         [](FakeFs& fs) {
             fs.names["elsewhere"] = fs.names["X"];
             fs.names.erase("X");
         },
         ENOENT,
         {{"elsewhere", "mine"}}},
        {"the old name dropped, the new one its only name",
         [](FakeFs& fs) { fs.names.erase("X"); },
         0,
         {{"x", "mine"}}},
        {"the new name removed", [](FakeFs& fs) { fs.names.erase("x"); }, ENOENT, {{"X", "mine"}}},
        {"the new name given to another entry",
         [](FakeFs& fs) { fs.names["x"] = std::make_shared<Node>(Node{"theirs"}); },
         EBUSY,
         {{"X", "mine"}, {"x", "theirs"}}},
    };
    for (const Case& c : cases) {
        for (bool link_tells_identity : {true, false}) {
            SCOPED_TRACE(std::string(c.name) +
                         (link_tells_identity ? "" : ", a link that does not say what it linked"));
            auto fs = make_fs(VOLUMES[1], {{"X", "mine"}});
            fs->link_tells_identity = link_tells_identity;
            FakeFs& volume = *fs;
            fs->after["link:x"] = [&volume, &c] { c.meanwhile(volume); };
            platform::DirCase dir;
            EXPECT_EQ(rename("X", "x", dir).error, c.error);
            EXPECT_EQ(fs->entries(), c.after);
        }
    }
}

// Where a link does not keep the inode number, links prove nothing: the
// rename goes through a placeholder, which a failed rename takes away again;
// one that cannot be taken away is reported.
TEST(NoReplaceRename, WithoutStableInodeNumbersAPlaceholderIsUsed) {
    const Volume& volume = VOLUMES[4];
    {
        auto fs = make_fs(volume, {{"X", "1"}, {"Y", "2"}});
        platform::DirCase dir;
        EXPECT_EQ(rename("X", "x", dir).error, 0);
        EXPECT_EQ(rename("Y", "y", dir).error, 0);
        const Entries expected = {{"x", "1"}, {"y", "2"}};
        EXPECT_EQ(fs->entries(), expected);
        EXPECT_EQ(fs->links, 1);  // the probe's own
    }
    {
        auto fs = make_fs(volume, {{"X", "1"}});
        fs->failures = {{"rename:x", EIO}};
        platform::DirCase dir;
        const platform::RenameOutcome outcome = rename("X", "x", dir);
        EXPECT_EQ(outcome.error, EIO);
        EXPECT_TRUE(outcome.stray().empty());
        const Entries expected = {{"X", "1"}};
        EXPECT_EQ(fs->entries(), expected);
    }
    {
        auto fs = make_fs(volume, {{"X", "1"}});
        fs->failures = {{"rename:x", EIO}, {"remove:x", EIO}};
        platform::DirCase dir;
        const platform::RenameOutcome outcome = rename("X", "x", dir);
        EXPECT_EQ(outcome.error, EIO);
        EXPECT_EQ(outcome.stray(), "x");
        EXPECT_EQ(fs->entries().at("X"), "1");
    }
}

TEST(NoReplaceRename, ToolNamesAreRecognisedInAnyCase) {
    EXPECT_TRUE(platform::is_tool_name(".vorlane-42-0-x"));
    EXPECT_TRUE(platform::is_tool_name(".VORLANE-PROBE-1-0"));
    EXPECT_FALSE(platform::is_tool_name(".vorlane"));
    EXPECT_FALSE(platform::is_tool_name("vorlane-42"));
}

}  // namespace
