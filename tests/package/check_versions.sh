#!/usr/bin/env bash
# Every program prints the project's version in its own --version layout,
# and exits 0; the exporter's build metric carries the same number.
#
#   check_versions.sh VERSION KELVO_CTRL KELVO_EXPORTER KELVO_TOP KELVO_SIM
set -euo pipefail
version=$1 ctrl=$2 exporter=$3 top=$4 sim=$5
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
v=${version//./\\.}
cases=(
    "$ctrl|^kelvo-ctrl $v \\(revision [^)]+\\)$"
    "$exporter|^kelvo-exporter $v$"
    "$top|^kelvo-top $v$"
    "$sim|^kelvo-sim $v$"
)
for c in "${cases[@]}"; do
    prog=${c%%|*} want=${c#*|}
    got=$("$prog" --version) || fail "$prog --version exits with $?"
    [[ $got =~ $want ]] || fail "$prog --version: '$got'"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# No driver: the metrics still carry the exporter's version.
"$sim" run --absent -- "$exporter" --textfile "$tmp/kelvo.prom" --once >"$tmp/log" 2>&1 || {
    cat "$tmp/log"
    fail "kelvo-exporter --once"
}
grep -qx "kelvo_exporter_build_info{version=\"$version\"} 1" "$tmp/kelvo.prom" ||
    fail "build_info: $(grep build_info "$tmp/kelvo.prom")"
echo "every program says $version"
