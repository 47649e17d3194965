// The long options are written once, in the table the command line is read
// by: the completions and the manual are held against it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cli/command_line.h"

namespace {

// The long options as the completions and the manual must name them:
// "--name", and "--name=" for one that takes a value.
std::set<std::string> from_the_table() {
    std::set<std::string> names;
    for (const LongOption& option : long_options()) {
        names.insert("--" + std::string(option.name) + (option.value.empty() ? "" : "="));
    }
    return names;
}

std::string source_file(const std::string& path) {
    std::ifstream in(std::string(VORLANE_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every match of `pattern`'s first group in the text, with `prefix` and
// `suffix` put round it.
std::set<std::string> found(const std::string& text, const std::string& pattern,
                            const std::string& prefix = "", const std::string& suffix = "") {
    std::set<std::string> names;
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
         it != std::sregex_iterator(); ++it) {
        names.insert(prefix + (*it)[1].str() + suffix);
    }
    return names;
}

// The long options are written once: the bash, zsh and fish completions
// and the manual name exactly the options of the table, so that one added
// there and missed anywhere fails here.
TEST(CommandLine, EveryLongOptionIsCompletedAndDocumented) {
    const std::set<std::string> table = from_the_table();
    ASSERT_FALSE(table.empty());

    // bash: the words handed to compgen.
    const std::string bash = source_file("completion/vorlane.bash");
    std::smatch words;
    ASSERT_TRUE(std::regex_search(bash, words, std::regex("compgen -W \\$'([^']*)'")));
    std::set<std::string> in_bash;
    std::istringstream bash_words(std::regex_replace(words[1].str(), std::regex("\\\\n"), "\n"));
    for (std::string word; std::getline(bash_words, word);) in_bash.insert(word);
    EXPECT_EQ(in_bash, table);

    // zsh: the described long options.
    EXPECT_EQ(found(source_file("completion/_vorlane"), "\n *'(--[a-z0-9-]+=?):"), table);

    // fish: one completion a name; it tells no value apart.
    std::set<std::string> names;
    for (const std::string& name : table) names.insert(name.substr(0, name.find('=')));
    EXPECT_EQ(found(source_file("completion/vorlane.fish"), "\ncomplete -c vorlane -l ([a-z0-9-]+)",
                    "--"),
              names);

    // The manual: an item of OPTIONS each.
    const std::string manual = source_file("doc/vorlane.1");
    const std::size_t options = manual.find("\n.Sh OPTIONS\n");
    ASSERT_NE(options, std::string::npos);
    const std::string section =
        manual.substr(options, manual.find("\n.Sh ", options + 1) - options);
    std::set<std::string> in_manual = found(section, "\n\\.It Fl \\\\-([a-z0-9-]+)\n", "--");
    for (const std::string& name :
         found(section, "\n\\.It Fl \\\\-([a-z0-9-]+) Ns = Ns Ar ", "--", "=")) {
        in_manual.insert(name);
    }
    EXPECT_EQ(in_manual, table);
}

}  // namespace
