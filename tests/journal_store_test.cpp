// The state directory as a table: which of its files are numbered as
// journals, the newest that really is one, the next free number, and the
// journals an undo may take, newest first.
#include "report/journal_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "report/journal_format.h"

namespace {

// Points the state directory at `home` while it lives.
class StateHome {
   public:
    // Remembers whether XDG_STATE_HOME was set and to what, so that the destructor can restore it
    // or unset it, and each case leaves the environment as it found it.
    explicit StateHome(const std::string& home) {
        if (const char* was = std::getenv("XDG_STATE_HOME")) saved_ = was;
        had_ = std::getenv("XDG_STATE_HOME") != nullptr;
        setenv("XDG_STATE_HOME", home.c_str(), 1);
    }
    ~StateHome() {
        if (had_) {
            setenv("XDG_STATE_HOME", saved_.c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
    }
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;

   private:
    std::string saved_;
    bool had_ = false;
};

// A case lists the files it plants; whether each holds a real journal header decides whether it
// counts as the newest, but not whether its number counts as taken.
struct StoreCase {
    const char* name;
    std::vector<std::pair<std::string, bool>> files;  // name, holds a journal
    std::vector<std::uint64_t> taken;
    std::uint64_t newest;
    std::uint64_t free_after_newest;
    std::vector<std::string> newest_first;
};

TEST(JournalStore, NumbersTheNewestAndTheJournalsToUndo) {
    // Examples: in "numbers taken past the newest", 9 holds no journal, so the newest is 7, yet 8
    // and 9 are taken, so the next free number is 10. Only ".journal" names are offered for undo,
    // with the non-journal 9 still listed first.
    const StoreCase cases[] = {
        {"none", {}, {}, 0, 1, {}},
        {"journals and one undone",
         {{"0000000001.journal", true}, {"0000000002.undone", true}, {"0000000003.journal", true}},
         {1, 2, 3},
         3,
         4,
         {"0000000003.journal", "0000000001.journal"}},
        {"the highest number holds no journal",
         {{"0000000001.journal", true}, {"0000000005.journal", false}},
         {1, 5},
         1,
         2,
         {"0000000005.journal", "0000000001.journal"}},
        {"numbers taken past the newest",
         {{"0000000007.journal", true}, {"0000000008.undone", true}, {"0000000009.journal", false}},
         {7, 8, 9},
         7,
         10,
         {"0000000009.journal", "0000000007.journal"}},
        {"names that are no journal's",
         {{"notes.txt", false},
          {"000000001.journal", true},
          {"0000000001.journal.bak", true},
          {"00000000x1.journal", true}},
         {},
         0,
         1,
         {}},
    };
    const std::string journal = journal_header("2026-12-13 12:00:00", 1, "/", "ascii", "t", {});
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const StateHome pointed(home.path());
        const std::string directory = home / "vorlane";
        make_dir(directory);
        // Directory and files get private modes, since the tool refuses a state directory or
        // journal that is open to others.
        chmod(directory.c_str(), 0700);
        for (const auto& [name, is_journal] : c.files) {
            write_file(directory + "/" + name, is_journal ? journal : "not a journal\n");
            chmod((directory + "/" + name).c_str(), 0600);
        }
        StateDirectory state;
        // An empty string means the state directory was opened.
        ASSERT_EQ(open_state_directory(state, false), "");
        const JournalNumbers numbers = journal_numbers(state);
        EXPECT_EQ(numbers.taken, c.taken);
        EXPECT_EQ(numbers.newest, c.newest);
        EXPECT_EQ(free_number_after(numbers, numbers.newest), c.free_after_newest);
        std::vector<std::string> names;
        EXPECT_EQ(journals_newest_first(state, names), 0);
        EXPECT_EQ(names, c.newest_first);
        // The handle is closed before TempDir removes the directory at the end of each case.
        platform::close_directory(state.handle);
    }
}

}  // namespace
