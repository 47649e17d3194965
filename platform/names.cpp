#include "platform/names.h"

#include <utf8proc.h>

#include <cstring>

namespace platform {
namespace {

constexpr char32_t SHARP_S = 0xDF;

}  // namespace

char32_t lower_code_point(char32_t c) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// The library raises U+00DF to U+1E9E, which neither the database's simple
// mapping nor any volume does.
char32_t upper_code_point(char32_t c) {
    if (c == SHARP_S) return c;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

char32_t folded_code_point(char32_t c) { return lower_code_point(upper_code_point(c)); }

char32_t title_code_point(char32_t c) {
    if (c == SHARP_S) return c;
    return static_cast<char32_t>(utf8proc_totitle(static_cast<utf8proc_int32_t>(c)));
}

bool is_letter_code_point(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO: return true;
        default: return false;
    }
}

bool is_word_code_point(char32_t c) {
    if (is_letter_code_point(c)) return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO: return true;
        default: return false;
    }
}

std::size_t decode_utf8(std::string_view text, char32_t& code_point) {
    if (text.empty()) return 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    // Two bytes, as every letter of the alphabets after Latin's first takes:
    // read at once. C0 and C1 would lead an overlong form.
    if (lead >= 0xC2 && lead < 0xE0) {
        if (text.size() < 2 || (byte(1) & 0xC0) != 0x80) return 0;
        code_point = (char32_t{lead & 0x1Fu} << 6) | (byte(1) & 0x3Fu);
        return 2;
    }
    // Three or four bytes, by the lead byte; 80 to C1 and F5 up lead
    // nothing well formed.
    const std::size_t length = lead >= 0xE0 && lead < 0xF0   ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0 || text.size() < length) return 0;
    char32_t decoded = lead & (0x7F >> length);
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xC0) != 0x80) return 0;
        decoded = (decoded << 6) | (byte(at) & 0x3F);
    }
    // No overlong form, no surrogate, nothing above U+10FFFF.
    constexpr char32_t LEAST[] = {0, 0, 0, 0x800, 0x10000};
    if (decoded < LEAST[length] || (decoded >= 0xD800 && decoded <= 0xDFFF) || decoded > 0x10FFFF) {
        return 0;
    }
    code_point = decoded;
    return length;
}

std::size_t encode_utf8(char32_t code_point, char* out) {
    const auto put = [&](std::size_t at, char32_t bits) { out[at] = static_cast<char>(bits); };
    if (code_point < 0x80) {
        put(0, code_point);
        return 1;
    }
    if (code_point < 0x800) {
        put(0, 0xC0 | (code_point >> 6));
        put(1, 0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        put(0, 0xE0 | (code_point >> 12));
        put(1, 0x80 | ((code_point >> 6) & 0x3F));
        put(2, 0x80 | (code_point & 0x3F));
        return 3;
    }
    put(0, 0xF0 | (code_point >> 18));
    put(1, 0x80 | ((code_point >> 12) & 0x3F));
    put(2, 0x80 | ((code_point >> 6) & 0x3F));
    put(3, 0x80 | (code_point & 0x3F));
    return 4;
}

std::size_t fold_into(std::string_view name, char* out) {
    if (!is_ascii(name)) {
        std::size_t written = 0;
        if (map_code_points(name, [](char32_t c, bool) { return folded_code_point(c); }, out,
                            written)) {
            return written;
        }
    }
    for (std::size_t i = 0; i < name.size(); ++i) out[i] = ascii_lower(name[i]);
    return name.size();
}

std::string folded(std::string_view name) {
    return with_folded(name, [](std::string_view fold) { return std::string(fold); });
}

namespace {

constexpr std::uint64_t FNV_START = 14695981039346656037ull, FNV_PRIME = 1099511628211ull;

// FNV-1a over the name's bytes eight at a time, each word with `set_bits`
// set, stirred at the end so that every bit of the hash tells.
std::uint64_t hash_words(std::string_view name, std::uint64_t set_bits) {
    std::uint64_t hash = FNV_START;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= name.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t eight;
        std::memcpy(&eight, name.data() + at, sizeof eight);
        hash = (hash ^ (eight | set_bits)) * FNV_PRIME;
    }
    std::uint64_t rest = name.size();
    for (std::size_t shift = 8; at < name.size(); ++at, shift += 8) {
        rest |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[at])) << shift;
    }
    hash = (hash ^ (rest | set_bits)) * FNV_PRIME;
    return hash ^ (hash >> 29);
}

}  // namespace

std::uint64_t folded_hash(std::string_view name) {
    // The fold's bytes, each with the bit of case set, eight at a time: the
    // ASCII letters in either case alike, and a few signs with others (@
    // with `, [ with {), which a hash may join. An ASCII name's fold is its
    // letters lowered, which that bit makes no matter: it is hashed as it
    // is. Another name may fold to an ASCII one (the Kelvin sign to k), so
    // every fold is hashed the same way.
    constexpr std::uint64_t CASE_BITS = 0x2020202020202020ull;
    if (is_ascii(name)) return hash_words(name, CASE_BITS);
    return with_folded(name, [&](std::string_view fold) { return hash_words(fold, CASE_BITS); });
}

std::uint64_t name_hash(std::string_view name) { return hash_words(name, 0); }

bool same_but_case(std::string_view a, std::string_view b) {
    if (is_ascii(a) && is_ascii(b)) return same_but_ascii_case(a, b);
    // Code point by code point, while both decode. Folds that differ there
    // settle it whatever follows: names of bytes that are not UTF-8 fold
    // only their ASCII letters, and those would differ there too.
    std::size_t in_a = 0, in_b = 0;
    while (in_a < a.size() && in_b < b.size()) {
        char32_t from_a = 0, from_b = 0;
        const std::size_t length_a = decode_utf8(a.substr(in_a), from_a);
        const std::size_t length_b = decode_utf8(b.substr(in_b), from_b);
        if (length_a == 0 || length_b == 0) {
            // Not UTF-8 both: one name folds as text, the other as bytes,
            // and the folds differ. Neither: byte by byte.
            return !is_utf8(a) && !is_utf8(b) && same_but_ascii_case(a, b);
        }
        if (folded_code_point(from_a) != folded_code_point(from_b)) return false;
        in_a += length_a;
        in_b += length_b;
    }
    // One name has more: more code points, or bytes that fold otherwise.
    return in_a == a.size() && in_b == b.size();
}

bool holds_capital(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        char32_t c = 0;
        std::size_t length = decode_utf8(name.substr(at), c);
        if (length == 0) {
            c = static_cast<unsigned char>(name[at]);
            length = 1;
        }
        if (c < 0x80 ? c >= 'A' && c <= 'Z' : length > 1 && lower_code_point(c) != c) return true;
        at += length;
    }
    return false;
}

bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(text.substr(at), c);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace platform
