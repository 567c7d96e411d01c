#!/bin/sh
# again-if-busy.sh SIGN COMMAND [ARGS...]
# Runs COMMAND, and again (3 attempts at most) while it fails and what it
# printed matches SIGN (grep -E): a line that tells that a simulated device
# missed one of the program's fixed times (a probe's budget, the short reads
# that open a serial line), which a busy machine can make it miss. A failure
# without the sign is the command's own and is passed on at once. Everything
# each attempt printed is printed; the status is the last attempt's.
set -u
sign=$1
shift
attempts=3
out=$(mktemp /tmp/again-if-busy.XXXXXX)
trap 'rm -f "$out"' EXIT
attempt=1
while :; do
    status=0
    "$@" > "$out" 2>&1 || status=$?
    cat "$out"
    [ "$status" -ne 0 ] || exit 0
    if ! grep -Eq "$sign" "$out"; then
        exit "$status"
    fi
    if [ "$attempt" -ge "$attempts" ]; then
        echo "the machine was too busy: in each of $attempts attempts a simulated device missed one of the" \
            "program's fixed times ('$sign' above); run it again on a quieter machine"
        exit "$status"
    fi
    echo "---- attempt $attempt failed after a simulated device missed one of the program's fixed times" \
        "('$sign' above): the machine was busy; made again"
    attempt=$((attempt + 1))
done
