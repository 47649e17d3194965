// Patterns of names, as --exclude takes them: "*" any bytes, a leading dot
// included; "?" one byte; "[...]" one byte of a set, with ranges and "!"
// for the bytes outside it; "\" takes the byte after it as it is. Matching
// ignores the case of ASCII letters, and with Unicode letters the case of
// every letter, by the coarse fold the tool finds case variants with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Patterns made ready to match: each folded once, for the run.
struct NamePatterns {
    std::vector<std::string> folded;
    bool unicode = false;
};

NamePatterns make_patterns(const std::vector<std::string>& patterns, bool unicode);

// Whether `name`, a bare name, matches any of the patterns.
bool matches_any(const NamePatterns& patterns, std::string_view name);

// Whether `name` matches `pattern`, byte by byte, both folded already.
bool matches(std::string_view pattern, std::string_view name);
