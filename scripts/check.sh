#!/usr/bin/env bash
# Static and dynamic checks beyond the test suites (run by scripts/test.sh):
#
# 1. clang-tidy with the configuration in .clang-tidy over lib/ (with
#    lib/snapshot/), kelvo-ctrl/, kelvo-sim/, kelvo-exporter/, kelvo-top/,
#    fuzz/ and bench/: any finding fails the check; and clang-format: every C++ source git tracks
#    outside vorn2/ (the driver's headers) keeps the layout of .clang-format.
# 2. Valgrind memcheck over end-to-end runs of kelvo-ctrl inside
#    `kelvo-sim run`: any memory error, and any block definitely, indirectly
#    or possibly lost, fails the check. What the process keeps to its end on
#    purpose (the context and its connection, reachable through a global)
#    is "still reachable" and allowed.
#
# Builds in build-tidy (clang, the benchmarks included, so that they keep
# compiling; no sanitizers, which Valgrind cannot run under). Run as root.
#
#   scripts/check.sh [tidy|valgrind]    (both without an argument)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-tidy
what=${1:-all}
jobs=$(nproc)
status=0

# DWARF 4: the Valgrind of Debian 12 does not read clang 14's DWARF 5.
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-gdwarf-4 \
  -DKELVO_BUILD_TESTS=OFF -DKELVO_BUILD_BENCH=ON -DKELVO_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# tidy DB FILES...: prints the findings, returns 1 when there are any.
tidy() {
  local db=$1
  shift
  local out
  out=$(printf '%s\n' "$@" | xargs -P "$jobs" -n 1 clang-tidy -p "$db" --quiet 2>/dev/null || true)
  if grep -qE "(warning|error):" <<<"$out"; then
    grep -E "(warning|error):" <<<"$out" | sort -u
    return 1
  fi
  return 0
}

if [ "$what" = all ] || [ "$what" = tidy ]; then
  echo "== clang-format"
  if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t sources < <(git -C "$top" ls-files '*.cc' '*.h' ':!vorn2/')
    (cd "$top" && clang-format --dry-run -Werror "${sources[@]}") || status=1
  fi
  echo "== clang-tidy: lib, kelvo-ctrl, bench"
  tidy "$build" "$top"/lib/*.cc "$top"/lib/snapshot/*.cc "$top"/kelvo-ctrl/*.cc "$top"/bench/*.cc || status=1
  # The fuzz targets are compiled only in a clang tree with the fuzz option;
  # configuring one is enough for its compile commands.
  echo "== clang-tidy: fuzz"
  CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-fuzz" -DKELVO_BUILD_FUZZ=ON -DKELVO_BUILD_TESTS=OFF >/dev/null
  tidy "$top/build-fuzz" "$top"/fuzz/*.cc || status=1
  echo "== clang-tidy: kelvo-sim"
  tidy "$build" "$top"/kelvo-sim/*.cc || status=1
  echo "== clang-tidy: kelvo-exporter"
  tidy "$build" "$top"/kelvo-exporter/*.cc || status=1
  echo "== clang-tidy: kelvo-top"
  tidy "$build" "$top"/kelvo-top/*.cc || status=1
fi

if [ "$what" = all ] || [ "$what" = valgrind ]; then
  sim=$build/kelvo-sim
  ctrl=$build/kelvo-ctrl
  work=$build/valgrind
  rm -rf "$work"
  mkdir -p "$work"
  head -c 5000 /dev/urandom >"$work/image.bin"
  # --vgdb=no: inside kelvo-sim's PID namespace every run is process 3, so the
  # gdb server's /tmp/vgdb-pipe-*-3-* files of concurrent runs would collide.
  vg=(valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible
      --errors-for-leak-kinds=definite,indirect,possible --track-fds=no --vgdb=no)
  demo=$top/scenarios/demo.json
  collectors=$top/scenarios/fuzz/collectors.json
  edges=$top/scenarios/fuzz/edges.json

  # vrun NAME SCENARIO ARGS...: one run of the tool under memcheck. The tool's
  # own exit status is not judged here (the test suites do that); Valgrind's
  # is 99 when it found something. sim_opts: options for kelvo-sim run.
  sim_opts=()
  vrun() {
    local name=$1 scenario=$2
    shift 2
    local rc=0
    "$sim" run --scenario "$scenario" "${sim_opts[@]}" -- "${vg[@]}" --log-file="$work/$name.vg" "$ctrl" "$@" \
      >"$work/$name.out" 2>&1 || rc=$?
    if [ "$rc" = 99 ] || [ -s "$work/$name.vg" ]; then
      echo "== valgrind: $name: FAILED ($*)"
      cat "$work/$name.vg"
      status=1
    else
      echo "== valgrind: $name: clean"
    fi
  }

  vrun usage "$demo"
  vrun help "$demo" -h
  vrun bad_option "$demo" --no-such-option
  vrun info "$demo" -I
  vrun info_edges "$edges" -I
  vrun vms "$demo" -V
  vrun lstree "$demo" -l
  vrun cat "$demo" -c /build_info
  vrun write "$demo" -w disp_mgr/enable 1
  vrun disp_mgr "$demo" -D 0
  vrun resolution "$demo" --get-max-resolution
  vrun set_resolution "$demo" --set-max-resolution 2
  vrun properties "$edges" -O
  vrun vm_properties "$edges" -v vm1 -O
  vrun set_property "$demo" -P "abc 5"
  vrun list_properties "$edges" --list-all-properties
  vrun thresholds "$edges" --get-encoder-mode-switch-thresholds
  vrun dev_util "$edges" --get-max-device-util
  vrun stats "$demo" -d 3 -i -g 37 -v finance-01
  sim_opts=(--stop-after 2)  # the loop runs until it is interrupted
  vrun stats_follow "$demo" -d 3 -i -t 100 -f
  sim_opts=()
  vrun collectors "$collectors" -d 0 -M
  vrun collector_data "$collectors" -d 0 -G
  vrun activate "$collectors" -d 0 -A queue_depth
  vrun offload "$demo" -v design-02 -s asmith@design-02 -j 1
  vrun flash "$demo" -d 3 -F "$work/image.bin"
  vrun fw_log "$edges" -d 0 -C
  vrun log_level "$demo" -L 2
  vrun reset "$demo" -d 3 -r
  vrun info_json "$demo" -I --json
  vrun vms_json "$demo" -V --json
  vrun lstree_json "$demo" -l --json
  vrun stats_json "$demo" -d 3 -i -g 37 -v finance-01 -t 100 --count 3 --json
  vrun collector_data_json "$collectors" -d 0 -G --json
  vrun write_json "$demo" -w disp_mgr/enable 1 --json
  vrun refused_json "$demo" -d 9 -I --json

  # The driver missing: the advice text and status 1.
  rc=0
  "$sim" run --absent -- "${vg[@]}" --log-file="$work/absent.vg" "$ctrl" -I >"$work/absent.out" 2>&1 || rc=$?
  if [ "$rc" = 99 ] || [ -s "$work/absent.vg" ]; then
    echo "== valgrind: absent: FAILED"; cat "$work/absent.vg"; status=1
  else
    echo "== valgrind: absent: clean"
  fi

  # The register server, with one client, until it is interrupted; in a
  # network namespace of its own so that port 5055 is free.
  rc=0
  unshare --net -- bash -c '
    ip link set lo up
    sim=$1; shift
    "$sim" run --scenario "$1" --stop-after 20 -- bash -c "
      \"\${@:2}\" &
      for i in \$(seq 100); do { exec 3<>/dev/tcp/127.0.0.1/5055; } 2>/dev/null && break; sleep 0.1; done
      printf \"pm 0x100 0x2\r\n\" >&3; read -r -t 10 line <&3
      printf \"w 0x20 0xff\" >&3; read -r -t 10 line <&3
      printf \"l alice\r\n\" >&3; read -r -t 10 line <&3
      exec 3<&-
      kill -INT %1; wait
    " bash "$@"
  ' bash "$sim" "$top/scenarios/bench.json" "${vg[@]}" --log-file="$work/emu.vg" "$ctrl" -d 1 -E >"$work/emu.out" 2>&1 || rc=$?
  if [ "$rc" = 99 ] || [ -s "$work/emu.vg" ]; then
    echo "== valgrind: emu: FAILED"; cat "$work/emu.vg"; status=1
  else
    echo "== valgrind: emu: clean"
  fi
fi

exit $status
