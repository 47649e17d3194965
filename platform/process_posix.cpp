#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/process.h"

namespace platform {

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool set_up_standard_output() { return isatty(STDOUT_FILENO) != 0; }

std::size_t write_output(const char* data, std::size_t size) {
    return fwrite_unlocked(data, 1, size, stdout);
}

const char* error_text(int error) { return std::strerror(error); }

}  // namespace platform
