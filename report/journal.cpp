#include "report/journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/names.h"
#include "platform/process.h"
#include "report/report.h"

// The format. A journal is a series of fields, each ended by a NUL byte:
// the header (the magic, the version, the time, the process, the working
// directory, the number of arguments and the arguments), then records of
// two kinds: a directory (its tag and absolute path), then the renames made
// in it (the tag, the old name, the new name), until the next directory.
// Version 1 had no process field.
namespace {

constexpr std::string_view JOURNAL_MAGIC = "vorlane journal";
constexpr std::string_view JOURNAL_VERSION = "2";
constexpr std::string_view FIRST_VERSION = "1";
constexpr std::string_view DIRECTORY_TAG = "D";
constexpr std::string_view RENAME_TAG = "R";
// Of the arguments the header keeps, those that change what a record may be.
constexpr std::string_view UNICODE_OPTION = "--unicode";
constexpr std::string_view END_OF_OPTIONS = "--";

// Names: the number, as many digits as NUMBER_DIGITS, then the suffix.
constexpr std::size_t NUMBER_DIGITS = 10;
constexpr std::string_view JOURNAL_SUFFIX = ".journal";
constexpr std::string_view UNDONE_SUFFIX = ".undone";
// Numbers tried past the highest seen, while other runs take them first.
constexpr unsigned NUMBER_ATTEMPTS = 1000;
// As much of a journal as is read to tell whether it is one, and whether it
// records anything.
constexpr std::size_t FIRST_HEAD_BYTES = 1 << 12, HEAD_BYTES = 1 << 16;
// How long a run waits for the lock of the state directory to prune, at most.
constexpr int PRUNE_WAIT_SECONDS = 2;

void append_field(std::string& to, std::string_view field) {
    to += field;
    to += '\0';
}

struct JournalName {
    std::uint64_t number = 0;
    bool undone = false;
};

// Whether `name` is named as a journal is, exactly.
bool parse_name(std::string_view name, JournalName& parsed) {
    if (name.size() <= NUMBER_DIGITS) return false;
    const std::string_view suffix = name.substr(NUMBER_DIGITS);
    if (suffix != JOURNAL_SUFFIX && suffix != UNDONE_SUFFIX) return false;
    parsed = {0, suffix == UNDONE_SUFFIX};
    for (std::size_t i = 0; i < NUMBER_DIGITS; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        parsed.number = parsed.number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return true;
}

std::string name_of(std::uint64_t number, bool undone) {
    std::string digits = std::to_string(number);
    if (digits.size() < NUMBER_DIGITS) digits.insert(0, NUMBER_DIGITS - digits.size(), '0');
    return digits + std::string(undone ? UNDONE_SUFFIX : JOURNAL_SUFFIX);
}

std::string joined(const std::string& directory, const std::string& name) {
    return directory + platform::path_separator() + name;
}

// What reading a journal's text found.
struct Parsed {
    std::vector<JournalRecord> records;
    std::string process;          // the run's process, where the header says
    std::size_t whole_bytes = 0;  // up to the end of the last whole record
    bool header_whole = false;
    std::string damage;  // what is wrong inside, if anything
};

// Whether `text` begins as a journal does: with the magic and its NUL, or
// with as much of them as there is of it.
bool starts_like_journal(std::string_view text) {
    const std::string_view magic(JOURNAL_MAGIC.data(), JOURNAL_MAGIC.size() + 1);  // its NUL too
    const std::size_t compared = std::min(text.size(), magic.size());
    return text.substr(0, compared) == magic.substr(0, compared);
}

// A path's parts are split where the platform splits them: on Linux a
// backslash is a byte of a name like any other.
bool has_dot_part(std::string_view path) {
    const char separators[] = {'/', platform::path_separator()};
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(std::string_view(separators, 2), start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

bool is_bare_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos &&
           name.find(platform::path_separator()) == std::string_view::npos;
}

// Reads the fields of `text` in order. A journal cut anywhere, by a crash or
// a full disk, ends in a field without its NUL or a record short of fields:
// that tail is left off. Anything else that does not fit is damage.
Parsed parse(std::string_view text) {
    Parsed parsed;
    std::size_t at = 0;
    // The next whole field, or false at a cut.
    const auto field = [&](std::string_view& out) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string_view::npos) return false;
        out = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string_view magic, version, time, process, working, count;
    if (!field(magic)) return parsed;
    if (magic != JOURNAL_MAGIC) {
        parsed.damage = "it is not a journal";
        return parsed;
    }
    if (!field(version)) return parsed;
    if (version != JOURNAL_VERSION && version != FIRST_VERSION) {
        parsed.damage = "its format is unknown";
        return parsed;
    }
    if (!field(time)) return parsed;
    if (version == JOURNAL_VERSION && !field(process)) return parsed;
    if (!field(working) || !field(count)) return parsed;
    char* end = nullptr;
    const std::string count_text(count);
    const unsigned long arguments = std::strtoul(count_text.c_str(), &end, 10);
    if (count_text.empty() || *end != '\0' || arguments > text.size()) {
        parsed.damage = "its header is damaged";
        return parsed;
    }
    // A run with --unicode renamed beyond ASCII letters: its records may be
    // Unicode case variants. The option counts where the run read it, before
    // a word "--".
    bool unicode = false, options_end = false;
    for (unsigned long i = 0; i < arguments; ++i) {
        std::string_view argument;
        if (!field(argument)) return parsed;
        options_end = options_end || argument == END_OF_OPTIONS;
        unicode = unicode || (!options_end && argument == UNICODE_OPTION);
    }
    parsed.process = std::string(process);
    parsed.header_whole = true;
    parsed.whole_bytes = at;
    std::string_view directory;
    while (at < text.size()) {
        std::string_view tag, first, second;
        if (!field(tag)) break;
        if (tag == DIRECTORY_TAG) {
            if (!field(first)) break;
            if (!platform::is_absolute_path(first) || has_dot_part(first)) {
                parsed.damage = "a directory is not an absolute path without . or ..";
                return parsed;
            }
            directory = first;
        } else if (tag == RENAME_TAG) {
            if (!field(first) || !field(second)) break;
            if (directory.empty()) {
                parsed.damage = "a rename comes before its directory";
                return parsed;
            }
            const bool case_variants = unicode ? platform::same_but_case(first, second)
                                               : platform::same_but_ascii_case(first, second);
            if (!is_bare_name(first) || !is_bare_name(second) || !case_variants) {
                parsed.damage = "a record is not a change of letter case";
                return parsed;
            }
            // The same spelling before and after changed nothing on disk.
            if (first != second) parsed.records.push_back({directory, first, second});
        } else {
            parsed.damage = "a record is damaged";
            return parsed;
        }
        parsed.whole_bytes = at;
    }
    return parsed;
}

// Reads at most MAX_JOURNAL_BYTES of an open journal; a larger one is
// refused rather than held in memory.
std::string read_text(const platform::File& file, std::uint64_t limit, std::string& text,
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

// ---- The run's own journal ----

std::mutex journal_lock;
platform::Directory state;  // the state directory, open while the journal is
platform::File file;
// Started: renames are journaled, or said not to be. Open: records are
// still written.
bool journal_started = false;
std::atomic<bool> journal_open{false};
bool any_record = false;
std::string state_path, name, path;
std::string piece;  // records not yet written
// Pieces are numbered in the order they reach the file, from 1; the
// number of the one being gathered in `piece`.
std::uint64_t piece_number = 1;
std::uint64_t written = 0;  // bytes in the file so far

// Pieces reach the file one after another; taken after journal_lock.
std::mutex write_lock;
std::string being_written;  // with write_lock held
// Why the journal stopped, to be said once, and the first piece it does
// not hold; with write_lock held.
JournalStop stop;
std::atomic<bool> stop_pending{false};

void say_run_cannot_be_undone(const std::string& where, const std::string& why) {
    report_line({"vorlane: this run cannot be undone: ", where, why});
}

// With the write lock held: piece `number` goes to the file, whole, or the
// journal stops, and says so through the report.
void write_piece_out(const std::string& text, std::uint64_t number) {
    if (!journal_open || text.empty()) return;
    int error = 0;
    if (written + text.size() > MAX_JOURNAL_BYTES) {
        error = EFBIG;
    } else {
        error = platform::append_to_file(file, text);
    }
    if (error == 0) {
        written += text.size();
        return;
    }
    journal_open = false;
    stop.line = "vorlane: renames from here on cannot be undone: " + path + ": " +
                platform::error_text(error) + "\n";
    stop.first_lost_piece = number;
    stop_pending = true;
}

// With both locks held: what is gathered goes to the file.
void write_piece() {
    if (piece.empty()) return;
    write_piece_out(piece, piece_number++);
    piece.clear();
}

// A journal of the state directory, as pruning sees it.
struct Kept {
    std::string name;
    std::uint64_t size;
};

// Whether the open file is one of the tool's journals: its first bytes are
// the header, or a header cut short. Tells whether it records anything.
bool looks_like_journal(const platform::File& opened, std::uint64_t size, bool& records_nothing) {
    // A few KiB tell for nearly every journal: the header and a record; a
    // long command line makes the header longer, and then more is read.
    std::string head;
    Parsed parsed;
    for (const std::size_t wanted : {FIRST_HEAD_BYTES, HEAD_BYTES}) {
        const std::size_t have = head.size();
        head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, wanted)));
        std::size_t filled = have;
        while (filled < head.size()) {
            std::size_t got = 0;
            if (platform::read_file(opened, head.data() + filled, head.size() - filled, got) != 0 ||
                got == 0) {
                break;
            }
            filled += got;
        }
        head.resize(filled);
        if (!starts_like_journal(head)) return false;
        parsed = parse(head);
        if (!parsed.damage.empty() || !parsed.records.empty() || head.size() >= size) break;
    }
    if (!parsed.damage.empty()) return parsed.header_whole;
    records_nothing = head.size() >= size && parsed.records.empty();
    return true;
}

// The oldest journals go while there are more than `count`, or while they
// hold more than `bytes` together, and journals that record nothing go
// whenever they are not being written. `keep` is never among them, nor the
// journal of a run still alive, nor anything that is not a journal.
void prune_locked(std::size_t count, std::uint64_t bytes, const std::string& keep);

// Runs that prune at once would each take the journals the others hold for
// the moment for live ones, and prune too many: they prune one by one, by a lock
// on the state directory, for at most PRUNE_WAIT_SECONDS; past that this one
// leaves the pruning to the run that holds it.
void prune(std::size_t count, std::uint64_t bytes, const std::string& keep) {
    if (platform::lock_directory(state, PRUNE_WAIT_SECONDS) != 0) return;
    prune_locked(count, bytes, keep);
    platform::unlock_directory(state);
}

void prune_locked(std::size_t count, std::uint64_t bytes, const std::string& keep) {
    platform::Listing listing;
    if (platform::read_directory(state, listing) != 0) return;
    std::vector<std::string> names;
    for (const platform::Listing::Entry& entry : listing.entries) {
        JournalName parsed;
        const std::string_view entry_name = listing.name(entry);
        if (parse_name(entry_name, parsed)) names.emplace_back(entry_name);
    }
    std::sort(names.begin(), names.end());
    std::vector<Kept> kept;
    std::uint64_t total = 0;
    for (const std::string& candidate : names) {
        platform::File opened;
        std::string fault;
        if (platform::open_private_file(state, candidate.c_str(), opened, fault) != 0) continue;
        // A run still alive holds its journal's lock and may yet record a
        // rename in it: what the file holds is judged only once the lock is
        // had, and then it can no longer change.
        const bool held_elsewhere = candidate == keep || platform::try_lock_file(opened) != 0;
        std::uint64_t size = 0;
        bool records_nothing = false;
        if (platform::file_size(opened, size) == 0 &&
            looks_like_journal(opened, size, records_nothing)) {
            if (records_nothing && !held_elsewhere) {
                platform::remove_held_file(state, candidate.c_str(), opened);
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
        const int error = platform::open_private_file(state, journal.name.c_str(), opened, fault);
        if (error == ENOENT) gone(journal);
        if (error != 0) continue;
        // A run still alive holds its journal's lock.
        if (platform::try_lock_file(opened) == 0) {
            const int removal = platform::remove_held_file(state, journal.name.c_str(), opened);
            if (removal == 0 || removal == ENOENT) gone(journal);
        }
        platform::close_file(opened);
    }
}

// Whether the file is a journal of the tool's by its first bytes: its
// header, or a header cut short (a run that has only just begun).
bool begins_as_journal(const platform::File& opened) {
    char head[FIRST_HEAD_BYTES];
    std::size_t have = 0;
    while (have < sizeof head) {
        std::size_t got = 0;
        if (platform::read_file(opened, head + have, sizeof head - have, got) != 0) return false;
        if (got == 0) break;
        have += got;
    }
    return starts_like_journal(std::string_view(head, have));
}

// The numbers of the state directory's journals: each taken, as a journal
// or undone, and the highest that is really a journal of the tool's, not
// yet undone.
struct Numbers {
    std::vector<std::uint64_t> taken;  // sorted
    std::uint64_t newest = 0;
};

Numbers numbers_in_state() {
    Numbers numbers;
    platform::Listing listing;
    if (platform::read_directory(state, listing) != 0) return numbers;
    std::vector<std::pair<std::uint64_t, std::string>> live;
    for (const platform::Listing::Entry& entry : listing.entries) {
        JournalName parsed;
        if (!parse_name(listing.name(entry), parsed)) continue;
        numbers.taken.push_back(parsed.number);
        if (!parsed.undone) live.emplace_back(parsed.number, listing.name(entry));
    }
    std::sort(numbers.taken.begin(), numbers.taken.end());
    std::sort(live.rbegin(), live.rend());
    for (const auto& [number, candidate] : live) {
        platform::File opened;
        std::string fault;
        if (platform::open_private_file(state, candidate.c_str(), opened, fault) != 0) continue;
        const bool journal = begins_as_journal(opened);
        platform::close_file(opened);
        if (journal) {
            numbers.newest = number;
            break;
        }
    }
    return numbers;
}

// The lowest number above `after` that no journal, undone or not, bears.
std::uint64_t free_number_after(const Numbers& numbers, std::uint64_t after) {
    std::uint64_t number = after + 1;
    auto taken = std::upper_bound(numbers.taken.begin(), numbers.taken.end(), after);
    while (taken != numbers.taken.end() && *taken == number) {
        ++number;
        ++taken;
    }
    return number;
}

void finish_journal() {
    std::lock_guard<std::mutex> guard(journal_lock);
    std::lock_guard<std::mutex> writing(write_lock);
    write_piece();
    if (file.handle == -1) return;
    // A journal that records nothing goes; it is this run's own, proved by
    // the file held open.
    if (!any_record) platform::remove_held_file(state, name.c_str(), file);
    journal_open = false;
    platform::close_file(file);
    prune(MAX_JOURNALS, MAX_JOURNAL_BYTES, name);
    platform::close_directory(state);
}

// Opens the state directory, checked; "" or why it cannot serve.
// `missing` tells a directory that is not there at all.
std::string open_state(bool create, bool* missing = nullptr) {
    state_path = platform::state_directory();
    if (state_path.empty()) return "no home directory is known";
    std::string fault;
    if (const int error = platform::open_private_directory(state_path, create, state, fault)) {
        if (missing != nullptr) *missing = error == ENOENT;
        return state_path +
               (fault.empty() ? std::string(": ") + platform::error_text(error) : " " + fault);
    }
    return {};
}

}  // namespace

bool journal_kept() { return journal_started; }

void start_journal(const std::vector<std::string>& arguments) {
    if (const std::string why = open_state(true); !why.empty()) {
        say_run_cannot_be_undone(why, {});
        return;
    }
    // Room for this one among the journals kept.
    prune(MAX_JOURNALS - 1, UINT64_MAX, {});
    // The newest journal is the highest number; one named so that is none,
    // or one undone, uses no numbers up.
    const Numbers numbers = numbers_in_state();
    int error = EEXIST;
    for (std::uint64_t number = free_number_after(numbers, numbers.newest), attempt = 0;
         error == EEXIST && attempt < NUMBER_ATTEMPTS;
         number = free_number_after(numbers, number), ++attempt) {
        name = name_of(number, false);
        if (name.size() != NUMBER_DIGITS + JOURNAL_SUFFIX.size()) {
            error = ENOSPC;  // every number used
            break;
        }
        error = platform::create_private_file(state, name.c_str(), file);
        if (error != 0) continue;
        // Held for the whole run: no prune and no undo takes it meanwhile.
        // Another run's pruning may have taken the empty file in the
        // instant before the lock: then the next number.
        // (Where the volume keeps no locks, the journal goes without.)
        if (platform::try_lock_file(file) != EWOULDBLOCK &&
            platform::names_held_file(state, name.c_str(), file) == 0) {
            break;
        }
        platform::close_file(file);
        error = EEXIST;
    }
    path = joined(state_path, name);
    if (error != 0) {
        say_run_cannot_be_undone(path, std::string(": ") + platform::error_text(error));
        platform::close_directory(state);
        return;
    }
    std::string header;
    std::string working;
    platform::directory_path(platform::working_directory(), working);
    append_field(header, JOURNAL_MAGIC);
    append_field(header, JOURNAL_VERSION);
    append_field(header, platform::utc_time());
    append_field(header, std::to_string(platform::process_id()));
    append_field(header, working);
    append_field(header, std::to_string(arguments.size()));
    for (const std::string& argument : arguments) append_field(header, argument);
    // No rename has begun: the header is written at once, alone.
    if (const int header_error = platform::append_to_file(file, header)) {
        say_run_cannot_be_undone(path, std::string(": ") + platform::error_text(header_error));
        platform::remove_held_file(state, name.c_str(), file);
        platform::close_file(file);
        platform::close_directory(state);
        return;
    }
    written = header.size();
    journal_open = true;
    journal_started = true;
    before_leaving(finish_journal);
}

void record_rename(std::string& records, std::string_view directory, std::string_view from,
                   std::string_view to) {
    if (records.empty()) {
        // Room for a whole piece at once: no growing by small steps.
        records.reserve(JOURNAL_PIECE + directory.size() + from.size() + to.size() + 8);
        append_field(records, DIRECTORY_TAG);
        append_field(records, directory);
    }
    append_field(records, RENAME_TAG);
    append_field(records, from);
    append_field(records, to);
}

std::uint64_t add_records(std::string& records) {
    if (records.empty()) return 0;
    std::unique_lock<std::mutex> guard(journal_lock);
    if (!journal_open) {
        records.clear();
        return LOST_RECORDS;
    }
    any_record = true;
    if (piece.size() + records.size() <= JOURNAL_PIECE) {
        piece += records;
        records.clear();
        return piece_number;
    }
    // The piece is full: it is written outside the lock the renaming threads
    // meet on, and these records begin the next. The write lock, taken
    // before that one is let go, keeps the pieces in order; both buffers
    // keep their room from piece to piece.
    std::lock_guard<std::mutex> writing(write_lock);
    being_written.swap(piece);
    const std::uint64_t full = piece_number++;
    piece.assign(records);
    records.clear();
    const std::uint64_t these = piece_number;
    guard.unlock();
    write_piece_out(being_written, full);
    return these;
}

JournalStop write_journal_out() {
    if (!journal_open && !stop_pending) return {};
    std::lock_guard<std::mutex> guard(journal_lock);
    std::lock_guard<std::mutex> writing(write_lock);
    write_piece();
    JournalStop said;
    std::swap(said, stop);
    stop_pending = false;
    return said;
}

// ---- Reading a journal back, for an undo ----

namespace {

// Reads the opened journal; "" or the line that refuses it. `not_a_journal`
// tells a file without a journal's header.
std::string read_opened(OpenJournal& journal, bool& not_a_journal) {
    bool larger = false;
    if (const std::string error = read_text(journal.file, MAX_JOURNAL_BYTES, journal.text, larger);
        !error.empty()) {
        return "vorlane: journal '" + journal.shown + "' cannot be read: " + error;
    }
    if (larger) {
        return "vorlane: journal '" + journal.shown + "' is larger than " +
               std::to_string(MAX_JOURNAL_BYTES >> 20) + " MiB, the most a journal holds";
    }
    if (!starts_like_journal(journal.text)) {
        not_a_journal = true;
        return "vorlane: journal '" + journal.shown + "' is damaged: it is not a journal";
    }
    Parsed parsed = parse(journal.text);
    if (!parsed.damage.empty()) {
        return "vorlane: journal '" + journal.shown + "' is damaged: " + parsed.damage;
    }
    journal.records = std::move(parsed.records);
    journal.torn_bytes = journal.text.size() - parsed.whole_bytes;
    return {};
}

// The process a journal's header names, from its first bytes: a journal's
// lock keeps no one from reading it.
std::string process_of(const OpenJournal& journal) {
    std::string head(HEAD_BYTES, '\0');
    std::size_t got = 0;
    platform::read_file(journal.file, head.data(), head.size(), got);
    head.resize(got);
    return parse(head).process;
}

std::string still_running(const OpenJournal& journal) {
    const std::string process = process_of(journal);
    return "vorlane: the newest run" + (process.empty() ? std::string() : ", process " + process) +
           ", is still running";
}

// Opens `journal.name` in `journal.directory`, checked and locked, and
// reads it; "" or the line that refuses it. `not_a_journal` tells an entry
// that is no journal at all: not a regular file of the user's that no one
// else may write, or one without a journal's header.
std::string open_and_read(OpenJournal& journal, bool& not_a_journal) {
    not_a_journal = false;
    std::string fault;
    if (const int error = platform::open_private_file(journal.directory, journal.name.c_str(),
                                                      journal.file, fault)) {
        not_a_journal = !fault.empty();
        return "vorlane: journal '" + journal.shown + "' " +
               (fault.empty() ? std::string("cannot be read: ") + platform::error_text(error)
                              : fault);
    }
    if (const int error = platform::try_lock_file(journal.file)) {
        const std::string line = error == EWOULDBLOCK
                                     ? still_running(journal)
                                     : "vorlane: journal '" + journal.shown +
                                           "' cannot be locked: " + platform::error_text(error);
        platform::close_file(journal.file);
        return line;
    }
    std::string line = read_opened(journal, not_a_journal);
    if (!line.empty()) platform::close_file(journal.file);
    return line;
}

// The newest journal not yet undone that records a rename, read, with the
// state directory's lock held.
std::string newest_while_locked(OpenJournal& journal) {
    platform::Listing listing;
    if (const int error = platform::read_directory(state, listing)) {
        return "vorlane: nothing can be undone: " + state_path + ": " + platform::error_text(error);
    }
    std::vector<std::pair<std::uint64_t, std::string>> candidates;
    for (const platform::Listing::Entry& entry : listing.entries) {
        JournalName parsed;
        if (parse_name(listing.name(entry), parsed) && !parsed.undone) {
            candidates.emplace_back(parsed.number, listing.name(entry));
        }
    }
    std::sort(candidates.rbegin(), candidates.rend());
    for (const auto& [number, candidate] : candidates) {
        journal.name = candidate;
        journal.shown = joined(state_path, candidate);
        // Something named as a journal that is none is left alone, and
        // blocks the undo of no run before it.
        bool not_a_journal = false;
        const std::string line = open_and_read(journal, not_a_journal);
        if (not_a_journal) continue;
        if (!line.empty()) return line;
        if (!journal.records.empty()) return {};
        platform::close_file(journal.file);
    }
    return "vorlane: no journal to undo in '" + state_path + "'";
}

}  // namespace

std::string open_newest_journal(OpenJournal& journal) {
    bool missing = false;
    if (const std::string why = open_state(false, &missing); !why.empty()) {
        if (missing) return "vorlane: no journal to undo in '" + state_path + "'";
        return "vorlane: nothing can be undone: " + why;
    }
    journal.directory = state;
    // Not while another run prunes: the journals it holds for the moment
    // would look like live runs'.
    const bool locked = platform::lock_directory(state, PRUNE_WAIT_SECONDS) == 0;
    const std::string line = newest_while_locked(journal);
    if (locked) platform::unlock_directory(state);
    return line;
}

std::string open_journal_file(const std::string& path, OpenJournal& journal) {
    journal.directory = platform::working_directory();
    journal.name = path;
    journal.shown = path;
    bool not_a_journal = false;
    return open_and_read(journal, not_a_journal);
}

int mark_undone(OpenJournal& journal) {
    int error = 0;
    const std::string_view name = journal.name;
    if (name.size() > JOURNAL_SUFFIX.size() &&
        name.substr(name.size() - JOURNAL_SUFFIX.size()) == JOURNAL_SUFFIX) {
        const std::string undone =
            std::string(name.substr(0, name.size() - JOURNAL_SUFFIX.size())) +
            std::string(UNDONE_SUFFIX);
        error = platform::rename_held_file(journal.directory, journal.name.c_str(), undone.c_str(),
                                           journal.file);
    }
    close_journal(journal);
    return error;
}

void close_journal(OpenJournal& journal) {
    if (journal.file.handle != -1) platform::close_file(journal.file);
}
