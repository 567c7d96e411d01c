#!/bin/sh
# The drawings (Mermaid blocks) of README.md and docs/service.md name only
# what the code has:
# - in the sequence drawing, every message of the client is a call of a
#   method of the service's D-Bus interface, and every signal it receives
#   (an asynchronous arrow, --) or -), to the client) is a signal of it;
# - in the drawing of the parts, the names listed after "calls:" are methods
#   and those after "signals:" signals;
# - anywhere in a drawing, a name written as a call (Name(...)) or in
#   CamelCase is a method or a signal, and every COSAPI_ name is declared by
#   a public header;
# - docs/service.md draws the parts and the claim, enroll and verify
#   sequence with its signals; the README draws the same parts.
# The interface is the adaptor's introspection XML, what a client sees.
#
# usage: check-drawings.sh <source dir>
set -u
src=$1
. "$src/tests/examples/doc-block.sh"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

adaptor=$(grep -l 'Q_CLASSINFO("D-Bus Interface"' "$src"/service/*.h)
[ -n "$adaptor" ] || { echo "FAIL: no D-Bus adaptor found in $src/service"; exit 1; }
methods=$(sed -n 's/.*<method name=\\"\([A-Za-z0-9_]*\)\\".*/\1/p' "$adaptor" | sort -u)
signals=$(sed -n 's/.*<signal name=\\"\([A-Za-z0-9_]*\)\\".*/\1/p' "$adaptor" | sort -u)
[ -n "$methods" ] && [ -n "$signals" ] || { echo "FAIL: no methods or signals in $adaptor"; exit 1; }

# The Mermaid blocks of a page, one after the other, each line prefixed with
# the block's number.
drawings() {
    awk '/^```/ { if (!fenced) { fenced = 1; on = (substr($0, 4) == "mermaid"); n += on }
                  else { fenced = 0; on = 0 }; next }
         on { print n "\t" $0 }' "$1"
}

# What each line of a drawing names, as "kind<TAB>name<TAB>line": method or
# signal (by its place in the drawing), service (a name that must be either),
# header (a COSAPI_ name).
names() {
    awk '
        function each(kind, list,    parts, i, w) {
            split(list, parts, ",")
            for (i in parts) {
                w = parts[i]
                sub(/^[ "]+/, "", w)
                sub(/[ "].*$/, "", w)
                if (w != "") print kind "\t" w "\t" line
            }
        }
        {
            line = $0
            text = $0
            # Participants: which alias is the client.
            if (match(text, /^[ ]*participant [A-Za-z0-9_]+ as client/)) {
                split(text, p, " ")
                for (i = 1; i <= length(p); i++) if (p[i] == "participant") { client = p[i + 1]; break }
            }
            # Sequence messages: FROM ARROW TO: TEXT.
            if (match(text, /^[ ]*[A-Za-z0-9_]+[ ]*(--?>>|--?\)|--?>|--?x)[ ]*[A-Za-z0-9_]+[ ]*:/)) {
                head = substr(text, RSTART, RLENGTH)
                rest = substr(text, RSTART + RLENGTH)
                sub(/^[ ]+/, "", rest)
                from = head; sub(/^[ ]*/, "", from); sub(/[ -].*/, "", from)
                to = head; sub(/[ ]*:$/, "", to); sub(/.*[>)x][ ]*/, "", to)
                first = rest; sub(/\(.*/, "", first)
                if (from == client && to != client)
                    print "method\t" (rest ~ /^[A-Za-z]+\(/ ? first : rest) "\t" line
                else if (to == client && head ~ /-\)/)
                    print "signal\t" (rest ~ /^[A-Za-z]+\(/ ? first : rest) "\t" line
            }
            # Edge labels of the parts: "calls: A, B" and "signals: C, D".
            if (match(text, /calls: [^"]*/)) each("method", substr(text, RSTART + 7, RLENGTH - 7))
            if (match(text, /signals: [^"]*/)) each("signal", substr(text, RSTART + 9, RLENGTH - 9))
            # Every COSAPI_ name; every other name written as a call or in CamelCase.
            while (match(text, /COSAPI_[A-Za-z0-9_]+/)) {
                print "header\t" substr(text, RSTART, RLENGTH) "\t" line
                text = substr(text, 1, RSTART - 1) " " substr(text, RSTART + RLENGTH)
            }
            while (match(text, /[A-Za-z_][A-Za-z0-9_]*\(|[A-Z][a-z0-9]+[A-Z][A-Za-z0-9]*/)) {
                w = substr(text, RSTART, RLENGTH)
                sub(/\($/, "", w)
                if (w ~ /^[A-Z]/) print "service\t" w "\t" line
                text = substr(text, RSTART + RLENGTH)
            }
        }'
}

headers=$(cat "$src"/include/*.h)
checked=0
for page in README.md docs/service.md; do
    blocks=$(drawings "$src/$page")
    [ -n "$blocks" ] || { fail "$page has no drawing"; continue; }
    found=$(echo "$blocks" | cut -f 2- | names)
    while IFS="$(printf '\t')" read -r kind name line; do
        [ -n "$kind" ] || continue
        checked=$((checked + 1))
        case $kind in
        method) echo "$methods" | grep -qxF -- "$name" ||
            fail "$page: the client calls '$name', which is no method of the service: $line" ;;
        signal) echo "$signals" | grep -qxF -- "$name" ||
            fail "$page: the client receives '$name', which is no signal of the service: $line" ;;
        service) printf "%s\n%s\n" "$methods" "$signals" | grep -qxF -- "$name" ||
            fail "$page: '$name' is neither a method nor a signal of the service: $line" ;;
        header) printf "%s\n" "$headers" | grep -qw -- "$name" ||
            fail "$page: '$name' is declared by no public header: $line" ;;
        esac
    done <<EOF_NAMES
$found
EOF_NAMES
done

# docs/service.md draws the parts and the sequence; the README the same parts.
service_blocks=$(drawings "$src/docs/service.md")
parts=$(echo "$service_blocks" | awk -F '\t' '$2 ~ /^flowchart/ { n = $1 } n && $1 == n' | cut -f 2-)
sequence=$(echo "$service_blocks" | awk -F '\t' '$2 ~ /^sequenceDiagram/ { n = $1 } n && $1 == n' | cut -f 2-)
[ -n "$parts" ] || fail "docs/service.md draws no parts (a flowchart)"
[ -n "$sequence" ] || fail "docs/service.md draws no sequence (a sequenceDiagram)"
readme_parts=$(drawings "$src/README.md" | awk -F '\t' '$2 ~ /^flowchart/ { n = $1 } n && $1 == n' | cut -f 2-)
[ "$readme_parts" = "$parts" ] || fail "README.md does not draw the parts as docs/service.md does"
drawn=$(echo "$sequence" | names)
for want in method:Claim method:Enroll method:Verify signal:EnrollStatus signal:VerifyStatus; do
    echo "$drawn" | grep -q "^${want%%:*}	${want#*:}	" ||
        fail "docs/service.md's sequence does not draw the $(echo "${want%%:*}" | sed 's/method/call/') ${want#*:}"
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the drawings name $checked methods, signals and library names, all of them the code's"
