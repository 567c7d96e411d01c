#!/bin/sh
# The documents' examples cannot drift from the files that the tests run:
# - the client of docs/service.md's quick start is docs/examples/fprint-client.py;
# - the program of docs/library.md's first program is docs/examples/first-program.c,
#   the one that enrolls and verifies is docs/examples/enroll-verify.c;
# - docs/library.md's table of return codes is the one made from the codes
#   and their meanings in include/COSAPI.h, row for row;
# - every meaning these programs print is the header's for that code.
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
    printf "%s\n" "$shown" | diff -u "$src/$4" - > /dev/null ||
        fail "the $3 block under '$2' in $1 differs from $4: $(printf "%s\n" "$shown" | diff -u "$src/$4" - | sed -n '3,12p')"
}

same_as_file docs/service.md "## Quick start" python docs/examples/fprint-client.py
same_as_file docs/library.md "## A first program" c docs/examples/first-program.c
same_as_file docs/library.md "## A program that enrolls and verifies" c docs/examples/enroll-verify.c

# The table of return codes: the rows made from the header, in its order.
[ -s "$table" ] || fail "$table is missing or empty (made when CMake runs)"
grep -q 'has no meaning beside it' "$table" && fail "$(grep 'has no meaning beside it' "$table" | tr -d '|')"
rows=$(awk '/^## Return codes$/ { on = 1; next } on && /^## / { exit } on && /^\| 0x/' "$src/docs/library.md")
printf "%s\n" "$rows" | diff -u "$table" - > /dev/null ||
    fail "the table of return codes in docs/library.md is not the one made from include/COSAPI.h (its rows are in $table): $(printf "%s\n" "$rows" | diff -u "$table" - | sed -n '3,12p')"

# The programs' rows {COSAPI_RET_X, "X", "meaning"} against the header's.
for program in first-program enroll-verify; do
    file=$src/docs/examples/$program.c
    program_rows=$(sed -n 's/^ *{COSAPI_RET_\([A-Z0-9_]*\), "\([^"]*\)", "\([^"]*\)"},$/\1|\2|\3/p' "$file")
    [ -n "$program_rows" ] || fail "docs/examples/$program.c has no rows of codes"
    printf "%s\n" "$program_rows" | while IFS='|' read -r macro name meaning; do
        [ "$macro" = "$name" ] || echo "FAIL: $program names COSAPI_RET_$macro '$name'"
        grep -qF "| \`COSAPI_RET_$macro\` | $meaning |" "$table" ||
            echo "FAIL: $program's meaning of COSAPI_RET_$macro, '$meaning', is not the header's"
    done > "${TMPDIR:-/tmp}/check-examples.$$"
    while read -r line; do fail "${line#FAIL: }"; done < "${TMPDIR:-/tmp}/check-examples.$$"
    rm -f "${TMPDIR:-/tmp}/check-examples.$$"
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the documents show their examples as the files hold them"
