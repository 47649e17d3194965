#!/bin/sh
# Builds Wine's prefix once, before the tests that use it. Without Wine there
# is nothing to build: those tests then skip, or fail under CI.
command -v wine64 >/dev/null || command -v wine >/dev/null || [ -x /usr/lib/wine/wine64 ] || exit 0
exec "$1" cmd /c exit
