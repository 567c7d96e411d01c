#!/bin/sh
# docs/service.md's uninstall, run on a staged install at /usr/local: the
# section's commands, with the install's own list of files (which has no line
# feed after its last path), leave nothing of the install: no file, no link,
# none of the project's own directories.
# - the section disables the unit, removes what build/install_manifest.txt
#   names, and has systemd and the bus read their directories again;
# - its commands that act on files run below the staged root (the list's
#   paths and the directories named there moved below it); `systemctl` runs
#   with --root; the reloads and ldconfig, which act on the running system,
#   are not run.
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
root=$stage/root

stage_install "$cmake" "$build" "$root" --prefix /usr/local > "$stage/log" 2>&1 ||
    { cat "$stage/log"; echo "FAIL: cmake --install failed"; exit 1; }
listed=$build/install_manifest_Unspecified.txt
[ -s "$listed" ] || { echo "FAIL: the install wrote no list of its files ($listed)"; exit 1; }
if [ "$(tail -c 1 "$listed" | od -An -c | tr -d ' ')" = '\n' ]; then
    echo "the list ends with a line feed"
else
    echo "the list has no line feed after its last path"
fi
# The list as the staged install's: each path below the root, the missing
# last line feed kept.
sed "s|^/|$root/|" "$listed" > "$stage/install_manifest.txt"
count=$(grep -c '' "$stage/install_manifest.txt")
while IFS= read -r path || [ -n "$path" ]; do
    [ -e "$path" ] || [ -L "$path" ] || fail "the list names $path, which the install has not"
done < "$stage/install_manifest.txt"
# The unit enabled, as docs/service.md's start has it.
if command -v systemctl > /dev/null; then
    systemctl --root="$root" enable tsfinger-service > /dev/null 2>&1 || fail "systemctl enable failed"
fi

commands=$(doc_block "$src/docs/service.md" "### Uninstall" sh | sed 's/[[:space:]]*#.*$//')
[ -n "$commands" ] || { echo "FAIL: docs/service.md has no sh block under '### Uninstall'"; exit 1; }
for want in '^systemctl disable .*tsfinger-service' 'build/install_manifest\.txt' '^systemctl daemon-reload$' \
    '^systemctl reload dbus$'; do
    printf "%s\n" "$commands" | grep -q "$want" || fail "the uninstall has no command like '$want'"
done
printf "%s\n" "$commands" | while IFS= read -r line; do
    case $line in
    "" | "systemctl daemon-reload" | "systemctl reload dbus" | ldconfig) continue ;;
    "systemctl "*)
        command -v systemctl > /dev/null || continue
        line=$(printf "%s\n" "$line" | sed "s|^systemctl |systemctl --root=$root |; s| --now||") ;;
    *) line=$(printf "%s\n" "$line" | sed "s| /| $root/|g; s|build/install_manifest\.txt|$stage/install_manifest.txt|g") ;;
    esac
    printf "%s\n" "\$ $line"
    (cd "$stage" && eval "$line") || echo "FAIL: '$line' failed"
done > "$stage/run" 2>&1
cat "$stage/run"
while read -r line; do
    case $line in FAIL:*) fail "${line#FAIL: }" ;; esac
done < "$stage/run"

left=$(cd "$root" && find . \( ! -type d -o -name cosapi \) | sed 's|^\.||')
[ -z "$left" ] || fail "the uninstall leaves of the install's $count files:
$left"
if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the uninstall of docs/service.md leaves nothing of the $count files of a staged install"
