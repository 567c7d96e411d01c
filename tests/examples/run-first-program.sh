#!/bin/sh
# The first program of docs/library.md as a C programmer builds it: compiled
# with the flags the page names against the installed header and library (a
# staged `cmake --install` at another prefix, found through its own
# cosapi.pc), then run under the simulator launcher against a simulated USB
# module and a simulated serial module. What it prints must be the lines the page shows (the serial
# module's pseudo-terminal may have another number).
#   run-first-program.sh SOURCE_DIR BUILD_DIR CMAKE CC LAUNCHER
set -eu
src=$1
build=$2
cmake=$3
cc=$4
launcher=$5
. "$src/tests/examples/doc-block.sh"
stage=$(mktemp -d /tmp/first-program.XXXXXX)
trap 'rm -rf "$stage"' EXIT

. "$src/tests/support/stage-install.sh"
stage_install "$cmake" "$build" "$stage/root" --prefix /opt/cosapi > "$stage/install.log"
pc=$(find "$stage/root/opt/cosapi" -name cosapi.pc | head -n 1)
[ -n "$pc" ] || { echo "no cosapi.pc was installed" >&2; exit 1; }
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
# The flags name the staged prefix, not the build tree nor the configured one.
flags=$(pkg-config --cflags --libs cosapi)
case "$flags" in
*"$stage/root/opt/cosapi/"*) ;;
*) echo "cosapi.pc does not name the staged prefix: $flags" >&2; exit 1 ;;
esac
# With the flags docs/library.md names (the C standard among them), and the
# same line in the program's own comment; warnings as errors.
line=$(doc_block "$src/docs/library.md" "## A first program" sh | grep '^cc .* first-program\.c ')
page_flags=$(printf '%s\n' "$line" | sed -n 's/^cc \(.*\) first-program\.c .*/\1/p')
case " $page_flags " in
*" -std="*) ;;
*) echo "docs/library.md's build line names no C standard (-std=): '$line'" >&2; exit 1 ;;
esac
grep -qF " *   $line" "$src/docs/examples/first-program.c" ||
    { echo "docs/examples/first-program.c's comment does not show the build line of docs/library.md: $line" >&2; exit 1; }
echo "compiled as docs/library.md says: $cc $page_flags first-program.c \$(pkg-config --cflags --libs cosapi)"
# shellcheck disable=SC2086 # the flags are words
"$cc" $page_flags -Werror -o "$stage/first-program" "$src/docs/examples/first-program.c" $flags

doc_block "$src/docs/library.md" "## A first program" text | sed 's|/dev/pts/[0-9]*|/dev/pts/N|' > "$stage/expected"
[ -s "$stage/expected" ] || { echo "docs/library.md shows no output of the first program" >&2; exit 1; }
status=0
LD_LIBRARY_PATH=$(pkg-config --variable=libdir cosapi) "$launcher" --usb --serial --enrolled 0,1,5 -- \
    sh -c 'exec "$0" "$COSAPI_SIM_SERIAL_PORT"' "$stage/first-program" > "$stage/run" 2>&1 || status=$?
# The program's lines follow the launcher's own.
sed -n '/COSAPI_EnumDevice(count)/,$p' "$stage/run" | sed 's|/dev/pts/[0-9]*|/dev/pts/N|' > "$stage/printed"
if [ "$status" -ne 0 ] || ! diff -u "$stage/expected" "$stage/printed"; then
    echo "the first program printed other lines than docs/library.md shows (exit status $status); the whole run:" >&2
    cat "$stage/run" >&2
    exit 1
fi
echo "the first program, built against the staged install, printed the $(wc -l < "$stage/printed") lines docs/library.md shows"
