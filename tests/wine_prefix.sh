#!/bin/sh
# Builds Wine's prefix once, before the tests that use it, and keeps one
# Wine server alive for them: a run started while the last run's server is
# still shutting down can fail with no word. wine_server_stop.sh stops it
# after the tests. Without Wine there is nothing to build: those tests then
# skip, or fail under CI.
command -v wine64 >/dev/null || command -v wine >/dev/null || [ -x /usr/lib/wine/wine64 ] || exit 0
"$1" cmd /c exit || exit
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
# The server the prefix's build started goes first. The one kept alive, and
# the services Wine starts with its first program, hold none of any test's
# streams: a test whose output they held open would never end.
"$server" -w
"$server" -p </dev/null >/dev/null 2>&1 || exit
exec "$1" cmd /c exit </dev/null >/dev/null 2>&1
