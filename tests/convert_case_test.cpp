#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/names.h"
#include "rename/convert.h"

namespace {

std::string converted(std::string_view name, CaseChange change) {
    std::string out(platform::mapped_room(name.size()), '?');
    out.resize(convert_case(name, change, out.data()));
    return out;
}

std::string converted(std::string_view name, CaseMode mode) {
    return converted(name, CaseChange{mode});
}

struct ConversionCase {
    std::string name;
    std::string lower, upper, title;
};

// The row's name in each form, with `letters`.
void expect_every_form(const ConversionCase& c, Letters letters) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(converted(c.name, CaseChange{CaseMode::Lower, letters}), c.lower);
    EXPECT_EQ(converted(c.name, CaseChange{CaseMode::Upper, letters}), c.upper);
    EXPECT_EQ(converted(c.name, CaseChange{CaseMode::Title, letters}), c.title);
}

const ConversionCase CONVERSIONS[] = {
    {"ReadMe.TXT", "readme.txt", "README.TXT", "Readme.txt"},
    {"my FILE.TXT", "my file.txt", "MY FILE.TXT", "My file.txt"},
    {".PROFILE", ".profile", ".PROFILE", ".profile"},
    {"2ND.DOC", "2nd.doc", "2ND.DOC", "2nd.doc"},
    {"Docs/Sub/A b.C", "docs/sub/a b.c", "DOCS/SUB/A B.C", "Docs/sub/a b.c"},
    // Letter neighbours in the byte table stay as they are.
    {"@[`{Az_-~", "@[`{az_-~", "@[`{AZ_-~", "@[`{az_-~"},
    // Bytes from 128 up are not letters in any form, even at the start.
    {"\xC3\x89t\xC3\xA9.TXT", "\xC3\x89t\xC3\xA9.txt", "\xC3\x89T\xC3\xA9.TXT",
     "\xC3\x89t\xC3\xA9.txt"},
    {"\xFF\x80Z\xE9", "\xFF\x80z\xE9", "\xFF\x80Z\xE9", "\xFF\x80z\xE9"},
    {"a", "a", "A", "A"},
    {"", "", "", ""},
};

TEST(ConvertCase, EveryFormOfEachName) {
    for (const ConversionCase& c : CONVERSIONS) expect_every_form(c, Letters::Ascii);
}

TEST(ConvertCase, OnlyTheTwentySixLettersChangeAcrossAllBytes) {
    for (int byte = 1; byte < 256; ++byte) {
        const std::string name(1, static_cast<char>(byte));
        const bool upper = byte >= 'A' && byte <= 'Z';
        const bool lower = byte >= 'a' && byte <= 'z';
        SCOPED_TRACE(byte);
        EXPECT_EQ(converted(name, CaseMode::Lower)[0], static_cast<char>(upper ? byte + 32 : byte));
        EXPECT_EQ(converted(name, CaseMode::Upper)[0], static_cast<char>(lower ? byte - 32 : byte));
    }
}

}  // namespace

namespace {

std::string unicode(std::string_view name, CaseMode mode) {
    return converted(name, {mode, Letters::Unicode});
}

// Each row: a name, then its lower, upper and title forms with Unicode
// letters.
const ConversionCase UNICODE_CONVERSIONS[] = {
    {"ÄPFEL.Txt", "äpfel.txt", "ÄPFEL.TXT", "Äpfel.txt"},
    {"ОТЧЁТ.DOC", "отчёт.doc", "ОТЧЁТ.DOC", "Отчёт.doc"},
    // Digraphs: the title form is a letter of its own.
    {"ǆungla", "ǆungla", "ǄUNGLA", "ǅungla"},
    {"ǅ", "ǆ", "Ǆ", "ǅ"},
    // No final sigma: one code point at a time, without context.
    {"ΟΔΟΣ", "οδοσ", "ΟΔΟΣ", "Οδοσ"},
    {"οδος", "οδος", "ΟΔΟΣ", "Οδος"},
    // The Kelvin sign lowers to k and has no upper form of its own.
    {"\u212A", "k", "\u212A", "\u212A"},
    {"ſ", "ſ", "S", "S"},
    // Sharp s stays itself in upper and title form; the capital lowers.
    {"ßtraße", "ßtraße", "ßTRAßE", "ßtraße"},
    {"ẞ", "ß", "ẞ", "ẞ"},
    // Dotted capital I lowers to plain i (two bytes to one); dotless i
    // raises to plain I. No Turkish rules.
    {"İSTANBUL", "istanbul", "İSTANBUL", "İstanbul"},
    {"ılık", "ılık", "ILIK", "Ilık"},
    // Georgian: Mkhedruli raises to Mtavruli, and is its own title form.
    {"ანა", "ანა", "ᲐᲜᲐ", "ანა"},
    // ɐ raises to Ɐ, two bytes to three.
    {"ɐb", "ɐb", "ⱯB", "Ɐb"},
    // Beyond the Basic Multilingual Plane.
    {"\U00010400x", "\U00010428x", "\U00010400X", "\U00010400x"},
    // No normalization: a decomposed letter stays decomposed.
    {"A\u0308B", "a\u0308b", "A\u0308B", "A\u0308b"},
};

TEST(ConvertCase, UnicodeLettersChangeByTheirSimpleMappings) {
    for (const ConversionCase& c : UNICODE_CONVERSIONS) expect_every_form(c, Letters::Unicode);
}

// A name that is not well-formed UTF-8 changes in its ASCII letters only,
// and nowhere else: not even where a letter is well formed.
TEST(ConvertCase, NamesNotInUtf8ChangeOnlyInAsciiLetters) {
    const std::string NOT_UTF8[] = {
        "Ä\xC3X",              // cut short
        "Äx\xC3\x84\xC3",      // cut short at the end
        "Ä\xC0\x81x",          // overlong
        "Ä\xE0\x80\x81x",      // overlong, three bytes
        "Ä\xED\xA0\x80x",      // a surrogate
        "Ä\xF4\x90\x80\x80x",  // above U+10FFFF
        "Ä\x80x",              // a continuation byte alone
        "Ä\xFFx",
    };
    for (const std::string& name : NOT_UTF8) {
        SCOPED_TRACE(name);
        for (CaseMode mode : {CaseMode::Lower, CaseMode::Upper, CaseMode::Title}) {
            EXPECT_EQ(unicode(name, mode), converted(name, mode));
        }
    }
}

// Where the tests find the Unicode character database (Debian's
// unicode-data); under Wine, through its drive for the root.
#ifdef _WIN32
constexpr const char* UNICODE_DATA = "Z:/usr/share/unicode/UnicodeData.txt";
#else
constexpr const char* UNICODE_DATA = "/usr/share/unicode/UnicodeData.txt";
#endif

struct Mappings {
    char32_t upper, lower, title;
};

// Fields 12 to 14 of every line: the simple mappings. A code point not
// listed, or with an empty field, maps to itself; an empty title mapping
// is the upper one.
std::vector<Mappings> read_unicode_data(std::ifstream& data) {
    std::vector<Mappings> all(0x110000);
    for (char32_t c = 0; c < all.size(); ++c) all[c] = {c, c, c};
    std::string line;
    while (std::getline(data, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
        fields.resize(15);
        const auto code = [](const std::string& text, char32_t otherwise) {
            return text.empty() ? otherwise : static_cast<char32_t>(std::stoul(text, nullptr, 16));
        };
        const char32_t c = code(fields[0], 0);
        all[c].upper = code(fields[12], c);
        all[c].lower = code(fields[13], c);
        all[c].title = code(fields[14], all[c].upper);
    }
    return all;
}

// Every code point, converted alone in each form, gives the database's
// simple mapping, in a converted name that fits the room reserved for it.
TEST(ConvertCase, EveryCodePointAsTheUnicodeDatabaseMapsIt) {
    std::ifstream data(UNICODE_DATA);
    if (!data) {
        if (std::getenv("CI") != nullptr) FAIL() << UNICODE_DATA << " is missing";
        GTEST_SKIP() << UNICODE_DATA << " is missing: install unicode-data";
    }
    const std::vector<Mappings> all = read_unicode_data(data);
    ASSERT_EQ(all[0x41].lower, U'a');  // the file was read
    int mismatches = 0;
    for (char32_t c = 1; c < all.size() && mismatches < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no UTF-8 form
        char name[4];
        const std::size_t length = platform::encode_utf8(c, name);
        const std::pair<CaseMode, char32_t> expected[] = {{CaseMode::Lower, all[c].lower},
                                                          {CaseMode::Upper, all[c].upper},
                                                          {CaseMode::Title, all[c].title}};
        for (const auto& [mode, mapped] : expected) {
            const std::string out = unicode({name, length}, mode);
            char32_t got = 0;
            const bool one = platform::decode_utf8(out, got) == out.size() && !out.empty();
            if (!one || got != mapped || out.size() > platform::mapped_room(length)) {
                ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned long>(c) << " in form "
                              << static_cast<int>(mode) << ": U+"
                              << static_cast<unsigned long>(mapped) << " expected";
                ++mismatches;
            }
        }
    }
}

// The tool's own UTF-8 reading and writing agree with utf8proc's on every
// sequence of one and two bytes, on three and four bytes whose later bytes
// sit at the edges of continuation bytes, and on every code point.
TEST(NamesUtf8, ReadAndWrittenAsUtf8procDoes) {
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x81, 0x8F,
                                   0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    int mismatches = 0;
    const auto compare = [&](const unsigned char* bytes, std::size_t size) {
        const std::string text(reinterpret_cast<const char*>(bytes), size);
        char32_t ours = 0;
        const std::size_t length = platform::decode_utf8(text, ours);
        utf8proc_int32_t theirs = 0;
        const utf8proc_ssize_t their_length =
            utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(size), &theirs);
        const bool agree = their_length <= 0 ? length == 0
                                             : length == static_cast<std::size_t>(their_length) &&
                                                   ours == static_cast<char32_t>(theirs);
        if (!agree && mismatches++ < 10) {
            std::ostringstream shown;
            for (std::size_t i = 0; i < size; ++i) shown << std::hex << int{bytes[i]} << ' ';
            ADD_FAILURE() << "read otherwise: " << shown.str();
        }
    };
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            const unsigned char two[] = {static_cast<unsigned char>(first),
                                         static_cast<unsigned char>(second)};
            compare(two, 1);
            compare(two, 2);
            if (first < 0xE0) continue;
            for (unsigned char third : edges) {
                const unsigned char three[] = {two[0], two[1], third};
                compare(three, 3);
                if (first < 0xF0) continue;
                for (unsigned char fourth : edges) {
                    const unsigned char four[] = {two[0], two[1], third, fourth};
                    compare(four, 4);
                }
            }
        }
    }
    for (char32_t c = 0; c < 0x110000 && mismatches < 10; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char ours[4];
        utf8proc_uint8_t theirs[4];
        const std::size_t length = platform::encode_utf8(c, ours);
        const utf8proc_ssize_t their_length =
            utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), theirs);
        if (static_cast<utf8proc_ssize_t>(length) != their_length ||
            std::memcmp(ours, theirs, length) != 0) {
            ++mismatches;
            ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned long>(c)
                          << " written otherwise";
        }
    }
}

// Two spellings of one name have one fold; other names keep theirs apart.
TEST(NamesFold, CaseVariantsFoldAlikeAndNothingElseDoes) {
    const std::vector<std::vector<std::string>> ALIKE = {
        {"ÄPFEL", "äpfel", "Äpfel"}, {"Ǆ", "ǅ", "ǆ"},    {"Σ", "σ", "ς"},
        {"\u212A", "k", "K"},        {"ſ", "s", "S"},    {"ẞ", "ß"},
        {"İ", "i", "I", "ı"},        {"ა", "Ა"},       {"ɐ", "Ɐ"},
        {"A\u0308", "a\u0308"},      {"\xC3X", "\xC3x"}, {"Ab\xFF", "aB\xFF"},
    };
    for (const auto& spellings : ALIKE) {
        for (const std::string& spelling : spellings) {
            SCOPED_TRACE(spelling);
            EXPECT_EQ(platform::folded(spelling), platform::folded(spellings.front()));
            EXPECT_TRUE(platform::same_but_case(spelling, spellings.front()));
            // The pool chains by this hash: an ASCII name and one beyond
            // ASCII of one fold (the Kelvin sign and k) must meet.
            EXPECT_EQ(platform::folded_hash(spelling + ".TXT"),
                      platform::folded_hash(spellings.front() + ".txt"));
        }
    }
    const std::pair<std::string, std::string> APART[] = {
        {"ß", "ss"},           // no full mappings
        {"Ä", "A\u0308"},      // no normalization
        {"\xC3\x84", "\xC3"},  // not UTF-8: bytes as they are
        {"\xC3X\xC4", "\xC3x\xE4"},
        {"\xC3\x84\xFF", "\xC3\xA4\xFF"},  // alike as text, but not UTF-8
        {"\xC3\x84\xFF", "\xC3\xA4"},      // one is UTF-8, one is not
        {"\xC3\x84", "\xC3\xA4x"},         // one has more
        {"a", "b"},
    };
    for (const auto& [one, other] : APART) {
        SCOPED_TRACE(one + " " + other);
        EXPECT_NE(platform::folded(one), platform::folded(other));
        EXPECT_FALSE(platform::same_but_case(one, other));
        EXPECT_FALSE(platform::same_but_case(other, one));
    }
}

// Only letters have two ASCII cases: bytes one bit of case apart that are
// not letters are different names.
TEST(NamesFold, OnlyLettersAreAsciiCaseVariants) {
    const std::pair<std::string, std::string> ALIKE[] = {
        {"FILE-000001.TXT", "file-000001.txt"}, {"Az", "aZ"}, {"", ""}, {"\xC3\x84", "\xC3\x84"}};
    const std::pair<std::string, std::string> APART[] = {{"@", "`"},       {"[", "{"},
                                                         {"^", "~"},       {"_", "\x7F"},
                                                         {"\xC1", "\xE1"}, {"\xC3\x84", "\xC3\xA4"},
                                                         {"a", "aa"},      {"a", "b"}};
    for (const auto& [one, other] : ALIKE) {
        SCOPED_TRACE(one + " " + other);
        EXPECT_TRUE(platform::same_but_ascii_case(one, other));
    }
    for (const auto& [one, other] : APART) {
        SCOPED_TRACE(one + " " + other);
        EXPECT_FALSE(platform::same_but_ascii_case(one, other));
        EXPECT_FALSE(platform::same_but_ascii_case(other, one));
    }
}

}  // namespace

namespace {

struct StyleCase {
    std::string name;
    std::string expected;
};

// -t --words: each word raised, the rest lowered, the extension no word of
// its own.
TEST(ConvertCase, EachWordInTitleForm) {
    const StyleCase ascii[] = {
        {"the beatles - let it be.MP3", "The Beatles - Let It Be.mp3"},
        {"don't stop", "Don't Stop"},
        {"o'neil", "O'neil"},
        {"'quoted' words", "'Quoted' Words"},
        {"rock 'n' roll", "Rock 'N' Roll"},
        {"2ND place", "2nd Place"},
        {"mp3 4you", "Mp3 4you"},
        {"snake_case-and-kebab", "Snake_Case-And-Kebab"},
        {"dots.in.names.TXT", "Dots.In.Names.txt"},
        {"[live] (remix) {x}+y&z,w", "[Live] (Remix) {X}+Y&Z,W"},
        {".bashrc", ".bashrc"},
        {".PROFILE", ".profile"},
        {"Backup.TAR.GZ", "Backup.tar.gz"},
        {"notes.", "Notes."},
        {"README", "Readme"},
        // Bytes from 128 up are word characters: no word begins inside a
        // UTF-8 sequence, and none is raised.
        {"caf\xC3\xA9 \xC3\xA9T\xC3\x89", "Caf\xC3\xA9 \xC3\xA9t\xC3\x89"},
        {"", ""},
    };
    for (const StyleCase& c : ascii) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(c.name, CaseChange{CaseMode::Title, Letters::Ascii, true}), c.expected);
    }
    const StyleCase unicode_words[] = {
        // A word's first letter takes its title case.
        {"ǆemal ǆungla", "ǅemal ǅungla"},
        {"ÄPFEL-BAUM σΟΦΙΑ", "Äpfel-Baum Σοφια"},
        {"ანა ბანა", "ანა ბანა"},
        // A mark belongs to its word; the right single quotation mark joins
        // two words' characters as the apostrophe does.
        {"a\u0308pfel o\u2019neil", "A\u0308pfel O\u2019neil"},
        {"\u2019tis", "\u2019Tis"},
        // Digits of any script begin a word without raising anything.
        {"٢nd", "٢nd"},
        // Not UTF-8: bytes, as without --unicode.
        {"\xC4x yz", "\xC4x Yz"},
    };
    for (const StyleCase& c : unicode_words) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(converted(c.name, CaseChange{CaseMode::Title, Letters::Unicode, true}),
                  c.expected);
    }
}

TEST(ConvertCase, TheExtension) {
    // name, its extension
    const StyleCase extensions[] = {
        {"IMG_0001.JPG", "JPG"},
        {"a.b.c", "c"},
        {"Backup.TAR.GZ", "TAR.GZ"},
        {"x.tar.gz", "tar.gz"},
        {"x.Tar.Zst", "Tar.Zst"},
        {"x.tar.Z", "tar.Z"},
        {"tar.gz", "gz"},
        {".tar.gz", "gz"},
        {"x.star.gz", "gz"},
        {".bashrc", ""},
        {"notes.", ""},
        {"README", ""},
        {"..", ""},
        {".", ""},
        {"a..b", "b"},
        // A path's extension is its last part's.
        {"Photos.2024/IMG_0001", ""},
        {"a.b/file", ""},
        {"a.b/x.Y", "Y"},
        {"Old.tar/gz", ""},
        {"d/.bashrc", ""},
        {"d/.tar.gz", "gz"},
        {"d.x/y.tar.gz", "tar.gz"},
        {"d/notes.", ""},
    };
    for (const StyleCase& c : extensions) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name.substr(extension_start(c.name)), c.expected);
    }
    struct PartCase {
        std::string name;
        CaseChange change;
        bool directory;
        std::string expected;
    };
    const PartCase parts[] = {
        {"IMG_0001.JPG",
         {CaseMode::Lower, Letters::Ascii, false, NamePart::ExtensionOnly},
         false,
         "IMG_0001.jpg"},
        {"a.JPG",
         {CaseMode::Title, Letters::Ascii, false, NamePart::ExtensionOnly},
         false,
         "a.Jpg"},
        {"Backup.tar.gz",
         {CaseMode::Upper, Letters::Ascii, false, NamePart::ExtensionOnly},
         false,
         "Backup.TAR.GZ"},
        {"README",
         {CaseMode::Lower, Letters::Ascii, false, NamePart::ExtensionOnly},
         false,
         "README"},
        {".PROFILE",
         {CaseMode::Lower, Letters::Ascii, false, NamePart::ExtensionOnly},
         false,
         ".PROFILE"},
        {"Photo.JPG",
         {CaseMode::Lower, Letters::Ascii, false, NamePart::ExtensionOnly},
         true,
         "Photo.JPG"},
        {"IMG_0001.JPG",
         {CaseMode::Lower, Letters::Ascii, false, NamePart::KeepExtension},
         false,
         "img_0001.JPG"},
        {"MY PHOTO.JPG",
         {CaseMode::Title, Letters::Ascii, true, NamePart::KeepExtension},
         false,
         "My Photo.JPG"},
        {"MY PHOTO.JPG",
         {CaseMode::Title, Letters::Ascii, true, NamePart::ExtensionOnly},
         false,
         "MY PHOTO.jpg"},
        {"Photo.JPG",
         {CaseMode::Lower, Letters::Ascii, false, NamePart::KeepExtension},
         true,
         "photo.jpg"},
        {"ФОТО.JPG",
         {CaseMode::Lower, Letters::Unicode, false, NamePart::KeepExtension},
         false,
         "фото.JPG"},
        {"фото.ЖПГ",
         {CaseMode::Title, Letters::Unicode, false, NamePart::ExtensionOnly},
         false,
         "фото.Жпг"},
        // A named path is converted whole, its words found across it, and
        // its extension is its last part's.
        {"Photos.2024/IMG_0001",
         {CaseMode::Lower, Letters::Ascii, false, NamePart::ExtensionOnly},
         false,
         "Photos.2024/IMG_0001"},
        {"Photos.2024/IMG_0001.JPG",
         {CaseMode::Lower, Letters::Ascii, false, NamePart::ExtensionOnly},
         false,
         "Photos.2024/IMG_0001.jpg"},
        {"My.dir/the file",
         {CaseMode::Title, Letters::Ascii, true, NamePart::Whole},
         false,
         "My.Dir/The File"},
        {"my.dir/the file.TXT",
         {CaseMode::Title, Letters::Ascii, false, NamePart::Whole},
         false,
         "My.dir/the file.txt"},
        {"a.b/file",
         {CaseMode::Upper, Letters::Ascii, false, NamePart::KeepExtension},
         false,
         "A.B/FILE"},
        {"a.b/file.x",
         {CaseMode::Upper, Letters::Ascii, false, NamePart::KeepExtension},
         false,
         "A.B/FILE.x"},
        {"dir/.bashrc",
         {CaseMode::Title, Letters::Ascii, true, NamePart::Whole},
         false,
         "Dir/.bashrc"},
        {"ДИР.Х/фото",
         {CaseMode::Title, Letters::Unicode, true, NamePart::KeepExtension},
         false,
         "Дир.Х/Фото"},
    };
    for (const PartCase& c : parts) {
        SCOPED_TRACE(c.name);
        std::string out(platform::mapped_room(c.name.size()), '?');
        out.resize(convert_case(c.name, c.change, out.data(), c.directory));
        EXPECT_EQ(out, c.expected);
    }
}

// What holds of every name: a second run changes nothing; for l and u on
// ASCII names the extension and the rest make the whole; a name of one word
// takes the same title form with --words as without.
TEST(ConvertCase, PropertiesOfTheStyles) {
    const std::string names[] = {"the beatles - let it be.MP3",
                                 "IMG_0001.JPG",
                                 "Backup.TAR.GZ",
                                 ".PROFILE",
                                 "notes.",
                                 "a.b.c",
                                 "x",
                                 "don't.stop.Me",
                                 "ÄPFEL.Txt",
                                 "ǆemal.ǅ"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (Letters letters : {Letters::Ascii, Letters::Unicode}) {
            for (CaseMode mode : {CaseMode::Lower, CaseMode::Upper, CaseMode::Title}) {
                for (bool words : {false, true}) {
                    if (words && mode != CaseMode::Title) continue;
                    for (NamePart part :
                         {NamePart::Whole, NamePart::ExtensionOnly, NamePart::KeepExtension}) {
                        const CaseChange change{mode, letters, words, part};
                        const std::string once = converted(name, change);
                        EXPECT_EQ(converted(once, change), once);
                    }
                }
            }
            if (!platform::is_ascii(name)) continue;
            for (CaseMode mode : {CaseMode::Lower, CaseMode::Upper}) {
                const std::string stem =
                    converted(name, CaseChange{mode, letters, false, NamePart::KeepExtension});
                const std::string both =
                    converted(stem, CaseChange{mode, letters, false, NamePart::ExtensionOnly});
                EXPECT_EQ(both, converted(name, CaseChange{mode, letters}));
            }
        }
        for (const std::string one_word : {"README", "readme", "ǆemal", "x", "2ND"}) {
            EXPECT_EQ(converted(one_word, CaseChange{CaseMode::Title, Letters::Unicode, true}),
                      converted(one_word, CaseChange{CaseMode::Title, Letters::Unicode}));
        }
    }
}

// The conversion takes a name's difference from its fold alone: every code
// point's lower, upper and title forms keep the code point's fold.
TEST(ConvertCase, EveryMappingKeepsTheFold) {
    std::size_t changed_fold = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;  // surrogates are no code points
        const char32_t fold = platform::folded_code_point(c);
        for (const char32_t mapped : {platform::lower_code_point(c), platform::upper_code_point(c),
                                      platform::title_code_point(c)}) {
            if (platform::folded_code_point(mapped) != fold) {
                ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " maps to U+"
                              << static_cast<unsigned>(mapped) << ", out of its fold";
                ++changed_fold;
            }
        }
        if (changed_fold > 10) break;
    }
}

// The difference a conversion reports as it writes, which chooses the
// rename's way, is the one comparing the two names finds: on names in and
// beyond ASCII, names a mapping takes out of their fold (U+0130, the
// Kelvin sign), names that are not UTF-8, and paths.
TEST(ConvertCase, TellsHowTheNameChanged) {
    const std::string names[] = {"readme.txt",
                                 "README.TXT",
                                 "ReadMe.Txt",
                                 "дом.txt",
                                 "ДОМ.TXT",
                                 "ÄPFEL.Txt",
                                 "İSTANBUL.txt",
                                 "\u212Aelvin",
                                 "\xC0"
                                 "BAD.TXT",
                                 "caf\xE9 Menu",
                                 "ǆemal.ǅ",
                                 "Dir/Sub/FILE.x",
                                 "ß.TXT",
                                 "don't.stop.Me",
                                 "ΣΊΣΥΦΟΣ",
                                 ""};
    for (const std::string& name : names) {
        for (Letters letters : {Letters::Ascii, Letters::Unicode}) {
            for (CaseMode mode : {CaseMode::Lower, CaseMode::Upper, CaseMode::Title}) {
                for (int style = 0; style < 4; ++style) {
                    const CaseChange change{
                        mode,       letters,
                        style != 0, style == 3 ? NamePart::KeepExtension : NamePart::Whole,
                        style == 2, style == 2};
                    SCOPED_TRACE(name + " " + conversion_name(change) + " " +
                                 std::to_string(static_cast<int>(mode)));
                    Converted out;
                    convert_name(name, change, out);
                    EXPECT_EQ(out.difference, platform::name_difference(name, out.view()));
                }
            }
        }
    }
}

}  // namespace
