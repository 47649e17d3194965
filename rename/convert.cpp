#include "rename/convert.h"

#include <algorithm>
#include <cstring>

#include "platform/fs.h"
#include "rename/name_reader.h"
#include "rename/title_as_written.h"
#include "report/journal_format.h"

// Words: a word is a run of word characters (letters and digits; every byte
// from 128 up, so that no word begins inside a UTF-8 sequence; with Unicode
// letters, the code points of categories L, M and N), an apostrophe between
// two of them included; a name's leading dot belongs to its first word.
// A path given whole is converted whole, its words found across it; only its
// last part has an extension.
// Every other byte separates words. A word's first character is raised
// where it is a letter; there is no list of small words and no guess at
// acronyms.
namespace {

// The suffixes of a compression after which ".tar" is part of the extension.
constexpr const char* COMPRESSIONS[] = {"gz", "bz2", "xz", "zst", "lz", "lzma", "lzo", "z"};
constexpr std::string_view TAR = "tar";

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return platform::same_but_ascii_case(a, b);
}

// Where the last part of a path begins: 0 for a bare name.
std::size_t last_part_start(std::string_view path) {
    for (std::size_t at = path.size(); at > 0; --at) {
        if (is_path_separator(path[at - 1])) return at;
    }
    return 0;
}

bool is_compression(std::string_view suffix) {
    for (const char* known : COMPRESSIONS) {
        if (same_ignoring_ascii_case(suffix, known)) return true;
    }
    return false;
}

// The bytes of `in` with the ASCII letters from `first` to `first` + 25
// moved by `shift` (lowered: 'A' and +32; raised: 'a' and -32), written to
// `out`; whether any changed. A plain loop with no branch, which the
// compiler can run many bytes at a time.
bool shift_letters(const char* in, std::size_t size, char* out, unsigned char first,
                   unsigned char shift) {
    unsigned char changed = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        const unsigned char moved =
            static_cast<unsigned char>(static_cast<unsigned char>(c - first) < 26 ? shift : 0);
        out[i] = static_cast<char>(c + moved);
        changed |= moved;
    }
    return changed != 0;
}

constexpr unsigned char LOWERING = 32, RAISING = 256 - 32;

// Converts the characters of [from, to) of the name to `out`; returns the
// bytes written. In the title form, the part's first character is raised.
std::size_t convert_part(const Reader& reader, std::size_t from, std::size_t to, CaseMode mode,
                         char* out) {
    if (!reader.unicode) {
        // Byte for byte: the common case.
        const char* in = reader.name.data();
        std::size_t at = from;
        bool changed = false;
        if (mode == CaseMode::Upper) {
            changed = shift_letters(in + at, to - at, out, 'a', RAISING);
        } else {
            if (mode == CaseMode::Title && at < to) {
                changed = shift_letters(in + at, 1, out++, 'a', RAISING);
                ++at;
            }
            changed = shift_letters(in + at, to - at, out, 'A', LOWERING) || changed;
        }
        if (changed) reader.note_change('a', 'A');
        return to - from;
    }
    const char* in = reader.name.data();
    std::size_t written = 0;
    for (std::size_t at = from; at < to;) {
        // A run of ASCII bytes changes as ASCII does, all at once; but the
        // first character of the title form is raised as a title.
        if (static_cast<unsigned char>(in[at]) < 0x80 && (mode != CaseMode::Title || at != from)) {
            std::size_t end = at + 1;
            while (end < to && static_cast<unsigned char>(in[end]) < 0x80) ++end;
            const bool changed =
                mode == CaseMode::Upper
                    ? shift_letters(in + at, end - at, out + written, 'a', RAISING)
                    : shift_letters(in + at, end - at, out + written, 'A', LOWERING);
            if (changed) reader.note_change('a', 'A');
            written += end - at;
            at = end;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = reader.read(at, c);
        const char32_t changed = mode == CaseMode::Upper                 ? reader.upper(c)
                                 : mode == CaseMode::Title && at == from ? reader.title(c)
                                                                         : reader.lower(c);
        written += reader.write(c, changed, out + written);
        at += length;
    }
    return written;
}

// The title form of each word of [from, to).
std::size_t title_each_word(const Reader& reader, std::size_t from, std::size_t to, char* out) {
    std::size_t written = 0;
    bool in_word = false;
    for (std::size_t at = from; at < to;) {
        char32_t c = 0;
        const std::size_t length = reader.read(at, c);
        const bool word = reader.in_a_word(at, length, c, in_word, to);
        const char32_t changed = !word                 ? c
                                 : in_word             ? reader.lower(c)
                                 : reader.is_letter(c) ? reader.title(c)
                                                       : c;
        written += reader.write(c, changed, out + written);
        in_word = word;
        at += length;
    }
    return written;
}

}  // namespace

std::string conversion_name(CaseChange change) {
    std::string name(change.letters == Letters::Unicode ? UNICODE_LETTERS : ASCII_LETTERS);
    const auto add = [&](std::string_view option) { (name += ' ') += option; };
    if (change.words) add(WORDS_OPTION);
    if (change.small_words) add(SMALL_WORDS_OPTION);
    if (change.keep_capitals) add(KEEP_CAPITALS_OPTION);
    if (change.part == NamePart::ExtensionOnly) add(EXTENSION_ONLY_OPTION);
    if (change.part == NamePart::KeepExtension) add(KEEP_EXTENSION_OPTION);
    return name;
}

std::size_t extension_start(std::string_view name) {
    const std::size_t last_part = last_part_start(name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot <= last_part || dot + 1 == name.size()) {
        return name.size();
    }
    // A compressed archive: "tar" before the last part, after a dot that is
    // not the first byte.
    if (is_compression(name.substr(dot + 1)) && dot > last_part + TAR.size() + 1 &&
        name[dot - TAR.size() - 1] == '.' &&
        same_ignoring_ascii_case(name.substr(dot - TAR.size(), TAR.size()), TAR)) {
        return dot - TAR.size();
    }
    return dot + 1;
}

namespace {

std::size_t convert_with(const Reader& reader, CaseChange change, char* out, bool directory) {
    const std::string_view name = reader.name;
    // The extension is sought only where the options make it matter.
    const bool extension_matters = change.part != NamePart::Whole || change.words;
    const std::size_t extension =
        directory || !extension_matters ? name.size() : extension_start(name);
    std::size_t from = 0, to = name.size();
    if (change.part == NamePart::ExtensionOnly) from = extension;
    if (change.part == NamePart::KeepExtension) to = extension;
    if (from > 0) std::memcpy(out, name.data(), from);
    std::size_t written = from;
    if (change.words && change.mode == CaseMode::Title) {
        // The extension is no word of its own: lowered as the rest of one.
        const std::size_t stem_end = std::max(from, std::min(to, extension));
        if (change.small_words || change.keep_capitals) {
            written += title_as_written(reader, from, stem_end,
                                        {change.small_words, change.keep_capitals}, out + written);
        } else {
            written += title_each_word(reader, from, stem_end, out + written);
        }
        written += convert_part(reader, stem_end, to, CaseMode::Lower, out + written);
    } else {
        written += convert_part(reader, from, to, change.mode, out + written);
    }
    if (to < name.size()) std::memcpy(out + written, name.data() + to, name.size() - to);
    return written + name.size() - to;
}

}  // namespace

std::size_t convert_case(std::string_view name, CaseChange change, char* out, bool directory,
                         platform::NameDifference& difference) {
    Reader reader{name, change.letters == Letters::Unicode && !platform::is_ascii(name)};
    std::size_t length = convert_with(reader, change, out, directory);
    // Where the name is not UTF-8, it changes in its ASCII letters alone, as
    // a whole: never partly.
    if (reader.malformed) {
        reader = {name, false};
        length = convert_with(reader, change, out, directory);
    }
    difference = reader.difference;
    // Byte for byte, the words change their ASCII letters alone, each to
    // its other case, unnoted.
    if (!reader.unicode && change.words && std::memcmp(name.data(), out, length) != 0) {
        difference = platform::NameDifference::AsciiCase;
    }
    return length;
}

std::size_t convert_case(std::string_view name, CaseChange change, char* out, bool directory) {
    platform::NameDifference difference;
    return convert_case(name, change, out, directory, difference);
}

const char* option_keeping_letters(std::string_view name, CaseChange change, bool directory) {
    if (change.part == NamePart::Whole || directory) return nullptr;
    const std::size_t extension = extension_start(name);
    const std::string_view kept =
        change.part == NamePart::KeepExtension ? name.substr(extension) : name.substr(0, extension);
    const Reader reader{kept, change.letters == Letters::Unicode && !platform::is_ascii(name) &&
                                  platform::is_utf8(name)};
    for (std::size_t at = 0; at < kept.size();) {
        char32_t c = 0;
        at += reader.read(at, c);
        if (reader.is_letter(c) && reader.lower(c) != reader.upper(c)) {
            return change.part == NamePart::KeepExtension ? "--keep-extension" : "--extension-only";
        }
    }
    return nullptr;
}

void convert_name(std::string_view name, CaseChange change, Converted& out, bool directory) {
    // The common conversions, a whole name lowered or raised in its ASCII
    // letters, go straight to the loop.
    if (change.letters == Letters::Ascii && change.part == NamePart::Whole && !change.words &&
        change.mode != CaseMode::Title && name.size() <= platform::mapped_room(MAX_NAME_LENGTH)) {
        const bool changed = change.mode == CaseMode::Lower
                                 ? shift_letters(name.data(), name.size(), out.name, 'A', LOWERING)
                                 : shift_letters(name.data(), name.size(), out.name, 'a', RAISING);
        out.length = name.size();
        out.difference =
            changed ? platform::NameDifference::AsciiCase : platform::NameDifference::None;
    } else {
        out.length = convert_case(name, change, out.name, directory, out.difference);
    }
    out.name[out.length] = '\0';
}
