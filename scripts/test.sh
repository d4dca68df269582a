#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: a normal build and one
# under AddressSanitizer + UndefinedBehaviorSanitizer; then the fuzz targets
# for a bounded time each (a clang build), and the static and memory checks
# of scripts/check.sh (clang-tidy, Valgrind; it also builds the benchmarks).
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

echo "== building build-fuzz"
CC=clang CXX=clang++ "$top/scripts/build.sh" build-fuzz -DKELVO_BUILD_FUZZ=ON -DKELVO_BUILD_TESTS=OFF \
  -DKELVO_FUZZ_SECONDS=20
echo "== fuzzing build-fuzz"
(cd "$top/build-fuzz" && ctest -L fuzz --output-on-failure -j "$jobs") || status=1

echo "== checks"
"$top/scripts/check.sh" || status=1

exit $status
