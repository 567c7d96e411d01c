#!/bin/sh
# docs/service.md's uninstall, run on staged installs: the section's commands,
# with the install's own lists (of the files, which has no line feed after its
# last path, and of the directories it made), leave nothing the install made
# and everything that was there before it.
# - the section disables the unit, removes what build/install_manifest.txt
#   and build/install_directories.txt name, and has systemd and the bus read
#   their directories again;
# - its commands that act on files run below the staged root (the lists'
#   paths and the directories named there moved below it); `systemctl` runs
#   with --root; the reloads and ldconfig, which act on the running system,
#   are not run;
# - each row stages a system's own directories first (a Debian system's, some
#   empty and written to by the install), installs once or twice, and may put
#   a file of another's into a directory the install made: afterwards the
#   root holds exactly those directories and that file;
# - the library alone, built as docs/library.md says, is installed for real at
#   a temporary prefix that holds an empty include/ before (as Debian's
#   /usr/local does), then staged from the same build directory (DESTDIR) at
#   that prefix and at another temporary one; docs/library.md's uninstall
#   then leaves the prefix as it was before the install, and the staged trees
#   as the staged installs left them. (Temporary prefixes only: an uninstall
#   that read a staged install's lists would act on them, never on a
#   directory of the machine's own.)
#
# usage: check-uninstall.sh <cmake> <build dir> <source dir>
set -u
cmake=$1
build=$2
src=$3
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
. "$src/tests/examples/doc-block.sh"
. "$src/tests/support/stage-install.sh"
stage=$(mktemp -d /tmp/cosapi-uninstall.XXXXXX)
trap 'rm -rf "$stage"' EXIT

commands=$(doc_block "$src/docs/service.md" "### Uninstall" sh | sed 's/[[:space:]]*#.*$//')
[ -n "$commands" ] || { echo "FAIL: docs/service.md has no sh block under '### Uninstall'"; exit 1; }
for want in '^systemctl disable .*tsfinger-service' 'build/install_manifest\.txt' 'build/install_directories\.txt' \
    '^systemctl daemon-reload$' '^systemctl reload dbus$'; do
    printf "%s\n" "$commands" | grep -q "$want" || fail "the uninstall has no command like '$want'"
done
# The lists the commands read, as the build directory names them.
lists=$(printf "%s\n" "$commands" | grep -o 'build/install_[a-z_]*\.txt' | sed 's|^build/||; s|\.txt$||' | sort -u)

# Directories of a Debian system: /usr/local as base-files makes it, the bus's
# policy directory and systemd's, and /usr as the packages leave it.
local_dirs="usr/local/bin usr/local/etc usr/local/games usr/local/include usr/local/lib usr/local/sbin"
local_dirs="$local_dirs usr/local/share/man usr/local/src etc/dbus-1/system.d etc/systemd/system"
usr_dirs="usr/bin usr/include usr/lib/pkgconfig usr/share/doc usr/share/man/man1 usr/share/man/man8"
usr_dirs="$usr_dirs usr/share/dbus-1/system.d usr/share/dbus-1/system-services lib/systemd/system"
usr_dirs="$usr_dirs usr/lib/systemd/system etc/systemd/system"

# label | prefix | directories there before | installs | a file of another's, put in after
rows="at /usr/local, man1 there before, empty|/usr/local|$local_dirs usr/local/share/man/man1|1|
at /usr|/usr|$usr_dirs|1|
at /usr/local, installed twice|/usr/local|$local_dirs|2|
at /usr/local, another's page in man8, which the install made|/usr/local|$local_dirs|1|usr/local/share/man/man8/other.8"

# Runs the uninstall's commands $1 as written, but: the reloads and ldconfig,
# which act on the running system, are not run; systemctl acts below the root
# $2 (--root, and no --now); the paths of the other commands move below $2
# too, and the lists build/install_*.txt are read from the directory $3. Each
# command is shown with what it printed; one that fails fails the row.
run_uninstall() {
    printf "%s\n" "$1" | while IFS= read -r line; do
        case $line in
        "" | "systemctl daemon-reload" | "systemctl reload dbus" | ldconfig) continue ;;
        "systemctl "*)
            command -v systemctl > /dev/null || continue
            line=$(printf "%s\n" "$line" | sed "s|^systemctl |systemctl --root=$2 |; s| --now||") ;;
        *) line=$(printf "%s\n" "$line" | sed "s| /| $2/|g; s|build/\(install_[a-z_]*\.txt\)|$3/\1|g") ;;
        esac
        printf "%s\n" "\$ $line"
        (cd "$stage" && eval "$line") || echo "FAIL: '$line' failed"
    done > "$stage/run" 2>&1
    cat "$stage/run"
    while read -r line; do
        case $line in FAIL:*) fail "$label: ${line#FAIL: }" ;; esac
    done < "$stage/run"
}

n=0
while IFS='|' read -r label prefix before installs foreign; do
    n=$((n + 1))
    echo "== $label"
    root=$stage/root-$n
    for dir in $before; do mkdir -p "$root/$dir"; done
    i=0
    while [ $i -lt "$installs" ]; do
        stage_install "$cmake" "$build" "$root" --prefix "$prefix" > "$stage/log" 2>&1 ||
            { cat "$stage/log"; fail "$label: cmake --install failed"; continue 2; }
        i=$((i + 1))
    done
    if [ -n "$foreign" ]; then
        [ -d "$(dirname "$root/$foreign")" ] || fail "$label: the install made no $(dirname "/$foreign")"
        echo "another's" > "$root/$foreign"
    fi
    # Each list as the staged install's, which writes each path below the
    # root, a missing last line feed kept.
    for list in $lists; do
        listed=$build/staged_$list.txt
        [ -e "$listed" ] || { fail "$label: the install wrote no $listed"; continue; }
        cp "$listed" "$stage/$list.txt"
        while IFS= read -r path || [ -n "$path" ]; do
            [ -e "$path" ] || [ -L "$path" ] || fail "$label: $list names $path, which the install has not"
        done < "$stage/$list.txt"
    done
    if [ "$(tail -c 1 "$stage/install_manifest.txt" | od -An -c | tr -d ' ')" = '\n' ]; then
        echo "the manifest ends with a line feed"
    else
        echo "the manifest has no line feed after its last path"
    fi
    # The unit enabled, as docs/service.md's start has it.
    if command -v systemctl > /dev/null; then
        systemctl --root="$root" enable tsfinger-service > /dev/null 2>&1 || fail "$label: systemctl enable failed"
    fi

    run_uninstall "$commands" "$root" "$stage"

    # What was there before and the file of another's, with their parents.
    kept=$(for path in $before $foreign; do
        while [ "$path" != . ]; do
            echo "$path"
            path=$(dirname "$path")
        done
    done | sort -u)
    found=$(cd "$root" && find . -mindepth 1 | sed 's|^\./||' | sort)
    left=$(printf "%s\n" "$found" | grep -vxF "$kept")
    [ -z "$left" ] || fail "$label: the uninstall leaves what the install made:
$left"
    gone=$(printf "%s\n" "$kept" | grep -vxF "$found")
    [ -z "$gone" ] || fail "$label: the uninstall removes what was there before the install:
$gone"
done <<EOF_ROWS
$rows
EOF_ROWS

# The library alone: a real install at a temporary prefix, a staged one from
# the same build directory, then docs/library.md's uninstall as written; the
# staged install at the same prefix, or at another temporary one. The build
# directory is given this build's library (`cmake --install` builds nothing).
library_commands=$(doc_block "$src/docs/library.md" "## Building the library alone" sh 2 | sed 's/[[:space:]]*#.*$//')
configure=$(doc_block "$src/docs/library.md" "## Building the library alone" sh |
    sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' | grep '^cmake -S \. -B build ')
library_build=$stage/library-build
label="the library alone"
if [ -z "$configure" ]; then
    fail "$label: docs/library.md shows no 'cmake -S . -B build ...' line"
elif ! printf "%s\n" "$library_commands" | grep -q 'build/install_manifest\.txt'; then
    fail "$label: docs/library.md shows no uninstall after 'Building the library alone'"
# shellcheck disable=SC2086 # the options are words
elif ! "$cmake" -S "$src" -B "$library_build" ${configure#cmake -S . -B build } > "$stage/log" 2>&1 ||
    ! cp -P "$build"/libCOSAPI.so* "$library_build/"; then
    fail "$label: configuring failed"
    cat "$stage/log"
else
    for staged_at in "its prefix" "another prefix"; do
        label="the library alone, installed, then staged at $staged_at"
        echo "== $label"
        prefix=$stage/prefix
        rm -rf "$prefix" "$stage/staged" && mkdir -p "$prefix/include"
        staged_prefix=$prefix
        [ "$staged_at" = "its prefix" ] || staged_prefix=$stage/other
        if ! "$cmake" --install "$library_build" --prefix "$prefix" > "$stage/log" 2>&1 ||
            ! DESTDIR=$stage/staged "$cmake" --install "$library_build" --prefix "$staged_prefix" > "$stage/log" 2>&1; then
            fail "$label: installing failed"
            cat "$stage/log"
            continue
        fi
        staged=$(cd "$stage" && find staged | sort)
        run_uninstall "$library_commands" "" "$library_build"
        if [ ! -d "$prefix" ]; then
            fail "$label: the uninstall removed the prefix, which was there before, with its empty include/"
            continue
        fi
        left=$(cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | sort)
        [ "$left" = include ] || fail "$label: the prefix holds, instead of its empty include/ alone:
${left:-nothing}"
        [ "$(cd "$stage" && find staged | sort)" = "$staged" ] || fail "$label: the uninstall changed the staged tree"
    done
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the uninstall of docs/service.md leaves nothing of $n staged installs and all that was there before;" \
    "docs/library.md's, after staged installs, nothing of the library's install and all that was there before"
