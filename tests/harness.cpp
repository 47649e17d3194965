/*
 * Runs the tool as a child process and checks what it did. run_vorlane starts it with posix_spawn
 * in a chosen directory, with standard input, output and error sent to files or a pipe, a home of
 * its own, and optional wrapper words such as strace or setpriv, then waits and gathers output and
 * exit status. Trees on disk are written and read as maps from relative path to content (a
 * trailing slash for directories, "-> target" for symlinks), so a whole tree is checked in one
 * comparison. For traced runs, act_when_held polls /proc until a thread of the tool is stopped in
 * a chosen system call, then runs the test's action. expect_end_to_end puts these together for one
 * table row.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process environment, copied into each child's environment with some variables replaced.
extern char** environ;

namespace stdfs = std::filesystem;

// Reads the whole file until end of file rather than by its size, which /proc files report as
// zero. Gives empty text when the file cannot be opened, and whatever was read so far on a read
// error.
std::string read_what_there_is(const std::string& path) {
    std::string text;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(file, buffer, sizeof buffer);
        // A read cut short by a signal is retried, not taken as the end of the file.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(file);
    return text;
}

namespace {

// The environment of a run: this process's, with `changes` ("NAME=value")
// in place of the variables they name.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    // The changes come first, then each inherited variable whose name none of the changes sets.
    std::vector<std::string> result = changes;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        // The name keeps its '=', so a change HOME=/x replaces HOME but not HOMEDIR. An entry
        // without '=' gives an empty name, which every change matches, so such an entry is dropped
        // whenever there are changes.
        const std::string_view name = variable.substr(0, variable.find('=') + 1);
        bool changed = false;
        for (const std::string& change : changes) changed = changed || change.rfind(name, 0) == 0;
        if (!changed) result.emplace_back(variable);
    }
    return result;
}

// Starts argv[0], looked up on PATH, with the given file actions and environment. Throws
// runtime_error when it cannot start; run_command turns that into 127. The char pointers point
// into argv and into a local copy of the environment, both alive until posix_spawnp returns.
pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions,
            const std::vector<std::string>& changes = {}) {
    std::vector<char*> pointers;
    for (const std::string& word : argv) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    std::vector<std::string> environment = environment_with(changes);
    std::vector<char*> variables;
    for (std::string& variable : environment) variables.push_back(variable.data());
    variables.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, pointers[0], actions, nullptr, pointers.data(), variables.data()) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

// Retries waitpid until it succeeds. Gives the child's exit code, or, as shells do, 128 plus the
// signal number when a signal ended it: SIGPIPE (13) gives 141.
int wait_for(pid_t pid) {
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
    }
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return 128 + WTERMSIG(wait_status);
}

int spawn_and_wait(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
    return wait_for(spawn(argv, actions));
}

// The system call `pid` is stopped in by its tracer, as /proc shows it
// (number and arguments), if it is call `number`; otherwise empty.
std::string held_in(pid_t pid, long number) {
    // The state in stat sits two characters after the parenthesis that closes the command name.
    // The last parenthesis is taken because the name itself may contain one. State t is a stop
    // under a tracer.
    const std::string stat = read_what_there_is("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 't') {
        return {};
    }
    // /proc/pid/syscall starts with the call's number, followed by its arguments. The whole text
    // is returned, so a caller can tell one call from the next even when the number is the same.
    const std::string call = read_what_there_is("/proc/" + std::to_string(pid) + "/syscall");
    if (call.empty()) return {};
    if (number != ANY_SYSCALL && std::strtol(call.c_str(), nullptr, 10) != number) return {};
    return call;
}

// Waits until the tool under strace sits in the held call for two looks in a
// row (a call's own brief stops pass within one), for the `hold.nth` time,
// then acts with the tool's process id. Where any call may be the held one,
// a call's own stop can last two looks on a loaded machine, when strace is
// slow to let it go: there the tool must sit for ten looks, 200 ms, which
// every hold of ANY_SYSCALL outlasts.
void act_when_held(pid_t tracer, long number, const Hold& hold,
                   const std::function<void(int)>& action) {
    // Looks every 20 ms for up to 30 s, then gives up with an exception.
    constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(20);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const int looks_held = number == ANY_SYSCALL ? 10 : 2;
    int looks = 0, holds = 0;
    std::string last;
    while (std::chrono::steady_clock::now() < give_up) {
        siginfo_t ended{};
        // WNOWAIT leaves the ended tracer unreaped, so run_vorlane's wait_for still gets its
        // status. A tracer that ends before any hold is seen is a failure only when the hold is
        // required.
        if (waitid(P_PID, static_cast<id_t>(tracer), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == tracer) {
            if (hold.required) throw std::runtime_error("the traced call was never held");
            return;
        }
        // The tool is the last of the line of first children (under strace,
        // under whatever runs strace).
        pid_t tool = child_of(tracer);
        for (pid_t below = tool; below != 0; below = child_of(below)) tool = below;
        pid_t thread = 0;
        std::string call;
        if (tool != 0) {
            // Any thread of the tool may be the one held; threads come and
            // go while they are looked at.
            std::error_code gone;
            // Listing with an error code ends the loop quietly, instead of throwing, when the
            // process or a thread vanishes in the middle of it.
            for (auto task = std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(tool) + "/task", gone);
                 !gone && task != std::filesystem::directory_iterator(); task.increment(gone)) {
                // Each task entry is named by its thread id.
                const pid_t id =
                    static_cast<pid_t>(std::strtol(task->path().filename().c_str(), nullptr, 10));
                call = held_in(id, number);
                if (!call.empty()) {
                    thread = id;
                    break;
                }
            }
        }
        // Holds follow one another closely; a new call is a new hold.
        looks = call.empty() ? 0 : call == last ? looks + 1 : 1;
        last = call;
        // The action gets the held thread's id, which is set whenever looks is above zero; its
        // return ends the wait.
        if (looks == looks_held && ++holds == hold.nth) return action(thread);
        std::this_thread::sleep_for(LOOK_INTERVAL);
    }
    throw std::runtime_error("the traced call was never held");
}

}  // namespace

RunResult run_vorlane(const std::vector<std::string>& args, const std::string& cwd,
                      const RunOptions& options) {
    // Holds the output files, the home and any copied binary. It is removed on return, after the
    // files have been read.
    TempDir capture;
    const std::string out_path =
        options.stdout_path.empty() ? capture / "out" : options.stdout_path;
    const std::string err_path = capture / "err";

    // Wrapper words come first, so the binary and the tool's arguments follow them as the
    // wrapper's own arguments.
    std::vector<std::string> argv = options.wrapper;
    std::string binary = options.binary.empty() ? vorlane_binary() : options.binary;
    if (options.as_nobody) {
        const std::string id = std::to_string(NOBODY_ID);
        // setpriv starts the rest of the command as NOBODY_ID with no supplementary groups.
        argv.insert(argv.end(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
        // The build tree may lie where that user cannot reach; a copy can.
        binary = capture / "vorlane";
        stdfs::copy_file(options.binary.empty() ? vorlane_binary() : options.binary, binary);
        // Others get read and search rights on the capture directory, so that user can reach the
        // copy.
        stdfs::permissions(capture.path(), stdfs::perms::owner_all | stdfs::perms::others_read |
                                               stdfs::perms::others_exec);
    }
    // With binary_is_wrapper set, no binary path is added: the wrapper words lead straight into
    // the tool's arguments.
    if (!options.binary_is_wrapper) argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child moves to cwd before exec (a glibc extension to posix_spawn), so relative names
    // among the arguments resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdin_path.c_str(), O_RDONLY,
                                     0);
    int pipe_ends[2] = {-1, -1};
    // With stdout_closed_after set, the tool writes into a pipe. Both pipe ends are close-on-exec,
    // but the dup2 copy on standard output is not, so only that copy reaches the tool.
    if (options.stdout_closed_after > 0) {
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Standard error goes into standard output's file, so both streams keep their order in
    // result.out and result.err stays empty.
    if (options.combined) {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    RunResult result;
    // Unless the test names one, a home of the run's own: never the real one.
    std::string home = options.home;
    if (home.empty()) {
        home = capture / "home";
        make_dir(home);
        if (options.as_nobody) give_to(home, NOBODY_ID);
    }
    // The state directories are placed inside the same home, so nothing the tool keeps there lands
    // outside the temporary directory.
    std::vector<std::string> changes = {"HOME=" + home, "XDG_STATE_HOME=" + home + "/state",
                                        "LOCALAPPDATA=" + home + "/local"};
    changes.insert(changes.end(), options.environment.begin(), options.environment.end());
    const pid_t pid = spawn(argv, &actions, changes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent first closes its own write end, so reading stops at the tool's exit if fewer
    // bytes come. It stops after stdout_closed_after bytes and closes the read end, so the tool's
    // next write fails. With 100, a longer report gets SIGPIPE and status 141, as report_cuts
    // expects.
    if (pipe_ends[0] >= 0) {
        close(pipe_ends[1]);
        char buffer[4096];
        while (result.out.size() < options.stdout_closed_after) {
            const ssize_t got =
                read(pipe_ends[0], buffer,
                     std::min(sizeof buffer, options.stdout_closed_after - result.out.size()));
            if (got <= 0) break;
            result.out.append(buffer, static_cast<std::size_t>(got));
        }
        close(pipe_ends[0]);
    }
    // The hook gets the first process started, which is the outermost wrapper when there is one.
    // If the hook throws, the child is reaped before the exception goes on.
    if (options.while_running) {
        try {
            options.while_running(pid);
        } catch (...) {
            wait_for(pid);
            throw;
        }
    }
    result.status = wait_for(pid);
    // The capture file is read only when output went to it, not to a path the test chose and not
    // to the pipe.
    if (options.stdout_path.empty() && pipe_ends[0] < 0) result.out = read_what_there_is(out_path);
    if (!options.combined) result.err = read_what_there_is(err_path);
    return result;
}

// The first child of pid's main thread, read from /proc. Gives 0 when there is none or the process
// is gone, since strtol of empty text is 0; act_when_held walks down such first children.
int child_of(int pid) {
    const std::string p = std::to_string(pid);
    return static_cast<int>(std::strtol(
        read_what_there_is("/proc/" + p + "/task/" + p + "/children").c_str(), nullptr, 10));
}

// Reads the string a stopped thread passed as argument number index (counted from 0) of its
// current call. /proc/pid/syscall lists the call number and then the arguments in hex, so index +
// 2 words are read. Up to 4096 bytes at that address are read from /proc/pid/mem and cut at the
// first NUL.
std::string held_path_argument(int pid, int index) {
    std::istringstream call(read_what_there_is("/proc/" + std::to_string(pid) + "/syscall"));
    std::string word;
    for (int i = 0; i <= index + 1 && call >> word;) ++i;
    if (word.empty()) return {};  // the thread is gone
    const unsigned long address = std::strtoul(word.c_str(), nullptr, 16);
    const int memory =
        open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) return {};
    char buffer[4096];
    const ssize_t got = pread(memory, buffer, sizeof buffer, static_cast<off_t>(address));
    close(memory);
    if (got <= 0) return {};
    return std::string(buffer, strnlen(buffer, static_cast<std::size_t>(got)));
}

// A non-empty VORLANE_TEST_BINARY picks another binary; otherwise the one compiled in as
// VORLANE_BINARY is used.
std::string vorlane_binary() {
    const char* override = std::getenv("VORLANE_TEST_BINARY");
    return override != nullptr && *override != '\0' ? override : VORLANE_BINARY;
}

// The caller's strace options follow the fixed ones.
RunOptions traced_by(const std::vector<std::string>& strace_options) {
    RunOptions options;
    // The leak checker cannot run under a tracer.
    // -f: renames may be made on threads of the tool's own.
    options.wrapper = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq"};
    options.wrapper.insert(options.wrapper.end(), strace_options.begin(), strace_options.end());
    return options;
}

RunResult run_vorlane_traced(const std::vector<std::string>& strace_options,
                             const std::vector<std::string>& args, const std::string& cwd,
                             long held_syscall, const std::function<void(int)>& while_held,
                             const Hold& hold) {
    // The trace records go to /dev/null, so they do not mix into the captured standard error.
    std::vector<std::string> quiet = {"-o", "/dev/null"};
    quiet.insert(quiet.end(), strace_options.begin(), strace_options.end());
    RunOptions options = traced_by(quiet);
    // The hold.outer words come before env, so they start the whole strace command line.
    options.wrapper.insert(options.wrapper.begin(), hold.outer.begin(), hold.outer.end());
    options.home = hold.home;
    if (while_held) {
        // The lambda holds references to this call's arguments, which stay alive until run_vorlane
        // returns.
        options.while_running = [&](pid_t tracer) {
            act_when_held(tracer, held_syscall, hold, while_held);
        };
    }
    return run_vorlane(args, cwd, options);
}

// Runs a helper command with standard input from /dev/null and standard error inherited. Standard
// output is captured into *out when out is given and inherited otherwise. Returns the command's
// status, or 127 when it cannot start.
int run_command(const std::vector<std::string>& argv, std::string* out) {
    TempDir capture;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out != nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (capture / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    int status = -1;
    try {
        status = spawn_and_wait(argv, &actions);
    } catch (const std::runtime_error&) {
        status = 127;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (out != nullptr) *out = read_what_there_is(capture / "out");
    return status;
}

TempDir::TempDir() {
    // mkdtemp fills in the X's with a unique name and creates the directory with permissions for
    // its owner only.
    std::string pattern = stdfs::temp_directory_path().string() + "/vorlane-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    // Every error is swallowed into this code, so the destructor never throws.
    std::error_code ignored;
    // Tests may leave directories without permissions; give them back first.
    for (auto it = stdfs::recursive_directory_iterator(
             path_, stdfs::directory_options::skip_permission_denied, ignored);
         it != stdfs::recursive_directory_iterator(); it.increment(ignored)) {
        // Owner permissions are added to each directory as it is reached, before the iterator goes
        // into it, so a directory a test has locked can still be listed and removed. Symlinks are
        // skipped so that their targets keep their permissions.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            stdfs::permissions(it->path(), stdfs::perms::owner_all, stdfs::perm_options::add,
                               ignored);
        }
    }
    stdfs::remove_all(path_, ignored);
}

// Binary mode writes the content byte for byte; a failed open or write throws.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void make_dir(const std::string& path) { stdfs::create_directories(path); }

// The inverse of read_tree. A key ending in a slash makes a directory, content starting with "-> "
// makes a symlink to the rest, and anything else makes a file. Missing parent directories are made
// first, whatever the order of the keys.
void build_tree(const std::string& root, const std::map<std::string, std::string>& tree) {
    for (const auto& [relative, content] : tree) {
        if (relative.back() == '/') {
            make_dir(root + "/" + relative);
        } else if (content.rfind("-> ", 0) == 0) {
            make_dir(stdfs::path(root + "/" + relative).parent_path());
            stdfs::create_symlink(content.substr(3), root + "/" + relative);
        } else {
            make_dir(stdfs::path(root + "/" + relative).parent_path());
            write_file(root + "/" + relative, content);
        }
    }
}

// Walks the tree without following directory symlinks and records each entry under its relative
// path. Symlinks become "-> target", checked first because is_directory follows the link;
// directories get a trailing slash and empty content; files get their bytes. Any error throws.
std::map<std::string, std::string> read_tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        std::string relative = entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) {
            tree[relative] = "-> " + stdfs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[relative + "/"] = "";
        } else {
            tree[relative] = read_what_there_is(entry.path());
        }
    }
    return tree;
}

// lchown changes the links themselves, not their targets. The user and the group both become
// owner, and the first failure throws.
void give_to(const std::string& root, unsigned owner) {
    if (lchown(root.c_str(), owner, owner) != 0) throw std::runtime_error("chown " + root);
    for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
        if (lchown(entry.path().c_str(), owner, owner) != 0) {
            throw std::runtime_error("chown " + entry.path().string());
        }
    }
}

std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> parts;
    // Example: Dir1/Sub1/ gives Dir1 and Sub1; a path with no slash gives just itself.
    std::string rest = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    for (std::size_t slash; (slash = rest.find('/')) != std::string::npos;) {
        parts.push_back(rest.substr(0, slash));
        rest = rest.substr(slash + 1);
    }
    parts.push_back(rest);
    return parts;
}

// Changes ASCII case by letter: u raises every a-z, t raises the first character and lowers the
// rest, and any other letter lowers everything. Other bytes are left as they are. Example:
// case_of("f1.TXT", 't') gives F1.txt.
std::string case_of(const std::string& name, char letter) {
    std::string out = name;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool raise = letter == 'u' || (letter == 't' && i == 0);
        char& c = out[i];
        if (raise && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (!raise && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// The three lines the tool prints first, the last one blank. expect_end_to_end strips them before
// comparing when the row expects them.
std::string banner() {
    return "vorlane " VORLANE_VERSION
           "\nRename file(s) or directory(ies) to lower or upper register\n\n";
}

// Splits the text on newlines, dropping them, and sorts the lines, so texts holding the same lines
// in any order compare equal.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Two ways standard output can fail, with what the tool must then give. When the reader leaves
// after 100 bytes: status 141 and nothing on standard error. When every write fails, as on
// /dev/full: status 1 and a write error.
std::vector<ReportCut> report_cuts() {
    return {
        {"a reader that goes away", stdout_closed_after(100), 128 + SIGPIPE, ""},
        {"a full disk", stdout_to("/dev/full"), 1, "write: No space left on device\n"},
    };
}

bool running_in_ci() {
    // True only when CI is exactly true.
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The contents of every entry that is not a directory, symlink text included, with the paths
// dropped and repeats kept, so trees can be compared by content whatever their names.
std::multiset<std::string> contents(const std::map<std::string, std::string>& tree) {
    std::multiset<std::string> all;
    for (const auto& [path, content] : tree) {
        if (path.back() != '/') all.insert(content);
    }
    return all;
}

// Each path with any part whose ASCII-lowered name begins with .vorlane-, listed once even when
// several parts match.
std::vector<std::string> tool_names(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> found;
    for (const auto& [path, content] : tree) {
        for (const std::string& part : split_path(path)) {
            if (case_of(part, 'l').rfind(".vorlane-", 0) == 0) {
                found.push_back(path);
                break;
            }
        }
    }
    return found;
}

void expect_end_to_end(const EndToEnd& row) {
    SCOPED_TRACE(row.title);
    // The tree is built in one temporary directory and any standard-input list is written to
    // another, so the list never shows up in the tree read back.
    TempDir dir, input;
    build_tree(dir.path(), row.before);
    RunOptions options;
    if (!row.input.empty()) {
        options.stdin_path = input / "list";
        write_file(options.stdin_path, row.input);
    }
    const RunResult result =
        run_vorlane(row.args, row.in.empty() ? dir.path() : dir.path() + "/" + row.in, options);
    const std::size_t banner_size = row.banner ? banner().size() : 0;
    // ASSERT ends this row's checks when the banner differs, so later comparisons do not report
    // the same shift again.
    ASSERT_EQ(result.out.substr(0, banner_size), row.banner ? banner() : "");
    const std::string out = result.out.substr(banner_size);
    if (row.any_order) {
        EXPECT_EQ(sorted_lines(out), sorted_lines(row.out));
    } else {
        EXPECT_EQ(out, row.out);
    }
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    // The whole tree is compared, so any extra file the tool leaves behind fails the row.
    EXPECT_EQ(read_tree(dir.path()), row.after);
}

// Drops the first line of standard error when it begins with "vorlane: taking back ", so the rest
// can be compared exactly. Otherwise a marker line is put before err, which makes the comparison
// fail visibly.
std::string after_taking_back(const std::string& err) {
    const std::string start = "vorlane: taking back ";
    const std::size_t end = err.find('\n');
    if (err.compare(0, start.size(), start) != 0 || end == std::string::npos) {
        return "(no line saying which run is taken back)\n" + err;
    }
    return err.substr(end + 1);
}

// The same row with --dry-run first. It expects the same output, a dry-run line added to standard
// error, and a tree unchanged apart from the directories build_tree makes along the way. Example:
// a row whose tree holds Dir1/Sub1/S1.TXT adds Dir1/ and Dir1/Sub1/, which read_tree reports.
EndToEnd previewed(const EndToEnd& row) {
    EndToEnd preview = row;
    preview.title += ", previewed";
    preview.args.insert(preview.args.begin(), "--dry-run");
    preview.err += "dry run: nothing was renamed\n";
    preview.after = row.before;
    for (const auto& [path, content] : row.before) {
        // The directories the tree builder makes on the way.
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            preview.after[path.substr(0, slash + 1)] = "";
        }
    }
    return preview;
}

// The usage text the tool prints for an unusable command line, which the tests compare exactly.
std::string usage() {
    return "usage:\n"
           "    vorlane -{l|u|t}[f] filename - rename file(s)\n"
           "    vorlane -{l|u|t} *\t\t - rename file(s) in current directory\n"
           "    vorlane -{l|u|t}d dirname(s) - rename file(s) in directory(ies)\n"
           "    vorlane -{l|u|t}D dirname(s) - rename directory(ies)\n"
           "    vorlane -{l|u|t}r dirname(s) - recursive rename file(s) in directory(ies)\n"
           "    vorlane -{l|u|t}R dirname(s) - recursive rename file(s) and directory(ies)\n"
           "\n"
           "\tl - to lower register;\n"
           "\tu - to upper register;\n"
           "\tt - first letter to upper register, other to lower register\n"
           "\n";
}
