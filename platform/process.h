// What the process needs from its platform besides the file system: its
// arguments as UTF-8, standard output, and the texts of error codes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The command line after the program name, as UTF-8 byte strings.
std::vector<std::string> arguments(int argc, char** argv);

// Makes standard output carry UTF-8 with plain line ends; returns whether it
// is a terminal.
bool set_up_standard_output();

// Writes to standard output, unlocked where the platform allows it: the tool
// has one thread.
std::size_t write_output(const char* data, std::size_t size);

// The text for an error code: the C library's, and on platforms whose texts
// differ, the same texts as on Linux, so logs read alike everywhere.
const char* error_text(int error);

}  // namespace platform
