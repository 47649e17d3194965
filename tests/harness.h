// Runs the built binary in a fresh temporary directory and reads back what it
// left on disk.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status; 128 + signal number after a signal
};

inline constexpr unsigned NOBODY_ID = 65534;

struct RunOptions {
    bool as_nobody = false;   // run as an unprivileged user, so permissions hold
    std::string stdout_path;  // write standard output here instead of capturing it
    std::string stdin_path = "/dev/null";  // standard input is read from here
    // Standard output is a pipe whose reader goes away after this many bytes.
    std::size_t stdout_closed_after = 0;
    bool combined = false;  // standard error into the same capture as standard output
    std::vector<std::string> wrapper = {};  // a command that runs the tool (strace, prlimit)
    bool binary_is_wrapper = false;         // the wrapper names the binary itself
    std::string binary = {};                // another build of the tool
    std::function<void(int pid)> while_running = {};  // acts while the run goes on
    // HOME for the run, its state below it (XDG_STATE_HOME=HOME/state); a
    // directory of the test binary's own where empty, never the real home.
    std::string home = {};
    std::vector<std::string> environment = {};  // more variables, "NAME=value"
};

inline RunOptions as_nobody() {
    RunOptions options;
    options.as_nobody = true;
    return options;
}
inline RunOptions stdout_closed_after(std::size_t bytes) {
    RunOptions options;
    options.stdout_closed_after = bytes;
    return options;
}
inline RunOptions stdout_to(const std::string& path) {
    RunOptions options;
    options.stdout_path = path;
    return options;
}
// Runs the tool under strace with `strace_options`.
RunOptions traced_by(const std::vector<std::string>& strace_options);
inline RunOptions stderr_into_stdout() {
    RunOptions options;
    options.combined = true;
    return options;
}

// The ways a report is cut off while the run goes on: a reader that goes
// away, a full disk; with the status and standard error each ends it with.
struct ReportCut {
    const char* name;
    RunOptions options;
    int status;
    std::string err;
};
std::vector<ReportCut> report_cuts();

// The binary under test: VORLANE_TEST_BINARY from the environment where set
// (to run these tests against another build), else the one built here.
std::string vorlane_binary();

// Runs vorlane with `args` in `cwd`, standard output and error to files.
RunResult run_vorlane(const std::vector<std::string>& args, const std::string& cwd,
                      const RunOptions& options = {});

// Runs vorlane under strace with `strace_options` (such as -e inject=...).
// One of them should hold system call `held_syscall` (or, with ANY_SYSCALL,
// whichever call the options select) open with delay_exit or delay_enter:
// once the tool is seen stopped in it, `while_held` runs, as a second process
// acting at the worst moment would. A hold of ANY_SYSCALL must last more
// than 200 ms, for it is told from a call's own stop by its length.
inline constexpr long ANY_SYSCALL = -2;
struct Hold {
    int nth = 1;            // act at this hold, counting from 1
    bool required = true;   // a run that ends before it fails the test
    std::string home = {};  // the run's home, as in RunOptions
    // A command that runs strace in turn, such as timeout.
    std::vector<std::string> outer = {};
};
RunResult run_vorlane_traced(const std::vector<std::string>& strace_options,
                             const std::vector<std::string>& args, const std::string& cwd,
                             long held_syscall = -1,
                             const std::function<void(int thread)>& while_held = {},
                             const Hold& hold = {});

// The path that system call argument `index` (from 0) of the held thread
// points to.
std::string held_path_argument(int pid, int index);

// What the file holds, as far as it can be read: empty, or cut short, where
// it cannot be read to its end, as a file of /proc whose process has just
// ended. Never throws.
std::string read_what_there_is(const std::string& path);
// The first child of a process, or 0 where it has none or has ended.
int child_of(int pid);

// Runs a command and returns its exit status; its standard error goes to the
// test log, its standard output to `out` when given.
int run_command(const std::vector<std::string>& argv, std::string* out = nullptr);

// A fresh directory that is removed, with everything in it, at scope exit.
class TempDir {
   public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

   private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
void make_dir(const std::string& path);
// Builds a tree below `root`: a key ending in "/" is a directory, one whose
// value is "-> target" a symbolic link to the target, any other a file
// whose content is the value.
void build_tree(const std::string& root, const std::map<std::string, std::string>& tree);
// Everything below `root`: directories as "name/" -> "", files as their
// content, symbolic links as "-> target".
std::map<std::string, std::string> read_tree(const std::string& root);
// Every file content of a tree read so, each as often as it occurs.
std::multiset<std::string> contents(const std::map<std::string, std::string>& tree);
// The paths of a tree read so that pass through a name of the tool's own
// (".vorlane-", in either case): its temporary names and probes.
std::vector<std::string> tool_names(const std::map<std::string, std::string>& tree);
// Hands `root` and everything below it to `owner`.
void give_to(const std::string& root, unsigned owner);

// The parts of a relative path; a trailing "/" is dropped.
std::vector<std::string> split_path(const std::string& path);

// The name as the tool should convert it, by an option word's case letter
// ('l', 'u' or 't'): written apart from the tool's own conversion.
std::string case_of(const std::string& name, char letter);

std::string banner();
// The usage text a command line the tool cannot use is answered with.
std::string usage();

// One run end to end: the tree it starts from, its arguments and the
// directory below the tree it runs in, what it writes after the banner (in
// the order of their text where the listing decides the order of its
// lines), its errors, its status, and the tree it leaves.
struct EndToEnd {
    std::string title;
    std::map<std::string, std::string> before;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    std::map<std::string, std::string> after;
    std::string in = "";
    bool any_order = false;
    std::string input = "";  // standard input, where the run reads it
    bool banner = true;      // the report begins with the banner (not with --changes)
};
// Runs the case in a fresh directory and checks all five.
void expect_end_to_end(const EndToEnd& row);
// The same run previewed: the same report, the preview's own line last on
// standard error, and the tree as it was.
EndToEnd previewed(const EndToEnd& row);
// An undo's standard error after its first line, which must say which run
// it takes back; where it does not, a line that says so, so that no
// comparison holds.
std::string after_taking_back(const std::string& err);
// The lines of a report in the order of their text, for reports whose order
// follows a directory's listing.
std::vector<std::string> sorted_lines(const std::string& text);
bool running_in_ci();
