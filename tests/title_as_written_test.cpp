// The title form as people write it: --small-words and --keep-capitals on
// names, each result stable on a second run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/names.h"
#include "rename/convert.h"

namespace {

enum Style { SMALL, KEEP, BOTH };

std::string titled(std::string_view name, Style style, Letters letters = Letters::Ascii,
                   NamePart part = NamePart::Whole, bool directory = false) {
    const CaseChange change{CaseMode::Title, letters, true, part, style != KEEP, style != SMALL};
    std::string out(platform::mapped_room(name.size()), '?');
    out.resize(convert_case(name, change, out.data(), directory));
    return out;
}

struct Titled {
    std::string name;
    Style style;
    std::string expected;
    Letters letters = Letters::Ascii;
};

TEST(TitleAsWritten, AsPeopleWriteIt) {
    const Titled rows[] = {
        // The examples.
        {"the lord of the rings - the two towers.MKV", SMALL,
         "The Lord of the Rings - The Two Towers.mkv"},
        {"a day in the life.mp3", SMALL, "A Day in the Life.mp3"},
        {"what are you waiting for.mp3", SMALL, "What Are You Waiting For.mp3"},
        {"live (at the bbc).flac", SMALL, "Live (At the Bbc).flac"},
        {"x BBC.txt", KEEP, "X Bbc.txt"},
        {"ROCKY II.MKV", KEEP, "Rocky II.mkv"},
        {"Live At The BBC.mp3", KEEP, "Live At The BBC.mp3"},
        {"Live At The BBC.mp3", BOTH, "Live at the BBC.mp3"},
        {"my iPhone photos.JPG", KEEP, "My iPhone Photos.jpg"},
        {"THE BEATLES - LET IT BE.MP3", KEEP, "The Beatles - Let It Be.mp3"},
        {"P.E.T.R.O.L.txt", KEEP, "P.E.T.R.O.L.txt"},
        {"KRAMER V KRAMER", BOTH, "Kramer v Kramer"},
        {"Live AT THE BBC", BOTH, "Live at the BBC"},
        {"best of XIV here.txt", KEEP, "Best Of XIV Here.txt"},
        {"PART iv.TXT", KEEP, "Part IV.txt"},
        {"PART IIII.TXT", KEEP, "Part Iiii.txt"},
        {"THE who live at the BBC.mp3", BOTH, "The Who Live at the BBC.mp3"},
        // The places where a small word is raised: first, last before the
        // extension, after a break; an em dash is no break.
        {"of mice and men", SMALL, "Of Mice and Men"},
        {"war: the end of it.txt", SMALL, "War: The End of It.txt"},
        {"x [of y] {the z} a-the b", SMALL, "X [Of Y] {The Z} a-The B"},
        {"one \u2014 the other", SMALL, "One \u2014 the Other"},
        {"README", SMALL, "Readme"},
        // Small words are whole words, ASCII case ignored.
        {"THEM and THE andy", SMALL, "Them and the Andy"},
        // Numerals with --keep-capitals alone; a small word is never one.
        {"rocky ii", SMALL, "Rocky Ii"},
        {"rocky ii", KEEP, "Rocky II"},
        {"Henry v Part I", BOTH, "Henry v Part I"},
        {"xxxix XL vx ixi", KEEP, "XXXIX XL Vx Ixi"},
        // In a mixed name: words in capitals and words with a capital inside
        // kept; digits are no letters.
        {"top 10 DVDs of 2024.mkv", KEEP, "Top 10 DVDs Of 2024.mkv"},
        {"paul McCartney on OpenBSD", KEEP, "Paul McCartney On OpenBSD"},
        {"the 2ND and 2Nd with 4K in mixed", KEEP, "The 2ND And 2nd With 4k In Mixed"},
        {"iV of them", KEEP, "IV Of Them"},
        // In capitals: nothing kept but numerals.
        {"2ND PLACE 4K", KEEP, "2nd Place 4k"},
        // Apostrophes, as --words reads them.
        {"'til the END", KEEP, "'Til The END"},
        {"rock 'n' roll of O'NEIL", BOTH, "Rock 'N' Roll of O'NEIL"},
        {"O'NEIL IS HERE", KEEP, "O'neil Is Here"},
        // Separators, a leading dot, archives, no extension.
        {"snake_case_OF_things.txt", BOTH, "Snake_Case_of_Things.txt"},
        {"dots.of.names.TXT", SMALL, "Dots.of.Names.txt"},
        {".the hidden file", SMALL, ".the Hidden File"},
        {".iv file", KEEP, ".iv File"},
        {"backup OF the.TAR.GZ", BOTH, "Backup of The.tar.gz"},
        {"notes of", SMALL, "Notes Of"},
        // Every alphabet's capitals with --unicode; small words and numerals
        // stay English and ASCII.
        {"\u043c\u043e\u0439 iPhone \u0438 \u0424\u041e\u0422\u041e \u0421\u0421\u0421\u0420.JPG",
         KEEP,
         "\u041c\u043e\u0439 iPhone \u0418 \u0424\u041e\u0422\u041e \u0421\u0421\u0421\u0420.jpg",
         Letters::Unicode},
        {"STRA\u00dfE NACH BERLIN.TXT", KEEP, "Stra\u00dfe Nach Berlin.txt", Letters::Unicode},
        {"\u0395\u039b\u039b\u0391\u0394\u0391 \u03ba\u03b1\u03b9 \u039d\u0391\u03a3\u0391",
         KEEP, "\u0395\u039b\u039b\u0391\u0394\u0391 \u039a\u03b1\u03b9 \u039d\u0391\u03a3\u0391",
         Letters::Unicode},
        {"\u0395\u039b\u039b\u0391\u0394\u0391 \u039a\u0391\u0399 \u039d\u0391\u03a3\u0391",
         KEEP, "\u0395\u03bb\u03bb\u03b1\u03b4\u03b1 \u039a\u03b1\u03b9 \u039d\u03b1\u03c3\u03b1",
         Letters::Unicode},
        // Not UTF-8: bytes, as --words reads them.
        {"\xC4x THE bbc", BOTH, "\xC4x the Bbc", Letters::Unicode},
    };
    for (const Titled& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string once = titled(row.name, row.style, row.letters);
        EXPECT_EQ(once, row.expected);
        EXPECT_EQ(titled(once, row.style, row.letters), once) << "not stable";
    }
}

// A path given whole may hold more words than a name: those past the ones
// kept between the passes are read again, with the same result.
TEST(TitleAsWritten, APathOfManyWords) {
    std::string path, expected;
    for (int i = 0; i < 100; ++i) {
        const bool first = i == 0, last = i == 99, after_dash = i % 10 != 0 && i % 7 == 0;
        const std::string separator = first ? "" : i % 10 == 0 ? "/" : after_dash ? " - " : " ";
        path += separator + (i % 2 == 0 ? "OF" : "bbc");
        // A small word is raised first, last and after a dash, and is never
        // kept, though the name is mixed.
        expected += separator + (i % 2 == 0 ? (first || last || after_dash ? "Of" : "of") : "Bbc");
    }
    EXPECT_EQ(titled(path, BOTH, Letters::Ascii, NamePart::Whole, true), expected);
}

TEST(TitleAsWritten, TheExtensionAndTheParts) {
    // --keep-extension keeps the extension as it is; a directory has none.
    EXPECT_EQ(titled("the END of it.TXT", BOTH, Letters::Ascii, NamePart::KeepExtension),
              "The END of It.TXT");
    EXPECT_EQ(titled("the end of.it", SMALL, Letters::Ascii, NamePart::Whole, true),
              "The End of.It");
    EXPECT_EQ(titled("the end of.it", SMALL), "The End Of.it");
}

// Names drawn from words of every kind: whatever a first run gives, a second
// gives again.
TEST(TitleAsWritten, ASecondRunChangesNothing) {
    const std::vector<std::string> words = {
        "the", "THE", "of", "OF", "a", "v", "V", "ii", "IV", "XIV", "iiii", "BBC", "bbc", "iPhone",
        "DVDs", "McCartney", "2ND", "2nd", "4K", "O'NEIL", "'til", "rock", "ROLL", "x", "I",
        "\u0424\u041e\u0422\u041e", "\u043c\u043e\u0439", "stra\u00dfe", ".iv", "and"};
    const std::vector<std::string> separators = {" ", " - ", "_", ".", " (", ") ", ": ", "[",
                                                 " \u2014 "};
    const std::vector<std::string> extensions = {"", ".TXT", ".mp3", ".TAR.GZ"};
    std::mt19937 random(20261213);
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        const int count = 1 + static_cast<int>(random() % 7);
        for (int w = 0; w < count; ++w) {
            if (w > 0) name += separators[random() % separators.size()];
            name += words[random() % words.size()];
        }
        name += extensions[random() % extensions.size()];
        for (const Style style : {SMALL, KEEP, BOTH}) {
            for (const Letters letters : {Letters::Ascii, Letters::Unicode}) {
                const std::string once = titled(name, style, letters);
                ASSERT_EQ(titled(once, style, letters), once)
                    << name << " (style " << style << ")";
            }
        }
    }
}

}  // namespace
