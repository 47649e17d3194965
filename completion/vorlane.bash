# bash completion for vorlane

_vorlane() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local IFS=$'\n'
    # The option word is the first word that is not a long option; a word of
    # option letters and dashes is one, even after two dashes.
    local i word option_word='' options_end=''
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $options_end && $word == -- ]]; then
            options_end=1
        elif [[ -z $options_end && $word == --?* && ${word:2} == *[!-lutrRdDf]* ]]; then
            continue
        elif [[ -z $option_word ]]; then
            option_word=$word
        fi
    done
    if [[ -z $options_end && $cur == --* ]]; then
        COMPREPLY=($(compgen -W $'--dry-run\n--undo\n--undo=\n--no-journal\n--unicode\n--words\n--extension-only\n--keep-extension\n--exclude=\n--include=\n--files-from=\n--files0-from=\n--max-depth=\n--help\n--version' -- "$cur"))
        [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    if [[ -z $option_word ]]; then
        local letter form words=()
        for letter in l u t; do
            for form in '' f d D r R; do
                words+=("-$letter$form")
            done
        done
        COMPREPLY=($(compgen -W "${words[*]}" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    case $option_word in
        -*[dDrR]*) COMPREPLY=($(compgen -d -- "$cur")) ;;
        *) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}
complete -F _vorlane vorlane
