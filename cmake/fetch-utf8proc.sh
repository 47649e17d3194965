#!/bin/sh
# Fetches utf8proc's source from Debian's source package, of the release
# this machine runs (so the Windows build maps case as the Linux build's
# libutf8proc does), and unpacks it into DEST. apt verifies what it fetches
# against the archive's signed index; a throw-away configuration under DEST
# leaves the machine's own apt state alone.
set -eu
dest=$1
mkdir -p "$dest"
# One fetch at a time, whatever the build's parallel jobs ask.
exec 9>"$dest/fetch.lock"
flock 9
[ -f "$dest/source/utf8proc.c" ] && exit 0

. /etc/os-release
apt_root=$dest/apt
rm -rf "$apt_root" "$dest/source"
mkdir -p "$apt_root/etc/apt/sources.list.d" "$apt_root/etc/apt/apt.conf.d" \
  "$apt_root/etc/apt/preferences.d" "$apt_root/var/lib/apt/lists/partial" \
  "$apt_root/var/cache/apt/archives/partial" "$apt_root/download"
cat > "$apt_root/etc/apt/sources.list.d/debian-source.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES

apt_get() {
  apt-get -q -o Dir="$apt_root" -o Dir::State::status=/var/lib/dpkg/status \
    -o Dir::Etc::trusted=/etc/apt/trusted.gpg -o Dir::Etc::trustedparts=/etc/apt/trusted.gpg.d \
    -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" "$@"
}
apt_get update >/dev/null
(cd "$apt_root/download" && apt_get source --download-only utf8proc >/dev/null)

mkdir -p "$dest/source"
tar -xzf "$apt_root"/download/utf8proc_*.orig.tar.gz -C "$dest/source" --strip-components=1
test -f "$dest/source/utf8proc.c"
