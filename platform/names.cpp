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

std::string folded(std::string_view name) {
    std::string out(name);
    if (!is_ascii(name)) {
        out.resize(mapped_room(name.size()));
        std::size_t written = 0;
        const auto fold = [](char32_t c, bool) { return lower_code_point(upper_code_point(c)); };
        if (map_code_points(name, fold, out.data(), written)) {
            out.resize(written);
            return out;
        }
        out = name;
    }
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace platform
