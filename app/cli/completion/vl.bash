# bash completion for vl, Vestrel's command line. Commands and options are
# read from `vl --help` and `vl COMMAND --help`, so they never fall behind.
_vl() {
    local cur prev cmd words_help
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 ]]; then
        local cmds
        cmds=$("${COMP_WORDS[0]}" --help 2>/dev/null | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p')
        mapfile -t COMPREPLY < <(compgen -W "$cmds --help" -- "$cur")
        return
    fi
    cmd=${COMP_WORDS[1]}
    case "$prev" in
        --format) mapfile -t COMPREPLY < <(compgen -W "csv json" -- "$cur"); return ;;
        --field) mapfile -t COMPREPLY < <(compgen -W "password username url" -- "$cur"); return ;;
        --email|--server|--code|--name|--user|--url|--notes|--generate) return ;;
    esac
    if [[ $cur == -* ]]; then
        words_help=$("${COMP_WORDS[0]}" "$cmd" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)
        mapfile -t COMPREPLY < <(compgen -W "$words_help --help" -- "$cur")
        return
    fi
    case "$cmd" in
        import|export|backup) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    esac
}
complete -o default -F _vl vl
