// The journals kept, listed for the user (--journals): one line each,
// newest first, read with the checks an undo makes.
#pragma once

#include <string>

struct Report;

// Writes the list on standard output; "" or the line that says why it
// cannot be made. No state directory at all is an empty list.
std::string list_journals(Report& report);
