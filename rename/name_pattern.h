// Patterns of names, as --exclude takes them: "*" any characters, a leading
// dot included; "?" one character; "[...]" one character of a set, with
// ranges and "!" for those outside it; "\" takes the character after it as
// it is. A set is read on the pattern as written, and then each letter in it
// stands for both its cases.
//
// Every pattern is read on bytes, with the case of ASCII letters ignored.
// With Unicode letters, a pattern of well-formed UTF-8 is read a second time
// on code points, with the case of every letter ignored by the coarse fold
// the tool finds case variants with; a name of well-formed UTF-8 matches
// where either reading matches it, so Unicode letters never narrow a match.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One piece of a pattern made ready: one character (a byte or a code
// point), any one character, one character of a set, or any characters.
enum class PieceKind : std::uint8_t { character, any_character, set, any_characters };

struct PatternPiece {
    PieceKind kind;
    char32_t character;  // for PieceKind::character, as the name's are compared
    std::size_t set;     // for PieceKind::set: its index in the reading's sets
};

using ByteSet = std::bitset<256>;

struct CodePointRange {
    char32_t low, high;
};

// A set read on code points: its ranges as written, each single member's
// fold beside it.
struct CodePointSet {
    std::vector<CodePointRange> ranges;
    bool negated = false;
};

// Patterns made ready to match, once for the run, so that a name is matched
// without reading a pattern's text again.
struct NamePatterns {
    // Each pattern read on bytes.
    std::vector<std::vector<PatternPiece>> on_bytes;
    std::vector<ByteSet> byte_sets;
    // With Unicode letters, each pattern of well-formed UTF-8 read on code
    // points.
    std::vector<std::vector<PatternPiece>> on_code_points;
    std::vector<CodePointSet> code_point_sets;
    // Whether any pattern read on code points holds one beyond ASCII: a name
    // of ASCII alone is read alike both ways by the others.
    bool code_points_beyond_ascii = false;
};

// Why `pattern` cannot be read, or nothing where it can: a "\" with no
// character after it.
std::optional<std::string> pattern_fault(std::string_view pattern);

// Reads patterns that pattern_fault accepts; in time linear in their length.
NamePatterns make_patterns(const std::vector<std::string>& patterns, bool unicode);

// Whether `name`, a bare name, matches any of the patterns.
bool matches_any(const NamePatterns& patterns, std::string_view name);
