#include "rename/title_as_written.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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
// The longest of them: a longer word is told at once.
constexpr std::size_t LONGEST_SMALL_WORD = 3;
// The separators after which a small word is raised: a break in the title.
constexpr std::string_view BREAKS = "-:([{";
// The words of a name kept between the passes; a path given whole may have
// more, which are read again.
constexpr std::size_t KEPT_WORDS = 64;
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

bool is_break(char32_t c) {
    return c < 0x80 && BREAKS.find(static_cast<char>(c)) != std::string_view::npos;
}

// A byte of a word without Unicode letters: an ASCII letter or digit, or
// any byte from 128 up.
bool is_word_byte(unsigned char b) {
    return static_cast<unsigned>((b | 32) - 'a') < 26u || static_cast<unsigned>(b - '0') < 10u ||
           b >= 0x80;
}

// next_word for a name read by bytes, the common case, in a plain loop: the
// same words.
bool next_word_in_bytes(std::string_view name, std::size_t& at, std::size_t to, Word& word) {
    word = Word{};
    for (; at < to; ++at) {
        const auto b = static_cast<unsigned char>(name[at]);
        if (is_word_byte(b) || (b == '.' && (at == 0 || is_path_separator(name[at - 1])))) break;
        word.after_break = word.after_break || is_break(b);
    }
    if (at == to) return false;
    word.start = at++;
    for (; at <= to; ++at) {
        const auto b = static_cast<unsigned char>(name[at - 1]);
        if (static_cast<unsigned>((b | 32) - 'a') < 26u) {
            const bool upper = b < 'a';
            word.capital_inside = word.capital_inside || (upper && word.letters > 0);
            word.has_lower = word.has_lower || !upper;
            ++word.letters;
        }
        if (at == to) break;
        const auto next = static_cast<unsigned char>(name[at]);
        if (is_word_byte(next)) continue;
        // An apostrophe between two word characters belongs to the word.
        if (next == '\'' && at + 1 < to && is_word_byte(static_cast<unsigned char>(name[at + 1]))) {
            ++at;
            continue;
        }
        break;
    }
    word.end = at;
    return true;
}

// Reads the next word from `at`, before `to`: the separators before it, then
// the word. False where none is left.
bool next_word(const Reader& reader, std::size_t& at, std::size_t to, Word& word) {
    if (!reader.unicode) return next_word_in_bytes(reader.name, at, to, word);
    word = Word{};
    bool in_word = false;
    for (; at < to;) {
        char32_t c = 0;
        const std::size_t length = reader.read(at, c);
        const bool part = reader.in_a_word(at, length, c, in_word, to);
        if (!part && in_word) break;
        if (!part) {
            word.after_break = word.after_break || is_break(c);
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

// A word of at most LONGEST_SMALL_WORD bytes as one number: its length,
// then its bytes, each lowered, so that the small words are told apart by
// comparing numbers.
constexpr std::uint32_t packed(std::string_view text) {
    std::uint32_t key = static_cast<std::uint32_t>(text.size());
    for (const char c : text) {
        key = key << 8 | static_cast<unsigned char>(platform::ascii_lower(c));
    }
    return key;
}

constexpr auto PACKED_SMALL_WORDS = [] {
    std::array<std::uint32_t, std::size(SMALL_WORDS)> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = packed(SMALL_WORDS[i]);
    return keys;
}();

bool is_small_word(std::string_view text) {
    if (text.size() > LONGEST_SMALL_WORD) return false;
    const std::uint32_t key = packed(text);
    for (const std::uint32_t small : PACKED_SMALL_WORDS) {
        if (small == key) return true;
    }
    return false;
}

// A Roman numeral from 1 to 39, X{0,3}(IX|IV|V?I{0,3}), ASCII case ignored.
bool is_numeral(std::string_view text) {
    if (text.empty() || text.size() > LONGEST_NUMERAL) return false;
    if (const char first = static_cast<char>(text[0] | 32);
        first != 'i' && first != 'v' && first != 'x') {
        return false;
    }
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

// How a word is written: as --words writes it, lowered, in capitals, or
// as it is.
enum class WordCase { Title, Lower, Upper, Kept };

// Writes the word as `how` says; returns the bytes written.
std::size_t write_word(const Reader& reader, std::string_view text, WordCase how, char* out) {
    if (how == WordCase::Kept) {
        std::memcpy(out, text.data(), text.size());
        return text.size();
    }
    if (!reader.unicode) {
        // Byte for byte: the common case, kept to a plain loop.
        std::size_t at = 0;
        if (how == WordCase::Title) {
            out[at] = platform::ascii_upper(text[at]);
            ++at;
        }
        for (; at < text.size(); ++at) {
            out[at] = how == WordCase::Upper ? platform::ascii_upper(text[at])
                                             : platform::ascii_lower(text[at]);
        }
        return text.size();
    }
    const std::size_t start = static_cast<std::size_t>(text.data() - reader.name.data());
    std::size_t written = 0;
    for (std::size_t at = start; at < start + text.size();) {
        char32_t c = 0;
        const std::size_t length = reader.read(at, c);
        const char32_t changed = how == WordCase::Upper ? reader.upper(c)
                                 : how == WordCase::Title && at == start
                                     ? (reader.is_letter(c) ? reader.title(c) : c)
                                     : reader.lower(c);
        written += reader.write(c, changed, out + written);
        at += length;
    }
    return written;
}

}  // namespace

std::size_t title_as_written(const Reader& reader, std::size_t from, std::size_t to,
                             TitleStyle style, char* out) {
    // The first pass: the words, kept where they fit (a name of 80 bytes
    // has at most 40), whether any word of two letters or more, numerals
    // aside, holds a lower-case letter, and where the last word begins.
    Word kept[KEPT_WORDS];
    std::size_t count = 0;
    bool mixed = false;
    std::size_t last_start = to;
    Word word;
    for (std::size_t at = from; next_word(reader, at, to, word);) {
        last_start = word.start;
        if (count < KEPT_WORDS) kept[count] = word;
        ++count;
        mixed = mixed || (word.letters >= 2 && word.has_lower &&
                          !is_numeral(reader.name.substr(word.start, word.end - word.start)));
    }
    // The second pass: each word, by what it is and where it stands; the
    // words are read again only where there were more than were kept.
    std::size_t written = 0, copied_to = from, at = from;
    for (std::size_t i = 0; i < count; ++i) {
        if (i < KEPT_WORDS) {
            word = kept[i];
        } else {
            next_word(reader, at = std::max(at, copied_to), to, word);
        }
        // The separators before it, as they are.
        std::memcpy(out + written, reader.name.data() + copied_to, word.start - copied_to);
        written += word.start - copied_to;
        const std::string_view text = reader.name.substr(word.start, word.end - word.start);
        const bool raised_place = i == 0 || word.start == last_start || word.after_break;
        WordCase how = WordCase::Title;
        if (style.small_words && is_small_word(text)) {
            how = raised_place ? WordCase::Title : WordCase::Lower;
        } else if (style.keep_capitals && is_numeral(text)) {
            how = WordCase::Upper;
        } else if (style.keep_capitals && mixed && word.letters >= 2 &&
                   (!word.has_lower || word.capital_inside)) {
            how = WordCase::Kept;
        }
        written += write_word(reader, text, how, out + written);
        copied_to = word.end;
    }
    std::memcpy(out + written, reader.name.data() + copied_to, to - copied_to);
    return written + to - copied_to;
}
