# bash completion for vorlane

# Long options that take a value, as the next word or after '='.
_vorlane_valued='--exclude --include --files-from --files0-from --max-depth'

# Fills _vorlane_words with the words of the line before the cursor as the
# tool will see them, the last being the one completed. Readline breaks a
# word at '=' and ':' as well as at blanks, so pieces that touch are joined.
_vorlane_join_words() {
    local line=$COMP_LINE at=0 i piece rest blanks start=0
    _vorlane_words=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        piece=${COMP_WORDS[i]}
        rest=${line:at}
        blanks=${rest%%[! $'\t\n']*}
        at=$((at + ${#blanks}))
        if ((i == 0)) || [[ -n $blanks ]]; then
            _vorlane_words+=('')
            start=$at
        fi
        if ((i == COMP_CWORD)); then
            _vorlane_words[-1]=${line:start:COMP_POINT-start}
        else
            _vorlane_words[-1]+=$piece
        fi
        at=$((at + ${#piece}))
    done
}

# Offers `candidates` for the word `typed`, of which readline replaces only
# `replaced`, its end after the last break.
_vorlane_offer() {  # _vorlane_offer TYPED REPLACED CANDIDATE...
    local cut=$((${#1} - ${#2})) candidate
    shift 2
    for candidate; do
        COMPREPLY+=("${candidate:cut}")
    done
}

_vorlane() {
    local IFS=$'\n' replaced=$2
    _vorlane_join_words
    local count=${#_vorlane_words[@]}
    local cur=${_vorlane_words[count - 1]}
    # The option word is the first word that is not a long option or the
    # value of one; a word of option letters and dashes is one, even after
    # two dashes.
    local i word option_word='' options_end='' value_of=''
    for ((i = 1; i < count - 1; i++)); do
        word=${_vorlane_words[i]}
        if [[ -n $value_of ]]; then
            value_of=''
        elif [[ -z $options_end && $word == -- ]]; then
            options_end=1
        elif [[ -z $options_end && $word == --?* && ${word:2} == *[!-lutrRdDf]* ]]; then
            [[ " $_vorlane_valued " == *" $word "* ]] && value_of=$word
        elif [[ -z $option_word ]]; then
            option_word=$word
        fi
    done
    COMPREPLY=()
    local value='' valued=$value_of
    if [[ -z $valued && -z $options_end && $cur == --*=* ]]; then
        valued=${cur%%=*}
        value=${cur#*=}
    elif [[ -n $valued ]]; then
        value=$cur
    fi
    if [[ -n $valued ]]; then
        case $valued in
            --files-from | --files0-from | --undo)
                compopt -o filenames 2>/dev/null
                _vorlane_offer "$value" "$replaced" $(compgen -f -- "$value")
                ;;
        esac
        return
    fi
    if [[ -z $options_end && $cur == --* ]]; then
        _vorlane_offer "$cur" "$replaced" $(compgen -W $'--dry-run\n--undo\n--undo=\n--journals\n--no-journal\n--unicode\n--words\n--small-words\n--keep-capitals\n--extension-only\n--keep-extension\n--exclude=\n--include=\n--files-from=\n--files0-from=\n--max-depth=\n--changes\n--include-vcs\n--help\n--version' -- "$cur")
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
        _vorlane_offer "$cur" "$replaced" $(compgen -W "${words[*]}" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    case $option_word in
        -*[dDrR]*) _vorlane_offer "$cur" "$replaced" $(compgen -d -- "$cur") ;;
        *) _vorlane_offer "$cur" "$replaced" $(compgen -f -- "$cur") ;;
    esac
}
complete -F _vorlane vorlane
