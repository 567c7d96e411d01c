#!/bin/sh
# The documents cannot drift from the code:
# - every method, signal and property of the fingerprint service's D-Bus
#   interface (the adaptor's introspection XML, its public slots, signals and
#   properties) is a row of docs/service.md's tables of methods, signals and
#   properties, every method a row of its table of deadlines, and those
#   tables name nothing the interface lacks;
# - every D-Bus error name the service answers (its own names and the
#   QDBusError codes it sends) is a row of the table of errors;
# - every menu name `fpmodule-test-tool --help` lists is in the console's
#   manual page;
# - both manual pages render without a warning;
# - docs/testing.md's launcher table lists exactly the launcher's options;
# - the log's spellings of a return code in docs/service.md are those the
#   service writes;
# - the methods whose leave line ends with a code, and those whose leave line
#   ends with none, are the ones the manual page's DIAGNOSTICS and
#   docs/service.md's Log name so;
# - every document that uses a word of the README's list of terms links to it,
#   and the list says each word the documents use in a sense of their own;
# - the service's built-in genuineness key, as its source defines it, is the
#   default docs/service.md's Settings and the manual page's ENVIRONMENT
#   write out, and the first key of every value of TSFINGER_GENUINE_SM2_PUBKEYS
#   docs/service.md shows (a value without it stops trusting genuine modules);
# - the row of DeleteFinger in the table of methods says what a name the user
#   has no finger of answers, and how a client tells it from a deletion;
# - the serial numbers docs/testing.md gives the launcher's modules and WBF
#   key are the simulators', which the launcher does not change;
# - the README's short list of targets names targets of the build, which make
#   the programs scripts/demo.sh runs and, with the launcher the documents'
#   commands run, each helper the launcher runs from beside itself (checked
#   in a Ninja build); the README counts none of the build's steps (a count
#   goes stale with every source file), and the short list's share of them
#   it gives, fewer than half, holds (checked in a build configured as the
#   README's, Ninja without sanitizers or fuzzers); every program of the
#   build a document runs is made by the short list, or the document gives
#   the target that makes it (checked in a Ninja build).
#
# usage: check-docs.sh <source dir> <fpmodule-test-tool> [<cmake> <build dir>]
set -u
src=$1
console=$2
cmake=${3:-}
build=${4:-}
doc=$src/docs/service.md
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The names the first column of the tables under one heading names: every
# backticked identifier there, up to its argument list. The section runs from
# the heading that holds $2 to the next heading of the same or a higher level.
table_names() {
    awk -v want="$2" '
        /^#+ / {
            level = index($0, " ") - 1
            if (in_section && level <= section_level) in_section = 0
            if (!in_section && index($0, want)) { in_section = 1; section_level = level }
            next
        }
        in_section && /^\|/ {
            row = $0
            gsub(/\\\|/, " ", row)  # an escaped | inside a cell
            split(row, cells, "|")
            cell = cells[2]
            while (match(cell, /`[^`]+`/)) {
                name = substr(cell, RSTART + 1, RLENGTH - 2)
                sub(/\(.*/, "", name)
                sub(/ .*/, "", name)
                print name
                cell = substr(cell, RSTART + RLENGTH)
            }
        }' "$1" | sort -u
}

# The adaptor: the header that declares the service's D-Bus interface.
adaptor=$(grep -l 'Q_CLASSINFO("D-Bus Interface"' "$src"/service/*.h)
[ -n "$adaptor" ] || { echo "FAIL: no D-Bus adaptor found in $src/service"; exit 1; }

# Names from the introspection XML of the adaptor.
xml_names() {
    sed -n "s/.*<$1 name=\\\\\"\\([A-Za-z0-9_]*\\)\\\\\".*/\\1/p" $adaptor
}
# Names declared in a section of the adaptor class ("public slots:", "signals:").
section_names() {
    awk -v want="$1" '
        /^[a-z ]+:$/ { in_section = ($0 == want); next }
        /^};/ { in_section = 0 }
        in_section && match($0, /[A-Za-z_][A-Za-z0-9_]*\(/) {
            print substr($0, RSTART, RLENGTH - 1)
        }' $adaptor
}

methods=$( (xml_names method; section_names "public slots:") | sort -u)
signals=$( (xml_names signal; section_names "signals:") | sort -u)
properties=$( (xml_names property; sed -n 's/.*Q_PROPERTY([A-Za-z:]* \([A-Za-z0-9_]*\) READ.*/\1/p' $adaptor) | sort -u)
errors=$( (grep -oh '"[a-z]*\.[a-z]*\.[a-z0-9]*\.[a-z]*\.Error\.[A-Za-z]*"' "$src"/service/*.h "$src"/service/*.cpp | tr -d '"'
    grep -oh 'QDBusError::[A-Za-z]*' "$src"/service/*.cpp | sed 's/QDBusError::/org.freedesktop.DBus.Error./') | sort -u)

# A source that yields nothing would make every check pass.
for kind in methods signals properties errors; do
    eval "list=\$$kind"
    [ -n "$list" ] || fail "no $kind found in the service's source"
done

# $1: what, $2: names in the code, $3: names in the table, $4: both ways?
# $5: whose names (the service), $6: the document (docs/service.md)
compare() {
    owner=${5:-the service}
    document=${6:-docs/service.md}
    while IFS= read -r name; do
        [ -z "$name" ] || echo "$3" | grep -qxF -- "$name" || fail "$1 '$name' of $owner is missing from $document"
    done <<EOF_NAMES
$2
EOF_NAMES
    [ "$4" = both ] || return 0
    while IFS= read -r name; do
        [ -z "$name" ] || echo "$2" | grep -qxF -- "$name" || fail "$1 '$name' in $document is not offered by $owner"
    done <<EOF_NAMES
$3
EOF_NAMES
}

compare method "$methods" "$(table_names "$doc" "Methods")" both
compare signal "$signals" "$(table_names "$doc" "Signals")" both
compare property "$properties" "$(table_names "$doc" "Properties")" both
compare error "$errors" "$(table_names "$doc" "Errors")" one
compare "deadline of method" "$methods" "$(table_names "$doc" "Deadlines")" one

# Every menu name the console lists is in its manual page (as rendered).
page=$src/docs/man/fpmodule-test-tool.1
help=$("$console" --help) || fail "fpmodule-test-tool --help failed"
menus=$(echo "$help" | awk '/MENU is one of:/ { listing = 1; next } listing && NF { print $1 }')
[ -n "$menus" ] || fail "fpmodule-test-tool --help lists no menu"
rendered=$(groff -man -Tascii -P-c -rLL=250n "$page" 2>/dev/null | sed 's/.\x08//g')
for menu in $menus; do
    echo "$rendered" | grep -q -- "\\(^\\|[^A-Za-z0-9-]\\)$menu\\([^A-Za-z0-9-]\\|\$\\)" ||
        fail "menu '$menu' of fpmodule-test-tool --help is missing from $page"
done

# Both pages render without a warning.
for page in "$src"/docs/man/tsfinger-service.8 "$src"/docs/man/fpmodule-test-tool.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$page: $warnings"
done

# The launcher's options (its argument parser) against docs/testing.md.
launcher=$src/tests/sim/launcher/simlaunch.cpp
options=$(grep -o 'a == "--[a-z][a-z-]*"' "$launcher" | sed 's/a == "\(.*\)"/\1/' | sort -u)
[ -n "$options" ] || fail "no option found in $launcher"
compare option "$options" "$(table_names "$src/docs/testing.md" "The simulator launcher" | grep '^--.')" both \
    "the launcher (tests/sim/launcher/simlaunch.cpp)" docs/testing.md

# The spellings of a code in the log: each format of the service's source
# that writes iRtn (H: the number, N: its name), against the Log section.
spelling() { sed 's/0x[0-9a-f…%x]*/0xH/; s/ [A-Z_%s][A-Z_s]*$/ N/'; }
code_spellings=$(grep -oh 'iRtn[ =:]*0x%x\( %s\)\?' "$src"/service/*.cpp | spelling | sort -u)
doc_spellings=$(awk '/^#+ / { in_log = ($0 == "## Log"); next } in_log' "$doc" |
    grep -o '`iRtn[ =:]*0x[0-9a-f…]*\( [A-Z_]*\)\?`' | tr -d '`' | spelling | sort -u)
[ -n "$code_spellings" ] || fail "no iRtn format found in the service's source"
compare spelling "$code_spellings" "$doc_spellings" both "the service's log" "the Log section of docs/service.md"

# The Troubleshooting table's texts of the service against its source.
if troubles=$(python3 "$src/tests/docs/check-troubleshooting.py" "$src" 2>&1); then :; else
    fail "docs/service.md's Troubleshooting: $troubles"
fi

# One section of the service's manual page as man renders it, without its
# heading.
service_page_section() {
    groff -man -Tascii -P-c -rLL=250n "$src/docs/man/tsfinger-service.8" 2>/dev/null | sed 's/.\x08//g' |
        awk -v section="$1" 'index($0, section) == 1 { on = 1; next } /^[A-Z]/ { on = 0 } on'
}

# The service's options (its main's table of them) in its manual page's OPTIONS.
service_options=$(grep -o '{"-[-a-z]*", Option::' "$src/service/main.cpp" | sed 's/{"\(.*\)", .*/\1/' | sort -u)
[ -n "$service_options" ] || fail "no option found in service/main.cpp"
service_page=$(service_page_section OPTIONS)
for option in $service_options; do
    echo "$service_page" | grep -q -- "\(^\|[^A-Za-z0-9-]\)$option\([^A-Za-z0-9-]\|\$\)" ||
        fail "option '$option' of tsfinger-service is missing from the OPTIONS of docs/man/tsfinger-service.8"
done

# The methods whose leave line carries a code and those whose leave line
# carries none, as the service writes them, are the ones the manual page's
# DIAGNOSTICS and docs/service.md's Log name so.
names_in() { echo "$1" | grep -o '[A-Z][a-z][A-Za-z]*' | grep -vx 'Leave' | sort -u | tr '\n' ' '; }
coded=$(sed -n 's/.*"\[%s\] Leave \([A-Za-z]*\), iRtn=.*/\1/p' "$src/service/FingerService.cpp" | sort -u | tr '\n' ' ')
plain=$(sed -n 's/.*"\[%s\] Leave \([A-Za-z]*\)".*/\1/p' "$src/service/FingerService.cpp" | sort -u | tr '\n' ' ')
[ -n "$coded" ] && [ -n "$plain" ] || fail "no leave line of a method found in service/FingerService.cpp"
diagnostics=$(service_page_section DIAGNOSTICS | tr -s ' \n' '  ')
log_section=$(awk '/^## / { on = ($0 == "## Log") } on' "$doc" | tr -s ' \n' '  ')
for said in \
    "the manual page's DIAGNOSTICS|$coded|$(names_in "$(echo "$diagnostics" | sed -n 's/.* at the end of \(.*\) and in a failed probe.*/\1/p')")" \
    "the manual page's DIAGNOSTICS|$plain|$(names_in "$(echo "$diagnostics" | sed -n 's/.*The ends of \(.*\) carry no code.*/\1/p')")" \
    "docs/service.md's Log (the end of a method)|$coded|$(names_in "$(echo "$log_section" | sed -n 's/.*the end of a method (\([^)]*\)).*/\1/p')")" \
    "docs/service.md's Log (ARGUMENTBAD)|$coded|$(names_in "$(echo "$log_section" | sed -n 's/.*ends the leave line of \(.*\) with `ARGUMENTBAD`.*/\1/p')")" \
    "docs/service.md's Log (no code)|$plain|$(names_in "$(echo "$log_section" | sed -n 's/.*ARGUMENTBAD"); \(.*\) end theirs with no code.*/\1/p')")"; do
    where=${said%%|*}
    rest=${said#*|}
    [ "${rest%%|*}" = "${rest#*|}" ] ||
        fail "$where names the methods '${rest#*|}' where the service's leave lines give '${rest%%|*}'"
done

# Terms: the README's list, and a link to it from each document using one.
terms=$(awk '/^#+ / { in_terms = ($0 == "## Terms"); next }
    in_terms && /^\| / && !/^\| term / { split($0, cells, "|"); t = cells[2]; gsub(/^ +| +$/, "", t); print t }' "$src/README.md")
[ -n "$terms" ] || fail "README.md has no list of terms"
for word in COS "COS type" road MOC MOH WBF SKF debt claim; do
    echo "$terms" | grep -qxF "$word" || fail "README.md's list of terms does not say '$word'"
done
for document in "$src"/docs/*.md; do
    used=$(echo "$terms" | while read -r term; do grep -qw -- "$term" "$document" && echo "$term"; done)
    [ -z "$used" ] || grep -qF '(../README.md#terms)' "$document" ||
        fail "$document uses $(echo $used) but does not link to the README's terms"
done

# The built-in genuineness key: the bytes of kDefaultGenuineKey in
# service/ServiceSettings.cpp, as 128 hexadecimal digits (x then y).
key=$(sed -n '/kDefaultGenuineKey = {/,/};/p' "$src/service/ServiceSettings.cpp" | grep -o '0x[0-9a-fA-F]\{2\}' |
    sed 's/^0x//' | tr -d '\n' | tr 'A-F' 'a-f')
if [ ${#key} -ne 128 ]; then
    fail "service/ServiceSettings.cpp defines no built-in genuineness key of 64 bytes (kDefaultGenuineKey): '$key'"
else
    setting=$(awk '/^#+ / { on = ($0 == "## Settings"); next } on && /^\| `TSFINGER_GENUINE_SM2_PUBKEYS` /' "$doc")
    echo "$setting" | grep -qi "\`$key\`" ||
        fail "the Settings of docs/service.md do not write the built-in genuineness key $key as the default"
    values=$(grep -o 'TSFINGER_GENUINE_SM2_PUBKEYS=[^`[:space:]]*' "$doc")
    [ -n "$values" ] || fail "docs/service.md shows no value of TSFINGER_GENUINE_SM2_PUBKEYS that adds a key"
    for value in $values; do
        case $(echo "${value#*=}" | tr 'A-F' 'a-f') in
        "$key",*) ;;
        *) fail "docs/service.md's $value does not name the built-in genuineness key first: genuine modules would fail" ;;
        esac
    done
    x=$(echo "$key" | cut -c1-64)
    y=$(echo "$key" | cut -c65-128)
    environment=$(service_page_section ENVIRONMENT)
    echo "$environment" | grep -qi "$x.* $y\( \|\$\)" ||
        fail "the ENVIRONMENT of docs/man/tsfinger-service.8 does not write the built-in genuineness key, x $x and y $y"
fi

# DeleteFinger of a name the user has no finger of: the table of methods
# says that it answers as a deletion does, and that a client lists first.
row=$(awk '/^#+ / { on = ($0 == "### Methods"); next } on && /^\| `DeleteFinger\(/' "$doc")
[ -n "$row" ] || fail "the table of methods of docs/service.md has no row of DeleteFinger"
for said in '`()`' 'iRtn=0x0 OK' '`ListFingers`'; do
    case $row in *"$said"*) ;; *) fail "the row of DeleteFinger does not say $said: a name she has no finger of" ;; esac
done

# The serial numbers docs/testing.md says the launcher's modules and its WBF
# key report are the simulators' own, which the launcher leaves as they are:
# every module of a run, and of every run, reports one.
for sim in tests/sim/module/ModuleModel.h tests/sim/keys/WbfFingerKey.h; do
    sn=$(tr '\n' ' ' <"$src/$sim" | sed -n 's/.*serialNumber{\([^}]*\)}.*/\1/p' | tr -d " ',")
    if [ -z "$sn" ]; then
        fail "no serial number found in $sim"
    else
        grep -qF "\`$sn\`" "$src/docs/testing.md" ||
            fail "docs/testing.md does not give $sn, the serial number of $sim, as the one the launcher's devices report"
    fi
done
! grep -q 'serialNumber' "$src/tests/sim/launcher/simlaunch.cpp" ||
    fail "the launcher gives its modules serial numbers of their own; docs/testing.md says they all report one"

# The README's short list of targets, what it builds, and its share of the
# build's steps.
short=$(grep -o 'cmake --build build --target [A-Za-z0-9_ -]*' "$src/README.md" | head -n 1)
targets=${short#cmake --build build --target }
[ -n "$short" ] || fail "README.md gives no short list of targets (cmake --build build --target ...)"
# A count of steps goes stale with every source file added or removed (the
# README's text with its lines joined: a sentence may break anywhere).
readme=$(tr -s ' \n' '  ' <"$src/README.md")
counted=$(echo "$readme" | grep -o '[0-9][0-9]* \(of those \|of the build.s \)\{0,1\}steps' | head -n 1)
[ -z "$counted" ] || fail "README.md counts the build's steps ('$counted'): say the short list's share instead"
share="fewer than half of the build's steps"
echo "$readme" | grep -qF "$share" || fail "README.md does not say the short list's share of the build ('$share')"
if [ -n "$short" ] && [ -n "$build" ]; then
    known=$("$cmake" --build "$build" --target help 2>/dev/null | sed -n 's/^\(\.\.\. \)\{0,1\}\([A-Za-z0-9_.+-]*\)[: ].*/\2/p')
    for target in $targets; do
        echo "$known" | grep -qxF "$target" || fail "README.md's short list names $target, which is no target of the build"
    done
    for need in COSAPI $(sed -n 's|.*"\$build/[a-z/]*/\([a-z-]*\)".*|\1|p' "$src/scripts/demo.sh" | sort -u); do
        echo " $targets " | grep -q " $need " || fail "README.md's short list does not build $need (scripts/demo.sh, the library)"
    done
    if grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
        # shellcheck disable=SC2086 # the targets are words
        commands=$(cd "$build" && ninja -t commands $targets)
        # The launcher as the documents run it (build/<its place>) and the
        # programs it runs from its own directory (--serial-scanned): the
        # short list builds them there.
        launchers=$(cat "$src/README.md" "$src"/docs/*.md | grep -o 'build/[a-z/]*/cosapi-simlaunch' | sort -u)
        helpers=$(sed -n "s|.*rfind('/') + 1) + \"\\([a-z-]*\\)\".*|\\1|p" "$src/tests/sim/launcher/simlaunch.cpp" | sort -u)
        [ -n "$helpers" ] || fail "no program the launcher runs from beside itself found in tests/sim/launcher/simlaunch.cpp"
        for launcher in $launchers; do
            place=$(dirname "${launcher#build/}")
            for program in cosapi-simlaunch $helpers; do
                echo "$commands" | grep -q -- "-o $place/$program\\( \\|\$\\)" ||
                    fail "README.md's short list does not build $place/$program, which the documents' launcher ($launcher) needs"
            done
        done
        # Every program of the build a document runs (build/<its place>) is
        # made by the short list, or that document gives the target that
        # makes it (cmake --build build --target ...).
        outputs=$(cd "$build" && ninja -t targets all | sed -n 's/^\([^:]*\): .*/\1/p')
        for doc in "$src/README.md" "$src"/docs/*.md; do
            own=$(grep -o 'cmake --build build --target [A-Za-z0-9_ -]*' "$doc" | sed 's/^cmake --build build --target //')
            own_commands=""
            # shellcheck disable=SC2086 # the targets are words
            [ -z "$own" ] || own_commands=$(cd "$build" && ninja -t commands $own 2>/dev/null)
            for path in $(grep -o 'build/[A-Za-z0-9_./-]*[A-Za-z0-9_-]' "$doc" | sort -u); do
                program=${path#build/}
                echo "$outputs" | grep -qxF "$program" || continue
                printf '%s\n%s\n' "$commands" "$own_commands" | grep -q -- "-o $program\( \|\$\)" ||
                    fail "${doc#"$src"/} runs $path, which neither README.md's short list nor a target the page gives builds"
            done
        done
        if ! grep -q '^COSAPI_\(SANITIZE\|SANITIZE_THREAD\|FUZZ\):BOOL=ON$' "$build/CMakeCache.txt"; then
            all=$(cd "$build" && ninja -t commands all | wc -l)
            some=$(echo "$commands" | wc -l)
            [ $((some * 2)) -lt "$all" ] ||
                fail "README.md says the short list builds $share; it builds $some of $all"
        else
            echo "the build is not configured as the README's: the short list's share of its steps is not compared"
        fi
    else
        echo "the build is not made by Ninja: what the short list builds is not compared"
    fi
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "documents agree with the code: $(echo $methods | wc -w) methods, $(echo $signals | wc -w) signals," \
    "$(echo $properties | wc -w) properties, $(echo $errors | wc -w) errors, $(echo $menus | wc -w) console menus," \
    "$(echo $options | wc -w) launcher options, $(echo "$terms" | wc -l) terms"
