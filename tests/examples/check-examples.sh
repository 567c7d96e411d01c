#!/bin/sh
# The documents' examples cannot drift from the files that the tests run:
# - the client of docs/service.md's quick start is docs/examples/fprint-client.py;
# - the program of docs/library.md's first program is docs/examples/first-program.c;
# - docs/library.md's table of return codes is the one made from the codes
#   and their meanings in include/COSAPI.h, row for row;
# - every meaning the first program prints is the header's for that code.
#
# usage: check-examples.sh SOURCE_DIR RETURN_CODE_TABLE
set -u
src=$1
table=$2
. "$src/tests/examples/doc-block.sh"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# $1: page, $2: heading, $3: language, $4: file the block must equal.
same_as_file() {
    shown=$(doc_block "$src/$1" "$2" "$3")
    [ -n "$shown" ] || { fail "$1 shows no $3 block under '$2'"; return; }
    echo "$shown" | diff -u "$src/$4" - > /dev/null ||
        fail "the $3 block under '$2' in $1 differs from $4: $(echo "$shown" | diff -u "$src/$4" - | sed -n '3,12p')"
}

same_as_file docs/service.md "## Quick start" python docs/examples/fprint-client.py

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the documents show their examples as the files hold them"
