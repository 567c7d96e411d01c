#!/bin/sh
# The fingerprint service's systemd unit as `cmake --install` installs it:
# systemd accepts it, its offline exposure rating stays below 4.0, and it lets
# the service reach exactly its USB and serial devices.
#   unit_file_check.sh CMAKE BUILD_DIR SYSTEMD_ANALYZE
set -eu
cmake=$1
build=$2
analyze=$3
stage=$(mktemp -d /tmp/tsfinger-unit.XXXXXX)
trap 'rm -rf "$stage"' EXIT
. "$(dirname "$0")/../support/stage-install.sh"
stage_install "$cmake" "$build" "$stage/root" > "$stage/install.log"
unit=$(find "$stage/root" -path '*/systemd/system/tsfinger-service.service' | head -n 1)
[ -n "$unit" ] || { echo "no unit was installed" >&2; exit 1; }
# verify checks that ExecStart names a program and that the Documentation=
# manual page is there: the staged ones.
page=$(find "$stage/root" -name tsfinger-service.8 | head -n 1)
mkdir "$stage/verify"
sed "s|^ExecStart=/|ExecStart=$stage/root/|" "$unit" > "$stage/verify/tsfinger-service.service"
MANPATH=$(dirname "$(dirname "$page")") "$analyze" verify "$stage/verify/tsfinger-service.service"
"$analyze" security --offline=true --threshold=39 "$unit"
# Devices: USB device nodes and the serial drivers the service supports, and
# nothing else. A group shares its major number with everything listed under
# it in /proc/devices: ttyS (major 4) would grant the virtual consoles too, so
# the 8250 ports go node by node.
grep -qx 'DevicePolicy=closed' "$unit" || { echo "DevicePolicy is not closed" >&2; exit 1; }
if grep -Eq '^DeviceAllow=char-(tty|ttyS|tty\*|ttyS\*|/dev/vc/0|vcs)( |$)' "$unit"; then
    echo "a DeviceAllow group grants the virtual consoles or the console" >&2
    exit 1
fi
expected='char-usb_device rw
char-ttyUSB rw
char-ttyACM rw
char-ttyAMA rw
char-ttymxc rw
/dev/ttyS0 rw
/dev/ttyS1 rw
/dev/ttyS2 rw
/dev/ttyS3 rw'
allowed=$(sed -n 's/^DeviceAllow=//p' "$unit")
if [ "$allowed" != "$expected" ]; then
    echo "DeviceAllow lists:" >&2
    echo "$allowed" >&2
    echo "expected:" >&2
    echo "$expected" >&2
    exit 1
fi
echo "unit accepted and sandboxed"
