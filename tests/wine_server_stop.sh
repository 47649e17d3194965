#!/bin/sh
# After the tests that use Wine: the server wine_prefix.sh kept alive goes.
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
[ -x "$server" ] || exit 0
"$server" -k 2>/dev/null
exit 0
