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
    // Unknown and misplaced long options.
    {{"--dyr-run", "-l", "x"},
     {"-l", "x"},
     false,
     std::nullopt,
     "vorlane: unknown option '--dyr-run'"},
    {{"--dry-run=yes", "-l", "x"},
     {"-l", "x"},
     false,
     std::nullopt,
     "vorlane: unknown option '--dry-run=yes'"},
    {{"--undo=", "x"}, {"x"}, false, std::nullopt, "vorlane: unknown option '--undo='"},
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
    }
}

}  // namespace
