// The title form as people write it: each word raised as --words raises it,
// but small words kept low (--small-words) and words written in capitals,
// or with a capital inside, kept as written (--keep-capitals).
#pragma once

#include <cstddef>

#include "rename/name_reader.h"

struct TitleStyle {
    bool small_words = false;
    bool keep_capitals = false;
};

// The title form of the words of [from, to), a name's stem, as `style`
// asks, written to `out`; returns the bytes written.
std::size_t title_as_written(const Reader& reader, std::size_t from, std::size_t to,
                             TitleStyle style, char* out);
