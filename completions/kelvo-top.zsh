#compdef kelvo-top
# zsh completion of kelvo-top

_kelvo_top_cards() {
    local -a cards
    cards=(${(f)"$(kelvo-ctrl --show-devices --json 2>/dev/null | jq -r '.cards[].card' 2>/dev/null)"})
    _describe -t cards 'card' cards
}

_arguments -s \
    '(-t --interval)'{-t+,--interval=}'[refresh interval in milliseconds (100 or more)]:milliseconds:(100 250 500 1000 2000 5000)' \
    '(-d --device)'{-d+,--device=}'[start focused on a card]:card:_kelvo_top_cards' \
    '--log=[append the log lines of the reading to a file]:file:_files' \
    '(- *)'{-h,--help}'[print the usage text]' \
    '(- *)--version[print the version]'
