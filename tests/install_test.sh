#!/usr/bin/env bash
# Installs a release build with cmake --install (prefix and DESTDIR), then
# builds the Debian package, installs it with dpkg, runs the installed tool
# from PATH, finds its manual page, and removes the package again.
set -euo pipefail
source_dir=$1

skip() {
    if [ "${CI:-}" = true ]; then
        echo "cannot run under CI: $1" >&2
        exit 1
    fi
    echo "skipped: $1"
    exit 77
}
fail() {
    echo "FAIL: $1" >&2
    exit 1
}

[ "$(id -u)" = 0 ] || skip "installing a package needs root"
command -v dpkg >/dev/null || skip "no dpkg on this machine"
command -v man >/dev/null || skip "no man on this machine (package man-db)"
if dpkg -s vorlane >/dev/null 2>&1; then
    skip "a vorlane package is installed already; leaving it alone"
fi

work=$(mktemp -d)
# The tool keeps journals in the user's home: never the real one.
export HOME=$work/home XDG_STATE_HOME=$work/home/state
mkdir -p "$HOME"
installed=no
cleanup() {
    [ "$installed" = yes ] && dpkg -r vorlane >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF >/dev/null
cmake --build "$work/build" -j 2 >/dev/null

# cmake --install honours --prefix and DESTDIR.
DESTDIR="$work/stage" cmake --install "$work/build" --prefix /opt/vorlane >/dev/null
for file in bin/vorlane share/man/man1/vorlane.1.gz share/bash-completion/completions/vorlane \
    share/zsh/vendor-completions/_vorlane share/fish/vendor_completions.d/vorlane.fish \
    share/doc/vorlane/copyright share/doc/vorlane/changelog.gz; do
    [ -f "$work/stage/opt/vorlane/$file" ] || fail "cmake --install did not place $file"
done

# The Debian package.
(cd "$work/build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(vorlane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
deb="$work/build/vorlane_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package named $(basename "$deb"): $(ls "$work/build"/*.deb 2>&1)"
# The description reads as prose: no list separators of the build's.
description=$(dpkg-deb -f "$deb" Description)
grep -q 'title form: named files' <<<"$(tr '\n' ' ' <<<"$description" | tr -s ' ')" ||
    fail "the description does not read as written: $description"
! grep -q ';' <<<"$description" || fail "the description holds ';': $description"
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends"); do
    case $dependency in
        libc6 | libstdc++6 | libgcc-s1 | libutf8proc2) ;;
        *) fail "unexpected dependency $dependency in: $depends" ;;
    esac
done

# Debian's own checks: no error.
if command -v lintian >/dev/null; then
    errors=$(lintian --allow-root "$deb" 2>/dev/null | grep '^E:' || true)
    [ -z "$errors" ] || fail "lintian: $errors"
elif [ "${CI:-}" = true ]; then
    fail "lintian is missing"
fi

dpkg -i "$deb" >/dev/null
installed=yes
[ "$(command -v vorlane)" = /usr/bin/vorlane ] || fail "vorlane is not on PATH"
mkdir "$work/fixture"
echo data >"$work/fixture/ReadMe.TXT"
out=$(cd "$work/fixture" && vorlane -l ReadMe.TXT)
grep -q "^ReadMe.TXT	 renamed to readme.txt$" <<<"$out" || fail "unexpected output: $out"
[ "$(cat "$work/fixture/readme.txt")" = data ] || fail "the file was not renamed"
[ "$(man -w vorlane)" = /usr/share/man/man1/vorlane.1.gz ] || fail "man -w vorlane: $(man -w vorlane 2>&1)"
for file in /usr/share/bash-completion/completions/vorlane /usr/share/zsh/vendor-completions/_vorlane \
    /usr/share/fish/vendor_completions.d/vorlane.fish; do
    [ -f "$file" ] || fail "not installed: $file"
done
# The run kept a journal, in the home given, and undoes it.
out=$(cd "$work/fixture" && vorlane --undo)
[ -f "$work/fixture/ReadMe.TXT" ] || fail "--undo did not take the rename back: $out"

dpkg -r vorlane >/dev/null
installed=no
! command -v vorlane >/dev/null || fail "vorlane is still on PATH after removal"
echo "installed, ran and removed $(basename "$deb") (Depends: $depends)"
