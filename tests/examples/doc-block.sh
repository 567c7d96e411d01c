# doc_block FILE HEADING LANG [N]: the lines of the N-th block (default the
# first) fenced as ```LANG in the section under HEADING (the whole heading
# line, e.g. "## Quick start"), which runs to the next heading of the same or
# a higher level. Lines inside fenced blocks are never taken for headings.
doc_block() {
    awk -v heading="$2" -v lang="$3" -v want="${4:-1}" '
        /^```/ {
            if (!fenced) {
                fenced = 1
                block_lang = substr($0, 4)
                if (in_section && block_lang == lang)
                    n++
            } else {
                fenced = 0
                if (in_section && block_lang == lang && n == want)
                    exit
            }
            next
        }
        fenced {
            if (in_section && block_lang == lang && n == want)
                print
            next
        }
        /^#+ / {
            level = index($0, " ") - 1
            if (in_section && level <= section_level)
                exit
            if ($0 == heading) {
                in_section = 1
                section_level = level
            }
        }' "$1"
}

# doc_block_with FILE HEADING LANG TEXT: the first such block of the section
# that holds TEXT; nothing when none does.
doc_block_with() {
    doc_n=1
    while doc_shown=$(doc_block "$1" "$2" "$3" $doc_n) && [ -n "$doc_shown" ]; do
        case $doc_shown in *"$4"*) printf '%s\n' "$doc_shown" && return ;; esac
        doc_n=$((doc_n + 1))
    done
}
