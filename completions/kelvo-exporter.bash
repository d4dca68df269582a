# bash completion for kelvo-exporter
_kelvo_exporter() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --textfile)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --listen)
            COMPREPLY=($(compgen -W "127.0.0.1:9561 [::1]:9561 0.0.0.0:9561" -- "$cur"))
            return ;;
        --interval|--scrape-timeout)
            COMPREPLY=()
            return ;;
    esac
    COMPREPLY=($(compgen -W "--listen --textfile --interval --once --scrape-timeout --help --version" -- "$cur"))
}
complete -F _kelvo_exporter kelvo-exporter
