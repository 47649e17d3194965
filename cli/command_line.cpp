/*
 * Turns the words of a run into a CommandLine. Long options are looked up in one table that holds
 * each option's name, the name of its value, the setter that fills a field, and its help, so
 * adding an entry there changes both the parsing and the help text. Any other word, and every word
 * after a bare "--", becomes an operand. Only the first fault found is kept as the error.
 * read_command_line refuses options that exclude each other, and misplaced_option then checks the
 * options against a Command's form and case letter.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <vector>

#include "rename/name_pattern.h"

namespace {

// The first fault of a command line is the one said.
void refuse(CommandLine& line, std::string why) {
    // A later refusal leaves the error as it is, so the message shown is that of the earliest
    // fault in reading order.
    if (line.error.empty()) line.error = std::move(why);
}

// A pattern of a name for the option `name`, added to `patterns`, or the
// line that refuses it.
void take_pattern(CommandLine& line, std::string_view name, std::string_view pattern,
                  std::vector<std::string>& patterns) {
    const std::string option = "vorlane: option '--" + std::string(name) + "' ";
    // A pattern is matched against one name, so a value such as "a/b" could never match and is
    // refused.
    if (pattern.find('/') != std::string_view::npos) {
        refuse(line,
               option + "takes a pattern of a name, without '/': '" + std::string(pattern) + "'");
        return;
    }
    // pattern_fault gives a reason only where the pattern cannot be used; its text is passed on
    // after the option and the pattern.
    if (const std::optional<std::string> fault = pattern_fault(pattern)) {
        refuse(line, option + "cannot use '" + std::string(pattern) + "': " + *fault);
        return;
    }
    patterns.emplace_back(pattern);
}

// A list of names to rename; one list a run.
void take_list(CommandLine& line, std::string_view option, char separator, std::string_view file) {
    // The same list option given twice is not refused: the later file replaces the earlier one.
    // Only a mix of '--files-from' and '--files0-from' is refused.
    if (line.list && line.list_option != option) {
        refuse(line, "vorlane: options '--files-from' and '--files0-from' exclude each other");
        return;
    }
    line.list = std::string(file);
    line.list_separator = separator;
    line.list_option = option;
}

// The largest number of levels taken, as the largest int of GNU tools.
constexpr unsigned long LARGEST_DEPTH = 2147483647;

// Digits alone, leading zeros allowed, from 1 to LARGEST_DEPTH.
void limit_depth(CommandLine& line, std::string_view levels) {
    // The limit is checked after each digit, so reading stops once the value passes it. "007"
    // gives 7, while "2147483648" is refused at its last digit. An empty value, a sign or any
    // other character is refused too.
    unsigned long depth = 0;
    bool taken = !levels.empty();
    for (char c : levels) {
        taken = taken && c >= '0' && c <= '9';
        if (!taken) break;
        depth = depth * 10 + static_cast<unsigned long>(c - '0');
        taken = depth <= LARGEST_DEPTH;
    }
    // A depth of 0 is refused here because max_depth 0 stands for no limit given, as
    // misplaced_option reads it.
    if (!taken || depth == 0) {
        refuse(line, "vorlane: option '--max-depth' takes a number of levels from 1: '" +
                         std::string(levels) + "'");
        return;
    }
    line.max_depth = static_cast<unsigned>(depth);
}

// "undo" has two entries, one bare and one with a value, and entry_of tells them apart. The bare
// form sets an empty journal, which the help text gives as the last run not yet undone. A '\n' in
// a help text starts a new line of the help.
const LongOption LONG_OPTIONS[] = {
    {"dry-run",
     {},
     [](CommandLine& line, std::string_view) { line.dry_run = true; },
     "show what would be renamed; rename nothing"},
    {"undo",
     {},
     [](CommandLine& line, std::string_view) { line.undo = ""; },
     "rename back what the last run not yet undone renamed"},
    {"undo", "JOURNAL", [](CommandLine& line, std::string_view journal) { line.undo = journal; },
     "rename back what JOURNAL records: a journal file, or\ndigits alone, the run of that number "
     "in --journals"},
    {"journals",
     {},
     [](CommandLine& line, std::string_view) { line.journals = true; },
     "list the journals kept, newest first: number, time,\nworking directory, command line, "
     "renames"},
    {"no-journal",
     {},
     [](CommandLine& line, std::string_view) { line.no_journal = true; },
     "keep no journal of this run: it cannot be undone"},
    {"unicode",
     {},
     [](CommandLine& line, std::string_view) { line.unicode = true; },
     "change the case of every letter of names in UTF-8, not\nonly of the 26 ASCII letters"},
    {"words",
     {},
     [](CommandLine& line, std::string_view) { line.each_word = true; },
     "with t: raise the first letter of each word, not only of\nthe name"},
    {"small-words",
     {},
     [](CommandLine& line, std::string_view) { line.small_words = true; },
     "with t, as --words, and a, an, and, of, the, to ... low\nbut first, last and after - : ( [ "
     "{"},
    {"keep-capitals",
     {},
     [](CommandLine& line, std::string_view) { line.keep_capitals = true; },
     "with t, as --words, and words in capitals or with a\ncapital inside kept (BBC, iPhone); "
     "Roman numerals raised"},
    {"extension-only",
     {},
     [](CommandLine& line, std::string_view) { line.extension_only = true; },
     "change only the extension of file names (.JPG, .TAR.GZ)"},
    {"keep-extension",
     {},
     [](CommandLine& line, std::string_view) { line.keep_extension = true; },
     "change all of file names but their extension"},
    {"changes",
     {},
     [](CommandLine& line, std::string_view) { line.changes = true; },
     "report only the names changed, each with its path, the\nrest on standard error, and a count"},
    {"include-vcs",
     {},
     [](CommandLine& line, std::string_view) { line.include_vcs = true; },
     "in a scan and a list, rename and enter what version\ncontrol keeps too (.git, .gitignore, "
     ".hg, CVS, ...)"},
    {"exclude", "PATTERN",
     [](CommandLine& line, std::string_view pattern) {
         take_pattern(line, "exclude", pattern, line.excluded);
     },
     "in a scan, leave alone every entry whose name matches\nPATTERN (* ? [...], case ignored); "
     "may be given again"},
    {"include", "PATTERN",
     [](CommandLine& line, std::string_view pattern) {
         take_pattern(line, "include", pattern, line.included);
     },
     "in a scan, rename only the files, and with R the\ndirectories below the one named, whose "
     "name matches\nPATTERN; may be given again"},
    {"files-from", "FILE",
     [](CommandLine& line, std::string_view file) { take_list(line, "files-from", '\n', file); },
     "rename the names FILE lists, one a line (-: standard\ninput); only the last part of each "
     "changes"},
    {"files0-from", "FILE",
     [](CommandLine& line, std::string_view file) { take_list(line, "files0-from", '\0', file); },
     "the same, names ended by NUL, as find -print0 writes\nthem"},
    {"max-depth", "N", limit_depth,
     "with r or R: enter no directory deeper than N levels\nbelow the one named"},
    {"help", {}, [](CommandLine& line, std::string_view) { line.help = true; }, "show this text"},
    {"version",
     {},
     [](CommandLine& line, std::string_view) { line.version = true; },
     "show the version"},
};

// The letters an option word is made of.
constexpr std::string_view OPTION_LETTERS = "lutrRdDf";
// After this word nothing is read as an option, not even a second "--".
constexpr std::string_view END_OF_OPTIONS = "--";
// Where the help of each long option begins on its line.
constexpr std::size_t HELP_COLUMN = 23;
constexpr std::string_view HELP_INDENT = "    ";

// A word of dashes and option letters only, such as "--lR", is not a long option and stays an
// operand. So does "--" itself. "--dry-run" is a long option because of its 'y'.
bool is_long_option(std::string_view word) {
    if (word.size() <= 2 || word.substr(0, 2) != "--") return false;
    for (char c : word.substr(2)) {
        if (c != '-' && OPTION_LETTERS.find(c) == std::string_view::npos) return true;
    }
    return false;
}

// Edits that make `a` into `b`, a swap of two neighbours counting one (the
// optimal string alignment distance).
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] holds the edits that make the first i characters of a into the first j of b. Row 0
    // and column 0 count pure insertions and deletions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
            // A swap of two neighbours costs one edit, so "dyr-run" is 1 from "dry-run" rather
            // than 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The most edits by which an unknown name is taken for a slip of a known one.
constexpr std::size_t NEAR_MISS = 2;

// The one option whose name is within NEAR_MISS edits of `name`, or "".
std::string_view option_meant(std::string_view name) {
    std::string_view meant;
    for (const LongOption& option : LONG_OPTIONS) {
        // Skipping a name equal to the one already found keeps the two "undo" entries from
        // counting as two matches. A second, different match makes the guess ambiguous, and then
        // no option is suggested.
        if (option.name == meant || edit_distance(name, option.name) > NEAR_MISS) continue;
        if (!meant.empty()) return {};
        meant = option.name;
    }
    return meant;
}

// The entry of the table for `name` that takes a value (`with_value`) or
// takes none, or null.
const LongOption* entry_of(std::string_view name, bool with_value) {
    for (const LongOption& option : LONG_OPTIONS) {
        // With with_value true only an entry that names a value is found; with false only a bare
        // one. Both can be found for "undo".
        if (option.name == name && option.value.empty() != with_value) return &option;
    }
    return nullptr;
}

// Reads the long option `arguments[at]`, and, where it takes a value given
// as the next word, that word too; returns the index of the last word read.
std::size_t read_long_option(const std::vector<std::string>& arguments, std::size_t at,
                             CommandLine& line) {
    const std::string& word = arguments[at];
    const std::string_view given = std::string_view(word).substr(2);
    const std::size_t equals = given.find('=');
    const std::string_view name = given.substr(0, equals);
    const LongOption* bare = entry_of(name, false);
    const LongOption* valued = entry_of(name, true);
    // An unknown option consumes only its own word, so the word after it is still read as usual.
    if (bare == nullptr && valued == nullptr) {
        const std::string_view meant = option_meant(name);
        refuse(line, "vorlane: unknown option '" + word + "'" +
                         (meant.empty() ? std::string()
                                        : "; did you mean '--" + std::string(meant) + "'?"));
        return at;
    }
    const auto needs_value = [&] {
        refuse(line, "vorlane: option '--" + std::string(name) + "' needs a value");
        return at;
    };
    // "--undo=5" uses the valued entry, "--dry-run=x" is refused, and "--undo=" is refused for
    // having an empty value.
    if (equals != std::string_view::npos) {
        if (valued == nullptr) {
            refuse(line, "vorlane: option '--" + std::string(name) + "' takes no value");
            return at;
        }
        const std::string_view value = given.substr(equals + 1);
        if (value.empty()) return needs_value();
        valued->set(line, value);
        return at;
    }
    // A value that is optional is taken only after '=', as getopt_long
    // takes it; one that is required may be the next word.
    if (bare != nullptr) {
        bare->set(line, {});
        return at;
    }
    // A required value cannot come from beyond the last word.
    if (at + 1 == arguments.size()) return needs_value();
    const std::string& value = arguments[at + 1];
    // An empty next word is still consumed, so it is not read again as an operand.
    if (value.empty()) {
        needs_value();
        return at + 1;
    }
    valued->set(line, value);
    return at + 1;
}

}  // namespace

std::span<const LongOption> long_options() { return LONG_OPTIONS; }

// Each option's first line is indented and padded to HELP_COLUMN. For example, "    --max-depth=N"
// is 17 characters and gets 6 spaces. Each continuation line is blank up to that column.
std::string long_options_help() {
    std::string text = "long options, anywhere before a word --:\n";
    for (const LongOption& option : LONG_OPTIONS) {
        std::string shown(HELP_INDENT);
        shown.append("--").append(option.name);
        if (!option.value.empty()) shown.append("=").append(option.value);
        for (std::string_view help = option.help;;) {
            shown.resize(HELP_COLUMN, ' ');
            const std::size_t end = help.find('\n');
            text.append(shown).append(help.substr(0, end)).append("\n");
            if (end == std::string_view::npos) break;
            help.remove_prefix(end + 1);
            shown.clear();
        }
    }
    // The help text ends with a blank line.
    return text.append("\n");
}

CommandLine read_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool options_end = false;
    // read_long_option returns the index of the last word it read, so the loop's increment steps
    // past a value taken from the next word.
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        if (options_end || !is_long_option(word)) {
            if (!options_end && word == END_OF_OPTIONS) {
                options_end = true;
                continue;
            }
            line.operands.push_back(word);
            continue;
        }
        at = read_long_option(arguments, at, line);
        // Refused options are counted too. The count lets '--journals' tell whether it was given
        // alone.
        ++line.long_options_given;
    }
    // These checks run in order and each one sets the error only while it is still empty, so the
    // first conflict listed is the one reported.
    if (line.error.empty() && line.journals &&
        (!line.operands.empty() || line.long_options_given > 1)) {
        line.error =
            "vorlane: option '--journals' goes with no option word, no names and no "
            "other option";
    }
    if (line.error.empty() && line.undo && !line.operands.empty()) {
        line.error = "vorlane: option '--undo' takes no option word and no names";
    }
    if (line.error.empty() && line.undo && line.list) {
        line.error = "vorlane: options '--undo' and '--" + std::string(line.list_option) +
                     "' exclude each other";
    }
    if (line.error.empty() && line.undo && line.changes) {
        line.error = "vorlane: options '--changes' and '--undo' exclude each other";
    }
    if (line.error.empty() && line.extension_only && line.keep_extension) {
        line.error =
            "vorlane: options '--extension-only' and '--keep-extension' exclude each other";
    }
    // The extension alone holds no word to change.
    for (const auto& [given, name] : {std::pair{line.small_words, "--small-words"},
                                      std::pair{line.keep_capitals, "--keep-capitals"}}) {
        if (line.error.empty() && given && line.extension_only) {
            line.error = "vorlane: options '" + std::string(name) +
                         "' and '--extension-only' exclude each other";
        }
    }
    return line;
}

// An empty string means the options fit the command; otherwise the text is the first misfit found.
std::string misplaced_option(const CommandLine& line, const Command& command) {
    if (line.list) {
        const std::string option = "'--" + std::string(line.list_option) + "'";
        // A list of names is read only with the form f or with no form letter, so the list form is
        // Files in both cases.
        if (command.form != CommandForm::Files) {
            return "vorlane: option " + option + " goes with no form letter, or f, alone";
        }
        for (const auto& [given, name] : {std::pair{!line.excluded.empty(), "--exclude"},
                                          std::pair{!line.included.empty(), "--include"},
                                          std::pair{line.max_depth != 0, "--max-depth"}}) {
            if (given)
                return "vorlane: options " + option + " and '" + name + "' exclude each other";
        }
        // At most one operand goes with a list, and the second operand is the one named in the
        // refusal.
        if (line.operands.size() > 1) {
            return "vorlane: option " + option +
                   " takes the names from its list, not from the "
                   "command line: '" +
                   line.operands[1] + "'";
        }
    }
    // Words are the title form's alone, and a depth a recursive form's.
    for (const auto& [given, name] :
         {std::pair{line.each_word, "--words"}, std::pair{line.small_words, "--small-words"},
          std::pair{line.keep_capitals, "--keep-capitals"}}) {
        if (given && command.case_mode != CaseMode::Title) {
            return "vorlane: option '" + std::string(name) + "' goes with the case letter t alone";
        }
    }
    // max_depth 0 means no limit was given, so only a depth that was given is checked against the
    // recursive forms r and R.
    const bool recursive =
        command.form == CommandForm::RecursiveFiles || command.form == CommandForm::RecursiveAll;
    if (line.max_depth != 0 && !recursive) {
        return "vorlane: option '--max-depth' goes with the forms r and R alone";
    }
    return {};
}
