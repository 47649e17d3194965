#!/usr/bin/env bash
# Drives the completions as the shells do and checks what they offer: bash
# through COMP_WORDS and COMP_CWORD, zsh through its words and PREFIX with
# the completion system's calls stood in for, fish through complete -C.
set -u
completions=$1
source "$completions/vorlane.bash"

passed=0 failed=0
compare() {  # compare SHELL TITLE GOT WANT
    if [ "$3" == "$4" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL %s: %s\n  want: %s\n  got:  %s\n' "$1" "$2" "$(echo $4)" "$(echo $3)"
    fi
}

# The zsh completion, with _describe, compadd and _files printing what they
# were handed, one word a line.
zsh_offers() {  # zsh_offers WORD...  (the last word is the one completed)
    zsh -f -c '
        _describe() {
            local name
            for name in ${(P)${@[-1]}}; do
                [[ ${name%%:*} == ${PREFIX}* ]] && print -r -- ${name%%:*}
            done
            return 0
        }
        compadd() { print -rl -- ${(M)${(P)2}:#${PREFIX}*}; }
        _files() {
            if [[ $1 == -/ ]]; then print -rl -- ${PREFIX}*(/N); else print -rl -- ${PREFIX}*(N); fi
        }
        words=(vorlane "$@"); CURRENT=${#words}; PREFIX=${words[CURRENT]}
        source "'"$completions"'/_vorlane"
    ' vorlane "$@"
}

expect() {  # expect TITLE EXPECTED-WORDS... -- COMMAND-LINE-WORDS...
    local title=$1 expected=() words=()
    shift
    while [ "$1" != -- ]; do expected+=("$1"); shift; done
    shift
    words=("$@")
    local want
    want=$(printf '%s\n' "${expected[@]}" | sed 's#/$##' | sort)
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    _vorlane
    compare bash "$title" "$(printf '%s\n' "${COMPREPLY[@]}" | sort)" "$want"
    compare zsh "$title" "$(zsh_offers "${words[@]:1}" | sort)" "$want"
    # The line as typed: the words quoted, the last one where the cursor is.
    local line
    line=$(printf '%q ' "${words[@]:0:${#words[@]}-1}")
    [ -n "${words[-1]}" ] && line+=$(printf '%q' "${words[-1]}")
    compare fish "$title" \
        "$(fish -c "source '$completions/vorlane.fish'; complete -C $(printf '%q' "$line")" |
            cut -f1 | sed 's#/$##' | sort)" "$want"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir 'Docs' 'Dir With Space' 'Music'
touch 'Data.TXT' 'dots.tar.gz'

expect "all option words" \
    -l -lf -ld -lD -lr -lR -u -uf -ud -uD -ur -uR -t -tf -td -tD -tr -tR -- vorlane ''
expect "option words by prefix" -u -uf -ud -uD -ur -uR -- vorlane -u
expect "one option word" -tR -- vorlane -tR
expect "only directories after r" Docs 'Dir With Space' -- vorlane -lr D
expect "only directories after d" 'Dir With Space' -- vorlane -ld Di
expect "only directories after R, later arguments too" Music -- vorlane -uR Docs M
expect "files and directories after a file form" Docs 'Dir With Space' Data.TXT -- vorlane -l D
expect "files after no form letter" dots.tar.gz -- vorlane -t dot
expect "files after f" Data.TXT -- vorlane -uf Da
expect "long options" --dry-run -- vorlane --dr
expect "long options after the option word" --no-journal -- vorlane -lr Docs --no
expect "the option for every letter" --unicode -- vorlane --uni
expect "the options of a name's part" --extension-only -- vorlane -l --ext
expect "the options after the option word" --keep-extension -- vorlane -tr Docs --keep
expect "each word" --words -- vorlane -t --wo
expect "the option word after a long option" -tD -tR -tr -td -tf -t -- vorlane --dry-run -t
expect "the form after a long option" Docs 'Dir With Space' -- vorlane --dry-run -lr D
expect "an option word of dashes and letters" Docs 'Dir With Space' -- vorlane --lr D
expect "names only after two dashes" Docs 'Dir With Space' -- vorlane -lr -- D

printf '%d passed, %d failed\n' "$passed" "$failed"
[ "$failed" -eq 0 ]
