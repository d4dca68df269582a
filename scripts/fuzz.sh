#!/usr/bin/env bash
# Builds the fuzz targets with clang (tree build-fuzz) and runs each of them
# for SECONDS (default 600), KELVO_FUZZ_JOBS at a time (default 2), from its committed seeds
# (fuzz/corpus/<target>) and what earlier runs found (build-fuzz/fuzz/corpus).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]    e.g. scripts/fuzz.sh 60 commands
#   scripts/fuzz.sh --seeds                  rewrite fuzz/corpus from the scenarios
#
# A finding is written to build-fuzz/fuzz/artifacts/<target>/; replay it with
# build-fuzz/fuzz/fuzz_<target> FILE, and keep it as a regression input in
# fuzz/regressions/<target>/ once the fault is fixed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-fuzz
targets_all=(usif_response text_num collector_docs commands emu_request)

configure() {
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVO_BUILD_FUZZ=ON -DKELVO_BUILD_TESTS=OFF >/dev/null
}

if [ "${1:-}" = "--seeds" ]; then
  configure
  cmake --build "$build" --target fuzz_make_seeds -j "$(nproc)"
  rm -rf "$top/fuzz/corpus"
  "$build/fuzz/fuzz_make_seeds" "$top/fuzz/corpus" "$top/scenarios/demo.json" "$top"/scenarios/fuzz/*.json
  du -sh "$top"/fuzz/corpus/*
  exit 0
fi

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${targets_all[@]}")

configure
cmake --build "$build" --target kelvo_fuzz -j "$(nproc)"

max_len() {
  case $1 in
    usif_response) echo 70000 ;;
    collector_docs) echo 65536 ;;
    commands) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local t=$1
  local corpus=$build/fuzz/corpus/$t artifacts=$build/fuzz/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$t for ${seconds}s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=60 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "$top/fuzz/corpus/$t" >"$build/fuzz/$t.log" 2>&1 &&
    echo "== fuzz_$t clean: $(grep -E '^Done' "$build/fuzz/$t.log")" ||
    { echo "== fuzz_$t FAILED, see $build/fuzz/$t.log and $artifacts"; return 1; }
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "${KELVO_FUZZ_JOBS:-2}" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
