#include "report/journal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/fs.h"
#include "platform/process.h"
#include "report/report.h"

namespace {

std::mutex journal_lock;
platform::File file;
std::atomic<bool> open{false};
bool any_record = false;
std::string path;
std::string piece;  // records not yet written

void say_run_cannot_be_undone(const std::string& where, int error) {
    report_line({"vorlane: this run cannot be undone: ", where, ": ", platform::error_text(error)});
}

void append_field(std::string& to, std::string_view field) {
    to += field;
    to += '\0';
}

// Pieces reach the file one after another; taken after journal_lock.
std::mutex write_lock;
std::string being_written;  // with write_lock held

// With the write lock held: a piece goes to the file, whole.
void write_out(const std::string& text) {
    if (!open || text.empty()) return;
    if (const int error = platform::append_to_file(file, text)) {
        open = false;
        platform::close_file(file);
        say_run_cannot_be_undone(path, error);
    }
}

// With both locks held: what is gathered goes to the file.
void write_piece() {
    write_out(piece);
    piece.clear();
}

// The oldest journals go while there are more than `count`, or while they
// hold more than `bytes` together; `keep` is never among them.
void prune(const std::string& directory, std::size_t count, std::uint64_t bytes,
           const std::string& keep) {
    const std::vector<std::pair<std::string, std::uint64_t>> kept = journals_kept();
    std::uint64_t total = 0;
    for (const auto& journal : kept) total += journal.second;
    std::size_t remaining = kept.size();
    for (const auto& [name, size] : kept) {
        if (remaining <= count && total <= bytes) break;
        const std::string full = directory + platform::path_separator() + name;
        if (full == keep) continue;
        if (platform::remove_file(full) == 0) {
            --remaining;
            total -= size;
        }
    }
}

void finish_journal() {
    std::lock_guard<std::mutex> guard(journal_lock);
    std::lock_guard<std::mutex> writing(write_lock);
    write_piece();
    if (!open) return;
    platform::close_file(file);
    open = false;
    if (!any_record) {
        platform::remove_file(path);
        return;
    }
    prune(journal_directory(), MAX_JOURNALS, MAX_JOURNAL_BYTES, path);
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string journal_directory() { return platform::state_directory(); }

bool journal_kept() { return open; }

std::vector<std::pair<std::string, std::uint64_t>> journals_kept() {
    std::vector<std::pair<std::string, std::uint64_t>> found, journals;
    platform::names_and_sizes(journal_directory(), found);
    for (auto& entry : found) {
        if (ends_with(entry.first, JOURNAL_SUFFIX) || ends_with(entry.first, UNDONE_SUFFIX)) {
            journals.push_back(std::move(entry));
        }
    }
    std::sort(journals.begin(), journals.end());
    return journals;
}

void start_journal(const std::vector<std::string>& arguments) {
    const std::string directory = journal_directory();
    if (directory.empty()) {
        report_line({"vorlane: this run cannot be undone: no home directory is known"});
        return;
    }
    if (const int error = platform::make_private_directory(directory)) {
        say_run_cannot_be_undone(directory, error);
        return;
    }
    // Room for this one among the journals kept.
    prune(directory, MAX_JOURNALS - 1, UINT64_MAX, {});
    path = directory + platform::path_separator() + platform::utc_time(true) + "-" +
           std::to_string(platform::process_id()) + std::string(JOURNAL_SUFFIX);
    if (const int error = platform::create_private_file(path, file)) {
        say_run_cannot_be_undone(path, error);
        return;
    }
    open = true;
    before_leaving(finish_journal);
    std::string working;
    platform::directory_path(platform::working_directory(), working);
    append_field(piece, JOURNAL_MAGIC);
    append_field(piece, JOURNAL_VERSION);
    append_field(piece, platform::utc_time(false));
    append_field(piece, working);
    append_field(piece, std::to_string(arguments.size()));
    for (const std::string& argument : arguments) append_field(piece, argument);
    std::lock_guard<std::mutex> guard(journal_lock);
    std::lock_guard<std::mutex> writing(write_lock);
    write_piece();
}

void record_rename(std::string& records, std::string_view directory, std::string_view from,
                   std::string_view to) {
    if (records.empty()) {
        // Room for a whole piece at once: no growing by small steps.
        records.reserve(JOURNAL_PIECE + directory.size() + from.size() + to.size() + 8);
        records += DIRECTORY_TAG;
        records += '\0';
        append_field(records, directory);
    }
    records += RENAME_TAG;
    records += '\0';
    append_field(records, from);
    append_field(records, to);
}

void add_records(std::string& records) {
    if (records.empty()) return;
    std::unique_lock<std::mutex> guard(journal_lock);
    if (!open) {
        records.clear();
        return;
    }
    any_record = true;
    if (piece.size() + records.size() <= JOURNAL_PIECE) {
        piece += records;
        records.clear();
        return;
    }
    // The piece is full: it is written outside the lock the renaming threads
    // meet on, and these records begin the next. The write lock, taken
    // before that one is let go, keeps the pieces in order; both buffers
    // keep their room from piece to piece.
    std::lock_guard<std::mutex> writing(write_lock);
    being_written.swap(piece);
    piece.assign(records);
    records.clear();
    guard.unlock();
    write_out(being_written);
}
