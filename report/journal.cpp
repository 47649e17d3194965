#include "report/journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/process.h"
#include "report/report.h"

namespace {

// Numbers tried past the newest journal, while other runs take them first.
constexpr unsigned NUMBER_ATTEMPTS = 1000;

// ---- This run's journal ----

std::mutex journal_lock;
StateDirectory state;  // open while the journal is
platform::File journal_file;
std::string journal_name_in_state, journal_file_path;
// Started: renames are journaled, or said not to be. Open: records are
// still written.
bool journal_started = false;
std::atomic<bool> journal_open{false};
bool any_record = false;
std::string piece;  // records not yet written
// Pieces are numbered in the order they reach the file, from 1; the
// number of the one being gathered in `piece`.
std::uint64_t piece_number = 1;
std::uint64_t written = 0;  // bytes in the file so far
std::atomic<std::uint64_t> next_rename_number{1};

// Pieces reach the file one after another; taken after journal_lock.
std::mutex write_lock;
std::string being_written;  // with write_lock held
// Why the journal stopped, to be said once, and the first piece it does
// not hold; with write_lock held.
JournalStop stop;
std::atomic<bool> stop_pending{false};

std::string cannot_be_undone(const std::string& where, const std::string& why) {
    return "vorlane: this run cannot be undone: " + where + why;
}

// With the write lock held: piece `number` goes to the file, whole, or the
// journal stops, and says so through the report.
void write_piece_out(const std::string& text, std::uint64_t number) {
    if (!journal_open || text.empty()) return;
    int error = 0;
    if (written + text.size() > MAX_JOURNAL_BYTES) {
        error = EFBIG;
    } else {
        error = platform::append_to_file(journal_file, text);
    }
    if (error == 0) {
        written += text.size();
        return;
    }
    journal_open = false;
    stop.line = "vorlane: renames from here on cannot be undone: " + journal_file_path + ": " +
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

void finish_journal() {
    std::lock_guard<std::mutex> guard(journal_lock);
    std::lock_guard<std::mutex> writing(write_lock);
    write_piece();
    if (journal_file.handle == -1) return;
    // A journal that records nothing goes; it is this run's own, proved by
    // the file held open.
    if (!any_record) {
        platform::remove_held_file(state.handle, journal_name_in_state.c_str(), journal_file);
    }
    journal_open = false;
    platform::close_file(journal_file);
    prune_journals(state, MAX_JOURNALS, MAX_JOURNAL_BYTES, journal_name_in_state);
    platform::close_directory(state.handle);
}

// Creates this run's journal under the lowest free number above the newest
// journal, and locks it; 0 or the error met.
int create_journal() {
    // The newest journal is the highest number; one named so that is none,
    // or one undone, uses no numbers up.
    const JournalNumbers numbers = journal_numbers(state);
    int error = EEXIST;
    for (std::uint64_t number = free_number_after(numbers, numbers.newest), attempt = 0;
         error == EEXIST && attempt < NUMBER_ATTEMPTS;
         number = free_number_after(numbers, number), ++attempt) {
        journal_name_in_state = journal_name(number, false);
        if (journal_name_in_state.size() != journal_name(0, false).size()) {
            return ENOSPC;  // every number used
        }
        error = platform::create_private_file(state.handle, journal_name_in_state.c_str(),
                                              journal_file);
        if (error != 0) continue;
        // Held for the whole run: no prune and no undo takes it meanwhile.
        // Another run's pruning may have taken the empty file in the
        // instant before the lock: then the next number.
        // (Where the volume keeps no locks, the journal goes without.)
        if (platform::try_lock_file(journal_file) != EWOULDBLOCK &&
            platform::names_held_file(state.handle, journal_name_in_state.c_str(), journal_file) ==
                0) {
            return 0;
        }
        platform::close_file(journal_file);
        error = EEXIST;
    }
    return error;
}

}  // namespace

bool journal_kept() { return journal_started; }

std::string start_journal(const std::vector<std::string>& arguments, std::string_view conversion) {
    if (const std::string why = open_state_directory(state, true); !why.empty()) {
        return cannot_be_undone(why, {});
    }
    // Room for this one among the journals kept.
    prune_journals(state, MAX_JOURNALS - 1, UINT64_MAX, {});
    const int error = create_journal();
    journal_file_path = path_in_state(state, journal_name_in_state);
    if (error != 0) {
        platform::close_directory(state.handle);
        return cannot_be_undone(journal_file_path, std::string(": ") + platform::error_text(error));
    }
    std::string working;
    platform::directory_path(platform::working_directory(), working);
    const std::string header = journal_header(platform::utc_time(), platform::process_id(), working,
                                              conversion, platform::own_token(), arguments);
    // No rename has begun: the header is written at once, alone.
    if (const int header_error = platform::append_to_file(journal_file, header)) {
        platform::remove_held_file(state.handle, journal_name_in_state.c_str(), journal_file);
        platform::close_file(journal_file);
        platform::close_directory(state.handle);
        return cannot_be_undone(journal_file_path,
                                std::string(": ") + platform::error_text(header_error));
    }
    written = header.size();
    journal_open = true;
    journal_started = true;
    before_leaving(finish_journal);
    return {};
}

std::uint64_t take_rename_numbers(std::uint64_t count) {
    return next_rename_number.fetch_add(count, std::memory_order_relaxed);
}

namespace {

// Room for a whole piece at once: no growing by small steps.
void make_room(std::string& records, std::string_view directory, std::string_view from,
               std::string_view to) {
    if (records.empty()) {
        records.reserve(JOURNAL_PIECE + directory.size() + from.size() + to.size() + 32);
    }
}

}  // namespace

void record_intent(std::string& records, std::string_view directory, std::uint64_t number,
                   std::string_view from, std::string_view to) {
    make_room(records, directory, from, to);
    write_intent_record(records, directory, number, from, to);
}

void record_made(std::string& records, std::string_view directory, std::uint64_t number,
                 std::string_view from, std::string_view to) {
    make_room(records, directory, from, to);
    write_made_record(records, directory, number, from, to);
}

void record_cancel(std::string& records, std::string_view directory, std::uint64_t number) {
    make_room(records, directory, {}, {});
    write_cancel_record(records, directory, number);
}

std::uint64_t write_ahead(std::string& records) {
    if (records.empty()) return 0;
    std::lock_guard<std::mutex> guard(journal_lock);
    if (!journal_open) {
        records.clear();
        return LOST_RECORDS;
    }
    any_record = true;
    std::lock_guard<std::mutex> writing(write_lock);
    piece += records;
    records.clear();
    const std::uint64_t these = piece_number;
    write_piece();
    return journal_open ? these : LOST_RECORDS;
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

std::string journal_line(const OpenJournal& journal, std::string_view what) {
    std::string line = "vorlane: journal '" + journal.shown + "' ";
    line += what;
    return line;
}

namespace {

// Reads at most `limit` bytes of an open journal; a larger one is refused
// rather than held in memory.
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

// Reads the opened journal; "" or the line that refuses it. `not_a_journal`
// tells a file without a journal's header.
std::string read_opened(OpenJournal& journal, bool& not_a_journal) {
    bool larger = false;
    if (const std::string error = read_text(journal.file, MAX_JOURNAL_BYTES, journal.text, larger);
        !error.empty()) {
        return journal_line(journal, "cannot be read: " + error);
    }
    if (larger) {
        return journal_line(journal, "is larger than " + std::to_string(MAX_JOURNAL_BYTES >> 20) +
                                         " MiB, the most a journal holds");
    }
    if (!starts_like_journal(journal.text)) {
        not_a_journal = true;
        return journal_line(journal, "is damaged: it is not a journal");
    }
    ParsedJournal parsed = parse_journal(journal.text);
    if (!parsed.damage.empty()) {
        return journal_line(journal, "is damaged: " + parsed.damage);
    }
    journal.records = std::move(parsed.records);
    journal.torn_bytes = journal.text.size() - parsed.whole_bytes;
    journal.process = std::move(parsed.process);
    journal.token = std::move(parsed.token);
    return {};
}

// The process a journal's header names, from its first bytes: a journal's
// lock keeps no one from reading it.
std::string process_of(const OpenJournal& journal) {
    std::string head;
    read_journal_head(journal.file, JOURNAL_HEAD_BYTES, head);
    return parse_journal(head).process;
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
        return journal_line(
            journal,
            fault.empty() ? std::string("cannot be read: ") + platform::error_text(error) : fault);
    }
    if (const int error = platform::try_lock_file(journal.file)) {
        const std::string line = error == EWOULDBLOCK
                                     ? still_running(journal)
                                     : journal_line(journal, std::string("cannot be locked: ") +
                                                                 platform::error_text(error));
        platform::close_file(journal.file);
        return line;
    }
    std::string line = read_opened(journal, not_a_journal);
    if (!line.empty()) platform::close_file(journal.file);
    return line;
}

// The newest journal not yet undone that records a rename, read, with the
// state directory's lock held.
std::string newest_while_locked(const StateDirectory& undone_from, OpenJournal& journal) {
    std::vector<std::string> candidates;
    if (const int error = journals_newest_first(undone_from, candidates)) {
        return "vorlane: nothing can be undone: " + undone_from.path + ": " +
               platform::error_text(error);
    }
    for (const std::string& candidate : candidates) {
        journal.name = candidate;
        journal.shown = path_in_state(undone_from, candidate);
        // Something named as a journal that is none is left alone, and
        // blocks the undo of no run before it.
        bool not_a_journal = false;
        const std::string line = open_and_read(journal, not_a_journal);
        if (not_a_journal) continue;
        if (!line.empty()) return line;
        if (!journal.records.empty()) return {};
        platform::close_file(journal.file);
    }
    return "vorlane: no journal to undo in '" + undone_from.path + "'";
}

}  // namespace

std::string open_newest_journal(OpenJournal& journal) {
    StateDirectory undone_from;
    bool missing = false;
    if (const std::string why = open_state_directory(undone_from, false, &missing); !why.empty()) {
        if (missing) return "vorlane: no journal to undo in '" + undone_from.path + "'";
        return "vorlane: nothing can be undone: " + why;
    }
    journal.directory = undone_from.handle;
    // Not while another run prunes: the journals it holds for the moment
    // would look like live runs'.
    const bool locked = platform::lock_directory(undone_from.handle, STATE_LOCK_WAIT_SECONDS) == 0;
    const std::string line = newest_while_locked(undone_from, journal);
    if (locked) platform::unlock_directory(undone_from.handle);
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
    if (const std::string undone = undone_name_of(journal.name); !undone.empty()) {
        error = platform::rename_held_file(journal.directory, journal.name.c_str(), undone.c_str(),
                                           journal.file);
    }
    close_journal(journal);
    return error;
}

void close_journal(OpenJournal& journal) {
    if (journal.file.handle != -1) platform::close_file(journal.file);
}
