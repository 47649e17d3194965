#include "rename/name_pattern.h"

#include <span>

#include "platform/names.h"

namespace {

constexpr char32_t ESCAPE = '\\';

// A character of a pattern, as the reader meets it: an escaped one is never
// a star, a question mark or a part of a set's syntax.
struct Token {
    char32_t character;
    bool escaped;
};

bool is(const Token& token, char32_t syntax) { return !token.escaped && token.character == syntax; }

// A set as written: its ranges, a single member as a range of one.
struct SetAsWritten {
    std::vector<CodePointRange> ranges;
    bool negated = false;
};

// The tokens of a pattern: bytes, or code points where `on_code_points`
// (the pattern is then well-formed UTF-8). pattern_fault has accepted it.
std::vector<Token> tokens_of(std::string_view pattern, bool on_code_points) {
    std::vector<Token> tokens;
    tokens.reserve(pattern.size());
    bool escaped = false;
    for (std::size_t at = 0; at < pattern.size();) {
        char32_t c = static_cast<unsigned char>(pattern[at]);
        std::size_t length = 1;
        if (on_code_points) length = platform::decode_utf8(pattern.substr(at), c);
        at += length;
        if (!escaped && c == ESCAPE) {
            escaped = true;
            continue;
        }
        tokens.push_back({c, escaped});
        escaped = false;
    }
    return tokens;
}

// For each token, the first "]" at or after it that closes a set; the
// token count where there is none. One pass from the end, so that every
// "[" finds its end at once, and a pattern of many unclosed "[" is read in
// time linear in its length.
std::vector<std::size_t> closings(const std::vector<Token>& tokens) {
    std::vector<std::size_t> next(tokens.size() + 1, tokens.size());
    for (std::size_t at = tokens.size(); at-- > 0;) {
        next[at] = is(tokens[at], ']') ? at : next[at + 1];
    }
    return next;
}

// Reads the tokens into pieces, each set as written into `sets`.
std::vector<PatternPiece> read_tokens(const std::vector<Token>& tokens,
                                      std::vector<SetAsWritten>& sets) {
    const std::vector<std::size_t> next_closing = closings(tokens);
    std::vector<PatternPiece> pieces;
    for (std::size_t at = 0; at < tokens.size();) {
        const Token& token = tokens[at];
        if (is(token, '*')) {
            // Stars in a row are one.
            if (pieces.empty() || pieces.back().kind != PieceKind::any_characters) {
                pieces.push_back({PieceKind::any_characters, 0, 0});
            }
            ++at;
            continue;
        }
        if (is(token, '?')) {
            pieces.push_back({PieceKind::any_character, 0, 0});
            ++at;
            continue;
        }
        if (is(token, '[')) {
            std::size_t first = at + 1;
            const bool negated = first < tokens.size() && is(tokens[first], '!');
            if (negated) ++first;
            // A "]" first is one of the set.
            const std::size_t searched =
                first < tokens.size() && is(tokens[first], ']') ? first + 1 : first;
            const std::size_t end = next_closing[std::min(searched, tokens.size())];
            if (end < tokens.size()) {
                SetAsWritten set;
                set.negated = negated;
                for (std::size_t member = first; member < end; ++member) {
                    char32_t high = tokens[member].character;
                    if (member + 2 < end && is(tokens[member + 1], '-')) {
                        high = tokens[member + 2].character;
                        set.ranges.push_back({tokens[member].character, high});
                        member += 2;
                    } else {
                        set.ranges.push_back({high, high});
                    }
                }
                pieces.push_back({PieceKind::set, 0, sets.size()});
                sets.push_back(std::move(set));
                at = end + 1;
                continue;
            }
            // No end: the "[" is a character like any other.
        }
        pieces.push_back({PieceKind::character, token.character, 0});
        ++at;
    }
    return pieces;
}

// A set of bytes as written, each ASCII letter in it standing for both its
// cases, then negated where it is.
ByteSet byte_set_of(const SetAsWritten& written) {
    ByteSet set;
    for (const CodePointRange& range : written.ranges) {
        for (char32_t b = range.low; b <= range.high && b < 256; ++b) set.set(b);
    }
    for (unsigned letter = 'a'; letter <= 'z'; ++letter) {
        const unsigned capital = letter - 32;
        if (set[letter] || set[capital]) set.set(letter).set(capital);
    }
    if (written.negated) set.flip();
    return set;
}

// A set of code points as written, with the fold of each single member
// beside it; a name's character is tested as folded and as raised.
CodePointSet code_point_set_of(const SetAsWritten& written) {
    CodePointSet set{written.ranges, written.negated};
    for (const CodePointRange& range : written.ranges) {
        if (range.low != range.high) continue;
        const char32_t fold = platform::folded_code_point(range.low);
        if (fold != range.low) set.ranges.push_back({fold, fold});
    }
    return set;
}

bool in_ranges(const CodePointSet& set, char32_t c) {
    for (const CodePointRange& range : set.ranges) {
        if (c >= range.low && c <= range.high) return true;
    }
    return false;
}

// How a name's character meets a piece, in each reading: a byte lowered in
// ASCII, or a folded code point.
struct ByteReading {
    const std::vector<ByteSet>& sets;
    bool in_set(std::size_t set, char32_t c) const { return sets[set][c]; }
};

struct CodePointReading {
    const std::vector<CodePointSet>& sets;
    bool in_set(std::size_t index, char32_t c) const {
        const CodePointSet& set = sets[index];
        const bool member = in_ranges(set, c) || in_ranges(set, platform::upper_code_point(c));
        return member != set.negated;
    }
};

template <typename Reading>
bool piece_matches(const Reading& reading, const PatternPiece& piece, char32_t c) {
    switch (piece.kind) {
        case PieceKind::character: return piece.character == c;
        case PieceKind::set: return reading.in_set(piece.set, c);
        default: return true;
    }
}

// Whether the name's characters, as the reading compares them, match
// `pieces`.
template <typename Reading, typename Character>
bool matches(const Reading& reading, const std::vector<PatternPiece>& pieces,
             std::span<const Character> name) {
    // What follows the last star matches the name's last characters, one
    // piece a character: checked first, most names that do not match fail
    // at once (a pattern like "*.bak" reads no more of a name than its end).
    std::size_t last = pieces.size();
    while (last > 0 && pieces[last - 1].kind != PieceKind::any_characters) {
        if (name.empty() || !piece_matches(reading, pieces[last - 1], name.back())) return false;
        name = name.first(name.size() - 1);
        --last;
    }
    if (last == 0) return name.empty();
    std::size_t p = 0, n = 0;
    // Where the last star was met, and the name's character it stands for
    // last.
    std::size_t star = std::string_view::npos, star_name = 0;
    while (n < name.size()) {
        if (p < last) {
            if (pieces[p].kind == PieceKind::any_characters) {
                star = ++p;
                star_name = n;
                continue;
            }
            if (piece_matches(reading, pieces[p], name[n])) {
                ++p;
                ++n;
                continue;
            }
        }
        // A mismatch: the last star takes one character more, or there is
        // none.
        if (star == std::string_view::npos) return false;
        p = star;
        n = ++star_name;
    }
    while (p < last && pieces[p].kind == PieceKind::any_characters) ++p;
    return p == last;
}

bool matches_on_bytes(const NamePatterns& patterns, std::string_view name) {
    unsigned char stack[platform::LONGEST_LISTED_NAME];
    std::vector<unsigned char> room;
    unsigned char* lowered = stack;
    if (name.size() > sizeof stack) {
        room.resize(name.size());
        lowered = room.data();
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        lowered[i] = static_cast<unsigned char>(platform::ascii_lower(name[i]));
    }
    const std::span<const unsigned char> characters(lowered, name.size());
    const ByteReading reading{patterns.byte_sets};
    for (const std::vector<PatternPiece>& pieces : patterns.on_bytes) {
        if (matches(reading, pieces, characters)) return true;
    }
    return false;
}

bool matches_on_code_points(const NamePatterns& patterns, std::string_view name) {
    char32_t stack[platform::LONGEST_LISTED_NAME];
    std::vector<char32_t> room;
    char32_t* folded = stack;
    // A name has no more code points than bytes.
    if (name.size() > std::size(stack)) {
        room.resize(name.size());
        folded = room.data();
    }
    std::size_t count = 0;
    for (std::size_t at = 0; at < name.size(); ++count) {
        char32_t c = 0;
        const std::size_t length = platform::decode_utf8(name.substr(at), c);
        if (length == 0) return false;
        folded[count] = platform::folded_code_point(c);
        at += length;
    }
    const std::span<const char32_t> characters(folded, count);
    const CodePointReading reading{patterns.code_point_sets};
    for (const std::vector<PatternPiece>& pieces : patterns.on_code_points) {
        if (matches(reading, pieces, characters)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> pattern_fault(std::string_view pattern) {
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern[at] != '\\') continue;
        if (at + 1 == pattern.size()) return "it ends in a '\\' that escapes nothing";
        ++at;
    }
    return std::nullopt;
}

NamePatterns make_patterns(const std::vector<std::string>& patterns, bool unicode) {
    NamePatterns made;
    std::vector<SetAsWritten> sets;
    for (const std::string& pattern : patterns) {
        sets.clear();
        std::vector<PatternPiece> pieces = read_tokens(tokens_of(pattern, false), sets);
        for (PatternPiece& piece : pieces) {
            if (piece.kind == PieceKind::character) {
                piece.character = static_cast<unsigned char>(
                    platform::ascii_lower(static_cast<char>(piece.character)));
            } else if (piece.kind == PieceKind::set) {
                piece.set += made.byte_sets.size();
            }
        }
        for (const SetAsWritten& set : sets) made.byte_sets.push_back(byte_set_of(set));
        made.on_bytes.push_back(std::move(pieces));

        if (!unicode || !platform::is_utf8(pattern)) continue;
        made.code_points_beyond_ascii =
            made.code_points_beyond_ascii || !platform::is_ascii(pattern);
        sets.clear();
        pieces = read_tokens(tokens_of(pattern, true), sets);
        for (PatternPiece& piece : pieces) {
            if (piece.kind == PieceKind::character) {
                piece.character = platform::folded_code_point(piece.character);
            } else if (piece.kind == PieceKind::set) {
                piece.set += made.code_point_sets.size();
            }
        }
        for (const SetAsWritten& set : sets) made.code_point_sets.push_back(code_point_set_of(set));
        made.on_code_points.push_back(std::move(pieces));
    }
    return made;
}

bool matches_any(const NamePatterns& patterns, std::string_view name) {
    if (patterns.on_bytes.empty()) return false;
    if (matches_on_bytes(patterns, name)) return true;
    // A name and patterns of ASCII alone are read alike both ways.
    if (patterns.on_code_points.empty()) return false;
    if (!patterns.code_points_beyond_ascii && platform::is_ascii(name)) return false;
    return matches_on_code_points(patterns, name);
}
