// What the process needs from its platform besides the file system: its
// arguments as UTF-8, standard output, the texts of error codes, signals and
// randomness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The command line after the program name, as UTF-8 byte strings.
std::vector<std::string> arguments(int argc, char** argv);

// Makes standard output carry UTF-8 with plain line ends; returns whether it
// is a terminal.
bool set_up_standard_output();

// Writes to standard output, unlocked where the platform allows it: the
// report's own lock keeps writers apart.
std::size_t write_output(const char* data, std::size_t size);

// The text for an error code: the C library's, and on platforms whose texts
// differ, the same texts as on Linux, so logs read alike everywhere.
const char* error_text(int error);

// From here to the end of the run, the terminating signals (interrupt,
// terminate, hang-up, quit; Ctrl+C, Ctrl+Break and closing the console on
// Windows) are caught and only noted, so that the run can finish the renames
// in flight before it ends. A closed pipe, or a file grown past the size
// limit, no longer ends the process: the
// write fails instead.
void catch_terminating_signals();
// The first signal noted, 0 for none.
int noted_signal();
// Ends the process as `signal` would have, had it not been caught.
[[noreturn]] void die_by_signal(int signal);
// The signal by which a process ends whose output pipe was closed; 0 where
// the platform has none.
int broken_pipe_signal();

// Bytes no other process can predict.
void random_bytes(void* buffer, std::size_t size);

// A list of names the user gives: a file, opened for reading, or standard
// input ("-"); read in binary, as it is.
struct ListInput {
    std::intptr_t handle = -1;
    bool standard_input = false;
};
// Opening never waits, a named pipe's writer included.
int open_list(const std::string& path, ListInput& list);
// Reads at most `size` bytes of the list into `buffer`: `got` is 0 at its
// end. A wait for bytes that have not come yet ends, with EINTR, once a
// signal is noted.
int read_list(const ListInput& list, char* buffer, std::size_t size, std::size_t& got);
void close_list(ListInput& list);

}  // namespace platform
