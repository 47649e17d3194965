// The command forms: each target of the command line turned into a rename
// of a name given or a scan of a directory, in command-line order.
#pragma once

#include <span>
#include <string>

#include "cli/option_word.h"
#include "rename/run.h"

// Hands each target to the renamer as the command's form says.
void dispatch(Run& run, const Command& command, std::span<std::string> targets);

// Whether the command can rename anything at all.
bool may_rename(const Command& command, std::span<const std::string> targets);
