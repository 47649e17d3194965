// The command line around the option word: long options, a door beside the
// option word's grammar that leaves every word of option letters and dashes
// as it is. The long options are written once, in one table: parsing and
// --help read them from there, and a test holds the completions and the
// manual against it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_word.h"

struct CommandLine {
    bool dry_run = false;     // --dry-run: show what would happen, change nothing
    bool no_journal = false;  // --no-journal: keep no journal of this run
    bool include_vcs = false;  // --include-vcs: rename what version control keeps too
    bool unicode = false;     // --unicode: change every letter with a case, not only ASCII
    bool each_word = false;   // --words: each word in title form
    // --small-words, --keep-capitals: the title form as people write it.
    bool small_words = false, keep_capitals = false;
    // --extension-only, --keep-extension: the part of a name that changes.
    bool extension_only = false, keep_extension = false;
    // --exclude=PATTERN and --include=PATTERN, each time given;
    // --max-depth=N (0: not given).
    std::vector<std::string> excluded, included;
    unsigned max_depth = 0;
    bool help = false;     // --help
    bool version = false;  // --version
    bool journals = false;  // --journals: list the journals kept
    bool changes = false;   // --changes: report only the names changed, each with its path
    // How many long options were given, each time counted.
    std::size_t long_options_given = 0;
    // --files-from=FILE or --files0-from=FILE: the names come from FILE
    // ("-": standard input), apart by `list_separator`; `list_option` is
    // the option's name.
    std::optional<std::string> list;
    char list_separator = '\n';
    std::string_view list_option;
    // --undo (empty: the newest journal not yet undone) or --undo=FILE
    // (digits alone: the journal of that number).
    std::optional<std::string> undo;
    // The option word and the names after it, as given.
    std::vector<std::string> operands;
    // Why the command line cannot be used: the whole line for standard error.
    std::string error;
};

// One long option: "--name", or "--name=VALUE" where `value` names what it
// takes; what it sets; and its help, lines apart by '\n'. A name with both
// entries takes its value only after '=' (--undo); one with only the
// second takes it after '=' or as the next word, as getopt_long does.
struct LongOption {
    std::string_view name;
    std::string_view value;
    void (*set)(CommandLine& line, std::string_view value);
    std::string_view help;
};

// The table of long options, in the order --help lists them.
std::span<const LongOption> long_options();

// The long options as --help shows them.
std::string long_options_help();

// A word that begins with two dashes is a long option, unless every character
// after them is a dash or an option letter: such a word is an option word,
// as it always was. Long options may stand anywhere before a word "--"; every
// word after it is taken as it is.
CommandLine read_command_line(const std::vector<std::string>& arguments);

// What the options given say against the option word's form and case
// letter: the line that refuses them, or "". With read_command_line, which
// refuses options against one another, this holds every rule of which
// option goes with which.
std::string misplaced_option(const CommandLine& line, const Command& command);
