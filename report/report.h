// Everything the tool writes: the running report on standard output and the
// error reports on standard error, kept in the order in which things happen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/journal.h"

// What the report keeps while the run lasts: standard output gathered
// into large blocks, the parts of the report not yet written, and whether
// the run failed or its report could not be written. One value, the run's
// (way_out.h); every thread that reports shares it.
struct Report {
    // Where in `pending_output` lines begin whose renames went into a later
    // piece of the journal than any line before them.
    struct PieceMark {
        std::size_t offset;
        std::uint64_t piece;
    };
    // A stretch of a part's text for one stream, from `start`; with the
    // piece of the journal that holds the renames it reports, if any.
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

    // The journal whose records reach the file before the lines that
    // report them reach standard output; null where none is kept.
    JournalWriter* journal = nullptr;
    // --changes: standard output holds only the renames that changed a
    // name, each under its path from where the run started, and every
    // other line goes to standard error.
    bool changes_only = false;
    // What the renames came to, from every thread: a name changed, one
    // already in the form asked, a rename that failed.
    std::atomic<std::uint64_t> changed{0}, already_in_case{0}, failed_renames{0};
    // Names converted without --unicode that --unicode would have converted
    // otherwise; of them, the new name first in byte order, guarded by
    // `lock`, so that any number of threads shows the same one.
    std::atomic<std::uint64_t> beyond_ascii{0};
    std::string beyond_ascii_example;
    std::atomic<bool> failed{false};
    // The first error met writing the report; from then on nothing more is
    // written, and the run winds down (run_stopping).
    std::atomic<int> output_error{0};

    // The rest is guarded by `lock`. Standard output is gathered in
    // `pending_output` and written in large blocks (by the line to a
    // terminal), each only after the journal has every rename the block
    // reports.
    std::mutex lock;
    std::condition_variable progress;
    std::string pending_output;
    bool output_is_terminal = false;
    std::vector<PieceMark> piece_marks;
    // Where the journal stopped, until the line that says so is written:
    // just before the first line it does not hold.
    JournalStop journal_stop;
    std::deque<HeldPart> held;  // from the first part not yet written
    std::uint64_t first_held = 0, next_part = 0;
};

// Standard output is written in large blocks, by the line to a terminal,
// each block only after the journal has the records of the renames it
// reports.
void set_up_output(Report& report);

// Writes the pieces one after another on standard output. A failure to write
// stops the run (run_stopping).
void print(Report& report, std::initializer_list<std::string_view> pieces);

// The same for text that reports no rename (the usage, a fatal stop's
// message): on standard error instead where only the changes go to
// standard output.
void print_aside(Report& report, std::initializer_list<std::string_view> pieces);

// "label: platform error text" on standard error.
void report_error(Report& report, const char* label, int error);
// A line of its own on standard error.
void report_line(Report& report, std::initializer_list<std::string_view> pieces);

// Parts of the report, for a run with renames on several threads: a part is
// reserved at the point where the one-at-a-time run would write it, filled and
// finished from any thread, and reaches the streams in the order of
// reservation, later parts held back until those before are written. The calls above are
// parts of their own, reserved and finished at once.
using ReportPart = std::uint64_t;
ReportPart reserve_part(Report& report);
void part_error(Report& report, ReportPart part, const char* label, int error);
void finish_part(Report& report, ReportPart part);
// Text for one part, gathered where it is made and handed over in large
// pieces, so that threads rarely meet on the report.
struct PartBuffer {
    PartBuffer(Report& whole, ReportPart for_part) : report(whole), part(for_part) {}
    Report& report;
    ReportPart part;
    std::string text;
    // Where the text turns from one stream to the other, or to lines whose
    // renames' intents are in another piece of the journal.
    std::vector<Report::Stretch> stretches;
    // Records for the journal of the renames reported here: they reach the
    // journal before the text reaches the report.
    std::string records;
    // The piece of the journal that holds the intents of the renames
    // reported here, written before they began (0: none): a line is
    // journaled, and can be undone, where its rename's intent is.
    std::uint64_t intents_piece = 0;
};
void buffer_print(PartBuffer& buffer, std::initializer_list<std::string_view> pieces);
// A rename's line, "FROM\t renamed to TO", each name after a directory part
// (empty, or ending in '/'), written at once into its place.
void buffer_rename_line(PartBuffer& buffer, std::string_view from_directory, std::string_view from,
                        std::string_view to_directory, std::string_view to);
void buffer_error(PartBuffer& buffer, const char* label, int error);
void buffer_error_line(PartBuffer& buffer, std::initializer_list<std::string_view> pieces);
// Hands what is gathered to the part, the journal's records first.
void flush_buffer(PartBuffer& buffer);
// Hands what is gathered to the part and finishes it.
void finish_buffer(PartBuffer& buffer);

// Waits while more than `limit` parts are held back.
void wait_for_report(Report& report, std::size_t limit);

// Writes out what standard output holds so far.
void flush_report(Report& report);

// A name converted, as `converted`, that --unicode would have converted
// otherwise: counted for the closing notice.
void note_beyond_ascii(Report& report, std::string_view converted);

// Something went wrong that the run goes on from but must not end with
// status 0 (an entry left under a temporary name).
void mark_run_failed(Report& report);

// A signal was noted, or the report could not be written: nothing more may
// be begun, and the run is to leave once the work in flight is done.
bool run_stopping(const Report& report);
