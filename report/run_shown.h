// How a run that a journal records is shown: on the line that says which
// run an undo takes back, and in the list of journals. What a journal holds
// is input like any other, so a control byte in it is never written raw.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// `text` with each control byte written out: a tab as "\t", a line end as
// "\n", any other byte from 0x00 to 0x1F and 0x7F as "\xHH", and a
// backslash as "\\".
std::string escaped(std::string_view text);

// The arguments joined by blanks, each single-quoted where it holds a
// blank, a quote or a backslash, or is empty, as a shell would take it
// back; not yet escaped.
std::string shown_command_line(const std::vector<std::string>& arguments);

// The time a journal records ("2026-12-13T14:42:09Z", UTC) as local date,
// hour and minute ("2026-12-13 15:42"), as TZ says; as recorded where it
// cannot be read so.
std::string shown_time(std::string_view recorded);
