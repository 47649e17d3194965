// A renamer that renames nothing: it predicts, from what can be read, what
// the rename would answer, and keeps track of what the renames predicted so
// far would have changed, so that the walk prints what the real run would.
#pragma once

#include "platform/fs.h"

platform::RenameOutcome predict_rename(const platform::Directory& base, const char* from,
                                       const char* to, platform::DirCase& dir);
