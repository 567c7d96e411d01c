#!/bin/sh
# The fingerprint service's systemd unit as `cmake --install` installs it:
# systemd accepts it, and its offline exposure rating stays below 4.0.
#   unit_file_check.sh CMAKE BUILD_DIR SYSTEMD_ANALYZE
set -eu
cmake=$1
build=$2
analyze=$3
stage=$(mktemp -d /tmp/tsfinger-unit.XXXXXX)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage/root" "$cmake" --install "$build" > "$stage/install.log"
unit=$(find "$stage/root" -path '*/systemd/system/tsfinger-service.service' | head -n 1)
[ -n "$unit" ] || { echo "no unit was installed" >&2; exit 1; }
# verify checks that ExecStart names a program: the staged one.
mkdir "$stage/verify"
sed "s|^ExecStart=/|ExecStart=$stage/root/|" "$unit" > "$stage/verify/tsfinger-service.service"
"$analyze" verify "$stage/verify/tsfinger-service.service"
"$analyze" security --offline=true --threshold=39 "$unit"
echo "unit accepted and sandboxed"
