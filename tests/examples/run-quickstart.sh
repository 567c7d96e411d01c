#!/bin/sh
# The quick start of docs/service.md, run against the service and a simulated
# USB module on a private bus through scripts/demo.sh: its signal monitor, its
# two `gdbus call`s and its client (docs/examples/fprint-client.py), each as
# the page gives it. What each prints must be the lines the page shows.
#   run-quickstart.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
. "$src/tests/examples/doc-block.sh"
work=$(mktemp -d /tmp/quickstart.XXXXXX)
trap 'rm -rf "$work"' EXIT

status=0
(cd "$src" && QUICKSTART_OUT=$work BUILD_DIR=$build DEMO_CLIENT="sh tests/examples/quickstart-session.sh" \
    sh scripts/demo.sh) > "$work/run" 2>&1 || status=$?
# The text blocks of the section, in order: what the two `gdbus call`s print,
# what the client prints, what the monitor prints (the name's owner, a bus
# connection's unique name, differs from run to run: the page shows its
# number as "…").
failed=0
i=1
for printed in calls client monitor; do
    doc_block "$src/docs/service.md" "## Quick start" text $i > "$work/expected.$printed"
    sed 's/:1\.[0-9][0-9]*/:1.…/' "$work/$printed" > "$work/got.$printed" 2>/dev/null || true
    if [ ! -s "$work/expected.$printed" ] || ! diff -u "$work/expected.$printed" "$work/got.$printed"; then
        echo "the quick start's $printed printed other lines than docs/service.md shows" >&2
        failed=1
    fi
    i=$((i + 1))
done
if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
    echo "exit status $status; the whole run:" >&2
    cat "$work/run" >&2
    exit 1
fi
echo "the quick start's commands printed the $(cat "$work"/got.* | wc -l) lines docs/service.md shows"
