// Case conversion of a name: bytes in, bytes out, nothing asked of the
// system and nothing written.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/names.h"

enum class CaseMode { Lower, Upper, Title };

// Which letters a conversion changes: the 26 ASCII letters, byte by byte (the
// default), or every letter that Unicode gives a simple case mapping.
enum class Letters { Ascii, Unicode };

struct CaseChange {
    CaseMode mode;
    Letters letters = Letters::Ascii;
};

// The longest name, in bytes, that rename_to_case accepts.
inline constexpr std::size_t MAX_NAME_LENGTH = 80;

// Room for the converted form of a name that passed the length check, and a NUL.
using ConvertedName = char[platform::mapped_room(MAX_NAME_LENGTH) + 1];

// Writes the converted form of `name` to `out`, which has room for
// platform::mapped_room(name.size()) bytes, and returns its length. With ASCII
// letters, only they change, and every other byte is kept. With Unicode
// letters, every code point of a name of well-formed UTF-8 changes by its
// simple mapping, and the title form raises the first code point to its
// title case; a name that is not well-formed UTF-8 changes in its ASCII
// letters alone. Nothing is normalized.
std::size_t convert_case(std::string_view name, CaseChange change, char* out);

// Writes the converted form of `name` (at most MAX_NAME_LENGTH bytes) to
// `out`, ended by a NUL, and returns its length: more than MAX_NAME_LENGTH
// where Unicode letters made it longer, a rename that is then refused.
std::size_t convert_name(std::string_view name, CaseChange change, ConvertedName& out);
