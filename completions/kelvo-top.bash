# bash completion of kelvo-top
_kelvo_top() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -t|--interval)
            COMPREPLY=($(compgen -W "100 250 500 1000 2000 5000" -- "$cur"))
            return ;;
        -d|--device)
            local cards
            cards=$(kelvo-ctrl --show-devices --json 2>/dev/null | jq -r '.cards[].card' 2>/dev/null)
            COMPREPLY=($(compgen -W "$cards" -- "$cur"))
            return ;;
        --log)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
    esac
    COMPREPLY=($(compgen -W "-t --interval -d --device --log -h --help --version" -- "$cur"))
}
complete -F _kelvo_top kelvo-top
