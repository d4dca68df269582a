#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: a normal build and one
# under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

jobs=$(nproc)
status=0
run_suite() {
  local dir=$1
  shift
  echo "== building $dir"
  "$top/scripts/build.sh" "$dir" "$@"
  echo "== testing $dir"
  (cd "$top/$dir" && ctest --output-on-failure -j "$jobs") || status=1
}

run_suite build
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-asan -DKELVO_SANITIZE=ON

exit $status
