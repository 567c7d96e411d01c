#!/bin/sh
# docs/service.md's recipe for the installed service without hardware, run
# staged: `cmake --install` at /usr into a DESTDIR under the build tree, a
# private bus configured like the system bus with the staged bus policy, then
# the section's lines as the page gives them, with the staged tree in place
# of / (its /usr/...), a record directory of the test's own, and systemctl
# only noted (the test touches no system unit). Its client must print the
# quick start's lines, from the service the staged program runs as, and the
# launcher and the service must end at Ctrl-C (SIGINT to the group). First,
# on a bus that has not read the service's policy, the staged program must
# name the bus's refusal of its name and the fix.
#   run-installed-simulated.sh SOURCE_DIR BUILD_DIR CMAKE
set -u
src=$1
build=$2
cmake=$3
. "$src/tests/examples/doc-block.sh"
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
section="## The installed service without hardware"
name=com.tessarine.halcyq5.fprint
stage=$(mktemp -d "$build/installed-simulated.XXXXXX")
root=$stage/root
bus_pid=""
recipe_pid=""
cleanup() {
    [ -n "$recipe_pid" ] && kill -KILL -"$recipe_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill -TERM "$bus_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$stage"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
give_up() {
    echo "FAIL: $*"
    for log in "$stage"/*.log; do
        [ -f "$log" ] && echo "---- $(basename "$log")" && cat "$log"
    done
    exit 1
}

. "$src/tests/support/stage-install.sh"
stage_install "$cmake" "$build" "$root" --prefix /usr > "$stage/install.log" 2>&1 || give_up "cmake --install failed"
program=$root/usr/bin/tsfinger-service
policy=$(find "$root" -name "$name.conf" | head -n 1)
[ -x "$program" ] && [ -n "$policy" ] || give_up "the staged install has no program at /usr/bin or no bus policy"

# The page's lines, and what the test puts in place of the system's.
recipe=$(doc_block "$src/docs/service.md" "$section" sh 1)
client=$(doc_block "$src/docs/service.md" "$section" sh 2)
[ -n "$recipe" ] && [ -n "$client" ] || give_up "docs/service.md has no two sh blocks under '$section'"
for part in "systemctl stop tsfinger-service" "TSFINGER_RECORD_DIR=" "build/tests/sim/launcher/cosapi-simlaunch" \
    " /usr/bin/tsfinger-service"; do
    case $recipe in *"$part"*) ;; *) give_up "the recipe no longer holds '$part': $recipe" ;; esac
done
case $client in *" /usr/share/doc/cosapi/examples/fprint-client.py"*) ;; *) give_up "the client line: $client" ;; esac
staged() { sed -e "s| /usr/| $root/usr/|g" -e "s|TSFINGER_RECORD_DIR=[^ ]*|TSFINGER_RECORD_DIR=$stage/fingers/|"; }
recipe="systemctl() { echo \"systemctl \$*\" >> \"$stage/systemctl\"; }
$(echo "$recipe" | staged)"
client=$(echo "$client" | staged)

# The system bus: a private one, configured like it, with the policy $1.
start_bus() {
    [ -z "$bus_pid" ] || { kill -TERM "$bus_pid"; wait "$bus_pid"; }
    rm -f "$stage/address" "$stage/system_bus_socket"
    sed -e "s|@SOCKET@|$stage/system_bus_socket|" -e "s|@POLICY@|$1|" -e "s|@EXTRA@||" \
        "$src/scripts/system-bus.conf.in" > "$stage/system.conf"
    dbus-daemon --config-file="$stage/system.conf" --nofork --print-address=1 > "$stage/address" 2>> "$stage/bus.log" &
    bus_pid=$!
    tries=0
    until [ -s "$stage/address" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 400 ] || give_up "the private bus did not start"
        sleep 0.05
    done
    DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$stage/address")
    export DBUS_SYSTEM_BUS_ADDRESS
}

# A bus that has not read the service's policy refuses it the name, and the
# program says so, with the fix, before it looks for a module.
printf '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"\n %s\n<busconfig/>\n' \
    '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">' > "$stage/no-policy.conf"
start_bus "$stage/no-policy.conf"
status=0
TSFINGER_RECORD_DIR=$stage/fingers/ "$program" > "$stage/refused.log" 2>&1 || status=$?
grep -q "registerService failed: the bus refused the name: org.freedesktop.DBus.Error.AccessDenied .*systemctl reload dbus" \
    "$stage/refused.log" && [ "$status" -eq 255 ] ||
    fail "without the policy, the program ended with status $status and did not name the refusal: $(cat "$stage/refused.log")"
grep -q "checking " "$stage/refused.log" && fail "refused the name, the program still looked for a module"

start_bus "$policy"

# The recipe, from a directory whose build/ is this build tree, in a process
# group of its own (the terminal's foreground group, which Ctrl-C reaches),
# with SIGINT as a terminal has it (a background job of sh ignores it).
mkdir "$stage/src"
ln -s "$build" "$stage/src/build"
(cd "$stage/src" && exec env --default-signal=INT setsid sh -c "$recipe") > "$stage/service.log" 2>&1 &
recipe_pid=$!
gdbus wait --system --timeout 30 "$name" || give_up "nobody took $name on the bus"
owner=$(gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
[ "$(readlink "/proc/$owner/exe")" = "$program" ] ||
    fail "$name is owned by $(readlink "/proc/$owner/exe"), not by the staged $program"

sh -c "$client" > "$stage/client" 2>&1 || fail "the client ended with status $?"
doc_block "$src/docs/service.md" "## Quick start" text 2 > "$stage/expected"
[ -s "$stage/expected" ] || fail "docs/service.md's quick start shows no output of its client"
diff -u "$stage/expected" "$stage/client" || fail "the client printed other lines than the quick start shows"
[ "$(cat "$stage/systemctl" 2>/dev/null)" = "systemctl stop tsfinger-service" ] ||
    fail "the recipe did not stop the installed unit first"
[ -d "$stage/fingers" ] || fail "the service did not keep its records in the recipe's TSFINGER_RECORD_DIR"

# Ctrl-C ends the launcher and the service with it: nothing of the group
# is left (waited for generously; the service's shutdown takes up to 6 s).
kill -INT -"$recipe_pid"
wait "$recipe_pid"
tries=0
while kill -0 -"$recipe_pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || { fail "Ctrl-C left processes of the launcher or the service running"; break; }
    sleep 0.1
done
[ "$tries" -gt 600 ] || recipe_pid=""
grep -q "shutting down" "$stage/service.log" || fail "the service did not shut down at Ctrl-C"

if [ $failures -ne 0 ]; then
    give_up "$failures check(s) failed"
fi
echo "the recipe ran the staged $program on the simulated module; its client printed the quick start's" \
    "$(wc -l < "$stage/client") lines"
