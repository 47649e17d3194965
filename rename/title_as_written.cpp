#include "rename/title_as_written.h"

#include <string_view>

// Words are those of --words (name_reader.h). Two passes over the stem: the
// first tells whether the name is written in capitals and where its last
// word begins, the second converts each word by what it is and where it
// stands. Nothing is kept between names.
namespace {

// Words kept low by --small-words, compared whole, ASCII case ignored.
constexpr std::string_view SMALL_WORDS[] = {"a",  "an", "and", "as",  "at",  "but", "by",
                                            "en", "for", "if", "in",  "nor", "of",  "on",
                                            "or", "per", "the", "to", "v",   "vs",  "via"};
// The separators after which a small word is raised: a break in the title.
constexpr std::string_view BREAKS = "-:([{";
// The longest Roman numeral taken, XXXIX, 39.
constexpr std::size_t LONGEST_NUMERAL = 5;

// One word: where it lies, and what its letters are.
struct Word {
    std::size_t start = 0, end = 0;
    bool after_break = false;
    std::size_t letters = 0;
    bool has_lower = false;
    // A capital after the word's first letter.
    bool capital_inside = false;
};

bool is_lower_letter(const Reader& reader, char32_t c) {
    return reader.is_letter(c) && reader.upper(c) != c;
}

bool is_upper_letter(const Reader& reader, char32_t c) {
    return reader.is_letter(c) && reader.lower(c) != c;
}

// Reads the next word from `at`, before `to`: the separators before it, then
// the word. False where none is left.
bool next_word(const Reader& reader, std::size_t& at, std::size_t to, Word& word) {
    word = Word{};
    bool in_word = false;
    for (; at < to;) {
        char32_t c = 0;
        const std::size_t length = reader.read(at, c);
        const bool part = reader.in_a_word(at, length, c, in_word, to);
        if (!part && in_word) break;
        if (!part) {
            word.after_break = word.after_break || (c < 0x80 && BREAKS.find(static_cast<char>(c)) !=
                                                                    std::string_view::npos);
        } else {
            if (!in_word) word.start = at;
            if (reader.is_letter(c)) {
                word.capital_inside = word.capital_inside ||
                                      (word.letters > 0 && is_upper_letter(reader, c));
                word.has_lower = word.has_lower || is_lower_letter(reader, c);
                ++word.letters;
            }
        }
        in_word = part;
        at += length;
    }
    if (!in_word) return false;
    word.end = at;
    return true;
}

bool is_small_word(std::string_view text) {
    for (const std::string_view small : SMALL_WORDS) {
        if (platform::same_but_ascii_case(text, small)) return true;
    }
    return false;
}

// A Roman numeral from 1 to 39, X{0,3}(IX|IV|V?I{0,3}), ASCII case ignored.
bool is_numeral(std::string_view text) {
    if (text.empty() || text.size() > LONGEST_NUMERAL) return false;
    std::size_t at = 0;
    const auto take = [&](char letter) {
        if (at < text.size() && (text[at] | 32) == (letter | 32)) {
            ++at;
            return true;
        }
        return false;
    };
    for (int i = 0; i < 3 && take('X');) ++i;
    if (take('I')) {
        if (!take('X') && !take('V')) {
            for (int i = 1; i < 3 && take('I');) ++i;
        }
    } else {
        take('V');
        for (int i = 0; i < 3 && take('I');) ++i;
    }
    return at == text.size();
}

// Writes the word's characters, each changed by `change`.
template <typename Change>
std::size_t write_word(const Reader& reader, const Word& word, char* out, Change change) {
    std::size_t written = 0;
    bool first = true;
    for (std::size_t at = word.start; at < word.end;) {
        char32_t c = 0;
        const std::size_t length = reader.read(at, c);
        written += reader.write(change(c, first), out + written);
        first = false;
        at += length;
    }
    return written;
}

}  // namespace

std::size_t title_as_written(const Reader& reader, std::size_t from, std::size_t to,
                             TitleStyle style, char* out) {
    // The first pass: whether any word of two letters or more, numerals
    // aside, holds a lower-case letter, and where the last word begins.
    bool mixed = false;
    std::size_t last_start = to;
    Word word;
    for (std::size_t at = from; next_word(reader, at, to, word);) {
        last_start = word.start;
        const std::string_view text = reader.name.substr(word.start, word.end - word.start);
        mixed = mixed || (word.letters >= 2 && word.has_lower && !is_numeral(text));
    }
    std::size_t written = 0, copied_to = from;
    bool first_word = true;
    for (std::size_t at = from; next_word(reader, at, to, word);) {
        // The separators before it, as they are.
        for (; copied_to < word.start; ++copied_to) out[written++] = reader.name[copied_to];
        const std::string_view text = reader.name.substr(word.start, word.end - word.start);
        const bool raised_place = first_word || word.start == last_start || word.after_break;
        const auto as_words = [&](char32_t c, bool first) {
            return first ? (reader.is_letter(c) ? reader.title(c) : c) : reader.lower(c);
        };
        if (style.small_words && is_small_word(text)) {
            written += raised_place ? write_word(reader, word, out + written, as_words)
                                    : write_word(reader, word, out + written,
                                                 [&](char32_t c, bool) { return reader.lower(c); });
        } else if (style.keep_capitals && is_numeral(text)) {
            written += write_word(reader, word, out + written,
                                  [&](char32_t c, bool) { return reader.upper(c); });
        } else if (style.keep_capitals && mixed && word.letters >= 2 &&
                   (!word.has_lower || word.capital_inside)) {
            for (std::size_t i = word.start; i < word.end; ++i) out[written++] = reader.name[i];
        } else {
            written += write_word(reader, word, out + written, as_words);
        }
        copied_to = word.end;
        first_word = false;
    }
    for (; copied_to < to; ++copied_to) out[written++] = reader.name[copied_to];
    return written;
}
