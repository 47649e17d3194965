// A renamer that renames nothing: it predicts, from what can be read, what
// the rename would answer, and keeps track of what the renames predicted so
// far would have changed, so that the walk prints what the real run would.
#pragma once

#include <memory>

#include "rename/run.h"

// What a preview keeps for its whole run.
std::shared_ptr<Preview> new_preview();

// The renamer that predicts into `preview`, which outlives it.
Renamer preview_renamer(Preview& preview);
