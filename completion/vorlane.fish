# fish completion for vorlane

# The option word: the first word that is not a long option or the value
# of one, where a word of option letters and dashes is one. Fails where it
# is still to come.
function __vorlane_option_word
    set -l words (commandline -opc)
    set -e words[1]
    set -l options_end
    set -l value_of
    for word in $words
        if test -n "$value_of"
            set value_of
            continue
        end
        if test -z "$options_end"; and test "$word" = --
            set options_end 1
            continue
        end
        if test -z "$options_end"; and string match -qr -- '^--.*[^-lutrRdDf]' $word
            # A long option that takes a value takes the next word, unless
            # it holds it after '='.
            string match -qr -- '^--(exclude|include|files-from|files0-from|max-depth)$' $word
            and set value_of $word
            continue
        end
        echo $word
        return 0
    end
    return 1
end

function __vorlane_needs_option_word
    not __vorlane_option_word >/dev/null
end

function __vorlane_scans_directories
    string match -qr -- '^-.*[dDrR]' (__vorlane_option_word)
end

complete -c vorlane -f
complete -c vorlane -l dry-run -d 'show what would be renamed; rename nothing'
complete -c vorlane -l undo -d 'rename back what the last run not yet undone renamed'
complete -c vorlane -l journals -d 'list the journals kept, newest first'
complete -c vorlane -l no-journal -d 'keep no journal of this run'
complete -c vorlane -l unicode -d 'change the case of every letter, not only ASCII'
complete -c vorlane -l words -d 'with t, raise the first letter of each word'
complete -c vorlane -l small-words -d 'with t, keep small words low but first, last and after a break'
complete -c vorlane -l keep-capitals -d 'with t, keep words in capitals and raise Roman numerals'
complete -c vorlane -l extension-only -d 'change only the extension of file names'
complete -c vorlane -l keep-extension -d 'change all of file names but their extension'
complete -c vorlane -l exclude -x -d 'in a scan, leave alone the entries whose name matches'
complete -c vorlane -l include -x -d 'in a scan, rename only the entries whose name matches'
complete -c vorlane -l files-from -r -F -d 'rename the names a file lists, one a line'
complete -c vorlane -l files0-from -r -F -d 'rename the names a file lists, ended by NUL'
complete -c vorlane -l max-depth -x -d 'with r or R, enter no directory deeper than this'
complete -c vorlane -l changes -d 'report only the names changed, with their paths, and a count'
complete -c vorlane -l include-vcs -d 'rename and enter what version control keeps too'
complete -c vorlane -l help -d 'show the usage and the long options'
complete -c vorlane -l version -d 'show the version'
for letter in l u t
    for form in '' f d D r R
        complete -c vorlane -n __vorlane_needs_option_word -a "-$letter$form"
    end
end
complete -c vorlane -n '__vorlane_scans_directories' -a '(__fish_complete_directories)'
complete -c vorlane -n 'not __vorlane_needs_option_word; and not __vorlane_scans_directories' -F
