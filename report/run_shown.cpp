/*
 * Turns what a journal's header records into text for a person: bytes escaped so control
 * characters show, arguments single-quoted where needed so the command line splits back as a POSIX
 * shell would split it, and a recorded UTC time shown as a local minute. shown_time checks the
 * fixed shape, counts seconds since 1970 through days_from_civil and hands them to
 * platform::local_minute; text that does not fit comes back as recorded.
 */
#include "report/run_shown.h"

#include <cstdint>
#include <cstdio>

#include "platform/state_files.h"

// Backslash is doubled so an escape in the result cannot be mistaken for a literal one: a tab byte
// shows as \t, byte 0x01 as \x01, DEL as \x7F; bytes above 0x7f pass unchanged.
std::string escaped(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            // "\xNN" and its terminator take 5 bytes of the 8.
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string shown_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line += ' ';
        // An empty argument fails this test and is quoted, so it still shows as ''.
        if (!argument.empty() && argument.find_first_of(" \t\n'\"\\") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '\'';
        for (const char c : argument) {
            if (c == '\'') {
                // Inside single quotes a quote cannot be escaped, so it closes the quote, adds \'
                // and reopens: it's becomes 'it'\''s'.
                line += "'\\''";
            } else {
                line += c;
            }
        }
        line += '\'';
    }
    return line;
}

namespace {

// Days from 1970-01-01 to the date, in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years counted from March put February 29 last. For 1970-01-01: year 1969, era 4, year_of_era
    // 369, day_of_year 306, day_of_era 135080, and 4*146097+135080-719468 = 0.
    year -= month <= 2;
    // Rounds toward minus infinity for negative years.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The digits of `text` from `at`, `count` of them, as a number; false where
// any is not a digit.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

}  // namespace

std::string shown_time(std::string_view recorded) {
    // YYYY-MM-DDTHH:MM:SSZ
    constexpr std::string_view SHAPE = "0000-00-00T00:00:00Z";
    unsigned year, month, day, hour, minute, second;
    const bool read = recorded.size() == SHAPE.size() && recorded[4] == '-' &&
                      recorded[7] == '-' && recorded[10] == 'T' && recorded[13] == ':' &&
                      recorded[16] == ':' && recorded[19] == 'Z' &&
                      digits_at(recorded, 0, 4, year) && digits_at(recorded, 5, 2, month) &&
                      digits_at(recorded, 8, 2, day) && digits_at(recorded, 11, 2, hour) &&
                      digits_at(recorded, 14, 2, minute) && digits_at(recorded, 17, 2, second);
    // Second 60 admits a leap second; the day is not checked against the month's length.
    if (!read || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60) {
        return std::string(recorded);
    }
    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 +
                                 minute * 60 + second;
    std::string local = platform::local_minute(seconds);
    return local.empty() ? std::string(recorded) : local;
}
