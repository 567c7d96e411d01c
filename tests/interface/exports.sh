#!/bin/sh
# Holds the shared library's exported symbols to its public headers: fails on
# a symbol that no public header declares, and on a function that a public
# header declares but the library does not export.
# Usage: exports.sh <libCOSAPI.so> <include directory> <gcc>
set -eu
lib=$1
include=$2
gcc=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every function the public headers declare, as gcc lists the prototypes it
# saw (-aux-info), taken from the lines that come from the include directory.
for header in "$include"/*.h; do
  printf '#include "%s"\n' "$(basename "$header")"
done > "$tmp/all.c"
"$gcc" -std=c11 -I"$include" -fsyntax-only -aux-info "$tmp/aux" "$tmp/all.c"
grep -F "/* $include/" "$tmp/aux" |
  sed 's|^/\* [^*]* \*/ ||; s| (.*||; s|.*[ *]||' | sort -u > "$tmp/declared"

# __start_<section> and __stop_<section> are made by the linker for sections
# named like identifiers (the coverage counters of the fuzzing build): bounds
# of data, not functions of the library.
nm -D --defined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//' |
  grep -v '^__\(start\|stop\)_' | sort -u > "$tmp/exported"

status=0
extra=$(comm -23 "$tmp/exported" "$tmp/declared")
if [ -n "$extra" ]; then
  echo "exported, but declared by no public header:"
  printf '%s\n' "$extra" | sed 's/^/  /'
  status=1
fi
missing=$(comm -13 "$tmp/exported" "$tmp/declared")
if [ -n "$missing" ]; then
  echo "declared by a public header, but not exported:"
  printf '%s\n' "$missing" | sed 's/^/  /'
  status=1
fi
echo "$(wc -l < "$tmp/exported") symbols exported, $(wc -l < "$tmp/declared") functions declared"
exit $status
