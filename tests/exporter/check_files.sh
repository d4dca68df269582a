#!/usr/bin/env bash
# Checks of the exporter's shipped files: check_files.sh TOP WHAT BUILD, WHAT
# one of rules, man, completions, units (the page and the completions as
# generated into BUILD). Prints what is wrong; status 1 then.
set -euo pipefail
top=$1
build=${3:-}
case $2 in
rules)
    cd "$top/monitoring"
    promtool check rules kelvo-alerts.yml
    promtool test rules kelvo-alerts.test.yml
    promtool test rules kelvo-alerts.hot.test.yml
    ;;
man)
    out=$(mandoc -T lint "$build/man/kelvo-exporter.1" 2>&1 || true)
    if [ -n "$out" ]; then echo "$out"; exit 1; fi
    ;;
completions)
    c=$build/completions
    bash -n "$c/kelvo-exporter"
    zsh -n "$c/_kelvo-exporter"
    fish -n "$c/kelvo-exporter.fish"
    # Every option of the table is offered, and an abbreviation completes.
    offer() {  # the words bash offers for the line's last word $1 after $2
        bash -c 'source "$1"; COMP_WORDS=(kelvo-exporter $3 "$2"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
                 _kelvo_exporter; echo "${COMPREPLY[*]}"' bash "$c/kelvo-exporter" "$1" "${2:-}"
    }
    got=$(offer --)
    want="--listen --textfile --interval --once --scrape-timeout --help --version --web.listen-address"
    want+=" --web.telemetry-path --web.config.file --collector.sessions --no-collector.sessions"
    want+=" --collector.displays --no-collector.displays --collector.engines --no-collector.engines"
    want+=" --collector.channels --no-collector.channels"
    [ "$got" = "$want" ] || { echo "bash offers: $got"; exit 1; }
    got=$(offer --no-collector.c)
    [ "$got" = "--no-collector.channels" ] || { echo "bash offers: $got"; exit 1; }
    got=$(offer "" --web.l)
    [ "$got" = "127.0.0.1:9561 [::1]:9561 :9561" ] || { echo "bash offers after --web.l: $got"; exit 1; }
    got=$(fish -c "source $c/kelvo-exporter.fish; complete -C 'kelvo-exporter --scr'")
    [[ $got == --scrape-timeout* ]] || { echo "fish offers: $got"; exit 1; }
    got=$(fish -c "source $c/kelvo-exporter.fish; complete -C 'kelvo-exporter --web.c'")
    [[ $got == --web.config.file* ]] || { echo "fish offers: $got"; exit 1; }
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
