#!/bin/sh
# Runs a Windows program under Wine, quietly, in a prefix of the build's own
# (WINEPREFIX overrides it). Debian keeps the wine64 binary off PATH.
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
: "${WINEPREFIX:=${TMPDIR:-/tmp}/vorlane-wine-prefix-$(id -u)}"
export WINEPREFIX WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
exec "$wine" "$@"
