#include "rename/name_pattern.h"

#include "platform/names.h"

namespace {

// Room for a name's ASCII fold without an allocation: no name of a
// directory entry is longer.
constexpr std::size_t NAME_ROOM = 256;

// The name as patterns meet it: ASCII letters lowered, or, with Unicode
// letters, every letter by the coarse fold; in `buffer` where it fits, else
// in `room`.
std::string_view folded_name(std::string_view name, bool unicode, char (&buffer)[NAME_ROOM],
                             std::string& room) {
    if (unicode && !platform::is_ascii(name)) {
        room = platform::folded(name);
        return room;
    }
    char* out = buffer;
    if (name.size() > NAME_ROOM) {
        room.resize(name.size());
        out = room.data();
    }
    for (std::size_t i = 0; i < name.size(); ++i) out[i] = platform::ascii_lower(name[i]);
    return {out, name.size()};
}

// Whether byte `c` is in the set that begins at `pattern[at]` (after the
// "["), and where the set ends (past its "]"); npos where it has no end, and
// the "[" is then a byte like any other.
bool in_set(std::string_view pattern, std::size_t at, char c, std::size_t& end) {
    bool negated = false;
    if (at < pattern.size() && pattern[at] == '!') {
        negated = true;
        ++at;
    }
    bool found = false;
    // A "]" first is one of the set.
    for (bool first = true; at < pattern.size(); first = false) {
        if (pattern[at] == ']' && !first) {
            end = at + 1;
            return found != negated;
        }
        char low = pattern[at];
        if (low == '\\' && at + 1 < pattern.size()) low = pattern[++at];
        char high = low;
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            high = pattern[at + 2];
            if (high == '\\' && at + 3 < pattern.size()) high = pattern[++at + 2];
            at += 2;
        }
        const auto byte = [](char b) { return static_cast<unsigned char>(b); };
        found = found || (byte(c) >= byte(low) && byte(c) <= byte(high));
        ++at;
    }
    end = std::string_view::npos;
    return false;
}

}  // namespace

bool matches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    // Where the last "*" was met, and the name's byte it stands for last.
    std::size_t star = std::string_view::npos, star_name = 0;
    while (n < name.size()) {
        bool step = false;
        if (p < pattern.size()) {
            const char token = pattern[p];
            if (token == '*') {
                star = ++p;
                star_name = n;
                continue;
            }
            if (token == '?') {
                step = true;
                ++p;
            } else if (token == '[') {
                std::size_t end = 0;
                const bool found = in_set(pattern, p + 1, name[n], end);
                if (end != std::string_view::npos) {
                    step = found;
                    if (found) p = end;
                } else if (name[n] == '[') {
                    step = true;
                    ++p;
                }
            } else {
                std::size_t at = p;
                if (token == '\\' && p + 1 < pattern.size()) ++at;
                if (pattern[at] == name[n]) {
                    step = true;
                    p = at + 1;
                }
            }
        }
        if (step) {
            ++n;
            continue;
        }
        // A mismatch: the last "*" takes one byte more, or there is none.
        if (star == std::string_view::npos) return false;
        p = star;
        n = ++star_name;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

NamePatterns make_patterns(const std::vector<std::string>& patterns, bool unicode) {
    NamePatterns made;
    made.unicode = unicode;
    char buffer[NAME_ROOM];
    std::string room;
    for (const std::string& pattern : patterns) {
        made.folded.emplace_back(folded_name(pattern, unicode, buffer, room));
    }
    return made;
}

bool matches_any(const NamePatterns& patterns, std::string_view name) {
    if (patterns.folded.empty()) return false;
    char buffer[NAME_ROOM];
    std::string room;
    const std::string_view folded = folded_name(name, patterns.unicode, buffer, room);
    for (const std::string& pattern : patterns.folded) {
        if (matches(pattern, folded)) return true;
    }
    return false;
}
