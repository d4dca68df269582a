#!/usr/bin/env bash
# Checks of the exporter's shipped files: check_files.sh TOP WHAT, WHAT one of
# rules, man, completions, units. Prints what is wrong; status 1 then.
set -euo pipefail
top=$1
case $2 in
rules)
    cd "$top/monitoring"
    promtool check rules kelvo-alerts.yml
    promtool test rules kelvo-alerts.test.yml
    promtool test rules kelvo-alerts.hot.test.yml
    ;;
man)
    out=$(mandoc -T lint "$top/man/kelvo-exporter.1" 2>&1 || true)
    if [ -n "$out" ]; then echo "$out"; exit 1; fi
    ;;
completions)
    c=$top/completions
    bash -n "$c/kelvo-exporter.bash"
    zsh -n "$c/kelvo-exporter.zsh"
    fish -n "$c/kelvo-exporter.fish"
    # Every option of the usage text is offered, and an abbreviation completes.
    got=$(bash -c 'source "$1"; COMP_WORDS=(kelvo-exporter --); COMP_CWORD=1; _kelvo_exporter; echo "${COMPREPLY[*]}"' \
        bash "$c/kelvo-exporter.bash")
    [ "$got" = "--listen --textfile --interval --once --scrape-timeout --help --version" ] || {
        echo "bash offers: $got"; exit 1; }
    got=$(fish -c "source $c/kelvo-exporter.fish; complete -C 'kelvo-exporter --scr'")
    [[ $got == --scrape-timeout* ]] || { echo "fish offers: $got"; exit 1; }
    ;;
units)
    # systemd-analyze wants the programs to exist: a copy with a stand-in.
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    cp "$top"/systemd/kelvo-exporter* "$tmp/"
    sed -i 's#^ExecStart=/usr/bin/kelvo-exporter#ExecStart=/bin/true#' "$tmp"/*.service
    grep -q '^DeviceAllow=/dev/kelvo rw$' "$tmp/kelvo-exporter.service"
    grep -q '^DeviceAllow=/dev/kelvo rw$' "$tmp/kelvo-exporter-textfile.service"
    if grep -q '^PrivateDevices=' "$tmp"/*.service; then echo "PrivateDevices= hides /dev/kelvo"; exit 1; fi
    systemd-analyze verify --man=no "$tmp"/*.service "$tmp"/*.timer
    ;;
*)
    echo "unknown check $2"; exit 1 ;;
esac
