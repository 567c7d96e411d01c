#!/bin/sh
# The quick start of docs/service.md, run as its last command says: its client
# (docs/examples/fprint-client.py) against the service and a simulated USB
# module on a private bus, through scripts/demo.sh. What the client prints must
# be the lines the page shows.
#   run-quickstart.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
. "$src/tests/examples/doc-block.sh"
work=$(mktemp -d /tmp/quickstart.XXXXXX)
trap 'rm -rf "$work"' EXIT

doc_block "$src/docs/service.md" "## Quick start" text > "$work/expected"
[ -s "$work/expected" ] || { echo "docs/service.md shows no output of the quick start's client" >&2; exit 1; }
status=0
(cd "$src" && BUILD_DIR=$build DEMO_CLIENT=docs/examples/fprint-client.py sh scripts/demo.sh) > "$work/run" 2>&1 ||
    status=$?
# The client's lines follow the demonstration's line that says the service was started.
sed -n '/tsfinger-service started/,$p' "$work/run" | tail -n +2 > "$work/printed"
if [ "$status" -ne 0 ] || ! diff -u "$work/expected" "$work/printed"; then
    echo "the client printed other lines than docs/service.md shows (exit status $status); the whole run:" >&2
    cat "$work/run" >&2
    exit 1
fi
echo "the quick start's client printed the $(wc -l < "$work/printed") lines docs/service.md shows"
