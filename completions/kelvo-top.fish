# fish completion of kelvo-top
function __kelvo_top_cards
    kelvo-ctrl --show-devices --json 2>/dev/null | jq -r '.cards[].card' 2>/dev/null
end

complete -c kelvo-top -f
complete -c kelvo-top -s t -l interval -x -a '100 250 500 1000 2000 5000' -d 'Refresh interval in milliseconds (100 or more)'
complete -c kelvo-top -s d -l device -x -a '(__kelvo_top_cards)' -d 'Start focused on a card'
complete -c kelvo-top -l log -r -F -d 'Append the log lines of the reading to a file'
complete -c kelvo-top -s h -l help -d 'Print the usage text'
complete -c kelvo-top -l version -d 'Print the version'
