// Case conversion of a name: bytes in, bytes out, nothing asked of the
// system and nothing written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/names.h"

enum class CaseMode { Lower, Upper, Title };

// Which letters a conversion changes: the 26 ASCII letters, byte by byte (the
// default), or every letter that Unicode gives a simple case mapping.
enum class Letters { Ascii, Unicode };

// Which part of a name changes: all of it, its extension alone, or all but
// its extension. A directory has no extension.
enum class NamePart { Whole, ExtensionOnly, KeepExtension };

struct CaseChange {
    CaseMode mode;
    Letters letters = Letters::Ascii;
    // Title form for each word, not only the name's first letter.
    bool words = false;
    NamePart part = NamePart::Whole;
    // With `words`: small words kept low, and words in capitals kept
    // (title_as_written.h).
    bool small_words = false, keep_capitals = false;
};

// The conversion as a journal's header records it: the letters ("ascii" or
// "unicode"), then "words", "extension-only" or "keep-extension" where asked.
std::string conversion_name(CaseChange change);

// The longest name, in bytes, that rename_to_case accepts.
inline constexpr std::size_t MAX_NAME_LENGTH = 80;

// Room for the converted form of a name that passed the length check, and a NUL.
using ConvertedName = char[platform::mapped_room(MAX_NAME_LENGTH) + 1];

// Where the extension of a file's name begins, after its dot: the bytes
// after the last dot that is neither the name's first byte nor its last,
// and before that a "tar" part where the last is a compression's suffix
// (Backup.TAR.GZ has TAR.GZ). name.size() where it has none. For a path,
// the extension is its last part's: Photos.2024/IMG_0001 has none.
std::size_t extension_start(std::string_view name);

// Writes the converted form of `name` to `out`, which has room for
// platform::mapped_room(name.size()) bytes, and returns its length. With ASCII
// letters, only they change, and every other byte is kept. With Unicode
// letters, every code point of a name of well-formed UTF-8 changes by its
// simple mapping, and the title form raises the first code point to its
// title case; a name that is not well-formed UTF-8 changes in its ASCII
// letters alone. Nothing is normalized. Only the part of the name that
// `change` names changes (a `directory` has no extension); the title form
// raises the first letter of that part, or, with words, of each word, and
// lowers the extension as the rest of a word.
std::size_t convert_case(std::string_view name, CaseChange change, char* out,
                         bool directory = false);
// The same, telling how the converted form differs from the name, as it is
// written.
std::size_t convert_case(std::string_view name, CaseChange change, char* out, bool directory,
                         platform::NameDifference& difference);

// The long option that keeps part of a file's `name` as it is where that
// part holds a letter (--keep-extension its extension, --extension-only the
// rest), so that what the volume stores there must be read, not guessed;
// null where the conversion keeps no letter.
const char* option_keeping_letters(std::string_view name, CaseChange change,
                                   bool directory = false);

// The converted form of a name, ended by a NUL, its length, and how it
// differs from the name.
struct Converted {
    ConvertedName name;
    std::size_t length = 0;
    platform::NameDifference difference = platform::NameDifference::None;
    std::string_view view() const { return {name, length}; }
};

// Writes the converted form of `name` (at most MAX_NAME_LENGTH bytes) to
// `out`: longer where Unicode letters made it so, a rename that is then
// refused.
void convert_name(std::string_view name, CaseChange change, Converted& out, bool directory = false);
