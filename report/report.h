// Everything the tool writes: the running report on standard output and the
// error reports on standard error, kept in the order in which things happen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/way_out.h"

// Standard output is written in large blocks, by the line to a terminal,
// each block only after the journal has the records of the renames it
// reports.
void set_up_output();

// Writes the pieces one after another on standard output. A failure to write
// stops the run (run_stopping).
void print(std::initializer_list<std::string_view> pieces);

// "label: platform error text" on standard error.
void report_error(const char* label, int error);
// A line of its own on standard error.
void report_line(std::initializer_list<std::string_view> pieces);

// Parts of the report, for a run with renames on several threads: a part is
// reserved at the point where the one-at-a-time run would write it, filled and
// finished from any thread, and reaches the streams in the order of
// reservation, later parts held back until those before are written. The calls above are
// parts of their own, reserved and finished at once.
using ReportPart = std::uint64_t;
ReportPart reserve_part();
void part_error(ReportPart part, const char* label, int error);
void finish_part(ReportPart part);
// Text for one part, gathered where it is made and handed over in large
// pieces, so that threads rarely meet on the report.
struct PartBuffer {
    explicit PartBuffer(ReportPart for_part) : part(for_part) {}
    ReportPart part;
    std::string text;
    std::vector<std::pair<std::size_t, bool>> stretches;  // start, to standard error
    // Records for the journal of the renames reported here: they reach the
    // journal before the text reaches the report.
    std::string records;
    // The piece of the journal that holds the intents of the renames
    // reported here, written before they began (0: none): a line is
    // journaled, and can be undone, where its rename's intent is.
    std::uint64_t intents_piece = 0;
};
void buffer_print(PartBuffer& buffer, std::initializer_list<std::string_view> pieces);
void buffer_error(PartBuffer& buffer, const char* label, int error);
void buffer_error_line(PartBuffer& buffer, std::initializer_list<std::string_view> pieces);
// Hands what is gathered to the part, the journal's records first.
void flush_buffer(PartBuffer& buffer);

// Waits while more than `limit` parts are held back.
void wait_for_report(std::size_t limit);

// Writes out what standard output holds so far.
void flush_report();

// Something went wrong that the run goes on from but must not end with
// status 0 (an entry left under a temporary name).
void mark_run_failed();

// A signal was noted, or the report could not be written: nothing more may
// be begun, and the run is to leave once the work in flight is done.
bool run_stopping();

// Whether mark_run_failed was called; the error a write of the report met,
// 0 for none.
bool run_has_failed();
int output_failure();
