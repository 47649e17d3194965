#include "rename/name_pattern.h"

#include "platform/names.h"

namespace {

// Room for the fold of any listed name, on the stack.
constexpr std::size_t FOLD_ROOM = platform::mapped_room(platform::LONGEST_LISTED_NAME);

// The name as patterns meet it: ASCII letters lowered, or, with Unicode
// letters, every letter by the coarse fold; in `buffer` where it fits, else
// in `room`.
std::string_view folded_name(std::string_view name, bool unicode, char (&buffer)[FOLD_ROOM],
                             std::string& room) {
    char* out = buffer;
    if (platform::mapped_room(name.size()) > FOLD_ROOM) {
        room.resize(platform::mapped_room(name.size()));
        out = room.data();
    }
    if (unicode) return {out, platform::fold_into(name, out)};
    for (std::size_t i = 0; i < name.size(); ++i) out[i] = platform::ascii_lower(name[i]);
    return {out, name.size()};
}

unsigned char byte_of(char c) { return static_cast<unsigned char>(c); }

// Reads the set that begins at `pattern[at]` (after the "[") into `set`,
// and returns where it ends (past its "]"); npos where it has no end, and
// the "[" is then a byte like any other.
std::size_t read_set(std::string_view pattern, std::size_t at, ByteSet& set) {
    bool negated = false;
    if (at < pattern.size() && pattern[at] == '!') {
        negated = true;
        ++at;
    }
    // A "]" first is one of the set.
    for (bool first = true; at < pattern.size(); first = false) {
        if (pattern[at] == ']' && !first) {
            if (negated) set.flip();
            return at + 1;
        }
        char low = pattern[at];
        if (low == '\\' && at + 1 < pattern.size()) low = pattern[++at];
        char high = low;
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            high = pattern[at + 2];
            if (high == '\\' && at + 3 < pattern.size()) high = pattern[++at + 2];
            at += 2;
        }
        for (unsigned b = byte_of(low); b <= byte_of(high); ++b) set.set(b);
        ++at;
    }
    return std::string_view::npos;
}

// Reads a folded pattern into pieces, its sets added to `sets`.
std::vector<PatternPiece> read_pattern(std::string_view pattern, std::vector<ByteSet>& sets) {
    std::vector<PatternPiece> pieces;
    for (std::size_t at = 0; at < pattern.size();) {
        const char token = pattern[at];
        if (token == '*') {
            // Stars in a row are one.
            if (pieces.empty() || pieces.back().kind != PieceKind::any_bytes) {
                pieces.push_back({PieceKind::any_bytes, 0, 0});
            }
            ++at;
        } else if (token == '?') {
            pieces.push_back({PieceKind::any_byte, 0, 0});
            ++at;
        } else if (token == '[') {
            ByteSet set;
            const std::size_t end = read_set(pattern, at + 1, set);
            if (end == std::string_view::npos) {
                pieces.push_back({PieceKind::byte, byte_of(token), 0});
                ++at;
            } else {
                pieces.push_back({PieceKind::set, 0, sets.size()});
                sets.push_back(set);
                at = end;
            }
        } else {
            if (token == '\\' && at + 1 < pattern.size()) ++at;
            pieces.push_back({PieceKind::byte, byte_of(pattern[at]), 0});
            ++at;
        }
    }
    return pieces;
}

bool piece_matches(const NamePatterns& patterns, const PatternPiece& piece, unsigned char c) {
    switch (piece.kind) {
        case PieceKind::byte: return piece.byte == c;
        case PieceKind::set: return patterns.sets[piece.set][c];
        default: return true;
    }
}

// Whether the folded `name` matches `pieces`.
bool matches(const NamePatterns& patterns, const std::vector<PatternPiece>& pieces,
             std::string_view name) {
    // What follows the last star matches the name's last bytes, one piece a
    // byte: checked first, most names that do not match fail at once (a
    // pattern like "*.bak" reads no more of a name than its end).
    std::size_t last = pieces.size();
    while (last > 0 && pieces[last - 1].kind != PieceKind::any_bytes) {
        if (name.empty() || !piece_matches(patterns, pieces[last - 1], byte_of(name.back()))) {
            return false;
        }
        name.remove_suffix(1);
        --last;
    }
    if (last == 0) return name.empty();
    std::size_t p = 0, n = 0;
    // Where the last star was met, and the name's byte it stands for last.
    std::size_t star = std::string_view::npos, star_name = 0;
    while (n < name.size()) {
        if (p < last) {
            if (pieces[p].kind == PieceKind::any_bytes) {
                star = ++p;
                star_name = n;
                continue;
            }
            if (piece_matches(patterns, pieces[p], byte_of(name[n]))) {
                ++p;
                ++n;
                continue;
            }
        }
        // A mismatch: the last star takes one byte more, or there is none.
        if (star == std::string_view::npos) return false;
        p = star;
        n = ++star_name;
    }
    while (p < last && pieces[p].kind == PieceKind::any_bytes) ++p;
    return p == last;
}

}  // namespace

NamePatterns make_patterns(const std::vector<std::string>& patterns, bool unicode) {
    NamePatterns made;
    made.unicode = unicode;
    char buffer[FOLD_ROOM];
    std::string room;
    for (const std::string& pattern : patterns) {
        made.patterns.push_back(
            read_pattern(folded_name(pattern, unicode, buffer, room), made.sets));
    }
    return made;
}

bool matches_any(const NamePatterns& patterns, std::string_view name) {
    if (patterns.patterns.empty()) return false;
    char buffer[FOLD_ROOM];
    std::string room;
    const std::string_view folded = folded_name(name, patterns.unicode, buffer, room);
    for (const std::vector<PatternPiece>& pieces : patterns.patterns) {
        if (matches(patterns, pieces, folded)) return true;
    }
    return false;
}
