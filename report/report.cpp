#include "report/report.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "report/journal.h"

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 1 << 16;
// A part buffer goes to the report once it holds this much.
constexpr std::size_t PART_BUFFER_SIZE = 1 << 16;
// Its records go to the journal while they still fit a piece with room to
// spare for one more (a directory and two names of at most a few KiB).
constexpr std::size_t RECORDS_BUFFER_SIZE = JOURNAL_PIECE - (1 << 13);

std::atomic<bool> run_failed{false};
// The first error met writing the report; from then on nothing more is
// written, and the run winds down (run_stopping).
std::atomic<int> output_error{0};

void note_output_error(int error) {
    int none = 0;
    output_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

// Standard output is gathered here, and written in large blocks (by the
// line to a terminal), each only after the journal has every rename the
// block reports. With report_lock held.
std::string pending_output;
bool output_is_terminal = false;
// Where in `pending_output` lines begin whose renames went into a later
// piece of the journal than any line before them.
struct PieceMark {
    std::size_t offset;
    std::uint64_t piece;
};
std::vector<PieceMark> piece_marks;
// Where the journal stopped, until the line that says so is written: just
// before the first line it does not hold.
JournalStop journal_stop;

void write_raw_err(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size()) note_output_error(errno);
}

void write_raw_out(std::string_view text) {
    if (output_error != 0 || text.empty()) return;
    if (platform::write_output(text.data(), text.size()) != text.size()) note_output_error(errno);
}

// Everything printed so far reaches standard output before anything is
// written to standard error, so a combined log keeps the order of events.
void flush_output() {
    if (JournalStop stopped = write_journal_out(); !stopped.line.empty()) {
        journal_stop = std::move(stopped);
    }
    std::size_t cut = pending_output.size();
    if (!journal_stop.line.empty()) {
        for (const PieceMark& mark : piece_marks) {
            if (mark.piece >= journal_stop.first_lost_piece) {
                cut = mark.offset;
                break;
            }
        }
    }
    write_raw_out(std::string_view(pending_output).substr(0, cut));
    if (cut < pending_output.size()) {
        // The lines from here on report renames the journal lacks.
        if (output_error == 0) write_raw_err(journal_stop.line);
        journal_stop = {};
        write_raw_out(std::string_view(pending_output).substr(cut));
    }
    pending_output.clear();
    piece_marks.clear();
}

// `piece`: of the journal, where the text reports renames (0 otherwise).
void write_out(std::string_view text, std::uint64_t piece = 0) {
    if (output_error != 0) return;
    if (piece != 0 && (piece_marks.empty() || piece > piece_marks.back().piece)) {
        piece_marks.push_back({pending_output.size(), piece});
    }
    pending_output += text;
    if (pending_output.size() >= OUTPUT_BUFFER_SIZE ||
        (output_is_terminal && !text.empty() && text.back() == '\n') ||
        (!journal_stop.line.empty() && piece >= journal_stop.first_lost_piece)) {
        flush_output();
    }
}

void write_err(std::string_view text) {
    flush_output();
    if (output_error != 0) return;
    write_raw_err(text);
}

// A stretch of a part's text for one stream, from `start`; with the piece
// of the journal that holds the renames it reports, if any.
struct Stretch {
    std::size_t start;
    bool to_error;
    std::uint64_t piece;
};

// A part held back: its text, with the places where it turns from one
// stream to the other.
struct HeldPart {
    std::string text;
    std::vector<Stretch> stretches;
    bool finished = false;
};

std::mutex report_lock;
std::condition_variable report_progress;
std::deque<HeldPart> held;  // from the first part not yet written
ReportPart first_held = 0, next_part = 0;

void emit(HeldPart& part) {
    for (std::size_t i = 0; i < part.stretches.size(); ++i) {
        const std::size_t end =
            i + 1 < part.stretches.size() ? part.stretches[i + 1].start : part.text.size();
        const std::string_view stretch(part.text.data() + part.stretches[i].start,
                                       end - part.stretches[i].start);
        part.stretches[i].to_error ? write_err(stretch)
                                   : write_out(stretch, part.stretches[i].piece);
    }
    part.text.clear();
    part.stretches.clear();
}

// With the lock held: writes to the part's stream at once if it is the
// first part waiting, else keeps the text until the parts before it are written.
void add(ReportPart part, std::string_view text, bool to_error, std::uint64_t piece = 0) {
    if (part == first_held) {
        to_error ? write_err(text) : write_out(text, piece);
        return;
    }
    HeldPart& waiting = held[part - first_held];
    if (waiting.stretches.empty() || waiting.stretches.back().to_error != to_error ||
        waiting.stretches.back().piece != piece) {
        waiting.stretches.push_back({waiting.text.size(), to_error, piece});
    }
    waiting.text += text;
}

ReportPart reserve_locked() {
    held.emplace_back();
    return next_part++;
}

void finish_locked(ReportPart part) {
    held[part - first_held].finished = true;
    while (!held.empty() && held.front().finished) {
        held.pop_front();
        ++first_held;
        // The parts before the next are written: what it holds goes out now.
        if (!held.empty()) emit(held.front());
    }
    report_progress.notify_all();
}

void add_pieces(ReportPart part, std::initializer_list<std::string_view> pieces, bool to_error) {
    for (std::string_view piece : pieces) add(part, piece, to_error);
}

}  // namespace

void set_up_output() {
    output_is_terminal = platform::set_up_standard_output();
    // The blocks are gathered above; the C library passes them straight on.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    pending_output.reserve(OUTPUT_BUFFER_SIZE);
}

ReportPart reserve_part() {
    std::lock_guard<std::mutex> lock(report_lock);
    return reserve_locked();
}

void part_error(ReportPart part, const char* label, int error) {
    std::lock_guard<std::mutex> lock(report_lock);
    add_pieces(part, {label, ": ", platform::error_text(error), "\n"}, true);
}

void finish_part(ReportPart part) {
    std::lock_guard<std::mutex> lock(report_lock);
    finish_locked(part);
}

namespace {

void gather(PartBuffer& buffer, std::initializer_list<std::string_view> pieces, bool to_error) {
    if (buffer.stretches.empty() || buffer.stretches.back().second != to_error) {
        buffer.stretches.emplace_back(buffer.text.size(), to_error);
    }
    // Grown once for the line, not once a piece.
    std::size_t length = 0;
    for (std::string_view piece : pieces) length += piece.size();
    std::size_t at = buffer.text.size();
    buffer.text.resize(at + length);
    for (std::string_view piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(buffer.text.data() + at, piece.data(), piece.size());
        at += piece.size();
    }
    if (buffer.text.size() >= PART_BUFFER_SIZE || buffer.records.size() >= RECORDS_BUFFER_SIZE) {
        flush_buffer(buffer);
    }
}

}  // namespace

void buffer_print(PartBuffer& buffer, std::initializer_list<std::string_view> pieces) {
    gather(buffer, pieces, false);
}

void buffer_error(PartBuffer& buffer, const char* label, int error) {
    buffer_error_line(buffer, {label, ": ", platform::error_text(error)});
}

void buffer_error_line(PartBuffer& buffer, std::initializer_list<std::string_view> pieces) {
    gather(buffer, pieces, true);
    gather(buffer, {"\n"}, true);
}

void flush_buffer(PartBuffer& buffer) {
    const std::uint64_t outcomes = add_records(buffer.records);
    const std::uint64_t piece = buffer.intents_piece != 0 ? buffer.intents_piece : outcomes;
    if (buffer.text.empty()) return;
    {
        std::lock_guard<std::mutex> lock(report_lock);
        for (std::size_t i = 0; i < buffer.stretches.size(); ++i) {
            const std::size_t start = buffer.stretches[i].first;
            const std::size_t end = i + 1 < buffer.stretches.size() ? buffer.stretches[i + 1].first
                                                                    : buffer.text.size();
            add(buffer.part, {buffer.text.data() + start, end - start}, buffer.stretches[i].second,
                piece);
        }
    }
    buffer.text.clear();
    buffer.stretches.clear();
}

void wait_for_report(std::size_t limit) {
    std::unique_lock<std::mutex> lock(report_lock);
    report_progress.wait(lock, [limit] { return held.size() <= limit; });
}

void print(std::initializer_list<std::string_view> pieces) {
    std::lock_guard<std::mutex> lock(report_lock);
    const ReportPart part = reserve_locked();
    add_pieces(part, pieces, false);
    finish_locked(part);
}

void report_error(const char* label, int error) {
    report_line({label, ": ", platform::error_text(error)});
}

void report_line(std::initializer_list<std::string_view> pieces) {
    std::lock_guard<std::mutex> lock(report_lock);
    const ReportPart part = reserve_locked();
    add_pieces(part, pieces, true);
    add(part, "\n", true);
    finish_locked(part);
}

void flush_report() {
    std::lock_guard<std::mutex> lock(report_lock);
    flush_output();
    // A stop of the journal whose lines never came is said all the same.
    if (!journal_stop.line.empty()) write_err(journal_stop.line);
    journal_stop = {};
}

void mark_run_failed() { run_failed = true; }

bool run_stopping() { return output_error != 0 || platform::noted_signal() != 0; }

bool run_has_failed() { return run_failed; }

int output_failure() { return output_error; }
