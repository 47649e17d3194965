// A name as the conversion reads it: one character at a time, a byte, or,
// with Unicode letters, a code point; and what each character is to it.
// The case conversion and the title form as people write it share it.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/fs.h"
#include "platform/names.h"

inline constexpr char32_t RIGHT_SINGLE_QUOTATION_MARK = 0x2019;

// Whether `c` separates the parts of a path given whole.
inline bool is_path_separator(char c) { return c == '/' || c == platform::path_separator(); }

// One character of the part that changes, as the conversion reads it.
// What the conversion meets on the way is noted as it goes, so that the
// name is read once: whether it is not well-formed UTF-8 after all, and
// how what is written differs from what is read.
struct Reader {
    std::string_view name;
    bool unicode;
    mutable bool malformed = false;
    mutable platform::NameDifference difference = platform::NameDifference::None;

    // The character at `at` and its length in bytes; with Unicode letters,
    // a byte that begins no well-formed code point is read as itself, and
    // noted.
    std::size_t read(std::size_t at, char32_t& c) const {
        c = static_cast<unsigned char>(name[at]);
        // An ASCII byte is its own code point.
        if (!unicode || c < 0x80) return 1;
        if (const std::size_t length = platform::decode_utf8(name.substr(at), c)) return length;
        malformed = true;
        c = static_cast<unsigned char>(name[at]);
        return 1;
    }
    bool is_letter(char32_t c) const {
        if (!unicode || c < 0x80) return (c | 32) >= 'a' && (c | 32) <= 'z';
        return platform::is_letter_code_point(c);
    }
    bool is_word(char32_t c) const {
        if (c < 0x80) return is_letter(c) || (c >= '0' && c <= '9');
        return !unicode || platform::is_word_code_point(c);
    }
    bool is_apostrophe(char32_t c) const {
        return c == '\'' || (unicode && c == RIGHT_SINGLE_QUOTATION_MARK);
    }
    // Whether the character `c` at `at`, `length` bytes long, belongs to a
    // word, the one before it being one (`in_word`), in a part that ends at
    // `to`: a word character; a name's leading dot, of each part of a path;
    // an apostrophe between two word characters.
    bool in_a_word(std::size_t at, std::size_t length, char32_t c, bool in_word,
                   std::size_t to) const {
        if (is_word(c) || (c == '.' && (at == 0 || is_path_separator(name[at - 1])))) return true;
        if (!in_word || !is_apostrophe(c) || at + length >= to) return false;
        char32_t next = 0;
        read(at + length, next);
        return is_word(next);
    }
    // An ASCII character changes as ASCII, with Unicode letters too.
    char32_t lower(char32_t c) const {
        return unicode && c >= 0x80
                   ? platform::lower_code_point(c)
                   : static_cast<unsigned char>(platform::ascii_lower(static_cast<char>(c)));
    }
    char32_t upper(char32_t c) const {
        return unicode && c >= 0x80
                   ? platform::upper_code_point(c)
                   : static_cast<unsigned char>(platform::ascii_upper(static_cast<char>(c)));
    }
    char32_t title(char32_t c) const {
        return unicode && c >= 0x80 ? platform::title_code_point(c) : upper(c);
    }
    // Writes `now`, which the character `was` became, and notes how they
    // differ.
    std::size_t write(char32_t was, char32_t now, char* out) const {
        if (now != was) note_change(was, now);
        if (unicode && now >= 0x80) return platform::encode_utf8(now, out);
        *out = static_cast<char>(now);
        return 1;
    }
    // A code point's lower, upper and title forms all keep its fold (a
    // test holds every code point to it), so a conversion changes case
    // alone: of ASCII letters, or beyond.
    void note_change(char32_t was, char32_t now) const {
        using platform::NameDifference;
        const NameDifference change =
            was >= 0x80 || now >= 0x80 ? NameDifference::Case : NameDifference::AsciiCase;
        if (change > difference) difference = change;
    }
};

