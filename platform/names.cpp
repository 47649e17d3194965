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
    return static_cast<std::size_t>(utf8proc_encode_char(
        static_cast<utf8proc_int32_t>(code_point), reinterpret_cast<utf8proc_uint8_t*>(out)));
}

bool is_utf8(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        char32_t c = 0;
        const std::size_t length = decode_utf8(name.substr(at), c);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string folded(std::string_view name) {
    std::string out(name);
    if (is_ascii(name) || !is_utf8(name)) {
        for (char& c : out) c = ascii_lower(c);
        return out;
    }
    out.clear();
    char encoded[4];
    for (std::size_t at = 0; at < name.size();) {
        char32_t c = 0;
        at += decode_utf8(name.substr(at), c);
        out.append(encoded, encode_utf8(lower_code_point(upper_code_point(c)), encoded));
    }
    return out;
}

}  // namespace platform
