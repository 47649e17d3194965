#include "platform/names.h"

#include <utf8proc.h>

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
    utf8proc_int32_t decoded = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                         static_cast<utf8proc_ssize_t>(text.size()), &decoded);
    if (length <= 0) return 0;
    code_point = static_cast<char32_t>(decoded);
    return static_cast<std::size_t>(length);
}

std::size_t encode_utf8(char32_t code_point, char* out) {
    return static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point),
                                                         reinterpret_cast<utf8proc_uint8_t*>(out)));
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

std::uint64_t folded_hash(std::string_view name) {
    return with_folded(name, [](std::string_view fold) {
        std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (const char c : fold) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return hash;
    });
}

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
