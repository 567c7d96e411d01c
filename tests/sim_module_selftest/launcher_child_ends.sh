#!/bin/sh
# cosapi-simlaunch killed while its program runs: the program ends with it
# instead of running on without its simulated modules.
#   launcher_child_ends.sh LAUNCHER
set -eu
launcher=$1
dir=$(mktemp -d /tmp/cosapi-launch.XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$launcher" --serial -- sh -c 'echo $$ > "$0.tmp" && mv "$0.tmp" "$0" && exec sleep 600' "$dir/pid" \
  > "$dir/launcher.log" 2>&1 &
launcher_pid=$!

# Running: the program has written its pid (waited for, up to 30 s).
tries=0
until [ -s "$dir/pid" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 600 ] || { echo "the program did not start" >&2; cat "$dir/launcher.log" >&2; exit 1; }
  sleep 0.05
done
child=$(cat "$dir/pid")

kill -KILL "$launcher_pid"
wait "$launcher_pid" 2>/dev/null || true

# Gone (or a zombie no one has reaped yet) within 30 s.
tries=0
while state=$(ps -o stat= -p "$child" 2>/dev/null) && [ "${state#Z}" = "$state" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then
    echo "the program ($child) still runs after its launcher was killed" >&2
    kill -KILL "$child" 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done
echo "the program ended with its launcher"
