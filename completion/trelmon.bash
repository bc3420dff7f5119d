# SPDX-License-Identifier: MIT
# bash completion for trelmon                              -*- shell-script -*-
#
# trelmon takes two directories, the swap directory and the spool directory,
# either of which may be the word NULL; or one of --help and --version alone.
# Words starting with "-" complete to the options, and only as the first.

_trelmon()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local word

    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 && $cur == -* ]]; then
        for word in --help --version; do
            [[ $word == "$cur"* ]] && COMPREPLY+=("$word")
        done
        return 0
    fi
    # After an option, or after both directories, nothing more is taken.
    if [[ $COMP_CWORD -gt 2 || ($COMP_CWORD -eq 2 && ${COMP_WORDS[1]} == -*) ]]; then
        return 0
    fi

    # Directories, quoted and marked with a slash by bash.
    compopt -o filenames 2>/dev/null
    while IFS= read -r word; do
        COMPREPLY+=("$word")
    done < <(compgen -d -- "$cur")
    # NULL in any case leaves that argument's gauges out.
    if [[ NULL == "${cur^^}"* ]]; then
        COMPREPLY+=(NULL)
    fi
    return 0
}
complete -F _trelmon trelmon
