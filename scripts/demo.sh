#!/bin/sh
# Demonstration of the fingerprint service with no hardware: a private
# system-like D-Bus, a simulated USB fingerprint module under the launcher
# (DEMO_DEVICE=--wbf-key: a WBF fingerprint key instead),
# the service on that bus, and a D-Bus client that claims the module, enrolls
# (the simulated finger presses by itself), lists, verifies (a match, then a
# non-match), renames and deletes, printing each step and signal. Everything
# started here is stopped again at the end. Run after building into build/.
# DEMO_CLIENT: another client to run instead (a command; it is started once
# the service owns its name).
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
for f in "$build/service/tsfinger-service" "$build/tests/sim/launcher/cosapi-simlaunch" \
         "$build/tests/service/tsfinger-democlient"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tsfinger-demo.XXXXXX)
bus_pid=""
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill -TERM -"$launcher_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill -TERM "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A bus configured like the system bus: deny by default, plus the service's
# own policy from the source tree.
. scripts/private-bus.sh
start_private_bus "$(pwd)" "$work" || exit 1
echo "private system bus: $DBUS_SYSTEM_BUS_ADDRESS"

# The service under the launcher, in a process group of its own so that it
# is stopped with the launcher. The launcher hands the service the module's
# channel key and the key the module signs with.
export TSFINGER_RECORD_DIR="$work/records"
device=${DEMO_DEVICE:---usb}
setsid "$build/tests/sim/launcher/cosapi-simlaunch" "$device" --polls 3 --verify-outcomes match,nomatch \
  -- "$build/service/tsfinger-service" > "$work/service.log" 2>&1 &
launcher_pid=$!
echo "simulated device ($device) and tsfinger-service started (records in $TSFINGER_RECORD_DIR)"

status=0
if [ -n "${DEMO_CLIENT:-}" ]; then
  gdbus wait --system --timeout 20 com.tessarine.halcyq5.fprint || status=$?
  [ "$status" -ne 0 ] || $DEMO_CLIENT || status=$?
else
  "$build/tests/service/tsfinger-democlient" || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "---- service log ----"
  cat "$work/service.log"
fi
exit "$status"
