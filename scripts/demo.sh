#!/usr/bin/env bash
# Sets up, builds, and runs the summary report against the simulated card's
# demo scenario: scripts/demo.sh [kelvo-ctrl arguments...] (default -I)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build >/dev/null
[ $# -gt 0 ] || set -- -I
exec "$top/build/kelvo-sim" run --scenario "$top/scenarios/demo.json" -- "$top/build/kelvo-ctrl" "$@"
