#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace {

struct LineCase {
    std::vector<std::string> arguments;
    std::vector<std::string> operands;
    bool dry_run = false;
    std::optional<std::string> undo = std::nullopt;
    std::string error = {};
    bool no_journal = false, help = false, version = false;
    std::vector<std::string> excluded = {};
    unsigned max_depth = 0;
};

const LineCase LINES[] = {
    // Words of option letters and dashes are option words, as they always were.
    {{"-lr", "Docs"}, {"-lr", "Docs"}},
    {{"--lr", "Docs"}, {"--lr", "Docs"}},
    {{"--l", "a"}, {"--l", "a"}},
    {{"---", "a"}, {"---", "a"}},
    {{"--uD-f", "a"}, {"--uD-f", "a"}},
    {{"-x", "a"}, {"-x", "a"}},
    {{"l", "--"}, {"l"}},
    // Long options anywhere before "--".
    {{"--dry-run", "-lR", "Docs"}, {"-lR", "Docs"}, true},
    {{"-lR", "Docs", "--dry-run"}, {"-lR", "Docs"}, true},
    {{"-l", "--no-journal", "a"}, {"-l", "a"}, false, std::nullopt, {}, true},
    {{"--help"}, {}, false, std::nullopt, {}, false, true},
    {{"--version", "-l"}, {"-l"}, false, std::nullopt, {}, false, false, true},
    {{"--undo"}, {}, false, std::string()},
    {{"--undo=/state/one.journal", "--dry-run"}, {}, true, std::string("/state/one.journal")},
    // After "--" every word is a name.
    {{"-l", "--", "--dry-run", "--"}, {"-l", "--dry-run", "--"}},
    {{"--", "-u", "x"}, {"-u", "x"}},
    // A required value after '=' or as the next word, whatever that word is.
    {{"-lr", "--exclude", "*.bak", "--max-depth", "2", "Top"},
     {"-lr", "Top"},
     false,
     std::nullopt,
     {},
     false,
     false,
     false,
     {"*.bak"},
     2},
    {{"-lr", "--exclude=*.bak", "--exclude", "--dry-run", "Top"},
     {"-lr", "Top"},
     false,
     std::nullopt,
     {},
     false,
     false,
     false,
     {"*.bak", "--dry-run"}},
    // An optional value only after '=': the next word is a name.
    {{"--undo", "one.journal"},
     {"one.journal"},
     false,
     std::string(),
     "vorlane: option '--undo' takes no option word and no names"},
    // A value missing, or empty.
    {{"-lr", "Top", "--exclude"},
     {"-lr", "Top"},
     false,
     std::nullopt,
     "vorlane: option '--exclude' needs a value"},
    {{"-lr", "--exclude=", "Top"},
     {"-lr", "Top"},
     false,
     std::nullopt,
     "vorlane: option '--exclude' needs a value"},
    {{"-lr", "--max-depth", "", "Top"},
     {"-lr", "Top"},
     false,
     std::nullopt,
     "vorlane: option '--max-depth' needs a value"},
    {{"--undo=", "x"}, {"x"}, false, std::nullopt, "vorlane: option '--undo' needs a value"},
    {{"--dry-run=yes", "-l", "x"},
     {"-l", "x"},
     false,
     std::nullopt,
     "vorlane: option '--dry-run' takes no value"},
    // Unknown options, and the one meant where a slip of one or two
    // letters, a swap counting one, makes a name of exactly one.
    {{"--dyr-run", "-l", "x"},
     {"-l", "x"},
     false,
     std::nullopt,
     "vorlane: unknown option '--dyr-run'; did you mean '--dry-run'?"},
    {{"--exlcude=x", "-lr", "x"},
     {"-lr", "x"},
     false,
     std::nullopt,
     "vorlane: unknown option '--exlcude=x'; did you mean '--exclude'?"},
    {{"--max-detph=2", "-lr", "x"},
     {"-lr", "x"},
     false,
     std::nullopt,
     "vorlane: unknown option '--max-detph=2'; did you mean '--max-depth'?"},
    {{"--dryrun", "-l", "x"},
     {"-l", "x"},
     false,
     std::nullopt,
     "vorlane: unknown option '--dryrun'; did you mean '--dry-run'?"},
    // No abbreviations, and no guess far from every name.
    {{"--dry", "-l", "x"}, {"-l", "x"}, false, std::nullopt, "vorlane: unknown option '--dry'"},
    {{"--colour", "-l", "x"},
     {"-l", "x"},
     false,
     std::nullopt,
     "vorlane: unknown option '--colour'"},
    {{"--undo", "-l", "x"},
     {"-l", "x"},
     false,
     std::string(),
     "vorlane: option '--undo' takes no option word and no names"},
};

TEST(CommandLine, TableOfLines) {
    for (const LineCase& c : LINES) {
        std::string shown;
        for (const std::string& word : c.arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        const CommandLine line = read_command_line(c.arguments);
        EXPECT_EQ(line.operands, c.operands);
        EXPECT_EQ(line.dry_run, c.dry_run);
        EXPECT_EQ(line.undo, c.undo);
        EXPECT_EQ(line.error, c.error);
        EXPECT_EQ(line.no_journal, c.no_journal);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.excluded, c.excluded);
        EXPECT_EQ(line.max_depth, c.max_depth);
    }
}

}  // namespace
