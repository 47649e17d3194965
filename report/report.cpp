#include "report/report.h"

#include <algorithm>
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
// A part buffer goes to the report once it holds this much; its room is
// that and a few lines more.
constexpr std::size_t PART_BUFFER_SIZE = 1 << 16;
constexpr std::size_t LINE_ROOM = 1 << 12;
// Its records go to the journal while they still fit a piece with room to
// spare for one more (a directory and two names of at most a few KiB).
constexpr std::size_t RECORDS_BUFFER_SIZE = JOURNAL_PIECE - (1 << 13);

void note_output_error(Report& report, int error) {
    int none = 0;
    report.output_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

void write_raw_err(Report& report, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size()) {
        note_output_error(report, errno);
    }
}

void write_raw_out(Report& report, std::string_view text) {
    if (report.output_error != 0 || text.empty()) return;
    if (platform::write_output(text.data(), text.size()) != text.size()) {
        note_output_error(report, errno);
    }
}

// Everything printed so far reaches standard output before anything is
// written to standard error, so a combined log keeps the order of events.
void flush_output(Report& report) {
    if (report.journal != nullptr) {
        if (JournalStop stopped = write_journal_out(*report.journal); !stopped.line.empty()) {
            report.journal_stop = std::move(stopped);
        }
    }
    const std::string_view pending = report.pending_output;
    std::size_t cut = pending.size();
    if (!report.journal_stop.line.empty()) {
        for (const Report::PieceMark& mark : report.piece_marks) {
            if (mark.piece >= report.journal_stop.first_lost_piece) {
                cut = mark.offset;
                break;
            }
        }
    }
    write_raw_out(report, pending.substr(0, cut));
    if (cut < pending.size()) {
        // The lines from here on report renames the journal lacks.
        if (report.output_error == 0) write_raw_err(report, report.journal_stop.line);
        report.journal_stop = {};
        write_raw_out(report, pending.substr(cut));
    }
    report.pending_output.clear();
    report.piece_marks.clear();
}

// Text from `at` of what is pending reports renames whose records went
// into `piece` of the journal (0: none).
void mark_piece(Report& report, std::size_t at, std::uint64_t piece) {
    std::vector<Report::PieceMark>& marks = report.piece_marks;
    if (piece != 0 && (marks.empty() || piece > marks.back().piece)) marks.push_back({at, piece});
}

// After text was added, ending in `last`, the latest of it in `piece`:
// what is pending goes out once there is enough, at each line's end on a
// terminal, and at once where the journal lacks the text's renames.
void after_writing_out(Report& report, char last, std::uint64_t piece) {
    if (report.pending_output.size() >= OUTPUT_BUFFER_SIZE ||
        (report.output_is_terminal && last == '\n') ||
        (!report.journal_stop.line.empty() && piece >= report.journal_stop.first_lost_piece)) {
        flush_output(report);
    }
}

// `piece`: of the journal, where the text reports renames (0 otherwise).
void write_out(Report& report, std::string_view text, std::uint64_t piece = 0) {
    if (report.output_error != 0) return;
    mark_piece(report, report.pending_output.size(), piece);
    report.pending_output += text;
    after_writing_out(report, text.empty() ? '\0' : text.back(), piece);
}

void write_err(Report& report, std::string_view text) {
    flush_output(report);
    if (report.output_error != 0) return;
    write_raw_err(report, text);
}

// Text of standard output alone, nothing pending before it: taken whole,
// its buffer swapped for the pending one rather than copied. Whether it
// was.
bool take_whole(Report& report, std::string& text, const std::vector<Report::Stretch>& stretches) {
    if (!report.pending_output.empty() || report.output_error != 0 || text.empty() ||
        std::any_of(stretches.begin(), stretches.end(),
                    [](const Report::Stretch& stretch) { return stretch.to_error; })) {
        return false;
    }
    for (const Report::Stretch& stretch : stretches) {
        mark_piece(report, stretch.start, stretch.piece);
    }
    report.pending_output.swap(text);
    after_writing_out(report, report.pending_output.back(), stretches.back().piece);
    return true;
}

void emit(Report& report, Report::HeldPart& part) {
    if (take_whole(report, part.text, part.stretches)) {
        part.text.clear();
        part.stretches.clear();
        return;
    }
    for (std::size_t i = 0; i < part.stretches.size(); ++i) {
        const std::size_t end =
            i + 1 < part.stretches.size() ? part.stretches[i + 1].start : part.text.size();
        const std::string_view stretch(part.text.data() + part.stretches[i].start,
                                       end - part.stretches[i].start);
        part.stretches[i].to_error ? write_err(report, stretch)
                                   : write_out(report, stretch, part.stretches[i].piece);
    }
    part.text.clear();
    part.stretches.clear();
}

// With the lock held: writes to the part's stream at once if it is the
// first part waiting, else keeps the text until the parts before it are written.
void add(Report& report, ReportPart part, std::string_view text, bool to_error,
         std::uint64_t piece = 0) {
    if (part == report.first_held) {
        to_error ? write_err(report, text) : write_out(report, text, piece);
        return;
    }
    Report::HeldPart& waiting = report.held[part - report.first_held];
    if (waiting.stretches.empty() || waiting.stretches.back().to_error != to_error ||
        waiting.stretches.back().piece != piece) {
        waiting.stretches.push_back({waiting.text.size(), to_error, piece});
    }
    waiting.text += text;
}

ReportPart reserve_locked(Report& report) {
    report.held.emplace_back();
    return report.next_part++;
}

void finish_locked(Report& report, ReportPart part) {
    std::deque<Report::HeldPart>& held = report.held;
    held[part - report.first_held].finished = true;
    while (!held.empty() && held.front().finished) {
        held.pop_front();
        ++report.first_held;
        // The parts before the next are written: what it holds goes out now.
        if (!held.empty()) emit(report, held.front());
    }
    report.progress.notify_all();
}

void add_pieces(Report& report, ReportPart part, std::initializer_list<std::string_view> pieces,
                bool to_error) {
    for (std::string_view piece : pieces) add(report, part, piece, to_error);
}

}  // namespace

void set_up_output(Report& report) {
    report.output_is_terminal = platform::set_up_standard_output();
    // The blocks are gathered above; the C library passes them straight on.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    report.pending_output.reserve(OUTPUT_BUFFER_SIZE);
}

ReportPart reserve_part(Report& report) {
    std::lock_guard<std::mutex> lock(report.lock);
    return reserve_locked(report);
}

void part_error(Report& report, ReportPart part, const char* label, int error) {
    std::lock_guard<std::mutex> lock(report.lock);
    add_pieces(report, part, {label, ": ", platform::error_text(error), "\n"}, true);
}

void finish_part(Report& report, ReportPart part) {
    std::lock_guard<std::mutex> lock(report.lock);
    finish_locked(report, part);
}

namespace {

// Room for `length` bytes more of the buffer's text, for one stream: grown
// once for a line, not once a piece. A stretch of the text is one stream's,
// its renames' intents in one piece of the journal.
char* room_for(PartBuffer& buffer, std::size_t length, bool to_error) {
    if (buffer.stretches.empty() || buffer.stretches.back().to_error != to_error ||
        buffer.stretches.back().piece != buffer.intents_piece) {
        buffer.stretches.push_back({buffer.text.size(), to_error, buffer.intents_piece});
    }
    // Room for a whole buffer at once, whatever buffer was handed back.
    const std::size_t at = buffer.text.size();
    if (at + length > buffer.text.capacity()) {
        buffer.text.reserve(std::max(at + length, PART_BUFFER_SIZE) + LINE_ROOM);
    }
    buffer.text.resize(at + length);
    return buffer.text.data() + at;
}

// Once the buffer holds enough, it goes on.
void after_gathering(PartBuffer& buffer) {
    if (buffer.text.size() >= PART_BUFFER_SIZE || buffer.records.size() >= RECORDS_BUFFER_SIZE) {
        flush_buffer(buffer);
    }
}

char* put(char* at, std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    return at + piece.size();
}

void gather(PartBuffer& buffer, std::initializer_list<std::string_view> pieces, bool to_error) {
    std::size_t length = 0;
    for (std::string_view piece : pieces) length += piece.size();
    char* at = room_for(buffer, length, to_error);
    for (std::string_view piece : pieces) {
        if (!piece.empty()) at = put(at, piece);
    }
    after_gathering(buffer);
}

}  // namespace

void buffer_print(PartBuffer& buffer, std::initializer_list<std::string_view> pieces) {
    gather(buffer, pieces, false);
}

void buffer_rename_line(PartBuffer& buffer, std::string_view from_directory, std::string_view from,
                        std::string_view to_directory, std::string_view to) {
    constexpr std::string_view RENAMED_TO = "\t renamed to ";
    char* at = room_for(buffer,
                        from_directory.size() + from.size() + RENAMED_TO.size() +
                            to_directory.size() + to.size() + 1,
                        false);
    if (!from_directory.empty()) at = put(at, from_directory);
    at = put(at, from);
    std::memcpy(at, RENAMED_TO.data(), RENAMED_TO.size());
    at += RENAMED_TO.size();
    if (!to_directory.empty()) at = put(at, to_directory);
    at = put(at, to);
    *at = '\n';
    after_gathering(buffer);
}

void buffer_error(PartBuffer& buffer, const char* label, int error) {
    buffer_error_line(buffer, {label, ": ", platform::error_text(error)});
}

void buffer_error_line(PartBuffer& buffer, std::initializer_list<std::string_view> pieces) {
    gather(buffer, pieces, true);
    gather(buffer, {"\n"}, true);
}

void flush_buffer(PartBuffer& buffer) {
    Report& report = buffer.report;
    const std::uint64_t outcomes =
        report.journal != nullptr ? add_records(*report.journal, buffer.records) : 0;
    if (buffer.text.empty()) return;
    // A line whose rename had no intent written ahead is journaled where
    // its outcome is.
    for (Report::Stretch& stretch : buffer.stretches) {
        if (stretch.piece == 0) stretch.piece = outcomes;
    }
    {
        std::lock_guard<std::mutex> lock(report.lock);
        Report::HeldPart* waiting = buffer.part == report.first_held
                                        ? nullptr
                                        : &report.held[buffer.part - report.first_held];
        if (waiting == nullptr && take_whole(report, buffer.text, buffer.stretches)) {
            // First in line: taken whole.
        } else if (waiting != nullptr && waiting->text.empty()) {
            // Held back, the first text of its part: kept whole.
            waiting->text.swap(buffer.text);
            waiting->stretches.swap(buffer.stretches);
        } else {
            for (std::size_t i = 0; i < buffer.stretches.size(); ++i) {
                const std::size_t start = buffer.stretches[i].start;
                const std::size_t end = i + 1 < buffer.stretches.size()
                                            ? buffer.stretches[i + 1].start
                                            : buffer.text.size();
                add(report, buffer.part, {buffer.text.data() + start, end - start},
                    buffer.stretches[i].to_error, buffer.stretches[i].piece);
            }
        }
    }
    buffer.text.clear();
    buffer.stretches.clear();
}

void finish_buffer(PartBuffer& buffer) {
    flush_buffer(buffer);
    finish_part(buffer.report, buffer.part);
}

void wait_for_report(Report& report, std::size_t limit) {
    std::unique_lock<std::mutex> lock(report.lock);
    report.progress.wait(lock, [&] { return report.held.size() <= limit; });
}

void print(Report& report, std::initializer_list<std::string_view> pieces) {
    std::lock_guard<std::mutex> lock(report.lock);
    const ReportPart part = reserve_locked(report);
    add_pieces(report, part, pieces, false);
    finish_locked(report, part);
}

void note_beyond_ascii(Report& report, std::string_view converted) {
    ++report.beyond_ascii;
    std::lock_guard<std::mutex> lock(report.lock);
    if (report.beyond_ascii_example.empty() || converted < report.beyond_ascii_example) {
        report.beyond_ascii_example = converted;
    }
}

void print_aside(Report& report, std::initializer_list<std::string_view> pieces) {
    std::lock_guard<std::mutex> lock(report.lock);
    const ReportPart part = reserve_locked(report);
    add_pieces(report, part, pieces, report.changes_only);
    finish_locked(report, part);
}

void report_error(Report& report, const char* label, int error) {
    report_line(report, {label, ": ", platform::error_text(error)});
}

void report_line(Report& report, std::initializer_list<std::string_view> pieces) {
    std::lock_guard<std::mutex> lock(report.lock);
    const ReportPart part = reserve_locked(report);
    add_pieces(report, part, pieces, true);
    add(report, part, "\n", true);
    finish_locked(report, part);
}

void flush_report(Report& report) {
    std::lock_guard<std::mutex> lock(report.lock);
    flush_output(report);
    // A stop of the journal whose lines never came is said all the same.
    if (!report.journal_stop.line.empty()) write_err(report, report.journal_stop.line);
    report.journal_stop = {};
}

void mark_run_failed(Report& report) { report.failed = true; }

bool run_stopping(const Report& report) {
    return report.output_error != 0 || platform::noted_signal() != 0;
}
