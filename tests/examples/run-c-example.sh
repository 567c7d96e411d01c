#!/bin/sh
# A C example of docs/library.md as a C programmer builds and runs it:
# compiled against the installed header and library (a staged `cmake
# --install` at another prefix, found through its own cosapi.pc), then run
# by the page's own launcher command (the sh block of the section that
# names cosapi-simlaunch) as written, from a directory that holds the program
# and a `build` that is the build tree, in a shell where only the page's
# PKG_CONFIG_PATH for another prefix is set: the command names the library's
# directory itself, as the page's plain run at another prefix does. All it prints, the launcher's own lines
# first, must be the page's text block of that section, where "…" stands for
# the values that differ from run to run: a pseudo-terminal's number, a key
# (128 hexadecimal digits) and the simulated devices' directory.
# With a MEMCHECK command (valgrind and its options), the program runs under
# it: an error it reports (a jump on memory never set, a free of what no
# allocator gave, a definite leak) fails the test, with memcheck's report.
#   run-c-example.sh SOURCE_DIR BUILD_DIR CMAKE CC LAUNCHER EXAMPLE HEADING [MEMCHECK...]
# EXAMPLE: the file's name under docs/examples/ without .c; HEADING: the
# section's heading line in docs/library.md.
set -eu
src=$1
build=$2
cmake=$3
cc=$4
launcher=$5
example=$6
heading=$7
shift 7
page=$src/docs/library.md
. "$src/tests/examples/doc-block.sh"
stage=$(mktemp -d /tmp/c-example.XXXXXX)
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
# With the flags the program's comment names (the C standard among them),
# which a build line of the page's section, where it has one, repeats;
# warnings as errors.
line=$(sed -n "s/^ \*   \(cc .* $example\.c .*\)/\1/p" "$src/docs/examples/$example.c" | head -n 1)
[ -n "$line" ] || { echo "docs/examples/$example.c's comment shows no build line (cc ... $example.c ...)" >&2; exit 1; }
page_flags=$(printf '%s\n' "$line" | sed -n "s/^cc \(.*\) $example\.c .*/\1/p")
case " $page_flags " in
*" -std="*) ;;
*) echo "the build line of $example.c names no C standard (-std=): '$line'" >&2; exit 1 ;;
esac
shown_line=$(doc_block "$page" "$heading" sh | grep "^cc .* $example\.c " || true)
[ -z "$shown_line" ] || [ "$shown_line" = "$line" ] ||
    { echo "docs/library.md builds $example.c with '$shown_line', its comment with '$line'" >&2; exit 1; }
echo "compiled as the page says: $cc $page_flags $example.c \$(pkg-config --cflags --libs cosapi)"
mkdir "$stage/run" "$stage/bin"
# shellcheck disable=SC2086 # the flags are words
"$cc" $page_flags -Werror -o "$stage/bin/$example" "$src/docs/examples/$example.c" $flags
# The page's command runs ./EXAMPLE: the program itself, or a script that runs
# it under memcheck, whose report goes to a file of its own (what the program
# prints stays the page's lines).
memcheck_log=$stage/memcheck.log
if [ $# -gt 0 ]; then
    {
        echo '#!/bin/sh'
        printf 'exec'
        for word in "$@" "--log-file=$memcheck_log" "$stage/bin/$example"; do
            printf " '%s'" "$word"
        done
        printf ' "$@"\n'
    } > "$stage/run/$example"
    chmod +x "$stage/run/$example"
    echo "run under memcheck: $*"
else
    ln -s "$stage/bin/$example" "$stage/run/$example"
fi

# The page's launcher command runs the launcher of this build.
ln -s "$build" "$stage/run/build"
[ "$stage/run/build/tests/sim/launcher/cosapi-simlaunch" -ef "$launcher" ] ||
    { echo "the launcher $launcher is not build/tests/sim/launcher/cosapi-simlaunch" >&2; exit 1; }
command=$(doc_block_with "$page" "$heading" sh cosapi-simlaunch)
[ -n "$command" ] || { echo "docs/library.md shows no launcher command under '$heading'" >&2; exit 1; }
# The library's directory as the page's run at another prefix names it.
library_path=$(doc_block_with "$page" "## A first program" sh PKG_CONFIG_PATH= | grep -o 'LD_LIBRARY_PATH=[^ ]*' | head -n 1)
[ -n "$library_path" ] || { echo "docs/library.md's run at another prefix names no LD_LIBRARY_PATH" >&2; exit 1; }
case $command in
"$library_path "*) ;;
*) echo "the launcher command does not begin with the run's $library_path: $command" >&2; exit 1 ;;
esac

doc_block "$page" "$heading" text > "$stage/expected"
[ -s "$stage/expected" ] || { echo "docs/library.md shows no output under '$heading'" >&2; exit 1; }
status=0
(cd "$stage/run" && env -u LD_LIBRARY_PATH sh -c "$command") > "$stage/run.log" 2>&1 || status=$?
sed -E -e 's|/dev/pts/[0-9]+|/dev/pts/…|g' -e 's|[0-9A-Fa-f]{128}|…|g' -e 's|^UMOCKDEV_DIR=.+$|UMOCKDEV_DIR=…|' \
    "$stage/run.log" > "$stage/printed"
if [ $# -gt 0 ] && ! grep -q "ERROR SUMMARY: 0 errors" "$memcheck_log" 2>/dev/null; then
    echo "memcheck found errors in $example (exit status $status):" >&2
    cat "$memcheck_log" >&2 2>/dev/null || echo "(memcheck wrote no report)" >&2
    exit 1
fi
if [ "$status" -ne 0 ] || ! diff -u "$stage/expected" "$stage/printed"; then
    echo "$example printed other lines than docs/library.md shows (exit status $status); the command:" >&2
    echo "$command" >&2
    echo "the whole run:" >&2
    cat "$stage/run.log" >&2
    exit 1
fi
echo "$example, built against the staged install, printed the $(wc -l < "$stage/printed") lines docs/library.md shows"
