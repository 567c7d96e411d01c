#!/bin/sh
# Both manual pages as `man` shows them in an 80-column terminal
# (MANWIDTH=80 man -l PAGE):
# - they render without a warning ("cannot adjust line", "can't break line");
# - no line ends in a hyphen that the formatter put there or broke a word at;
# - every name, path and command the page sets in bold or italics, and every
#   text it quotes, stands whole on one line, so that a copy of it is right.
#   A path longer than the line may break after a directory where the page
#   marks it with \: (no hyphen is added there); each part stands whole, and
#   docs/testing.md names every path so marked, whole.
#
# usage: check-man-width.sh <source dir>
set -u
src=$1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
tmp=$(mktemp -d /tmp/cosapi-man.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# The items of a page: the bold and italic arguments of the font macros and
# the quoted texts (\(lq...\(rq, over line ends), one a line, as roff source.
items() {
    awk '
        function args(line,   out, n, word) {
            n = 0
            while (line != "") {
                sub(/^[ \t]+/, "", line)
                if (line == "") break
                if (substr(line, 1, 1) == "\"") {
                    line = substr(line, 2)
                    word = line
                    sub(/".*/, "", word)
                    line = substr(line, length(word) + 2)
                } else {
                    word = line
                    sub(/[ \t].*/, "", word)
                    line = substr(line, length(word) + 1)
                }
                out[++n] = word
            }
            return n
        }
        /^\.\\"/ { next }
        /^\.(B|I) / {
            line = substr($0, 4)
            if (line ~ /^"/) { gsub(/^"|"$/, "", line) }
            print line
        }
        /^\.(BR|IR|BI|IB) / { n = args(substr($0, 5), a); for (i = 1; i <= n; i += 2) print a[i] }
        /^\.(RB|RI) / { n = args(substr($0, 5), a); for (i = 2; i <= n; i += 2) print a[i] }
        { text = text " " $0 }
        END {
            while (match(text, /\\\(lq/)) {
                text = substr(text, RSTART + 4)
                if (!match(text, /\\\(rq/)) break
                print substr(text, 1, RSTART - 1)
                text = substr(text, RSTART + 4)
            }
        }' "$1"
}

# Roff source to the text that man prints (UTF-8), split at the break
# points \: into one part a line; spaces are squeezed.
as_printed() {
    sed -e 's/\\-/-/g' -e 's/\\ / /g' -e 's/\\~/ /g' -e 's/\\[%&]//g' -e 's/\\e/\\/g' \
        -e 's/\\(lq/“/g' -e 's/\\(rq/”/g' -e 's/[[:space:]][[:space:]]*/ /g' -e 's/^ //' -e 's/ $//' \
        -e 's/\\:/\n/g' | grep -v '^.\{0,1\}$'
}

for page in "$src/docs/man/tsfinger-service.8" "$src/docs/man/fpmodule-test-tool.1"; do
    name=$(basename "$page")
    LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat MAN_KEEP_FORMATTING= man -l "$page" \
        > "$tmp/$name.txt" 2> "$tmp/$name.err"
    [ -s "$tmp/$name.txt" ] || { fail "$name: man printed nothing: $(cat "$tmp/$name.err")"; continue; }
    [ ! -s "$tmp/$name.err" ] || fail "$name at 80 columns: $(cat "$tmp/$name.err")"
    hyphenated=$(grep -n '[[:alnum:]]\(-\|‐\)$' "$tmp/$name.txt")
    [ -z "$hyphenated" ] || fail "$name at 80 columns breaks words at a hyphen:
$hyphenated"
    # The printed lines, spaces squeezed, to look each item up in.
    sed -e 's/[[:space:]][[:space:]]*/ /g' "$tmp/$name.txt" > "$tmp/$name.lines"
    items "$page" | as_printed | sort -u > "$tmp/$name.items"
    [ -s "$tmp/$name.items" ] || fail "$name: no names found in the page"
    while IFS= read -r item; do
        grep -qF -- "$item" "$tmp/$name.lines" || fail "$name at 80 columns breaks '$item' over lines"
    done < "$tmp/$name.items"
    # The paths the page lets break: docs/testing.md says which they are.
    items "$page" | grep -F '\:' | sed 's/\\://g' | as_printed > "$tmp/$name.marked"
    while IFS= read -r item; do
        grep -qF -- "\`$item\`" "$src/docs/testing.md" ||
            fail "$name marks a break in '$item', which docs/testing.md does not name among the breaks allowed"
    done < "$tmp/$name.marked"
    echo "$name: $(wc -l < "$tmp/$name.txt") lines at 80 columns, $(wc -l < "$tmp/$name.items") names, paths, commands and quotations whole, $(wc -l < "$tmp/$name.marked") with a marked break"
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "both manual pages print cleanly at 80 columns"
