#include "rename/convert.h"

namespace {

std::size_t convert_ascii(std::string_view name, CaseMode mode, char* out) {
    using platform::ascii_lower, platform::ascii_upper;
    std::size_t i = 0;
    if (mode == CaseMode::Upper) {
        for (; i < name.size(); ++i) out[i] = ascii_upper(name[i]);
        return i;
    }
    if (mode == CaseMode::Title && !name.empty()) {
        out[0] = ascii_upper(name[0]);
        i = 1;
    }
    for (; i < name.size(); ++i) out[i] = ascii_lower(name[i]);
    return i;
}

// One code point of a name of well-formed UTF-8.
char32_t converted_code_point(char32_t c, CaseMode mode, bool first) {
    if (mode == CaseMode::Upper) return platform::upper_code_point(c);
    if (mode == CaseMode::Title && first) return platform::title_code_point(c);
    return platform::lower_code_point(c);
}

}  // namespace

std::size_t convert_case(std::string_view name, CaseChange change, char* out) {
    const auto convert = [mode = change.mode](char32_t c, bool first) {
        return converted_code_point(c, mode, first);
    };
    std::size_t written = 0;
    if (change.letters == Letters::Unicode && !platform::is_ascii(name) &&
        platform::map_code_points(name, convert, out, written)) {
        return written;
    }
    return convert_ascii(name, change.mode, out);
}

std::size_t convert_name(std::string_view name, CaseChange change, ConvertedName& out) {
    const std::size_t length = convert_case(name, change, out);
    out[length] = '\0';
    return length;
}
