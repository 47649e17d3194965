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
        {"ǆ*", "ǅemal", true, true},
        {"\xFF?", "\xFFx", false, true},
        // "?" is one byte read on bytes, one letter read on code points; with
        // Unicode letters either reading matches, so they never narrow a match.
        {"???.txt", "ẞ.txt", false, true},
        {"???.txt", "ẞ.txt", true, true},
        {"?.txt", "ẞ.txt", false, false},
        {"?.txt", "ẞ.txt", true, true},
        {"σ?", "ΣΑ", false, false},
        {"σ?", "ΣΑ", true, true},
        {"σ??", "ΣΑ", true, false},
        {"????", "ΣΑ", false, true},
        {"????", "ΣΑ", true, true},
        {"ß*", "ẞx", true, true},
        {"[ß]x", "ẞx", true, true},
        {"[α-ω]", "Λ", true, true},
        {"[α-ω]", "Λ", false, false},
        {"[!α-ω]", "Λ", true, false},
        {"[ς]", "Σ", true, true},
        // A name or a pattern that is not UTF-8: bytes, ASCII case ignored.
        {"caf\xE9*", "CAF\xE9.TXT", true, true},
        {"caf\xE9*", "CAF\xC9.TXT", true, false},
        {"café*", "CAF\xE9", true, false},
        {"?bad",
         "\xFF"
         "BAD",
         true, true},
        {"*.txt", "\xFF\xFE.TXT", true, true},
        {"\xFF*", "\xFFx", true, true},
        // A set is read on the bytes as written; then each letter in it
        // stands for both its cases.
        {"[A-z]", "a", false, true},
        {"[A-z]", "Z", false, true},
        {"[A-z]", "_", false, true},
        {"[A-z]", "`", false, true},
        {"[A-z]", "{", false, false},
        {"[Z-a]", "Z", false, true},
        {"[Z-a]", "z", false, true},
        {"[Z-a]", "A", false, true},
        {"[Z-a]", "a", false, true},
        {"[Z-a]", "\\", false, true},
        {"[Z-a]", "b", false, false},
        {"[Z-a]", "Y", false, false},
        {"[!Z-a]", "z", false, false},
        {"[!Z-a]", "b", false, true},
        {"[!A-z]", "q", false, false},
        {"[!A-z]", "Q", false, false},
        {"[!A-z]", "{", false, true},
        {"[z-a]", "z", false, false},
        {"[z-a]", "a", false, false},
        {"[!z-a]", "m", false, true},
        {"[A-z]", "a", true, true},
        {"[Z-a]", "z", true, true},
        {"[Z-a]", "b", true, false},
        {"[z-a]", "m", true, false},
        // "]" right after "[" or "[!" is a member; a "[" without a "]" is a
        // character of its own.
        {"[]a]", "]", false, true},
        {"[]a]", "A", false, true},
        {"[!]a]", "]", false, false},
        {"[!]a]", "b", false, true},
        {"[]-a]", "^", false, true},
        {"[", "[", false, true},
        {"[!", "[!", false, true},
        {"[]", "[]", false, true},
        {"[a-", "[A-", false, true},
        {"x[[y", "X[[Y", false, true},
        {"[a\\]", "a]", false, false},
        {"[a\\]]", "]", false, true},
        {"[a-\\]]", "]", false, false},
        {"[\\]-a]", "^", false, true},
        {"[\\]-a]", "A", false, true},
        {"[a-]", "-", false, true},
        {"[\\!a]", "!", false, true},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.name + (c.unicode ? " (unicode)" : ""));
        EXPECT_EQ(matches_any(make_patterns({c.pattern}, c.unicode), c.name), c.matched);
    }
    EXPECT_FALSE(matches_any(make_patterns({}, false), "anything"));
    EXPECT_TRUE(matches_any(make_patterns({"x", ".git", "y"}, false), ".GIT"));
}

// A pattern's fault is said before the run: a "\\" with nothing to escape.
TEST(NamePattern, ATrailingEscapeIsAFault) {
    const std::pair<std::string, bool> cases[] = {
        {"a\\", true},     {"\\", true},   {"a\\\\", false},
        {"a\\\\\\", true}, {"[a\\", true}, {"a\\b", false},
    };
    for (const auto& [pattern, faulty] : cases) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(pattern_fault(pattern).has_value(), faulty);
    }
}

// Unclosed sets by the thousand read at once, and still match as bytes.
TEST(NamePattern, ManyUnclosedSetsAreCharacters) {
    const std::string pattern(64 * 1024, '[');
    const NamePatterns made = make_patterns({pattern, "*[[[[!]]"}, true);
    EXPECT_TRUE(matches_any(made, "x[[[[!]"));
    EXPECT_FALSE(matches_any(made, "[[[["));
}

}  // namespace
