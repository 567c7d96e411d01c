#!/bin/sh
# The commands of docs/service.md's quick start after the service has started,
# as pasted into a shell of a Debian system (its PATH): the signal monitor in
# the background, the two `gdbus call`s, the client. Run by scripts/demo.sh as
# its client, from the source tree, on its private bus; what each prints goes
# to $QUICKSTART_OUT/monitor, calls and client.
set -u
. tests/examples/doc-block.sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
out=$QUICKSTART_OUT
page=docs/service.md

# Waits up to 20 s for a line matching $2 in file $1.
wait_for() {
    tries=0
    until grep -q "$2" "$1" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -le 400 ] || { echo "quick start: no '$2' in $1" >&2; return 1; }
        sleep 0.05
    done
}

sh -c "exec $(doc_block "$page" "## Quick start" sh 2)" > "$out/monitor" 2>&1 &
monitor=$!
# The monitor has subscribed to the signals once it has found the name's owner.
wait_for "$out/monitor" "is owned by" || { kill "$monitor"; exit 1; }
sh -c "$(doc_block "$page" "## Quick start" sh 3)" > "$out/calls" 2>&1
sh -c "$(doc_block "$page" "## Quick start" sh 4)" > "$out/client" 2>&1
status=$?
# The verification's status is the last signal: the monitor has printed every one before it.
wait_for "$out/monitor" "VerifyStatus" || status=1
kill "$monitor"
wait "$monitor" 2>/dev/null
exit $status
