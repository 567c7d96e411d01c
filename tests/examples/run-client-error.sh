#!/bin/sh
# The quick start's client (docs/examples/fprint-client.py) at a newcomer's
# first call: no module attached, the service not running. The call starts
# the service by bus activation (a private system-like bus with an activation
# file); the service finds no module, answers the call that none is attached
# and ends. The client prints the error's name once, then its text: the line
# docs/service.md shows under Troubleshooting.
#   run-client-error.sh SOURCE_DIR SERVICE SERIALPORTS
# No module on either road: the service's serial port scan lists no port
# (cosapi-serialports, as root); its USB search finds what the host has (no
# fingerprint module on a build machine).
set -eu
src=$1
service=$2
serialports=$3
work=$(mktemp -d /tmp/client-error.XXXXXX)
bus_pid=""
cleanup() {
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    [ -s "$work/pids" ] && kill -9 $(cat "$work/pids") 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir "$work/services"
. "$src/scripts/private-bus.sh"
start_private_bus "$src" "$work" "<servicedir>$work/services</servicedir>" || exit 1
address=$DBUS_SYSTEM_BUS_ADDRESS
cat > "$work/start-service.sh" <<EOF
#!/bin/sh
DBUS_SYSTEM_BUS_ADDRESS='$address' TSFINGER_RECORD_DIR='$work/records/' "$serialports" -- "$service" \
    >> "$work/service.log" 2>&1 &
echo \$! >> "$work/pids"
wait \$!
EOF
cat > "$work/services/com.tessarine.halcyq5.fprint.service" <<EOF
[D-BUS Service]
Name=com.tessarine.halcyq5.fprint
Exec=/bin/sh $work/start-service.sh
EOF

status=0
/usr/bin/python3 "$src/docs/examples/fprint-client.py" alice > "$work/client" 2>&1 ||
    status=$?
cat > "$work/expected" <<'EOF'
Claim('alice', True)
  error com.tessarine.halcyq5.fprint.Error.NoModule: No fingerprint module is attached: the service found none at its start and ends; attach one, then call again
EOF
failed=0
if [ "$status" -ne 1 ] || ! diff -u "$work/expected" "$work/client"; then
    echo "the client printed other lines (exit status $status, 1 expected)" >&2
    failed=1
fi
# The page shows the line as the client prints it.
error_line=$(sed -n 2p "$work/expected" | sed 's/^  //')
awk '/^## Troubleshooting$/ { on = 1; next } on && /^## / { exit } on' "$src/docs/service.md" |
    grep -qF -- "$error_line" || { echo "docs/service.md's Troubleshooting does not show: $error_line" >&2; failed=1; }
if [ "$failed" -ne 0 ]; then
    echo "---- service log ----" >&2
    cat "$work/service.log" >&2 || true
    exit 1
fi
echo "the client printed the error's name once and the text docs/service.md shows"
