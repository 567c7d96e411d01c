#!/bin/sh
# Every public header compiles on its own as C11 with -pedantic, warnings as
# errors: C programs include them as they are.
# Usage: headers_c11.sh <C compiler> <include directory>
set -eu
cc=$1
include=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for header in "$include"/*.h; do
  name=$(basename "$header")
  # A declaration after it: a header of macros alone would leave the unit empty.
  printf '#include "%s"\ntypedef int header_checked;\n' "$name" > "$tmp/one.c"
  if ! "$cc" -std=c11 -pedantic-errors -Wall -Wextra -Werror -I"$include" -fsyntax-only "$tmp/one.c"; then
    echo "$name does not compile as C11 with -pedantic"
    status=1
  fi
done
exit $status
