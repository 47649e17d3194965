// Patterns of names: the bytes each piece matches, case ignored.
#include "rename/name_pattern.h"

#include <gtest/gtest.h>

namespace {

struct PatternCase {
    std::string pattern, name;
    bool unicode;
    bool matched;
};

TEST(NamePattern, TableOfPatterns) {
    const PatternCase cases[] = {
        // Any bytes, a leading dot included.
        {"*", "anything", false, true},
        {"*", "", false, true},
        {".*", ".git", false, true},
        {".*", "git", false, false},
        {"*", ".hidden", false, true},
        {"*.txt", "notes.TXT", false, true},
        {"*.txt", "notes.txt.bak", false, false},
        {"a*b*c", "aXXbYYc", false, true},
        {"a*b*c", "aXXbYY", false, false},
        {"**x", "x", false, true},
        // The bytes after the last star and those before it do not overlap.
        {"a*a", "a", false, false},
        {"a*a", "aa", false, true},
        {"*?", "", false, false},
        {"*[ab]", "xB", false, true},
        {"ab*", "a", false, false},
        // One byte.
        {"?", "a", false, true},
        {"?", "", false, false},
        {"?", "ab", false, false},
        {"??.md", "IT.MD", false, true},
        // Sets, ranges and their negation; "]" first is one of the set.
        {"[abc]x", "Bx", false, true},
        {"[a-c]x", "dx", false, false},
        {"[!a-c]x", "dx", false, true},
        {"[!a-c]x", "ax", false, false},
        {"[]]", "]", false, true},
        {"[!]]", "a", false, true},
        {"file[0-9]", "FILE7", false, true},
        // A set without its end is a byte of its own.
        {"[ab", "[ab", false, true},
        {"[ab", "a", false, false},
        // Escapes take the next byte as it is.
        {"\\*", "*", false, true},
        {"\\*", "a", false, false},
        {"a\\?", "a?", false, true},
        {"[\\]]", "]", false, true},
        // Case: ASCII letters always.
        {"readme.txt", "README.TXT", false, true},
        {"node_modules", "Node_Modules", false, true},
        // Bytes from 128 up, byte for byte; their case only with --unicode.
        {"\xC3\xA4*", "\xC3\xA4pfel", false, true},
        {"\xC3\xA4*", "\xC3\x84PFEL", false, false},
        {"\xC3\xA4*", "\xC3\x84PFEL", true, true},
        {"σ?", "ΣΑ", true, false},
        {"σ??", "ΣΑ", true, true},
        {"ǆ*", "ǅemal", true, true},
        {"\xFF?", "\xFFx", false, true},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.name + (c.unicode ? " (unicode)" : ""));
        EXPECT_EQ(matches_any(make_patterns({c.pattern}, c.unicode), c.name), c.matched);
    }
    EXPECT_FALSE(matches_any(make_patterns({}, false), "anything"));
    EXPECT_TRUE(matches_any(make_patterns({"x", ".git", "y"}, false), ".GIT"));
}

}  // namespace
