// A renamer that renames nothing: it predicts, from what can be read, what
// the rename would answer, and keeps track of what the renames predicted so
// far would have changed, so that the walk prints what the real run would.
#pragma once

#include "rename/case_rename.h"

extern const Renamer PREVIEW_RENAMER;
