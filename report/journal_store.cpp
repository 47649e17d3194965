#include "report/journal_store.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/process.h"
#include "report/journal_format.h"

namespace {

constexpr std::size_t NUMBER_DIGITS = 10;
constexpr std::string_view JOURNAL_SUFFIX = ".journal";
constexpr std::string_view UNDONE_SUFFIX = ".undone";
// As much of a journal as is read to tell whether it is one, and whether it
// records anything.
constexpr std::size_t FIRST_HEAD_BYTES = 1 << 12;

struct JournalName {
    std::uint64_t number = 0;
    bool undone = false;
    std::string name;
};

// Whether `name` is named as a journal is, exactly.
bool parse_name(std::string_view name, JournalName& parsed) {
    if (name.size() <= NUMBER_DIGITS) return false;
    const std::string_view suffix = name.substr(NUMBER_DIGITS);
    if (suffix != JOURNAL_SUFFIX && suffix != UNDONE_SUFFIX) return false;
    parsed = {0, suffix == UNDONE_SUFFIX, std::string(name)};
    for (std::size_t i = 0; i < NUMBER_DIGITS; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        parsed.number = parsed.number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return true;
}

// The entries of the state directory named as journals are, in the order of
// their names (by number, each journal before its undone one); 0 or the
// error the listing met.
int listed_journals(const StateDirectory& state, std::vector<JournalName>& journals) {
    platform::Listing listing;
    if (const int error = platform::read_directory(state.handle, listing)) return error;
    journals.clear();
    for (const platform::Listing::Entry& entry : listing.entries) {
        JournalName parsed;
        if (parse_name(listing.name(entry), parsed)) journals.push_back(std::move(parsed));
    }
    std::sort(journals.begin(), journals.end(),
              [](const JournalName& a, const JournalName& b) { return a.name < b.name; });
    return 0;
}

// A journal of the state directory, as pruning sees it.
struct Kept {
    std::string name;
    std::uint64_t size;
};

}  // namespace

void read_journal_head(const platform::File& opened, std::size_t wanted, std::string& head) {
    std::size_t filled = head.size();
    head.resize(wanted);
    while (filled < head.size()) {
        std::size_t got = 0;
        if (platform::read_file(opened, head.data() + filled, head.size() - filled, got) != 0 ||
            got == 0) {
            break;
        }
        filled += got;
    }
    head.resize(filled);
}

std::string read_journal_text(const platform::File& file, std::uint64_t limit, std::string& text,
                              bool& larger) {
    larger = false;
    std::uint64_t size = 0;
    if (const int error = platform::file_size(file, size)) return platform::error_text(error);
    if (size > limit) {
        larger = true;
        return {};
    }
    text.resize(static_cast<std::size_t>(size) + 1);
    std::size_t have = 0;
    for (;;) {
        std::size_t got = 0;
        if (const int error =
                platform::read_file(file, text.data() + have, text.size() - have, got)) {
            return platform::error_text(error);
        }
        if (got == 0) break;
        have += got;
        if (have == text.size()) {
            // Grown since its size was read.
            if (have > limit) {
                larger = true;
                return {};
            }
            text.resize(
                std::min<std::size_t>(text.size() * 2, static_cast<std::size_t>(limit) + 1));
        }
    }
    text.resize(have);
    return {};
}

namespace {

// Whether the open file is one of the tool's journals: its first bytes are
// the header, or a header cut short. Tells whether it records anything.
bool looks_like_journal(const platform::File& opened, std::uint64_t size, bool& records_nothing) {
    // A few KiB tell for nearly every journal: the header and a record; a
    // long command line makes the header longer, and then more is read.
    std::string head;
    ParsedJournal parsed;
    for (const std::size_t wanted : {FIRST_HEAD_BYTES, JOURNAL_HEAD_BYTES}) {
        read_journal_head(opened, static_cast<std::size_t>(std::min<std::uint64_t>(size, wanted)),
                          head);
        if (!starts_like_journal(head)) return false;
        parsed = parse_journal(head);
        if (!parsed.damage.empty() || !parsed.records.empty() || head.size() >= size) break;
    }
    if (!parsed.damage.empty()) return parsed.header_whole;
    records_nothing = head.size() >= size && parsed.records.empty();
    return true;
}

// Whether the file is a journal of the tool's by its first bytes: its
// header, or a header cut short (a run that has only just begun).
bool begins_as_journal(const platform::File& opened) {
    std::string head;
    read_journal_head(opened, FIRST_HEAD_BYTES, head);
    return starts_like_journal(head);
}

void prune_locked(const StateDirectory& state, std::size_t count, std::uint64_t bytes,
                  const std::string& keep) {
    std::vector<JournalName> journals;
    if (listed_journals(state, journals) != 0) return;
    std::vector<Kept> kept;
    std::uint64_t total = 0;
    for (const JournalName& journal : journals) {
        const std::string& candidate = journal.name;
        platform::File opened;
        std::string fault;
        if (platform::open_private_file(state.handle, candidate.c_str(), opened, fault) != 0) {
            continue;
        }
        // A run still alive holds its journal's lock and may yet record a
        // rename in it: what the file holds is judged only once the lock is
        // had, and then it can no longer change.
        const bool held_elsewhere = candidate == keep || platform::try_lock_file(opened) != 0;
        std::uint64_t size = 0;
        bool records_nothing = false;
        if (platform::file_size(opened, size) == 0 &&
            looks_like_journal(opened, size, records_nothing)) {
            if (records_nothing && !held_elsewhere) {
                platform::remove_held_file(state.handle, candidate.c_str(), opened);
            } else {
                kept.push_back({candidate, size});
                total += size;
            }
        }
        platform::close_file(opened);
    }
    // A journal another run's pruning removed meanwhile is gone all the
    // same: counted so, runs pruning at once keep as many as one would.
    std::size_t remaining = kept.size();
    const auto gone = [&](const Kept& journal) {
        --remaining;
        total -= journal.size;
    };
    for (const Kept& journal : kept) {
        if (remaining <= count && total <= bytes) break;
        // This run's own counts among those kept, and stays.
        if (journal.name == keep) continue;
        platform::File opened;
        std::string fault;
        const int error =
            platform::open_private_file(state.handle, journal.name.c_str(), opened, fault);
        if (error == ENOENT) gone(journal);
        if (error != 0) continue;
        // A run still alive holds its journal's lock.
        if (platform::try_lock_file(opened) == 0) {
            const int removal =
                platform::remove_held_file(state.handle, journal.name.c_str(), opened);
            if (removal == 0 || removal == ENOENT) gone(journal);
        }
        platform::close_file(opened);
    }
}

}  // namespace

std::string open_state_directory(StateDirectory& state, bool create, bool* missing) {
    state.path = platform::state_directory();
    if (state.path.empty()) return "no home directory is known";
    std::string fault;
    if (const int error =
            platform::open_private_directory(state.path, create, state.handle, fault)) {
        if (missing != nullptr) *missing = error == ENOENT;
        return state.path +
               (fault.empty() ? std::string(": ") + platform::error_text(error) : " " + fault);
    }
    return {};
}

std::string path_in_state(const StateDirectory& state, const std::string& name) {
    return state.path + platform::path_separator() + name;
}

std::string journal_name(std::uint64_t number, bool undone) {
    std::string digits = std::to_string(number);
    if (digits.size() < NUMBER_DIGITS) digits.insert(0, NUMBER_DIGITS - digits.size(), '0');
    return digits + std::string(undone ? UNDONE_SUFFIX : JOURNAL_SUFFIX);
}

std::string undone_name_of(const std::string& name) {
    const std::string_view given = name;
    if (given.size() <= JOURNAL_SUFFIX.size() ||
        given.substr(given.size() - JOURNAL_SUFFIX.size()) != JOURNAL_SUFFIX) {
        return {};
    }
    return std::string(given.substr(0, given.size() - JOURNAL_SUFFIX.size())) +
           std::string(UNDONE_SUFFIX);
}

JournalNumbers journal_numbers(const StateDirectory& state) {
    JournalNumbers numbers;
    std::vector<JournalName> journals;
    if (listed_journals(state, journals) != 0) return numbers;
    for (const JournalName& journal : journals) numbers.taken.push_back(journal.number);
    // Newest first.
    for (auto journal = journals.rbegin(); journal != journals.rend(); ++journal) {
        if (journal->undone) continue;
        platform::File opened;
        std::string fault;
        if (platform::open_private_file(state.handle, journal->name.c_str(), opened, fault) != 0) {
            continue;
        }
        const bool begins = begins_as_journal(opened);
        platform::close_file(opened);
        if (begins) {
            numbers.newest = journal->number;
            break;
        }
    }
    return numbers;
}

std::uint64_t free_number_after(const JournalNumbers& numbers, std::uint64_t after) {
    std::uint64_t number = after + 1;
    auto taken = std::upper_bound(numbers.taken.begin(), numbers.taken.end(), after);
    while (taken != numbers.taken.end() && *taken == number) {
        ++number;
        ++taken;
    }
    return number;
}

void prune_journals(const StateDirectory& state, std::size_t count, std::uint64_t bytes,
                    const std::string& keep) {
    // Runs that prune at once would each take the journals the others hold
    // for the moment for live ones, and prune too many.
    if (platform::lock_directory(state.handle, STATE_LOCK_WAIT_SECONDS) != 0) return;
    prune_locked(state, count, bytes, keep);
    platform::unlock_directory(state.handle);
}

int kept_journals_newest_first(const StateDirectory& state, std::vector<KeptJournal>& journals) {
    std::vector<JournalName> listed;
    if (const int error = listed_journals(state, listed)) return error;
    journals.clear();
    for (auto journal = listed.rbegin(); journal != listed.rend(); ++journal) {
        journals.push_back(
            {journal->name, journal->name.substr(0, NUMBER_DIGITS), journal->undone});
    }
    return 0;
}

std::string journal_number_of(std::string_view name) {
    JournalName parsed;
    return parse_name(name, parsed) ? std::string(name.substr(0, NUMBER_DIGITS)) : std::string();
}

int journals_newest_first(const StateDirectory& state, std::vector<std::string>& names) {
    std::vector<JournalName> journals;
    if (const int error = listed_journals(state, journals)) return error;
    names.clear();
    for (auto journal = journals.rbegin(); journal != journals.rend(); ++journal) {
        if (!journal->undone) names.push_back(std::move(journal->name));
    }
    return 0;
}
