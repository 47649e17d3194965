#!/bin/sh
# After the tests: whatever a test that died left of its volumes goes. Every
# test volume lies below a directory named /tmp/vorlane-test-*: mounts there
# are unmounted (which ends their FUSE daemons), loop devices backed by images
# there are detached, and Samba servers and clients configured there are
# stopped. A test that ends normally leaves nothing, and this finds nothing.
set -u
[ "$(id -u)" = 0 ] || exit 0
tmp=${TMPDIR:-/tmp}
awk -v prefix="$tmp/vorlane-test-" 'index($2, prefix) == 1 { print $2 }' /proc/self/mounts |
    sort -r | while read -r point; do
        echo "unmounting $point, left by a test" >&2
        umount "$point" 2>/dev/null || umount -l "$point"
    done
for process in smbd smbnetfs; do
    pgrep -f "^$process .*$tmp/vorlane-test-" | while read -r pid; do
        echo "stopping $process $pid, left by a test" >&2
        kill "$pid"
    done
done
losetup -a 2>/dev/null | while IFS=: read -r device rest; do
    case "$rest" in
        *"($tmp/vorlane-test-"*)
            echo "detaching $device, left by a test" >&2
            losetup -d "$device"
            ;;
    esac
done
exit 0
