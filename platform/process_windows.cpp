/*
 * Supplies the process services of process.h on Windows. Arguments come from the system's UTF-16
 * command line, converted to UTF-8. Standard output is switched to binary with the UTF-8 code
 * page, and error codes get Linux texts. Console events stand in for signals: the handler and
 * noted_signal share one atomic that only the first event sets, read_list checks it before each
 * read, and die_by_signal ends the process with the interrupted status. _CRT_RAND_S must be
 * defined before the C runtime headers for rand_s to be declared.
 */
#define _CRT_RAND_S
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/windows_text.h"

namespace platform {
namespace {

constexpr UINT INTERRUPTED_EXIT = 0xC000013A;  // the status Ctrl+C leaves

// Zero until the first console event, then SIGINT; the system runs the handler on a thread of its
// own, hence the atomic.
std::atomic<int> noted{0};

// Ctrl+C, Ctrl+Break and closing the console are noted, as the terminating
// signals are elsewhere; the run then finishes what is in flight and ends.
BOOL WINAPI on_console_event(DWORD) {
    int none = 0;
    // Only the first event is kept: a later one finds the value nonzero and leaves it as it is.
    noted.compare_exchange_strong(none, SIGINT);
    // TRUE marks the event handled, so the system's default handler is not run for it.
    return TRUE;
}

}  // namespace

// The command line as the system holds it, in UTF-16, converted once.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    // argv is not used: the system's own command line is split again, and entry 0, the program
    // name, is skipped.
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    // A failed split leaves `words` null, and the result is then empty.
    for (int i = 1; words != nullptr && i < count; ++i) result.push_back(utf8_of(words[i]));
    LocalFree(words);
    return result;
}

bool set_up_standard_output() {
    // Plain line ends, as on every platform; UTF-8 whether redirected or not.
    _setmode(_fileno(stdout), _O_BINARY);
    // Standard error is switched too, so its line ends match standard output's.
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    return _isatty(_fileno(stdout)) != 0;
}

std::size_t write_output(const char* data, std::size_t size) {
    // A plain, locked fwrite here.
    return std::fwrite(data, 1, size, stdout);
}

// Linux's texts, for the codes the Windows layer maps its errors to.
const char* error_text(int error) {
    switch (error) {
        case EPERM: return "Operation not permitted";
        case ENOENT: return "No such file or directory";
        case EIO: return "Input/output error";
        case EBADF: return "Bad file descriptor";
        case ENOMEM: return "Cannot allocate memory";
        case EACCES: return "Permission denied";
        case EBUSY: return "Device or resource busy";
        case EEXIST: return "File exists";
        case EXDEV: return "Invalid cross-device link";
        case ENOTDIR: return "Not a directory";
        case EISDIR: return "Is a directory";
        case EINVAL: return "Invalid argument";
        case EMFILE: return "Too many open files";
        case ENOSPC: return "No space left on device";
        case EROFS: return "Read-only file system";
        case EMLINK: return "Too many links";
        case ERANGE: return "Numerical result out of range";
        case ENAMETOOLONG: return "File name too long";
        case ENOSYS: return "Function not implemented";
        case ENOTEMPTY: return "Directory not empty";
        case ELOOP: return "Too many levels of symbolic links";
        case EOPNOTSUPP: return "Operation not supported";
        // Any other code takes the C runtime's own text.
        default: return std::strerror(error);
    }
}

// TRUE adds the handler for this process rather than removing it.
void catch_terminating_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

int noted_signal() { return noted.load(); }

// The signal number is not used: every end flushes standard error and leaves the interrupted
// status.
void die_by_signal(int) {
    std::fflush(stderr);
    ExitProcess(INTERRUPTED_EXIT);
}

// 0: there is no signal here for a closed pipe.
int broken_pipe_signal() { return 0; }

void random_bytes(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < size; ++i) {
        unsigned int value = 0;
        // Each call yields 32 bits, of which only the low byte is kept.
        rand_s(&value);
        bytes[i] = static_cast<unsigned char>(value);
    }
}

int open_list(const std::string& path, ListInput& list) {
    if (path == "-") {
        // Marked as standard input so that close_list leaves the handle open.
        list = {reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE)), true};
        return 0;
    }
    // Shared for reading, writing and deleting, so others may keep the list open or change it
    // meanwhile.
    const HANDLE opened = CreateFileW(wide_of(path.c_str()).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return last_error();
    list = {reinterpret_cast<std::intptr_t>(opened), false};
    return 0;
}

int read_list(const ListInput& list, char* buffer, std::size_t size, std::size_t& got) {
    // The noted event is looked at once, before the read; the read itself then waits as ReadFile
    // does.
    if (noted_signal() != 0) return EINTR;
    DWORD read = 0;
    // A request above MAXDWORD is cut to MAXDWORD; callers go on reading until `got` is 0.
    const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    if (!ReadFile(reinterpret_cast<HANDLE>(list.handle), buffer, wanted, &read, nullptr)) {
        // A pipe whose writer is gone has come to its end.
        if (GetLastError() != ERROR_BROKEN_PIPE) return last_error();
    }
    // After a broken pipe `read` is 0, so the end of a pipe's list reads as 0 bytes.
    got = read;
    return 0;
}

void close_list(ListInput& list) {
    if (!list.standard_input && list.handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(list.handle));
    }
    list.handle = -1;
}

}  // namespace platform
