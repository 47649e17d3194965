#include "report/journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/process.h"

namespace {

// Numbers tried past the newest journal, while other runs take them first.
constexpr unsigned NUMBER_ATTEMPTS = 1000;

std::string cannot_be_undone(const std::string& where, const std::string& why) {
    return "vorlane: this run cannot be undone: " + where + why;
}

// With the write lock held: piece `number` goes to the file, whole, or the
// journal stops, and says so through the report.
void write_piece_out(JournalWriter& journal, const std::string& text, std::uint64_t number) {
    if (!journal.open || text.empty()) return;
    int error = 0;
    if (journal.written + text.size() > MAX_JOURNAL_BYTES) {
        error = EFBIG;
    } else {
        error = platform::append_to_file(journal.file, text);
    }
    if (error == 0) {
        journal.written += text.size();
        return;
    }
    journal.open = false;
    journal.stop.line = "vorlane: renames from here on cannot be undone: " + journal.file_path +
                        ": " + platform::error_text(error) + "\n";
    journal.stop.first_lost_piece = number;
    journal.stop_pending = true;
}

// With both locks held: what is gathered goes to the file.
void write_piece(JournalWriter& journal) {
    if (journal.piece.empty()) return;
    write_piece_out(journal, journal.piece, journal.piece_number++);
    journal.piece.clear();
}

// Creates this run's journal under the lowest free number above the newest
// journal, and locks it; 0 or the error met.
int create_journal(JournalWriter& journal) {
    StateDirectory& state = journal.state;
    std::string& journal_name_in_state = journal.name_in_state;
    platform::File& journal_file = journal.file;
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

bool journal_kept(const JournalWriter& journal) { return journal.started; }

void finish_journal(JournalWriter& journal) {
    std::lock_guard<std::mutex> guard(journal.lock);
    std::lock_guard<std::mutex> writing(journal.write_lock);
    write_piece(journal);
    if (journal.file.handle == -1) return;
    // A journal that records nothing goes; it is this run's own, proved by
    // the file held open.
    if (!journal.any_record) {
        platform::remove_held_file(journal.state.handle, journal.name_in_state.c_str(),
                                   journal.file);
    }
    journal.open = false;
    platform::close_file(journal.file);
    prune_journals(journal.state, MAX_JOURNALS, MAX_JOURNAL_BYTES, journal.name_in_state);
    platform::close_directory(journal.state.handle);
}

std::string start_journal(JournalWriter& journal, const std::vector<std::string>& arguments,
                          std::string_view conversion) {
    StateDirectory& state = journal.state;
    const std::string& journal_name_in_state = journal.name_in_state;
    platform::File& journal_file = journal.file;
    const std::string& journal_file_path = journal.file_path;
    if (const std::string why = open_state_directory(state, true); !why.empty()) {
        return cannot_be_undone(why, {});
    }
    // Room for this one among the journals kept.
    prune_journals(state, MAX_JOURNALS - 1, UINT64_MAX, {});
    const int error = create_journal(journal);
    journal.file_path = path_in_state(state, journal_name_in_state);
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
    journal.written = header.size();
    journal.open = true;
    journal.started = true;
    return {};
}

std::uint64_t take_rename_numbers(JournalWriter& journal, std::uint64_t count) {
    return journal.next_rename_number.fetch_add(count, std::memory_order_relaxed);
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

std::uint64_t write_ahead(JournalWriter& journal, std::string& records) {
    if (records.empty()) return 0;
    std::lock_guard<std::mutex> guard(journal.lock);
    if (!journal.open) {
        records.clear();
        return LOST_RECORDS;
    }
    journal.any_record = true;
    std::lock_guard<std::mutex> writing(journal.write_lock);
    const std::uint64_t these = journal.piece_number;
    if (journal.piece.empty()) {
        // Nothing handed over waits: written from where they are.
        write_piece_out(journal, records, journal.piece_number++);
    } else {
        journal.piece += records;
        write_piece(journal);
    }
    records.clear();
    return journal.open ? these : LOST_RECORDS;
}

std::uint64_t add_records(JournalWriter& journal, std::string& records) {
    if (records.empty()) return 0;
    std::unique_lock<std::mutex> guard(journal.lock);
    if (!journal.open) {
        records.clear();
        return LOST_RECORDS;
    }
    journal.any_record = true;
    std::string& piece = journal.piece;
    if (piece.empty()) {
        // Taken whole: each buffer keeps its room.
        piece.swap(records);
        records.clear();
        return journal.piece_number;
    }
    if (piece.size() + records.size() <= JOURNAL_PIECE) {
        piece += records;
        records.clear();
        return journal.piece_number;
    }
    // The piece is full: it is written outside the lock the renaming threads
    // meet on, and these records begin the next. The write lock, taken
    // before that one is let go, keeps the pieces in order; both buffers
    // keep their room from piece to piece.
    std::lock_guard<std::mutex> writing(journal.write_lock);
    journal.being_written.swap(piece);
    const std::uint64_t full = journal.piece_number++;
    piece.assign(records);
    records.clear();
    const std::uint64_t these = journal.piece_number;
    guard.unlock();
    write_piece_out(journal, journal.being_written, full);
    return these;
}

JournalStop write_journal_out(JournalWriter& journal) {
    if (!journal.open && !journal.stop_pending) return {};
    std::lock_guard<std::mutex> guard(journal.lock);
    std::lock_guard<std::mutex> writing(journal.write_lock);
    write_piece(journal);
    JournalStop said;
    std::swap(said, journal.stop);
    journal.stop_pending = false;
    return said;
}
