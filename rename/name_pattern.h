// Patterns of names, as --exclude takes them: "*" any bytes, a leading dot
// included; "?" one byte; "[...]" one byte of a set, with ranges and "!"
// for the bytes outside it; "\" takes the byte after it as it is. Matching
// ignores the case of ASCII letters, and with Unicode letters the case of
// every letter, by the coarse fold the tool finds case variants with.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One piece of a pattern made ready: a byte, any one byte, one byte of a
// set, or any bytes.
enum class PieceKind : std::uint8_t { byte, any_byte, set, any_bytes };

struct PatternPiece {
    PieceKind kind;
    unsigned char byte;  // for PieceKind::byte
    std::size_t set;     // for PieceKind::set: its index in NamePatterns::sets
};

using ByteSet = std::bitset<256>;

// Patterns made ready to match, once for the run: each folded and read into
// pieces, so that a name is matched without reading a pattern's text again.
struct NamePatterns {
    std::vector<std::vector<PatternPiece>> patterns;
    std::vector<ByteSet> sets;
    bool unicode = false;
};

NamePatterns make_patterns(const std::vector<std::string>& patterns, bool unicode);

// Whether `name`, a bare name, matches any of the patterns.
bool matches_any(const NamePatterns& patterns, std::string_view name);
