#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/process.h"

namespace platform {
namespace {

constexpr int TERMINATING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free, "noted from a signal handler");

void note(int signal) {
    int none = 0;
    noted.compare_exchange_strong(none, signal);
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool set_up_standard_output() { return isatty(STDOUT_FILENO) != 0; }

std::size_t write_output(const char* data, std::size_t size) {
    return fwrite_unlocked(data, 1, size, stdout);
}

const char* error_text(int error) { return std::strerror(error); }

void catch_terminating_signals() {
    struct sigaction action {};
    action.sa_handler = note;
    // Calls in progress go on: the run decides where it stops.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : TERMINATING_SIGNALS) sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    // A file-size limit fails the write that passes it, which the run
    // reports and winds down from, rather than killing it mid-rename.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int noted_signal() { return noted.load(); }

void die_by_signal(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // A signal whose default is to be ignored: leave as a shell would show it.
    std::_Exit(128 + signal);
}

int broken_pipe_signal() { return SIGPIPE; }

void random_bytes(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    if (size == 0) return;
    // A kernel without the call: its device, else the clock as a last resort
    // (names built from these are still checked by what they hold).
    if (std::FILE* device = std::fopen("/dev/urandom", "rb")) {
        const std::size_t got = std::fread(bytes, 1, size, device);
        bytes += got;
        size -= got;
        std::fclose(device);
    }
    std::uint64_t mix = static_cast<std::uint64_t>(std::time(nullptr)) * 6364136223846793005ull ^
                        static_cast<std::uint64_t>(getpid()) ^
                        static_cast<std::uint64_t>(std::clock());
    for (std::size_t i = 0; i < size; ++i) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        bytes[i] = static_cast<unsigned char>(mix >> 56);
    }
}

namespace {
// How long a read of a list waits for its writer at a time, between looks
// at the signals noted.
constexpr int LIST_WAIT_MILLISECONDS = 100;
}  // namespace

int open_list(const std::string& path, ListInput& list) {
    if (path == "-") {
        list = {STDIN_FILENO, true};
        return 0;
    }
    // Without waiting for a writer, where the list is a named pipe: the
    // reads wait for one, and a held signal ends that wait.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return errno;
    list = {descriptor, false};
    return 0;
}

int read_list(const ListInput& list, char* buffer, std::size_t size, std::size_t& got) {
    const int descriptor = static_cast<int>(list.handle);
    for (;;) {
        if (noted_signal() != 0) return EINTR;
        pollfd waiting{descriptor, POLLIN, 0};
        const int ready = poll(&waiting, 1, LIST_WAIT_MILLISECONDS);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) return errno;
        const ssize_t read_now = read(descriptor, buffer, size);
        if (read_now < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (read_now < 0) return errno;
        got = static_cast<std::size_t>(read_now);
        return 0;
    }
}

void close_list(ListInput& list) {
    if (!list.standard_input && list.handle >= 0) close(static_cast<int>(list.handle));
    list.handle = -1;
}

}  // namespace platform
