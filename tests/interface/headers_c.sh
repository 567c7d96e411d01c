#!/bin/sh
# Every public header compiles on its own as C99 and as C11 with -pedantic,
# warnings as errors, by each C compiler given: C programs include them as
# they are, with the standard docs/library.md names. COSAPI.h is also
# compiled with a use of the verification request's forms, whose fields a C
# program reaches by their own names whichever standard it is written in.
# Usage: headers_c.sh <include directory> <C compiler>...
set -eu
include=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A declaration after it: a header of macros alone would leave the unit empty.
for header in "$include"/*.h; do
  printf '#include "%s"\ntypedef int header_checked;\n' "$(basename "$header")" > "$tmp/$(basename "$header" .h).c"
done
cat > "$tmp/verify-forms.c" <<'UNIT'
#include "COSAPI.h"
uint64_t verify_forms(const _COSAPI_VerifyFPMessage *m)
{
    return m->type == VERIFY_BY_RANGE ? m->startRecord.value + m->searchCount : m->records[0].value + m->recordCount;
}
UNIT
status=0
for cc in "$@"; do
  for std in c99 c11; do
    for unit in "$tmp"/*.c; do
      if ! "$cc" -std=$std -pedantic-errors -Wall -Wextra -Werror -I"$include" -fsyntax-only "$unit"; then
        echo "FAIL: $(basename "$unit" .c) does not compile with $cc -std=$std -pedantic"
        status=1
      fi
    done
  done
done
[ $status -eq 0 ] && echo "every public header compiles as C99 and C11 with -pedantic by:" "$@"
exit $status
