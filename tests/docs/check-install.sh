#!/bin/sh
# `cmake --install` at the default prefix, at /usr and at another prefix,
# each staged with DESTDIR, puts the fingerprint service's files where the
# system bus and systemd read them:
# - the bus policy in a directory the system bus includes (system.conf's
#   <includedir>s), the activation file in one of its service directories
#   (<servicedir>s and the standard system service directories), the unit in
#   systemd's unit search path;
# - the activation file's Exec= and the unit's ExecStart= name the program
#   where this install put it, and the program finds the installed library;
# - the activation file asks systemd for the unit or one of its aliases, the
#   one that `systemctl enable` makes;
# - the installed manual page's FILES names exactly the places of this
#   install; the unit's Documentation= names the installed page and document;
# - docs/service.md's table of installed files names the same places;
# - systemd-analyze verify accepts the staged unit, where it is installed;
# - after the install at another prefix, docs/library.md's build of its first
#   program (PKG_CONFIG_PATH naming the directory the install put cosapi.pc
#   in, which the page names, the library's directory from pkg-config in
#   LD_LIBRARY_PATH) compiles and loads the installed library, and
#   docs/service.md's MANPATH (and man -M) finds both manual pages;
# - docs/service.md's Installation and Troubleshooting give the installed
#   program's run path;
# - every link of the installed documents (the whole install's, and the
#   library's alone) leads to what that install holds: a document there, a
#   heading of it;
# - the staged installs leave the lists of the user's own install in the
#   build directory as they were.
#
# usage: check-install.sh <cmake> <build dir> <source dir> [<system.conf>]
set -u
cmake=$1
build=$2
src=$3
system_conf=${4:-/usr/share/dbus-1/system.conf}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

stage=$(mktemp -d /tmp/cosapi-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT
. "$src/tests/support/stage-install.sh"
. "$src/tests/examples/doc-block.sh"

# The lists of the user's own install in the build directory (its files and
# the directories it made), which the staged installs below leave as they
# are: what they list (a list missing or empty lists nothing).
manifest_sum() {
    for list in install_manifest install_directories; do
        if [ -s "$build/$list.txt" ]; then cksum < "$build/$list.txt"; else echo none; fi
    done
}
manifest_before=$(manifest_sum)

# Where the system bus reads policies and activation files. Relative
# <includedir>s are relative to the directory of system.conf.
if [ -r "$system_conf" ]; then
    conf_dir=$(dirname "$system_conf")
    policy_dirs=$(sed -n 's|.*<includedir>\(.*\)</includedir>.*|\1|p' "$system_conf" |
        while read -r d; do case $d in /*) echo "$d" ;; *) echo "$conf_dir/$d" ;; esac; done)
    activation_dirs=$(sed -n 's|.*<servicedir>\(.*\)</servicedir>.*|\1|p' "$system_conf")
    if grep -q '<standard_system_servicedirs/>' "$system_conf"; then
        # dbus-daemon(1): the D-Bus specification's directories and the
        # daemon's own data directory (/usr/share on Debian).
        activation_dirs="$activation_dirs
/usr/local/share/dbus-1/system-services
/usr/share/dbus-1/system-services
/lib/dbus-1/system-services"
    fi
    echo "system bus ($system_conf): policies from" $policy_dirs "; activation files from" $activation_dirs
else
    policy_dirs="/usr/share/dbus-1/system.d
/etc/dbus-1/system.d"
    activation_dirs="/usr/local/share/dbus-1/system-services
/usr/share/dbus-1/system-services
/lib/dbus-1/system-services"
    echo "no $system_conf: taking Debian's system bus directories"
fi
[ -n "$policy_dirs" ] || fail "$system_conf names no policy directory"
[ -n "$activation_dirs" ] || fail "$system_conf names no activation directory"

# Where systemd reads system units.
analyze=$(command -v systemd-analyze || true)
unit_dirs=""
[ -n "$analyze" ] && unit_dirs=$("$analyze" unit-paths --system 2>/dev/null)
[ -n "$unit_dirs" ] || unit_dirs=$(pkg-config --variable=systemdsystemunitpath systemd 2>/dev/null | tr ':' '\n')
[ -n "$unit_dirs" ] || unit_dirs="/etc/systemd/system
/usr/local/lib/systemd/system
/lib/systemd/system
/usr/lib/systemd/system"

# $1: what, $2: the installed path, $3: the directories read
read_there() {
    dir=$(dirname "$2")
    echo "$3" | grep -qx "$dir" || fail "$1 installed in $dir, which is not read (reads:" $3 ")"
}

# The directory docs/service.md's installation table gives the file $1 in
# column $2 (2: /usr/local, 3: /usr, 4: another prefix P), P replaced by $3;
# nothing when the cell names no path.
doc_dir() {
    awk -v name="\`$1\`" -v col="$2" '
        /^#+ / { in_section = ($0 == "## Installation"); next }
        in_section && /^\|/ && index($0, name) {
            split($0, cells, "|")
            if (match(cells[col + 1], /`[^`]*`/)) print substr(cells[col + 1], RSTART + 1, RLENGTH - 2)
            exit
        }' "$src/docs/service.md" | sed "s|^P/|$3/|"
}

# The staged files of that name, as installed paths.
staged() {
    (cd "$root" && find . -name "$1" \( -type f -o -type l \)) | sed 's|^\.||'
}

# The column of docs/service.md's installation table that holds the places
# at the prefix $1.
doc_column() {
    case $1 in
    /usr/local) echo 2 ;;
    /usr) echo 3 ;;
    *) echo 4 ;;
    esac
}

# The directory this install put cosapi.pc in, from the staged install's list
# of its files: below the prefix, it depends on the prefix the build was
# configured with (Debian's multiarch lib/<triplet> with /usr). Sets pc_dir,
# and pc_named: how the documents write it, their example of a multiarch
# directory being the 64-bit PC's.
installed_pc_dir() {
    pc=$(grep '/cosapi\.pc$' "$build/staged_install_manifest.txt" 2>/dev/null)
    [ "$(echo "$pc" | grep -c .)" -eq 1 ] || { fail "$label: the install lists cosapi.pc at '$pc' (want exactly one place)"; return 1; }
    pc_dir=$(dirname "${pc#"$root"}")
    case ${pc_dir#"$prefix"/} in
    lib/*-linux-*/pkgconfig) pc_named=lib/x86_64-linux-gnu/pkgconfig ;;
    *) pc_named=${pc_dir#"$prefix"/} ;;
    esac
}

# pc_dir_named DOC SHOWN: the document DOC, which shows SHOWN as the directory
# of cosapi.pc at another prefix, names the one this install put it in: SHOWN
# itself, or in its words beside it (a user takes the directory the install
# printed).
pc_dir_named() {
    [ "$pc_dir" = "$2" ] && return
    if grep -qF "$pc_named\`" "$src/$1"; then
        echo "the install puts cosapi.pc in $pc_dir, which $1 names beside $2"
    else
        fail "$label: the install puts cosapi.pc in $pc_dir; $1 names $2 and not $pc_named"
    fi
}

# docs/library.md's build of the first program at another prefix (its sh
# block under "## A first program" that sets PKG_CONFIG_PATH), run in a
# directory of its own against the install staged at $root: the page's
# prefix moved below the root, the program's run replaced by ldd (the program
# would open the host's own devices).
other_prefix_build() {
    shown=$(doc_block_with "$src/docs/library.md" "## A first program" sh PKG_CONFIG_PATH=)
    [ -n "$shown" ] || { fail "$label: docs/library.md shows no build that sets PKG_CONFIG_PATH"; return; }
    case $shown in
    *"$prefix/"*) ;;
    *) fail "$label: docs/library.md's build at another prefix does not name $prefix: $shown"; return ;;
    esac
    # A sanitizer build's library links only into a program that brings the
    # sanitizer's runtime, which a plain `cc` does not: the normal build checks.
    if nm -D --undefined-only $(find "$root$prefix" -name libCOSAPI.so) 2>/dev/null | grep -q ' __[a-z]*san_'; then
        echo "the library needs a sanitizer's runtime: docs/library.md's build at another prefix is not run here"
        return
    fi
    shown_dir=$(printf '%s\n' "$shown" | sed -n 's|^export PKG_CONFIG_PATH=\([^ ]*\)$|\1|p')
    [ -n "$shown_dir" ] || { fail "$label: docs/library.md's build names no 'export PKG_CONFIG_PATH=DIR': $shown"; return; }
    pc_dir_named docs/library.md "$shown_dir"
    rm -rf "$stage/program" && mkdir "$stage/program" && cp "$src/docs/examples/first-program.c" "$stage/program/"
    script=$(printf '%s\n' "$shown" | sed -e "s|^export PKG_CONFIG_PATH=.*|export PKG_CONFIG_PATH=$pc_dir|" \
        -e "s|$prefix/|$root$prefix/|g" \
        -e 's|^\(LD_LIBRARY_PATH=.*\) \./first-program.*|\1 ldd ./first-program|')
    echo "docs/library.md's build, staged:"
    printf '%s\n' "$script"
    if ! (cd "$stage/program" && env -u PKG_CONFIG_PATH sh -ec "$script") > "$stage/program.log" 2>&1; then
        fail "$label: docs/library.md's build of the first program fails: $(cat "$stage/program.log")"
        return
    fi
    grep -q "libCOSAPI\.so\.1 => $root$prefix/" "$stage/program.log" ||
        fail "$label: the program run as docs/library.md says does not load the installed library: $(cat "$stage/program.log")"
}

# The headings of a Markdown document as link anchors: lower case, spaces as
# hyphens, punctuation but hyphens and underscores dropped.
anchors() {
    awk '/^```/ { fenced = !fenced; next } !fenced && /^#+ / { sub(/^#+ +/, ""); print }' "$1" |
        tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

# Each link of the documents installed in $1 (outside code blocks) that
# leads nowhere in the install: the link and why, one a line.
dead_links() {
    for doc in "$1"/*.md; do
        awk '/^```/ { fenced = !fenced; next } !fenced' "$doc" | grep -o '\]([^)]*)' | sed 's/^](//; s/)$//' |
            while IFS= read -r target; do
                case $target in *://* | mailto:*) continue ;; esac
                path=${target%%#*}
                anchor=""
                case $target in *"#"*) anchor=${target#*#} ;; esac
                file=$doc
                [ -z "$path" ] || file=$(dirname "$doc")/$path
                if [ ! -f "$file" ]; then
                    echo "$(basename "$doc") links to $target, which the install does not hold"
                elif [ -n "$anchor" ] && ! anchors "$file" | grep -qxF -- "$anchor"; then
                    echo "$(basename "$doc") links to $target, a heading $(basename "$file") does not have"
                fi
            done
    done
}

# $1: the installed documents' directory, staged.
links_hold() {
    [ -n "$(find "$1" -maxdepth 1 -name '*.md')" ] || { fail "$label: no document is installed in $1"; return; }
    dead=$(dead_links "$1")
    [ -z "$dead" ] || fail "$label: links that lead nowhere in the install:
$dead"
}

# docs/service.md's MANPATH at another prefix (its sh block under
# "## Installation" that sets MANPATH), with the page's prefix moved below
# the root and `man` asked where the page is (-w): both manual pages of the
# install, with MANPATH and with the man -M its comment names.
manpath_finds_the_pages() {
    shown=$(doc_block_with "$src/docs/service.md" "## Installation" sh MANPATH=)
    [ -n "$shown" ] || { fail "$label: docs/service.md's Installation names no MANPATH for another prefix"; return; }
    alternative=$(printf '%s\n' "$shown" | grep -o 'man -M [^ ]* [a-z-]*' | head -n 1)
    script=$(printf '%s\n' "$shown" | sed -e 's/[[:space:]]*#.*$//' -e "s|$prefix/|$root$prefix/|g" -e 's/^man /man -w /')
    # (The names of this function's own: the caller's page is the one installed.)
    for man_page in tsfinger-service.8 fpmodule-test-tool.1; do
        man_name=${man_page%.*}
        want=$root$prefix/share/man/man${man_page##*.}/$man_page
        found=$(cd "$stage" && env -u MANPATH -u PKG_CONFIG_PATH sh -ec "$script >/dev/null
man -w $man_name" 2>&1)
        [ "$found" = "$want" ] || fail "$label: with docs/service.md's MANPATH, man finds $man_name at '$found', not $want"
        [ -n "$alternative" ] || { fail "$label: docs/service.md names no man -M beside MANPATH"; continue; }
        found=$(env -u MANPATH $(printf '%s\n' "$alternative" | sed -e "s|$prefix/|$root$prefix/|" -e 's/^man /man -w /' \
            -e "s/ [a-z-]*\$/ $man_name/") 2>&1)
        [ "$found" = "$want" ] || fail "$label: with docs/service.md's man -M, man finds $man_name at '$found', not $want"
    done
}

for install in "default" "/usr" "/opt/cosapi"; do
    root=$stage/root-$(echo "$install" | tr -c 'a-z\n' '_')
    if [ "$install" = default ]; then
        # The prefix the build was configured with, whichever it is.
        prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt" | sed 's|\(.\)/*$|\1|')
        label="install at the configured prefix $prefix"
        stage_install "$cmake" "$build" "$root" > "$stage/log" 2>&1
    else
        prefix=$install
        label="install at the prefix $prefix"
        stage_install "$cmake" "$build" "$root" --prefix "$prefix" > "$stage/log" 2>&1
    fi || { fail "$label: cmake --install failed"; cat "$stage/log"; continue; }
    echo "== $label"
    failures_before=$failures
    column=$(doc_column "$prefix")

    program=$prefix/bin/tsfinger-service
    [ -x "$root$program" ] || { fail "$label: no program at $program"; continue; }
    policy=$(staged com.tessarine.halcyq5.fprint.conf)
    activation=$(staged com.tessarine.halcyq5.fprint.service)
    unit=$(staged tsfinger-service.service)
    page=$(staged tsfinger-service.8)
    for path in "$policy" "$activation" "$unit" "$page"; do
        [ "$(echo "$path" | grep -c .)" -eq 1 ] || fail "$label: installed at '$path' (want exactly one place)"
    done
    [ $failures -eq "$failures_before" ] || continue
    read_there "$label: the bus policy" "$policy" "$policy_dirs"
    read_there "$label: the activation file" "$activation" "$activation_dirs"
    read_there "$label: the systemd unit" "$unit" "$unit_dirs"
    echo "policy $policy, activation file $activation, unit $unit, program $program"

    # The document says so (the unit's place only where no cache variable
    # puts it elsewhere).
    documented="$program $policy $activation $page"
    if grep -q '^TSFINGER_SYSTEMD_UNIT_DIR:PATH=.' "$build/CMakeCache.txt"; then
        echo "TSFINGER_SYSTEMD_UNIT_DIR is set: the unit's place is not compared with docs/service.md"
    else
        documented="$documented $unit"
    fi
    for path in $documented; do
        said=$(doc_dir "$(basename "$path")" $column "$prefix")
        case $said in
        /*) [ "$said" = "$(dirname "$path")/" ] ||
            fail "$label: docs/service.md puts $(basename "$path") in $said, the install in $(dirname "$path")/" ;;
        "") fail "$label: docs/service.md's installation table has no row of $(basename "$path")" ;;
        esac
    done

    # Each names the installed program.
    exec_line=$(sed -n 's/^Exec=//p' "$root$activation")
    [ "$exec_line" = "$program" ] || fail "$label: the activation file's Exec=$exec_line, not $program"
    exec_start=$(sed -n 's/^ExecStart=//p' "$root$unit")
    [ "$exec_start" = "$program" ] || fail "$label: the unit's ExecStart=$exec_start, not $program"
    # The program finds the library it was installed with.
    lib=$(ldd "$root$program" | grep 'libCOSAPI\.so')
    case $lib in
    *"=> $root/"*) ;;
    *) fail "$label: the program does not load libCOSAPI from the install: ${lib:-not linked}" ;;
    esac
    # It finds it by its run path, which docs/service.md gives where it says
    # how (Installation) and where the library is not found (Troubleshooting).
    runpath=$(readelf -d "$root$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    if [ -z "$runpath" ]; then
        fail "$label: the program has no run path"
    else
        installation=$(awk '/^## / { on = ($0 == "## Installation") } on' "$src/docs/service.md")
        echo "$installation" | grep -qF "\`$runpath\`" ||
            fail "$label: docs/service.md's Installation does not give the program's run path $runpath"
        grep '^| the shared object not found |' "$src/docs/service.md" | grep -qF "\`$runpath\`" ||
            fail "$label: docs/service.md's Troubleshooting (the shared object not found) does not give the program's run path $runpath"
    fi

    # The bus asks systemd for the unit by its name or an alias of it.
    asked=$(sed -n 's/^SystemdService=//p' "$root$activation")
    names="tsfinger-service.service $(sed -n 's/^Alias=//p' "$root$unit")"
    echo " $names " | grep -q " $asked " || fail "$label: the activation file asks for $asked; the unit is $names"
    # Enabling the unit makes that name; disabling it takes it away.
    if command -v systemctl > /dev/null; then
        systemctl --root="$root" enable tsfinger-service > /dev/null 2>&1 ||
            fail "$label: systemctl enable tsfinger-service failed"
        made=$(readlink "$root/etc/systemd/system/$asked")
        [ "$made" = "$unit" ] || fail "$label: enabling makes $asked -> '${made:-nothing}', not -> $unit"
        systemctl --root="$root" disable tsfinger-service > /dev/null 2>&1
        [ ! -e "$root/etc/systemd/system/$asked" ] || fail "$label: disabling leaves $asked"
    fi

    # FILES of the installed page names this install's places and no other.
    files=$(groff -man -Tascii -P-c -rLL=250n "$root$page" 2>/dev/null | sed 's/.\x08//g' |
        awk '/^[A-Z]/ { in_files = ($0 == "FILES"); next } in_files' |
        grep -o '/[^ ]*' | sed 's/[,.;)]*$//' |
        grep -E '/(com\.tessarine\.halcyq5\.fprint\.(conf|service)|tsfinger-service(\.service)?|service\.md)$' | sort -u)
    for path in "$policy" "$activation" "$unit" "$program"; do
        echo "$files" | grep -qx "$path" || fail "$label: $page FILES does not name $path"
    done
    for path in $files; do
        [ -e "$root$path" ] || fail "$label: $page FILES names $path, which this install has not"
    done

    # Documentation=: the installed page and the service's document.
    for doc in $(sed -n 's/^Documentation=//p' "$root$unit"); do
        case $doc in
        man:tsfinger-service\(8\)) ;;
        file:/*) [ -f "$root${doc#file:}" ] || fail "$label: the unit's Documentation $doc is not installed" ;;
        *) fail "$label: the unit's Documentation $doc is unknown here" ;;
        esac
    done
    for doc in service.md library.md; do
        [ -f "$root$prefix/share/doc/cosapi/$doc" ] || fail "$label: $doc is not installed in $prefix/share/doc/cosapi"
    done
    links_hold "$root$prefix/share/doc/cosapi"
    if [ "$install" = /opt/cosapi ]; then
        if installed_pc_dir; then
            # The README's P/lib/pkgconfig, and docs/service.md's block that
            # sets MANPATH and PKG_CONFIG_PATH.
            pc_dir_named README.md "$prefix/lib/pkgconfig"
            pc_dir_named docs/service.md "$(doc_block_with "$src/docs/service.md" "## Installation" sh PKG_CONFIG_PATH= |
                sed -n 's|^export PKG_CONFIG_PATH=\([^ ]*\).*|\1|p')"
            other_prefix_build
        fi
        manpath_finds_the_pages
    fi

    # systemd accepts the unit. verify wants ExecStart's program at its path
    # and the Documentation= page in the manual path: the staged ones. (Its
    # --root would also look for systemd's own units, sysinit.target and the
    # rest, below the staged tree, which holds only this project's files.)
    if [ -n "$analyze" ]; then
        mkdir -p "$stage/verify"
        sed "s|^ExecStart=/|ExecStart=$root/|" "$root$unit" > "$stage/verify/tsfinger-service.service"
        MANPATH=$(dirname "$(dirname "$root$page")") "$analyze" verify "$stage/verify/tsfinger-service.service" ||
            fail "$label: systemd-analyze verify refuses the unit"
    else
        echo "systemd-analyze is not installed (Debian package systemd): the unit is not verified"
    fi
done

# TSFINGER_SYSTEMD_UNIT_DIR given relative, without a type, as a packager
# writes it: the cache holds it as given and the unit goes below the prefix
# of the install, not below the directory cmake ran in. A build directory of
# its own, configured only: the install script that places the unit is run
# alone, at the prefix /opt/cosapi.
relative=lib/systemd/system
label="unit directory $relative at the prefix /opt/cosapi"
echo "== $label"
mkdir -p "$stage/elsewhere"
if (cd "$stage/elsewhere" && "$cmake" -S "$src" -B "$stage/relative-build" -DCOSAPI_BUILD_TESTS=OFF \
    -DCOSAPI_BUILD_BENCH=OFF -DTSFINGER_SYSTEMD_UNIT_DIR=$relative) > "$stage/log" 2>&1 &&
    (cd "$stage/elsewhere" && DESTDIR=$stage/root-relative "$cmake" -DCMAKE_INSTALL_PREFIX=/opt/cosapi \
        -P "$stage/relative-build/service/install-system-files.cmake") > "$stage/log" 2>&1; then
    held=$(sed -n 's/^TSFINGER_SYSTEMD_UNIT_DIR:[A-Z]*=//p' "$stage/relative-build/CMakeCache.txt")
    [ "$held" = $relative ] || fail "$label: the cache holds TSFINGER_SYSTEMD_UNIT_DIR=$held, not $relative as given"
    root=$stage/root-relative
    unit=$(staged tsfinger-service.service)
    [ "$unit" = /opt/cosapi/$relative/tsfinger-service.service ] ||
        fail "$label: the unit is installed at '$unit', not at /opt/cosapi/$relative/tsfinger-service.service"
    exec_start=$(sed -n 's/^ExecStart=//p' "$root$unit" 2>/dev/null)
    [ "$exec_start" = /opt/cosapi/bin/tsfinger-service ] ||
        fail "$label: the unit's ExecStart=$exec_start, not /opt/cosapi/bin/tsfinger-service"
    page=$(staged tsfinger-service.8)
    groff -man -Tascii -P-c -rLL=250n "$root$page" 2>/dev/null | sed 's/.\x08//g' |
        grep -qF "/opt/cosapi/$relative/tsfinger-service.service" ||
        fail "$label: $page does not name /opt/cosapi/$relative/tsfinger-service.service"
else
    fail "$label: configuring or running the install script failed"
    cat "$stage/log"
fi

# docs/library.md's build of the library alone: the section's configure
# line, run in a build directory of its own, and its install at the default
# prefix stages exactly the files of the section's table, each in its place.
# The build directory is given this build's library (`cmake --install`
# builds nothing; the install rules are what is checked).
label="the library alone, configured as docs/library.md says"
echo "== $label"
configure=$(doc_block "$src/docs/library.md" "## Building the library alone" sh |
    sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' | grep '^cmake -S \. -B build ')
options=${configure#cmake -S . -B build }
root=$stage/root-library
if [ -z "$configure" ]; then
    fail "$label: the section shows no 'cmake -S . -B build ...' line"
# shellcheck disable=SC2086 # the options are words
elif "$cmake" -S "$src" -B "$stage/library-build" $options > "$stage/log" 2>&1 &&
    cp -P "$build"/libCOSAPI.so* "$stage/library-build/" &&
    DESTDIR=$root "$cmake" --install "$stage/library-build" > "$stage/log" 2>&1; then
    prefix=/usr/local
    # "place file-pattern" for each name of the table's first column.
    places=$(awk '/^#+ / { on = ($0 == "## Building the library alone"); next }
        on && /^\| / {
            split($0, cells, "|")
            what = cells[2]
            place = cells[3]
            gsub(/[ `]/, "", place)
            if (place !~ /\/$/) next
            while (match(what, /`[^`]+`/)) {
                name = substr(what, RSTART + 1, RLENGTH - 2)
                if (name !~ /\//) print place " " name
                what = substr(what, RSTART + RLENGTH)
            }
        }' "$src/docs/library.md")
    [ -n "$places" ] || fail "$label: the section has no table of the files and their places"
    installed=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort)
    for path in $installed; do
        rel=${path#"$prefix"/}
        dir=${rel%/*}/
        name=${rel##*/}
        said=no
        while read -r place pattern; do
            # shellcheck disable=SC2254 # the pattern is the table's
            [ "$place" = "$dir" ] && case $name in $pattern) said=yes ;; esac
        done <<EOF_PLACES
$places
EOF_PLACES
        [ $said = yes ] || fail "$label: the install puts $path, which the table of docs/library.md does not name there"
    done
    while read -r place pattern; do
        echo "$installed" | while read -r path; do
            # shellcheck disable=SC2254 # the pattern is the table's
            case $path in "$prefix/$place"$pattern) echo yes ;; esac
        done | grep -q yes || fail "$label: docs/library.md names $pattern in $place, which the install has not"
    done <<EOF_PLACES
$places
EOF_PLACES
    echo "installs $(echo "$installed" | wc -l) files, as docs/library.md's table says"
    links_hold "$root$prefix/share/doc/cosapi"
else
    fail "$label: configuring or installing failed"
    cat "$stage/log"
fi

[ "$(manifest_sum)" = "$manifest_before" ] ||
    fail "the staged installs changed $build/install_manifest.txt or install_directories.txt, the lists of the user's own install"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "each install puts the policy, the activation file and the unit where the bus and systemd read them"
