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
#   root holds exactly those directories and that file.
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
    # Each list as the staged install's: each path below the root, a missing
    # last line feed kept.
    for list in $lists; do
        listed=$build/${list}_Unspecified.txt
        [ -e "$listed" ] || { fail "$label: the install wrote no $listed"; continue; }
        sed "s|^/|$root/|" "$listed" > "$stage/$list.txt"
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

    printf "%s\n" "$commands" | while IFS= read -r line; do
        case $line in
        "" | "systemctl daemon-reload" | "systemctl reload dbus" | ldconfig) continue ;;
        "systemctl "*)
            command -v systemctl > /dev/null || continue
            line=$(printf "%s\n" "$line" | sed "s|^systemctl |systemctl --root=$root |; s| --now||") ;;
        *) line=$(printf "%s\n" "$line" | sed "s| /| $root/|g; s|build/\(install_[a-z_]*\.txt\)|$stage/\1|g") ;;
        esac
        printf "%s\n" "\$ $line"
        (cd "$stage" && eval "$line") || echo "FAIL: '$line' failed"
    done > "$stage/run" 2>&1
    cat "$stage/run"
    while read -r line; do
        case $line in FAIL:*) fail "$label: ${line#FAIL: }" ;; esac
    done < "$stage/run"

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

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the uninstall of docs/service.md leaves nothing of $n staged installs and all that was there before"
