// Names from a list (--files-from, --files0-from): each a path whose last
// part alone is converted, taken in list order as the list is read, through
// the renames of directories this run made earlier in it.
#pragma once

#include "platform/process.h"
#include "rename/run.h"

// Renames the entry each name of `list` reaches, names apart by
// `separator` ('\n', where a CR before it is dropped, or '\0'); empty names,
// and names whose last part is "." or ".." or a name of the tool's own, are
// passed over. Each is reported as listed; a name that cannot be renamed is
// reported and the run goes on with the next, ending with status 1. A list
// that cannot be read further ends the run there, `shown` naming it.
void rename_listed(Run& run, platform::ListInput& list, char separator, const std::string& shown);
