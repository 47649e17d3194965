// What is read back is input: the state directory and every journal are the
// user's alone, journals are the tool's by name, owner, type and first
// bytes, a live run's journal is left alone, a journal cut anywhere is
// undone up to its last whole record, every rename reported is journaled
// first, and an undo renames only in the directories it recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "harness.h"

namespace {

using Tree = std::map<std::string, std::string>;
namespace stdfs = std::filesystem;

RunOptions at_home(const std::string& home) {
    RunOptions options;
    options.home = home;
    return options;
}

std::string state_of(const std::string& home) { return home + "/state/vorlane"; }

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : stdfs::directory_iterator(directory, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a command as the other user of the machine.
int as_other_user(const std::vector<std::string>& command) {
    const std::string id = std::to_string(NOBODY_ID);
    std::vector<std::string> argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    argv.insert(argv.end(), command.begin(), command.end());
    return run_command(argv);
}

// A journal written by a real run that renamed `from` to `to` in `dir`.
std::string journal_of_a_run(const std::string& dir, const std::string& from,
                             const std::string& to) {
    TempDir home;
    write_file(dir + "/" + from, "x");
    const RunResult run = run_vorlane({"-l", from}, dir, at_home(home.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> kept = names_in(state_of(home.path()));
    EXPECT_EQ(kept.size(), 1u);
    stdfs::remove(dir + "/" + to);
    return kept.empty() ? std::string() : read_file(state_of(home.path()) + "/" + kept[0]);
}

// A shared directory open to every user, such as /tmp, holds the state
// directory. Another user puts something of theirs where it would be: the
// run goes on and says it cannot be undone, writes nothing there, and no
// undo acts on a journal found there.
TEST(JournalTrust, TheStateDirectoryIsTheUsersAlone) {
    struct Case {
        const char* name;
        std::function<void(const std::string& state, const std::string& theirs)> prepare;
        std::string fault;
    };
    const std::string other = std::to_string(NOBODY_ID);
    const Case cases[] = {
        {"a link to another's directory",
         [](const std::string& state, const std::string& theirs) {
             ASSERT_EQ(as_other_user({"ln", "-s", theirs, state}), 0);
         },
         "is a symbolic link"},
        {"another's directory",
         [](const std::string& state, const std::string& theirs) {
             ASSERT_EQ(as_other_user({"mv", theirs, state}), 0);
         },
         "is not private: owned by uid " + other},
        {"the user's own, open to everyone",
         [](const std::string& state, const std::string& theirs) {
             stdfs::create_directory(state);
             stdfs::permissions(state, stdfs::perms::all);
             stdfs::copy(theirs + "/0000000001.journal", state + "/0000000001.journal");
         },
         "is not private: mode 0777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, shared;
        // A forged journal that would rename the user's own file.
        const std::string forged = journal_of_a_run(dir.path(), "VICTIM.TXT", "victim.txt");
        ASSERT_FALSE(forged.empty());
        build_tree(dir.path(), {{"A.TXT", "a"}, {"victim.txt", "mine"}});
        stdfs::permissions(shared.path(), stdfs::perms::all);
        make_dir(shared / "state");
        stdfs::permissions(shared / "state", stdfs::perms::all);
        const std::string theirs = shared / "theirs";
        ASSERT_EQ(as_other_user({"mkdir", "-m", "0700", theirs}), 0);
        write_file(theirs + "/0000000001.journal", forged);
        give_to(theirs, NOBODY_ID);
        const std::string state = state_of(shared.path());
        c.prepare(state, theirs);
        // Where the run might write: the other user's directory, or what
        // stands as the state directory.
        const std::string watched = stdfs::exists(theirs) ? theirs : state;
        const std::vector<std::string> watched_before = names_in(watched);
        const std::vector<std::string> state_before = names_in(state);

        const RunResult run = run_vorlane({"-l", "A.TXT"}, dir.path(), at_home(shared.path()));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, banner() + "A.TXT\t renamed to a.txt\n");
        EXPECT_EQ(run.err, "vorlane: this run cannot be undone: " + state + " " + c.fault + "\n");
        EXPECT_EQ(names_in(watched), watched_before);
        EXPECT_EQ(names_in(state), state_before);

        const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(shared.path()));
        EXPECT_EQ(undo.status, 1);
        EXPECT_EQ(undo.out, banner());
        EXPECT_EQ(undo.err, "vorlane: nothing can be undone: " + state + " " + c.fault + "\n");
        EXPECT_EQ(read_tree(dir.path()), (Tree{{"a.txt", "a"}, {"victim.txt", "mine"}}));
    }
}

// --undo=FILE reads only a regular file of the user's that no one else may
// write, and no more of it than a journal may hold; anything else is refused
// at once, without a wait on a pipe or a device.
TEST(JournalTrust, OnlyTheUsersOwnRegularFilesAreReadBack) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& work, const std::string& journal)> make;
        std::string fault;
    };
    const Case cases[] = {
        {"a named pipe",
         [](const std::string& work, const std::string&) {
             EXPECT_EQ(mkfifo((work + "/pipe.journal").c_str(), 0600), 0);
             return work + "/pipe.journal";
         },
         "is not a regular file"},
        {"a device",
         [](const std::string&, const std::string&) { return std::string("/dev/zero"); },
         "is not a regular file"},
        {"a directory",
         [](const std::string& work, const std::string&) {
             make_dir(work + "/dir.journal");
             return work + "/dir.journal";
         },
         "is not a regular file"},
        {"a link to a journal",
         [](const std::string& work, const std::string& journal) {
             write_file(work + "/real.journal", journal);
             stdfs::create_symlink(work + "/real.journal", work + "/link.journal");
             return work + "/link.journal";
         },
         "is a symbolic link"},
        {"another's journal",
         [](const std::string& work, const std::string& journal) {
             write_file(work + "/theirs.journal", journal);
             EXPECT_EQ(chown((work + "/theirs.journal").c_str(), NOBODY_ID, NOBODY_ID), 0);
             return work + "/theirs.journal";
         },
         "is not private: owned by uid " + std::to_string(NOBODY_ID)},
        {"a journal anyone may write",
         [](const std::string& work, const std::string& journal) {
             write_file(work + "/open.journal", journal);
             stdfs::permissions(work + "/open.journal",
                                stdfs::perms::owner_read | stdfs::perms::owner_write |
                                    stdfs::perms::group_write | stdfs::perms::others_write);
             return work + "/open.journal";
         },
         "is not private: mode 0622"},
        {"a journal larger than the budget",
         [](const std::string& work, const std::string& journal) {
             write_file(work + "/large.journal", journal);
             stdfs::resize_file(work + "/large.journal", 2ull << 30);  // sparse
             return work + "/large.journal";
         },
         "is larger than 64 MiB, the most a journal holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, work, home;
        const std::string journal = journal_of_a_run(dir.path(), "B.TXT", "b.txt");
        write_file(dir / "b.txt", "mine");
        const std::string path = c.make(work.path(), journal);
        RunOptions options = at_home(home.path());
        // A wait without end would end here, and fail.
        options.wrapper = {"timeout", "-s", "KILL", "30"};
        const RunResult undo = run_vorlane({"--undo=" + path}, dir.path(), options);
        EXPECT_EQ(undo.status, 1);
        EXPECT_EQ(undo.out, banner());
        EXPECT_EQ(undo.err, "vorlane: journal '" + path + "' " + c.fault + "\n");
        EXPECT_EQ(read_tree(dir.path()), (Tree{{"b.txt", "mine"}}));
    }
}

// Something named as the newest journal that is none: a link, a directory,
// a pipe, a file without a journal's header. The undo passes over it,
// leaves it as it is, never waits on it, and takes back the newest real
// journal.
TEST(JournalTrust, WhatIsNamedAsAJournalAndIsNoneBlocksNoUndo) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const std::string& path) {
             stdfs::create_symlink(stdfs::path(path).parent_path() / "0000000001.journal", path);
         }},
        {"a directory", [](const std::string& path) { make_dir(path); }},
        {"a named pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a file without the header",
         [](const std::string& path) { write_file(path, "not a journal at all"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, home;
        build_tree(dir.path(), {{"A.TXT", "a"}});
        ASSERT_EQ(run_vorlane({"-l", "A.TXT"}, dir.path(), at_home(home.path())).status, 0);
        const std::string planted = state_of(home.path()) + "/0000000005.journal";
        c.plant(planted);
        const stdfs::file_type planted_type = stdfs::symlink_status(planted).type();
        RunOptions options = at_home(home.path());
        options.wrapper = {"timeout", "-s", "KILL", "30"};
        const RunResult undo = run_vorlane({"--undo"}, dir.path(), options);
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(after_taking_back(undo.err), "");
        EXPECT_EQ(read_tree(dir.path()), (Tree{{"A.TXT", "a"}}));
        EXPECT_EQ(names_in(state_of(home.path())),
                  (std::vector<std::string>{"0000000001.undone", "0000000005.journal"}));
        EXPECT_EQ(stdfs::symlink_status(planted).type(), planted_type);
    }
}

// A name planted high in the state directory, undone or no journal at all,
// uses no numbers up: the next run takes the lowest free number above the
// newest real journal, and can be undone.
TEST(JournalTrust, OnePlantedNameEndsNoJournaling) {
    TempDir dir, home;
    build_tree(dir.path(), {{"A.TXT", "a"}, {"B.TXT", "b"}});
    const std::string state = state_of(home.path());
    make_dir(state);
    stdfs::permissions(state, stdfs::perms::owner_all);
    write_file(state + "/9999999999.undone", journal_of_a_run(dir.path(), "X.TXT", "x.txt"));
    write_file(state + "/9999999998.journal", "not a journal at all");
    write_file(state + "/0000000002.undone", journal_of_a_run(dir.path(), "Y.TXT", "y.txt"));
    for (const char* name : {"A.TXT", "B.TXT"}) {
        const RunResult run = run_vorlane({"-l", name}, dir.path(), at_home(home.path()));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(stdfs::exists(state + "/0000000001.journal"));
    EXPECT_TRUE(stdfs::exists(state + "/0000000003.journal"));
    for (const char* expected : {"B.TXT", "A.TXT"}) {
        const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(undo.status, 0) << undo.err;
        EXPECT_TRUE(stdfs::exists(dir / expected)) << expected;
    }
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"A.TXT", "a"}, {"B.TXT", "b"}}));
}

// Another run's pruning meets a journal while its run is still going and
// has not yet recorded its rename, and gets the journal's lock only once
// that run has recorded it and ended: the journal is judged then, and kept.
TEST(JournalTrust, PruningJudgesAJournalOnlyOnceItsRunHasEnded) {
    TempDir first, second, home;
    build_tree(first.path(), {{"A.TXT", "a"}});
    build_tree(second.path(), {{"B.TXT", "b"}});
    RunResult other;
    Hold hold;
    hold.home = home.path();
    // The first run is held right after its rename, before the record.
    const RunResult held = run_vorlane_traced(
        {"-P", "A.TXT", "-e", "inject=renameat2:delay_exit=2000000"}, {"-l", "A.TXT"}, first.path(),
        SYS_renameat2,
        [&](int) {
            const std::vector<std::string> kept = names_in(state_of(home.path()));
            ASSERT_EQ(kept.size(), 1u);
            // The second run's lock on that journal is asked for only
            // after the first has ended.
            RunOptions options =
                traced_by({"-o", "/dev/null", "-P", state_of(home.path()) + "/" + kept[0], "-e",
                           "inject=flock:delay_enter=8000000:when=1"});
            options.home = home.path();
            other = run_vorlane({"-l", "B.TXT"}, second.path(), options);
        },
        hold);
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(names_in(state_of(home.path())),
              (std::vector<std::string>{"0000000001.journal", "0000000002.journal"}));
    for (int i = 0; i < 2; ++i) {
        const RunResult undo = run_vorlane({"--undo"}, home.path(), at_home(home.path()));
        EXPECT_EQ(undo.status, 0) << undo.err;
    }
    EXPECT_EQ(read_tree(first.path()), (Tree{{"A.TXT", "a"}}));
    EXPECT_EQ(read_tree(second.path()), (Tree{{"B.TXT", "b"}}));
}

// Journals are numbered by the tool, the newest highest, whatever the
// clock says; the user's own files in the state directory are never
// touched, however they are named, and neither is a file named as a
// journal that is not one.
TEST(JournalTrust, JournalsAreNumberedAndNothingElseIsTouched) {
    TempDir dir, home;
    build_tree(dir.path(), {{"a.txt", "a"}});
    const std::string state = state_of(home.path());
    make_dir(state);
    stdfs::permissions(state, stdfs::perms::owner_all);
    const Tree theirs = {
        {"0-mine.journal", "mine"},
        {"1-copy.undone", "a copy"},
        {"notes", "notes"},
        {"0000000005.journal", "not a journal at all"},
    };
    build_tree(state, theirs);
    stdfs::create_symlink(state + "/0-mine.journal", state + "/0-link.journal");
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(run_vorlane({i % 2 == 0 ? "-u" : "-l", i % 2 == 0 ? "a.txt" : "A.TXT"},
                              dir.path(), at_home(home.path()))
                      .status,
                  0);
    }
    // The runs took the free numbers after the newest real journal, 1 to 4
    // and 6 to 26; the 20 newest are kept.
    std::vector<std::string> expected = {"0-link.journal", "0-mine.journal", "0000000005.journal",
                                         "1-copy.undone", "notes"};
    for (int number = 7; number <= 26; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "%010d.journal", number);
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(state), expected);
    for (const auto& [name, content] : theirs) EXPECT_EQ(read_file(state + "/" + name), content);
    EXPECT_EQ(stdfs::read_symlink(state + "/0-link.journal"), state + "/0-mine.journal");

    // The last run raised the name: undone, it is lower case again, and
    // the journal undone is the highest.
    const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"a.txt", "a"}}));
    EXPECT_TRUE(stdfs::exists(state + "/0000000026.undone"));
}

// A run still going holds its journal: other runs, however many, do not
// prune it, and an undo refuses rather than take it while it grows.
TEST(JournalTrust, ALiveRunsJournalIsNeitherPrunedNorUndone) {
    TempDir dir, home;
    Tree tree;
    for (int f = 0; f < 5; ++f) tree["Live/F" + std::to_string(f) + ".TXT"] = "live";
    tree["Other/NAME.TXT"] = "other";
    build_tree(dir.path(), tree);
    const std::string live_dir = dir / "Live", other_dir = dir / "Other";
    std::string live_journal;
    RunResult other_undo;
    std::vector<std::string> during;
    Hold hold;
    hold.home = home.path();
    const RunResult live = run_vorlane_traced(
        {"-P", "F2.TXT", "-e", "inject=renameat2:delay_exit=10000000"},
        {"-l", "F0.TXT", "F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT"}, live_dir, SYS_renameat2,
        [&](int tool) {
            const std::vector<std::string> kept = names_in(state_of(home.path()));
            ASSERT_EQ(kept.size(), 1u);
            live_journal = kept[0];
            other_undo = run_vorlane({"--undo"}, other_dir, at_home(home.path()));
            EXPECT_EQ(other_undo.err, "vorlane: the newest run, process " + std::to_string(tool) +
                                          ", is still running\n");
            for (int i = 0; i < 22; ++i) {
                run_vorlane({i % 2 == 0 ? "-l" : "-u", i % 2 == 0 ? "NAME.TXT" : "name.txt"},
                            other_dir, at_home(home.path()));
            }
            during = names_in(state_of(home.path()));
        },
        hold);
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_EQ(other_undo.status, 1);
    ASSERT_FALSE(live_journal.empty());
    EXPECT_NE(std::find(during.begin(), during.end(), live_journal), during.end());
    EXPECT_EQ(during.size(), 20u);
    // Whole after the run, and undone by name.
    const RunResult undo = run_vorlane({"--undo=" + state_of(home.path()) + "/" + live_journal},
                                       dir.path(), at_home(home.path()));
    EXPECT_EQ(undo.status, 0) << undo.err;
    for (int f = 0; f < 5; ++f) {
        EXPECT_TRUE(stdfs::exists(dir / ("Live/F" + std::to_string(f) + ".TXT")));
    }
}

// The ends of the journal's whole records (after the header, after each
// record), read from its fields apart from the tool's reader; with each,
// whether it ends a rename's intent, which the journal holds before the
// rename begins.
std::vector<std::pair<std::size_t, bool>> record_ends(const std::string& text) {
    std::vector<std::string_view> fields;
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        fields.emplace_back(text.data() + at, end - at);
        ends.push_back(end + 1);
        at = end + 1;
    }
    // magic, version, time, process, working directory, letters, token,
    // count, arguments
    std::size_t field = 8 + std::stoul(std::string(fields[7]));
    std::vector<std::pair<std::size_t, bool>> whole = {{ends[field - 1], false}};
    while (field < fields.size()) {
        // A directory and its path, a cancel and its number; an intent and a
        // rename made, each with its number and two names.
        const bool intent = fields[field] == "I";
        field += intent || fields[field] == "R" ? 4 : 2;
        whole.emplace_back(ends[field - 1], intent);
    }
    return whole;
}

// A journal cut at any byte is undone up to its last whole record, and the
// cut bytes are named; nothing whole is refused.
TEST(JournalTrust, AJournalCutAnywhereIsUndoneUpToItsLastWholeRecord) {
    TempDir dir, home;
    const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.TXT"};
    for (const std::string& name : names) write_file(dir / name, name);
    ASSERT_EQ(
        run_vorlane({"-l", "A.TXT", "B.TXT", "C.TXT"}, dir.path(), at_home(home.path())).status, 0);
    const std::vector<std::string> kept = names_in(state_of(home.path()));
    ASSERT_EQ(kept.size(), 1u);
    const std::string journal = read_file(state_of(home.path()) + "/" + kept[0]);
    const std::vector<std::pair<std::size_t, bool>> whole = record_ends(journal);
    ASSERT_EQ(whole.back().first, journal.size());
    for (std::size_t cut = 0; cut <= journal.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(journal.size()));
        for (const std::string& name : names_in(dir.path())) stdfs::remove(dir / name);
        for (const std::string& name : names) write_file(dir / case_of(name, 'l'), name);
        // The renames whose intents are whole before the cut are taken
        // back, the first ones: where a rename was not yet recorded made, the
        // new name on disk shows it was.
        std::size_t kept_bytes = 0, renames_whole = 0;
        for (const auto& [end, rename] : whole) {
            if (end > cut) break;
            kept_bytes = end;
            renames_whole += rename ? 1 : 0;
        }
        TempDir work;
        const std::string path = work / "cut.journal";
        write_file(path, journal.substr(0, cut));
        chmod(path.c_str(), 0600);
        const RunResult undo = run_vorlane({"--undo=" + path}, dir.path(), at_home(home.path()));
        EXPECT_EQ(undo.status, 0) << undo.err;
        const std::string torn =
            cut == kept_bytes
                ? ""
                : "vorlane: journal '" + path + "' ends in a record cut short: its last " +
                      std::to_string(cut - kept_bytes) + " bytes are left off\n";
        EXPECT_EQ(after_taking_back(undo.err), torn);
        Tree expected;
        for (std::size_t i = 0; i < names.size(); ++i) {
            expected[i < renames_whole ? names[i] : case_of(names[i], 'l')] = names[i];
        }
        EXPECT_EQ(read_tree(dir.path()), expected);
        EXPECT_EQ(names_in(work.path()), std::vector<std::string>{"cut.undone"});
    }
}

// Unique names, each file holding its own name, in a few directories.
Tree tree_of_unique_names(int directories, int files) {
    Tree tree;
    for (int d = 0; d < directories; ++d) {
        for (int f = 0; f < files; ++f) {
            const std::string name = "F" + std::to_string(d) + "-" + std::to_string(f) + ".TXT";
            tree["Top/D" + std::to_string(d) + "/" + name] = name;
        }
    }
    return tree;
}

// A run ended anyhow leaves every rename it reported in its journal: once
// undone, every name it reported is back, and no file is lost.
TEST(JournalTrust, EveryRenameReportedIsInTheJournal) {
    struct Case {
        const char* name;
        std::vector<std::string> wrapper;
        int status;
        // Where the report goes, standard error with it: a file, which
        // the limit cuts too, or a pipe.
        bool combined, on_pipe;
        bool killed;  // by SIGKILL once the report has begun
    };
    // Renames slowed down, so that the run is still going when it is killed.
    const auto slowed = [](const char* threads) {
        return std::vector<std::string>{"env",
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        "strace",
                                        "-f",
                                        "-qq",
                                        "-o",
                                        "/dev/null",
                                        "-E",
                                        threads,
                                        "-e",
                                        "inject=renameat2:delay_exit=2000"};
    };
    const Case cases[] = {
        {"killed, one at a time", slowed("VORLANE_THREADS=1"), 128 + SIGKILL, false, false, true},
        {"killed, on threads", slowed("VORLANE_THREADS=16"), 128 + SIGKILL, false, false, true},
        // The report and the journal meet the limit; the run winds down.
        // One at a time: on threads, the journal can hold records of many
        // more renames than the report has written, and meet the limit
        // before the report's first block.
        {"past a file-size limit",
         {"env", "VORLANE_THREADS=1", "prlimit", "--fsize=100000"},
         1,
         true,
         false,
         false},
        // The journal alone meets it; the run goes on, and says from where
        // its renames cannot be undone.
        {"a journal past a file-size limit",
         // One at a time: the first block of the report is written while
         // the journal is still within the limit.
         {"env", "VORLANE_THREADS=1", "prlimit", "--fsize=60000"},
         0,
         true,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, home, report;
        // Enough that the report is written in more than one block, the
        // first while renames on threads are still going.
        const Tree before = tree_of_unique_names(2, 3000);
        build_tree(dir.path(), before);
        RunOptions options = at_home(home.path());
        options.wrapper = c.wrapper;
        options.combined = c.combined;
        if (c.on_pipe) {
            options.stdout_closed_after = std::size_t(1) << 30;
        } else {
            options.stdout_path = report / "out";
        }
        if (c.killed) {
            options.while_running = [&](int tracer) {
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                std::error_code ignored;
                while (stdfs::file_size(report / "out", ignored) == 0 &&
                       std::chrono::steady_clock::now() < give_up) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                const int tool = child_of(tracer);
                ASSERT_NE(tool, 0);
                kill(tool, SIGKILL);
            };
        }
        const RunResult run = run_vorlane({"-lr", "Top"}, dir.path(), options);
        EXPECT_EQ(run.status, c.status);
        std::string out = c.on_pipe ? run.out : read_file(report / "out");
        // The renames reported after the journal failed are not in it, as
        // it says.
        const std::string failure =
            "vorlane: renames from here on cannot be undone: " + state_of(home.path()) +
            "/0000000001.journal: File too large\n";
        const std::size_t at = out.find(failure);
        if (c.on_pipe) {
            ASSERT_NE(at, std::string::npos) << out.substr(0, 2000);
        }
        if (at != std::string::npos) out.resize(at);
        const std::regex renamed("(F[0-9]+-[0-9]+\\.TXT)\t renamed to ");
        std::vector<std::string> reported;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), renamed);
             it != std::sregex_iterator(); ++it) {
            reported.push_back((*it)[1]);
        }
        ASSERT_GT(reported.size(), 500u);
        ASSERT_LT(reported.size(), before.size());

        const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(undo.status, 0) << undo.err;
        const Tree after = read_tree(dir.path());
        ASSERT_EQ(std::count_if(after.begin(), after.end(),
                                [](const auto& entry) { return entry.first.back() != '/'; }),
                  static_cast<std::ptrdiff_t>(before.size()));
        for (const std::string& name : reported) {
            const std::string path = "Top/D" + name.substr(1, name.find('-') - 1) + "/" + name;
            EXPECT_EQ(after.count(path), 1u) << name << " was reported and not undone";
        }
        for (const auto& [path, content] : after) {
            if (path.back() != '/') {
                EXPECT_EQ(case_of(stdfs::path(path).filename(), 'u'), content);
            }
        }
    }
}

// A small volume of the test's own, unmounted on every way out.
struct SmallTmpfs {
    TempDir place;
    bool mounted = false;
    explicit SmallTmpfs(const char* size) {
        mounted = mount("tmpfs", place.path().c_str(), "tmpfs", 0,
                        (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted) umount2(place.path().c_str(), MNT_DETACH);
    }
};

// A full disk where the journals are kept: the run goes on and says it
// cannot be undone, and leaves no empty journal behind to block the undo of
// the runs before it. Empty journals met are passed over and pruned.
TEST(JournalTrust, AFullStateVolumeBlocksNoUndo) {
    SmallTmpfs volume("64k");
    if (!volume.mounted) {
        if (running_in_ci()) FAIL() << "cannot mount a tmpfs under CI";
        GTEST_SKIP() << "cannot mount a tmpfs (not root)";
    }
    TempDir dir;
    const std::string home = volume.place.path();
    const std::string state = state_of(home);
    build_tree(dir.path(), {{"A.TXT", "a"}, {"B.TXT", "b"}});
    ASSERT_EQ(run_vorlane({"-l", "A.TXT"}, dir.path(), at_home(home)).status, 0);
    // Filled to the last byte.
    {
        std::ofstream fill(home + "/fill", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size())) {
        }
    }
    const RunResult full = run_vorlane({"-l", "B.TXT"}, dir.path(), at_home(home));
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.out, banner() + "B.TXT\t renamed to b.txt\n");
    EXPECT_EQ(full.err, "vorlane: this run cannot be undone: " + state +
                            "/0000000002.journal: No space left on device\n");
    EXPECT_EQ(names_in(state), std::vector<std::string>{"0000000001.journal"});
    stdfs::remove(home + "/fill");

    // Journals that record nothing: empty, a header cut short, a header
    // alone.
    const std::string header = std::string("vorlane journal\0", 16) + std::string("2\0", 2) +
                               std::string("2026-12-12T00:00:00Z\0", 21) +
                               std::string("1\0/\0", 4) + std::string("0\0", 2);
    write_file(state + "/0000000007.journal", "");
    write_file(state + "/0000000008.journal", header.substr(0, 20));
    write_file(state + "/0000000009.journal", header);
    for (const char* name : {"0000000007.journal", "0000000008.journal", "0000000009.journal"}) {
        chmod((state + "/" + name).c_str(), 0600);
    }
    const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(after_taking_back(undo.err), "");
    EXPECT_EQ(read_tree(dir.path()), (Tree{{"A.TXT", "a"}, {"b.txt", "b"}}));
    ASSERT_EQ(run_vorlane({"-u", "b.txt"}, dir.path(), at_home(home)).status, 0);
    EXPECT_EQ(names_in(state),
              (std::vector<std::string>{"0000000001.undone", "0000000002.journal"}));
}

// The state volume fills up while the run goes on: the line that says so
// stands where the journal really stopped. Every rename reported before it
// is undone; the first reported after it is not, and, one at a time, none
// after it is.
TEST(JournalTrust, TheJournalsStopIsSaidWhereItStopped) {
    struct Case {
        const char* name;
        const char* threads;
    };
    const Case cases[] = {{"one at a time", "VORLANE_THREADS=1"},
                          {"on threads", "VORLANE_THREADS=16"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the header and a few pieces of records.
        SmallTmpfs volume("160k");
        if (!volume.mounted) {
            if (running_in_ci()) FAIL() << "cannot mount a tmpfs under CI";
            GTEST_SKIP() << "cannot mount a tmpfs (not root)";
        }
        TempDir dir;
        // Long directory paths: the records outgrow the report, so pieces
        // of the journal are written while the lines they hold are still
        // gathered for standard output.
        const std::string deep = "Top/" + std::string(200, 'p');
        Tree tree;
        constexpr int DIRECTORIES = 1000;
        for (int d = 0; d < DIRECTORIES; ++d) {
            char name[16];
            std::snprintf(name, sizeof name, "%04d", d);
            tree[deep + "/D" + name + "/F" + name + ".TXT"] = name;
        }
        build_tree(dir.path(), tree);
        RunOptions options = at_home(volume.place.path());
        options.wrapper = {"env", c.threads};
        options.combined = true;
        const RunResult run = run_vorlane({"-lr", "Top"}, dir.path(), options);
        EXPECT_EQ(run.status, 0);
        const std::string stop =
            "vorlane: renames from here on cannot be undone: " + state_of(volume.place.path()) +
            "/0000000001.journal: No space left on device\n";
        const std::size_t at = run.out.find(stop);
        ASSERT_NE(at, std::string::npos) << run.out.substr(0, 1000);
        EXPECT_EQ(run.out.find(stop, at + 1), std::string::npos);
        EXPECT_EQ(run.out.rfind(banner(), 0), 0u);
        // The files reported renamed before the line, and after it.
        const std::regex renamed("F([0-9]+)\\.TXT\t renamed to ");
        const auto reported = [&](std::size_t from, std::size_t to) {
            std::vector<std::string> numbers;
            for (auto it = std::sregex_iterator(run.out.begin() + static_cast<long>(from),
                                                run.out.begin() + static_cast<long>(to), renamed);
                 it != std::sregex_iterator(); ++it) {
                numbers.push_back((*it)[1]);
            }
            return numbers;
        };
        const std::vector<std::string> before = reported(0, at);
        const std::vector<std::string> after = reported(at, run.out.size());
        ASSERT_GT(before.size(), 100u);
        ASSERT_FALSE(after.empty());
        ASSERT_EQ(before.size() + after.size(), static_cast<std::size_t>(DIRECTORIES));

        const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(volume.place.path()));
        EXPECT_EQ(undo.status, 0) << undo.err;
        const Tree now = read_tree(dir.path());
        const auto undone = [&](const std::string& number) {
            return now.count(deep + "/D" + number + "/F" + number + ".TXT") == 1;
        };
        for (const std::string& number : before) EXPECT_TRUE(undone(number)) << number;
        EXPECT_FALSE(undone(after.front())) << after.front();
        if (std::string(c.threads) == "VORLANE_THREADS=1") {
            for (const std::string& number : after) EXPECT_FALSE(undone(number)) << number;
        }
    }
}

// A rename the journal cannot hold is said to be beyond undo before its
// line; one it can hold is held, also in a directory that may be written
// and searched but not read.
TEST(JournalTrust, ARenameTheJournalCannotHoldIsSaidBeforeItsLine) {
    // A working directory whose path is 4,040 bytes long, made and entered
    // one part at a time, as no longer path is taken whole.
    TempDir dir, home;
    std::string enter = "cd \"$1\"";
    std::size_t length = dir.path().size();
    std::vector<std::string> parts;
    while (length < 4040) {
        parts.emplace_back(std::min<std::size_t>(200, 4040 - length - 1), 'w');
        length += 1 + parts.back().size();
        enter += " && mkdir -p " + parts.back() + " && cd " + parts.back();
    }
    const std::string sixty(60, 's');
    ASSERT_EQ(run_command({"sh", "-c",
                           enter + " && mkdir " + sixty + " && echo f > " + sixty +
                               "/File.TXT && echo n > Near.TXT",
                           "sh", dir.path()}),
              0);
    // What the deep directory holds, listed from inside it.
    const auto listed = [&] {
        std::string out;
        run_command({"sh", "-c", enter + " && ls -R", "sh", dir.path()}, &out);
        return out;
    };
    RunOptions options = at_home(home.path());
    options.wrapper = {"sh", "-c", enter + " && shift && exec \"$0\" \"$@\""};
    options.combined = true;
    const RunResult run =
        run_vorlane({dir.path(), "-l", sixty + "/File.TXT", "Near.TXT"}, dir.path(), options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, banner() + "vorlane: the rename of '" + sixty +
                           "/File.TXT' cannot be undone: the path of its directory cannot be "
                           "read: File name too long\n" +
                           sixty + "/File.TXT\t renamed to " + sixty + "/file.txt\n" +
                           "Near.TXT\t renamed to near.txt\n");
    // The rename it holds is undone.
    const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(listed(), ".:\nNear.TXT\n" + sixty + "\n\n./" + sixty + ":\nfile.txt\n");
    // Too deep for the temporary directory's own removal.
    run_command({"rm", "-rf", dir / parts.front()});

    // Write and search, no read: as another user, whom permissions bind.
    TempDir other, other_home;
    build_tree(other.path(), {{"d/File.TXT", "f"}});
    give_to(other.path(), NOBODY_ID);
    give_to(other_home.path(), NOBODY_ID);
    chmod((other / "d").c_str(), 0300);
    RunOptions nobody = as_nobody();
    nobody.home = other_home.path();
    const RunResult locked = run_vorlane({"-l", "d/File.TXT"}, other.path(), nobody);
    EXPECT_EQ(locked.status, 0) << locked.err;
    EXPECT_EQ(locked.err, "");
    const RunResult locked_undo = run_vorlane({"--undo"}, other.path(), nobody);
    EXPECT_EQ(locked_undo.status, 0) << locked_undo.err;
    EXPECT_EQ(after_taking_back(locked_undo.err), "");
    chmod((other / "d").c_str(), 0700);
    EXPECT_EQ(read_tree(other.path()), (Tree{{"d/", ""}, {"d/File.TXT", "f"}}));
}

// A directory a journal recorded, now reached through a symbolic link: its
// renames are left and said to be, and nothing is renamed where the link
// leads.
TEST(JournalTrust, AnUndoRenamesOnlyInTheDirectoriesItRecorded) {
    struct Case {
        const char* name;
        const char* replaced;  // the directory replaced by a link
        std::vector<std::string> left;
        Tree after;  // below Top, or what it now is
    };
    const Case cases[] = {
        {"a directory below",
         "Top/Sub",
         {"Top/Sub"},
         {{"Top/", ""},
          {"Top/ALPHA.TXT", "alpha"},
          {"Top/Sub", "-> ../Other"},
          {"Top/Sub.away/", ""},
          {"Top/Sub.away/gamma.txt", "gamma"}}},
        {"the top directory",
         "Top",
         {"Top", "Top/Sub"},
         {{"Top", "-> Other"},
          {"Top.away/", ""},
          {"Top.away/alpha.txt", "alpha"},
          {"Top.away/Sub/", ""},
          {"Top.away/Sub/gamma.txt", "gamma"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, home;
        build_tree(dir.path(), {{"Top/ALPHA.TXT", "alpha"},
                                {"Top/Sub/GAMMA.TXT", "gamma"},
                                {"Other/gamma.txt", "another's"},
                                {"Other/alpha.txt", "another's"}});
        ASSERT_EQ(run_vorlane({"-lr", "Top"}, dir.path(), at_home(home.path())).status, 0);
        const std::string replaced = dir / c.replaced;
        stdfs::rename(replaced, replaced + ".away");
        stdfs::create_symlink(std::string(c.replaced) == "Top" ? "Other" : "../Other", replaced);

        const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(undo.status, 1);
        for (const std::string& left : c.left) {
            EXPECT_NE(undo.err.find("vorlane: '" + dir / left +
                                    "' is now reached through a symbolic link: its renames are "
                                    "left\n"),
                      std::string::npos)
                << undo.err;
        }
        Tree expected = c.after;
        expected["Other/"] = "";
        expected["Other/gamma.txt"] = "another's";
        expected["Other/alpha.txt"] = "another's";
        EXPECT_EQ(read_tree(dir.path()), expected);
    }
}

}  // namespace

namespace {

// Thirty runs start and end at once: each gets a journal of its own, none
// is pruned while its run lives, and the twenty kept are undone one after
// another, each taking back its own run.
TEST(JournalTrust, RunsAtOnceKeepTheirJournals) {
    constexpr int RUNS = 30;
    TempDir dir, home;
    for (int i = 0; i < RUNS; ++i) write_file(dir / ("F" + std::to_string(i) + ".TXT"), "x");
    std::vector<RunResult> results(RUNS);
    std::vector<std::thread> runs;
    for (int i = 0; i < RUNS; ++i) {
        runs.emplace_back([&, i] {
            results[i] = run_vorlane({"-l", "F" + std::to_string(i) + ".TXT"}, dir.path(),
                                     at_home(home.path()));
        });
    }
    for (std::thread& run : runs) run.join();
    for (const RunResult& result : results) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(names_in(state_of(home.path())).size(), 20u);
    for (int i = 0; i < 20; ++i) {
        const RunResult undo = run_vorlane({"--undo"}, dir.path(), at_home(home.path()));
        EXPECT_EQ(undo.status, 0) << undo.err;
    }
    int restored = 0;
    for (const std::string& name : names_in(dir.path()))
        restored += name.find(".TXT") != std::string::npos;
    EXPECT_EQ(restored, 20);
    EXPECT_EQ(run_vorlane({"--undo"}, dir.path(), at_home(home.path())).status, 1);
}

}  // namespace
