// Names as byte strings, as every layer handles them: the case of letters,
// and a path's last part. Nothing here asks the system anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether every byte of the name is below 128: looked at eight bytes at a
// time.
inline bool is_ascii(std::string_view name) {
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= name.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t eight;
        std::memcpy(&eight, name.data() + at, sizeof eight);
        if ((eight & HIGH_BITS) != 0) return false;
    }
    for (; at < name.size(); ++at) {
        if (static_cast<unsigned char>(name[at]) >= 0x80) return false;
    }
    return true;
}

// Unicode's simple, one-to-one case mappings of one code point, from the
// Unicode character database, with no locale and no context; but U+00DF
// (sharp s) stays itself in upper and title case, as the database has it
// and every volume treats it.
char32_t lower_code_point(char32_t c);
char32_t upper_code_point(char32_t c);
char32_t title_code_point(char32_t c);
// A code point as `folded` sees it: raised, then lowered.
char32_t folded_code_point(char32_t c);

// Unicode's general categories, for the words of a name: whether the code
// point is a letter (L), and whether it belongs in a word: a letter, a mark
// or a number (L, M, N).
bool is_letter_code_point(char32_t c);
bool is_word_code_point(char32_t c);

// The first code point of `text` where it begins with well-formed UTF-8,
// and how many bytes it takes; 0 where it does not (an overlong form, a
// surrogate, a sequence cut short, anything above U+10FFFF).
std::size_t decode_utf8(std::string_view text, char32_t& code_point);
// Whether all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);
// Writes the code point as UTF-8 (at most 4 bytes) and returns its length.
std::size_t encode_utf8(char32_t code_point, char* out);

// The most bytes a name of `length` bytes can take once its code points
// are mapped to another case: a two-byte letter's other case may take
// three, and no mapping, nor a mapping of a mapping, takes more.
constexpr std::size_t mapped_room(std::size_t length) { return length + length / 2; }

// The longest name a directory lists, in bytes: 255 on Linux; 255 UTF-16
// units on Windows, up to three bytes each in UTF-8.
inline constexpr std::size_t LONGEST_LISTED_NAME = 3 * 255;

// Writes each code point of `name` as `map(code_point, is_first)` gives it
// to `out`, which has mapped_room(name.size()) bytes, and sets `written`.
// Returns false where `name` is not well-formed UTF-8: what was written
// then is of no use.
template <typename Map>
bool map_code_points(std::string_view name, Map map, char* out, std::size_t& written) {
    written = 0;
    for (std::size_t at = 0; at < name.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(name.substr(at), c);
        if (length == 0) return false;
        written += encode_utf8(map(c, at == 0), out + written);
        at += length;
    }
    return true;
}

// The name as every lookup that ignores case would see it, and coarser
// still: each code point raised, then lowered (U+00DF as above), for a
// name of well-formed UTF-8; only the ASCII letters lowered otherwise.
// Volumes each equate their own subset of Unicode's pairs; two names with
// one fold may be one name to some volume, which is what matters before
// renaming beside them.
std::string folded(std::string_view name);

// Writes folded(name) to `out`, which has mapped_room(name.size()) bytes,
// and returns its length: the fold without a string of its own.
std::size_t fold_into(std::string_view name, char* out);

// Calls `use` with the fold of `name`, made on the stack where it is no
// longer than a listed name, and returns what `use` returns.
template <typename Use>
auto with_folded(std::string_view name, Use use) {
    char room[mapped_room(LONGEST_LISTED_NAME)];
    std::string longer;
    char* out = room;
    if (mapped_room(name.size()) > sizeof room) {
        longer.resize(mapped_room(name.size()));
        out = longer.data();
    }
    return use(std::string_view(out, fold_into(name, out)));
}

// A hash of the fold of `name`: names with one fold hash alike (and a few
// others too).
std::uint64_t folded_hash(std::string_view name);

// A hash of the name's bytes, cheap for names of a few dozen bytes.
std::uint64_t name_hash(std::string_view name);

// Whether two names differ at most in case, as `folded` sees it; compared
// as they are decoded, with no folded copy made.
bool same_but_case(std::string_view a, std::string_view b);

// Whether two names differ at most in the case of ASCII letters.
inline bool same_but_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Equal bytes, or one letter in its two cases: they differ in the
        // bit of case alone, and that bit set makes a lower-case letter.
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        const unsigned char lowered = x | 32;
        if ((x ^ y) != 32 || lowered < 'a' || lowered > 'z') return false;
    }
    return true;
}

// How a new name differs from the old: not at all; in the case of ASCII
// letters alone; in case beyond that, as `folded` sees it; or otherwise.
// The conversion knows it as it writes the new name, and hands it down to
// the rename, which chooses its way by it.
enum class NameDifference : unsigned char { None, AsciiCase, Case, Other };

// The difference of two names, told by comparing them, where no
// conversion has told it.
inline NameDifference name_difference(std::string_view from, std::string_view to) {
    if (from == to) return NameDifference::None;
    if (same_but_ascii_case(from, to)) return NameDifference::AsciiCase;
    return same_but_case(from, to) ? NameDifference::Case : NameDifference::Other;
}

// The rule every rename of the tool keeps: it changes the letter case of a
// name's last part and nothing else, in the same directory. Hence:
// - a conversion's result is a case variant of the name, which it tells as
//   it writes it (a NameDifference other than Other); the journal's reader
//   refuses a record that is not one (name_difference);
// - two names collide only where they share a fold (`folded`, the
//   collision key): the batches chain a directory's names by it, and where
//   a directory ignores case, only an entry listed under another spelling
//   of the new name can hold it, which the run and the preview both ask;
// - a step through an entry of the tool's own stays beside the rename: a
//   temporary name "<TOOL_PREFIX><process>-<n>-<new name>" in the same
//   directory (temporary_name, target_of_temporary), and files holding the
//   run's token there (probes, "<TOOL_PREFIX>probe-<hex>", and placeholders
//   under the new name), so that the rename's intent in the journal covers
//   each of them.

// What every entry name the tool creates for itself begins with, so that a
// scan (this run's or a concurrent one's) passes them over, and a person can
// tell them from their own files.
inline constexpr std::string_view TOOL_PREFIX = ".vorlane-";

// Whether the name begins with TOOL_PREFIX, in either case, as a volume
// that stores every name in one case lists it.
inline bool is_tool_name(std::string_view name) {
    if (name.size() < TOOL_PREFIX.size()) return false;
    for (std::size_t i = 0; i < TOOL_PREFIX.size(); ++i) {
        if (ascii_lower(name[i]) != TOOL_PREFIX[i]) return false;
    }
    return true;
}

// The temporary name of attempt `attempt` of process `process` on the way to
// `to` (a bare name).
inline std::string temporary_name(unsigned long process, unsigned attempt, std::string_view to) {
    std::string name(TOOL_PREFIX);
    name += std::to_string(process);
    name += '-';
    name += std::to_string(attempt);
    name += '-';
    name += to;
    return name;
}

// Where `name` is a temporary name of process `process` (its digits), the
// new name it is on the way to; empty otherwise.
inline std::string_view target_of_temporary(std::string_view name, std::string_view process) {
    if (!is_tool_name(name) || process.empty()) return {};
    name.remove_prefix(TOOL_PREFIX.size());
    if (name.substr(0, process.size()) != process) return {};
    name.remove_prefix(process.size());
    if (name.empty() || name.front() != '-') return {};
    name.remove_prefix(1);
    const std::size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || name[digits] != '-') return {};
    return name.substr(digits + 1);
}

// The name of a probe, from random hex digits.
inline std::string probe_name(std::string_view hex) {
    std::string name(TOOL_PREFIX);
    name += "probe-";
    name += hex;
    return name;
}

// Whether `name` holds a capital letter: an ASCII one, or, where it is
// UTF-8, any letter that lowers to another.
bool holds_capital(std::string_view name);

// The path with the ASCII letters of its last part in the other case: all
// raised where any is in lower case, else all lowered.
inline std::string other_case_spelling(std::string_view path) {
    std::string other(path);
    std::size_t last = other.rfind('/');
    last = last == std::string::npos ? 0 : last + 1;
    bool lower = false;
    for (std::size_t i = last; i < other.size(); ++i) {
        lower = lower || (other[i] >= 'a' && other[i] <= 'z');
    }
    for (std::size_t i = last; i < other.size(); ++i) {
        other[i] = lower ? ascii_upper(other[i]) : ascii_lower(other[i]);
    }
    return other;
}

// A path's last part, trailing slashes left off, and the directory part
// before it.
struct PathParts {
    std::string_view directory;  // empty or ending in '/'
    std::string_view base;
};

inline PathParts split_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace platform
