#include "cli/command_line.h"

#include "rename/name_pattern.h"

namespace {

// The first fault of a command line is the one said.
void refuse(CommandLine& line, std::string why) {
    if (line.error.empty()) line.error = std::move(why);
}

void exclude(CommandLine& line, std::string_view pattern) {
    if (pattern.find('/') != std::string_view::npos) {
        refuse(line, "vorlane: option '--exclude' takes a pattern of a name, without '/': '" +
                         std::string(pattern) + "'");
        return;
    }
    if (const std::optional<std::string> fault = pattern_fault(pattern)) {
        refuse(line,
               "vorlane: option '--exclude' cannot use '" + std::string(pattern) + "': " + *fault);
        return;
    }
    line.excluded.emplace_back(pattern);
}

// The largest number of levels taken, as the largest int of GNU tools.
constexpr unsigned long LARGEST_DEPTH = 2147483647;

// Digits alone, leading zeros allowed, from 1 to LARGEST_DEPTH.
void limit_depth(CommandLine& line, std::string_view levels) {
    unsigned long depth = 0;
    bool taken = !levels.empty();
    for (char c : levels) {
        taken = taken && c >= '0' && c <= '9';
        if (!taken) break;
        depth = depth * 10 + static_cast<unsigned long>(c - '0');
        taken = depth <= LARGEST_DEPTH;
    }
    if (!taken || depth == 0) {
        refuse(line, "vorlane: option '--max-depth' takes a number of levels from 1: '" +
                         std::string(levels) + "'");
        return;
    }
    line.max_depth = static_cast<unsigned>(depth);
}

const LongOption LONG_OPTIONS[] = {
    {"dry-run",
     {},
     [](CommandLine& line, std::string_view) { line.dry_run = true; },
     "show what would be renamed; rename nothing"},
    {"undo",
     {},
     [](CommandLine& line, std::string_view) { line.undo = ""; },
     "rename back what the last run not yet undone renamed"},
    {"undo", "FILE", [](CommandLine& line, std::string_view file) { line.undo = file; },
     "rename back what the journal FILE records"},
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
    {"extension-only",
     {},
     [](CommandLine& line, std::string_view) { line.extension_only = true; },
     "change only the extension of file names (.JPG, .TAR.GZ)"},
    {"keep-extension",
     {},
     [](CommandLine& line, std::string_view) { line.keep_extension = true; },
     "change all of file names but their extension"},
    {"exclude", "PATTERN", exclude,
     "in a scan, leave alone every entry whose name matches\nPATTERN (* ? [...], case ignored); "
     "may be given again"},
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
constexpr std::string_view END_OF_OPTIONS = "--";
// Where the help of each long option begins on its line.
constexpr std::size_t HELP_COLUMN = 23;
constexpr std::string_view HELP_INDENT = "    ";

bool is_long_option(std::string_view word) {
    if (word.size() <= 2 || word.substr(0, 2) != "--") return false;
    for (char c : word.substr(2)) {
        if (c != '-' && OPTION_LETTERS.find(c) == std::string_view::npos) return true;
    }
    return false;
}

// The option `word` ("--name" or "--name=value") is, and the value given.
const LongOption* option_of(std::string_view word, std::string_view& value) {
    const std::string_view given = word.substr(2);
    const std::size_t equals = given.find('=');
    const std::string_view name = given.substr(0, equals);
    value = equals == std::string_view::npos ? std::string_view() : given.substr(equals + 1);
    for (const LongOption& option : LONG_OPTIONS) {
        if (option.name != name) continue;
        // A value where one is taken, and none where none is.
        if (option.value.empty() ? equals == std::string_view::npos : !value.empty()) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const LongOption> long_options() { return LONG_OPTIONS; }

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
    return text.append("\n");
}

CommandLine read_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool options_end = false;
    for (const std::string& word : arguments) {
        if (options_end || !is_long_option(word)) {
            if (!options_end && word == END_OF_OPTIONS) {
                options_end = true;
                continue;
            }
            line.operands.push_back(word);
            continue;
        }
        std::string_view value;
        if (const LongOption* option = option_of(word, value)) {
            option->set(line, value);
        } else {
            refuse(line, "vorlane: unknown option '" + word + "'");
        }
    }
    if (line.error.empty() && line.undo && !line.operands.empty()) {
        line.error = "vorlane: option '--undo' takes no option word and no names";
    }
    if (line.error.empty() && line.extension_only && line.keep_extension) {
        line.error =
            "vorlane: options '--extension-only' and '--keep-extension' exclude each other";
    }
    return line;
}

std::string misplaced_option(const CommandLine& line, const Command& command) {
    // Words are the title form's alone, and a depth a recursive form's.
    if (line.each_word && command.case_mode != CaseMode::Title) {
        return "vorlane: option '--words' goes with the case letter t alone";
    }
    const bool recursive =
        command.form == CommandForm::RecursiveFiles || command.form == CommandForm::RecursiveAll;
    if (line.max_depth != 0 && !recursive) {
        return "vorlane: option '--max-depth' goes with the forms r and R alone";
    }
    return {};
}
