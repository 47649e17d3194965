#include "cli/command_line.h"

#include <string_view>

namespace {

// The letters an option word is made of.
constexpr std::string_view OPTION_LETTERS = "lutrRdDf";
constexpr std::string_view END_OF_OPTIONS = "--";

bool is_long_option(std::string_view word) {
    if (word.size() <= 2 || word.substr(0, 2) != "--") return false;
    for (char c : word.substr(2)) {
        if (c != '-' && OPTION_LETTERS.find(c) == std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool options_end = false;
    for (const std::string& word : arguments) {
        if (options_end || !is_long_option(word)) {
            if (!options_end && word == END_OF_OPTIONS) {
                options_end = true;
                continue;
            }
            line.words.push_back(word);
            continue;
        }
        if (word == "--dry-run") {
            line.dry_run = true;
        } else if (word == "--no-journal") {
            line.no_journal = true;
        } else if (word == "--unicode") {
            line.unicode = true;
        } else if (word == "--help") {
            line.help = true;
        } else if (word == "--version") {
            line.version = true;
        } else if (word == "--undo") {
            line.undo = "";
        } else if (word.rfind("--undo=", 0) == 0 && word.size() > 7) {
            line.undo = word.substr(7);
        } else if (line.error.empty()) {
            line.error = "vorlane: unknown option '" + word + "'";
        }
    }
    if (line.error.empty() && line.undo && !line.words.empty()) {
        line.error = "vorlane: option '--undo' takes no option word and no names";
    }
    return line;
}
