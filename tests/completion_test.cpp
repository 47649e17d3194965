// The completions in the real shells: each shell runs interactively on a
// pseudo-terminal with its own completion system loaded, keys are typed with
// Tab, and the line it completes is run by the tool. That line must be one
// the tool takes, and mean what was typed: it must leave the tree that the
// words meant leave when given to the tool directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace stdfs = std::filesystem;

namespace {

const std::string SOURCE_DIR = VORLANE_SOURCE_DIR;
const std::string BASH_COMPLETION_SYSTEM = "/usr/share/bash-completion/bash_completion";
// The prompt each shell is given, so the test knows when it reads keys.
const std::string PROMPT = "READY> ";
// How long a shell may take to start, or to complete and run a line.
constexpr std::chrono::seconds SHELL_DEADLINE{30};

// A shell and how it is started: its command line and environment, with the
// files it reads at start written below `dir`.
struct ShellStart {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
};
struct Shell {
    const char* name;
    ShellStart (*prepare)(const std::string& dir);
    const char* needs;  // a file the shell's completion system needs, or null
};

ShellStart plain_bash(const std::string& dir) {
    write_file(dir + "/bashrc",
               "PS1='" + PROMPT + "'\nsource '" + SOURCE_DIR + "/completion/vorlane.bash'\n");
    return {{"bash", "--rcfile", dir + "/bashrc", "-i"}, {}};
}

// bash with bash-completion, which loads the completion on first use from
// its directory, under the name it is installed as.
ShellStart bash_with_bash_completion(const std::string& dir) {
    make_dir(dir + "/bash-completion/completions");
    stdfs::create_symlink(SOURCE_DIR + "/completion/vorlane.bash",
                          dir + "/bash-completion/completions/vorlane");
    write_file(dir + "/bashrc",
               "PS1='" + PROMPT + "'\nsource '" + BASH_COMPLETION_SYSTEM + "'\n");
    return {{"bash", "--rcfile", dir + "/bashrc", "-i"},
            {{"BASH_COMPLETION_USER_DIR", dir + "/bash-completion"}}};
}

// zsh with its completion system, which finds _vorlane on fpath.
ShellStart zsh_with_compinit(const std::string& dir) {
    make_dir(dir + "/zsh");
    write_file(dir + "/zsh/.zshrc", "PS1='" + PROMPT + "'\nfpath=('" + SOURCE_DIR +
                                        "/completion' $fpath)\n"
                                        "autoload -Uz compinit && compinit -u -D\n");
    return {{"zsh", "-i"}, {{"ZDOTDIR", dir + "/zsh"}}};
}

// fish, which loads vorlane.fish from its completion path on first use.
ShellStart fish(const std::string& dir) {
    make_dir(dir + "/config/fish");
    write_file(dir + "/config/fish/config.fish",
               "set -g fish_greeting\n"
               "function fish_prompt; echo -n '" +
                   PROMPT + "'; end\nset -p fish_complete_path '" + SOURCE_DIR +
                   "/completion'\n");
    return {{"fish", "-i"},
            {{"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_DATA_HOME", dir + "/data"}}};
}

void PrintTo(const Shell& shell, std::ostream* out) { *out << shell.name; }

const Shell SHELLS[] = {
    {"bash", plain_bash, nullptr},
    {"bash_completion", bash_with_bash_completion, BASH_COMPLETION_SYSTEM.c_str()},
    {"zsh", zsh_with_compinit, nullptr},
    {"fish", fish, nullptr},
};

// What the terminal showed, its control bytes written out, for a failure.
std::string shown(const std::string& screen) {
    std::string text;
    for (unsigned char c : screen) {
        if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

// An interactive shell on a pseudo-terminal, killed with what it started
// when the test leaves, however it leaves.
class ShellOnTerminal {
   public:
    ShellOnTerminal(const ShellStart& start, const std::string& cwd,
                    const std::map<std::string, std::string>& env) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string line = *entry;
            const std::string name = line.substr(0, line.find('='));
            if (env.count(name) == 0 && start.env.count(name) == 0) environment.push_back(line);
        }
        for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
        for (const auto& [name, value] : start.env) environment.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (const std::string& word : start.argv) argv.push_back(const_cast<char*>(word.data()));
        argv.push_back(nullptr);
        for (std::string& line : environment) envp.push_back(line.data());
        envp.push_back(nullptr);
        const winsize size{.ws_row = 24, .ws_col = 200, .ws_xpixel = 0, .ws_ypixel = 0};
        pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) == 0) execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~ShellOnTerminal() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) close(terminal_);
    }
    ShellOnTerminal(const ShellOnTerminal&) = delete;
    ShellOnTerminal& operator=(const ShellOnTerminal&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& screen() const { return screen_; }

    void type(const std::string& keys) {
        for (std::size_t at = 0; at < keys.size();) {
            const ssize_t written = write(terminal_, keys.data() + at, keys.size() - at);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            at += static_cast<std::size_t>(written);
        }
    }

    // Reads what the shell writes until `done` holds or the deadline passes;
    // whether it held.
    template <typename Done>
    bool read_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + SHELL_DEADLINE;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd ready{.fd = terminal_, .events = POLLIN, .revents = 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(terminal_, buffer, sizeof buffer);
            // The shell gone: nothing more will come.
            if (got <= 0 && errno != EINTR && errno != EAGAIN) return done();
            if (got > 0) screen_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

   private:
    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string screen_;
};

// The tree every line is completed in: a directory and a file that begin
// alike, so that a scan's directory completes alone, and a list.
const std::map<std::string, std::string> TREE = {
    {"Photos/A.JPG", "a"},       {"Photos/KEEP.TXT", "k"}, {"Photos/Deep/B.JPG", "b"},
    {"Photos/Deep/Deeper/C.JPG", "c"}, {"Plan.TXT", "p"},      {"list0", std::string("Plan.TXT\0", 9)},
};

struct Completion {
    std::string title;
    std::string keys;                // typed after the prompt, Tab as \t
    std::vector<std::string> meant;  // the words the line should give the tool
};

const Completion COMPLETIONS[] = {
    {"a valued option completed, then its value, then a scan's directory",
     "vorlane --exc\tKEEP.TXT -lr P\t\r",
     {"--exclude=KEEP.TXT", "-lr", "Photos"}},
    {"a scan's directory after a value given with '='", "vorlane --exclude=KEEP.TXT -lr P\t\r",
     {"--exclude=KEEP.TXT", "-lr", "Photos"}},
    {"a scan's directory after a value given as the next word",
     "vorlane --exclude KEEP.TXT -lr P\t\r",
     {"--exclude", "KEEP.TXT", "-lr", "Photos"}},
    {"the option word completed after a depth given with '='", "vorlane --max-depth=1 -lr\tP\t\r",
     {"--max-depth=1", "-lr", "Photos"}},
    {"a list's name completed as the next word", "vorlane -l --files0-from li\t\r",
     {"-l", "--files0-from", "list0"}},
    {"a list's name completed after '='", "vorlane -l --files0-from=li\t\r",
     {"-l", "--files0-from=list0"}},
    {"an option without a value completed, then a file", "vorlane --no-j\t-lf Pl\t\r",
     {"--no-journal", "-lf", "Plan.TXT"}},
};

class ShellCompletion : public testing::TestWithParam<Shell> {};

TEST_P(ShellCompletion, ACompletedLineIsTakenAndMeansWhatWasTyped) {
    const Shell& shell = GetParam();
    if (shell.needs != nullptr && !stdfs::exists(shell.needs)) {
        if (running_in_ci()) FAIL() << shell.name << " needs " << shell.needs;
        GTEST_SKIP() << shell.name << " needs " << shell.needs << ", which is not installed";
    }
    for (const Completion& completion : COMPLETIONS) {
        SCOPED_TRACE(completion.title);
        TempDir dir;
        build_tree(dir / "tree", TREE);
        make_dir(dir / "capture");
        make_dir(dir / "home");
        // The shell finds the tool as `vorlane` on its path; what it is
        // given and what it does are kept.
        make_dir(dir / "bin");
        const std::string capture = dir / "capture";
        write_file(dir / "bin/vorlane", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + capture +
                                            "/args'\n'" + vorlane_binary() + "' \"$@\" > '" +
                                            capture + "/out' 2> '" + capture +
                                            "/err'\necho $? > '" + capture +
                                            "/status.new'\nmv '" + capture + "/status.new' '" +
                                            capture + "/status'\n");
        stdfs::permissions(dir / "bin/vorlane", stdfs::perms::owner_all);
        const ShellStart start = shell.prepare(dir.path());
        ShellOnTerminal terminal(start, dir / "tree",
                                 {{"PATH", dir / "bin:" + std::string(std::getenv("PATH"))},
                                  {"HOME", dir / "home"},
                                  {"XDG_STATE_HOME", dir / "home/state"},
                                  {"TERM", "xterm"}});
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.read_until(
            [&] { return terminal.screen().find(PROMPT) != std::string::npos; }))
            << shell.name << " showed no prompt:\n"
            << shown(terminal.screen());
        terminal.type(completion.keys);
        const bool ran = terminal.read_until([&] { return stdfs::exists(dir / "capture/status"); });
        ASSERT_TRUE(ran) << shell.name << " ran no vorlane:\n" << shown(terminal.screen());

        RunResult completed{read_what_there_is(dir / "capture/out"),
                            read_what_there_is(dir / "capture/err"),
                            std::stoi(read_what_there_is(dir / "capture/status"))};
        const std::string words = read_what_there_is(dir / "capture/args");
        EXPECT_EQ(completed.status, 0) << "given:\n" << words << completed.err;
        EXPECT_EQ(completed.err, "") << "given:\n" << words;
        EXPECT_NE(read_tree(dir / "tree"), TREE) << "given:\n" << words;

        TempDir direct;
        build_tree(direct.path(), TREE);
        const RunResult meant = run_vorlane(completion.meant, direct.path());
        // The report names each path as given, which a shell may write with
        // a slash after a directory or without; what was done must agree.
        EXPECT_EQ(completed.err, meant.err);
        EXPECT_EQ(completed.status, meant.status);
        EXPECT_EQ(read_tree(dir / "tree"), read_tree(direct.path())) << "given:\n" << words;
    }
}

INSTANTIATE_TEST_SUITE_P(RealShells, ShellCompletion, testing::ValuesIn(SHELLS),
                         [](const testing::TestParamInfo<Shell>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
