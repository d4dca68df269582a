#!/usr/bin/env bash
# kelvo-top's benchmarks, against the simulated device; prints the figures
# that docs/benchmarks.md's kelvo-top section reports. Run as root.
#
#   scripts/bench_top.sh [REPS] [SECONDS]
#
# REPS: refreshes timed against their replayed exchanges (default 31);
# SECONDS: how long kelvo-top refreshes at -t 100 for the memory figure
# (default 300). Uses the tree build-bench, as scripts/bench.sh does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-bench
reps=${1:-31}
seconds=${2:-300}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_BUILD_BENCH=ON -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

cpu=${KELVO_BENCH_CPU:-$(($(nproc) - 1))}
sim="taskset -c $cpu $build/kelvo-sim"
ktop=$build/kelvo-top/kelvo-top
work=$build/bench/top
rm -rf "$work"
mkdir -p "$work"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg), CPU $cpu"

python3 "$top/scenarios/gen_scale.py" --cards 16 --vms 256 --sessions 4 --depth 100 -o "$work/scale.json"

echo "== one refresh (16 cards, 256 VMs of 4 sessions) against the replay of its requests"
$sim run --scenario "$work/scale.json" --trace "$work/refresh.trace" -- "$build/bench/bench_top" read
"$build/bench/bench_cmd" compile "$work/refresh.trace" "$work/refresh.msgs"
$sim run --scenario "$work/scale.json" -- "$build/bench/bench_top" refresh "$reps" "$work/refresh.msgs"

# pane NAME W H COMMAND: starts COMMAND in a tmux pane of its own server; the
# file NAME.end gets the time (ns) at which the command ended.
pane() {
  local name=$1 w=$2 h=$3
  shift 3
  tmux -S "$work/$name.sock" -f /dev/null new-session -d -x "$w" -y "$h" \
    "LANG=C.UTF-8 $*; date +%s%N >$work/$name.end; sleep 600"
}
kill_pane() { tmux -S "$work/$1.sock" kill-server 2>/dev/null || true; }
capture() { tmux -S "$work/$1.sock" capture-pane -p; }
wait_screen() {  # NAME TEXT: up to 30 s
  for _ in $(seq 300); do capture "$1" | grep -qF -- "$2" && return 0; sleep 0.1; done
  echo "$1: no '$2' on the screen"; capture "$1"; return 1
}
# top_pid NAME: the kelvo-top process under the pane's shell.
top_pid() {
  local pids
  pids=$(tmux -S "$work/$1.sock" display -p '#{pane_pid}')
  for _ in 1 2 3 4 5 6; do
    for p in $pids; do [ "$(cat /proc/"$p"/comm)" = kelvo-top ] && { echo "$p"; return; }; done
    pids=$(for p in $pids; do cat /proc/"$p"/task/*/children; done)
  done
  echo "$1: no kelvo-top" >&2; return 1
}
# CPU time (ns) of every thread of a process, and its voluntary context switches.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {printf "%.0f\n", s}'; }
switches() { awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}' /proc/"$1"/task/*/status; }

echo "== CPU between refreshes (demo, -t 60000, 30 s after the first reading)"
pane idle 120 40 "$build/kelvo-sim run --scenario $top/scenarios/demo.json -- $ktop -t 60000"
wait_screen idle finance-01
sleep 1
pid=$(top_pid idle)
c0=$(cpu_ns "$pid")
s0=$(switches "$pid")
sleep 30
c1=$(cpu_ns "$pid")
s1=$(switches "$pid")
echo "cpu_ns: $((c1 - c0)) in 30 s, voluntary context switches: $((s1 - s0))"
kill_pane idle

echo "== memory over $seconds s of refreshes at -t 100 (scale scenario)"
pane mem 200 60 "$build/kelvo-sim run --scenario $work/scale.json -- $ktop -t 100"
wait_screen mem "256 VMs"
pid=$(top_pid mem)
c0=$(cpu_ns "$pid")
step=$((seconds / 10))
for i in $(seq 0 10); do
  echo "t=$((i * step))s $(awk '/^(VmRSS|RssAnon)/ {printf "%s %s kB  ", $1, $2}' /proc/"$pid"/status)"
  [ "$i" -lt 10 ] && sleep "$step"
done
echo "cpu_s over the run: $(( ($(cpu_ns "$pid") - c0) / 1000000000 ))"
kill_pane mem

echo "== quit latency with a reading waiting on a withheld response (demo, -t 200)"
python3 - "$top/scenarios/demo.json" "$work/wedged.json" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))
doc["faults"] = [{"path": "/kelvo/build_info", "withhold": True, "nth": n} for n in range(3, 400)]
json.dump(doc, open(sys.argv[2], "w"))
EOF
for i in $(seq 5); do
  rm -f "$work/quit.end"
  pane quit 100 30 "$build/kelvo-sim run --scenario $work/wedged.json -- $ktop -t 200"
  wait_screen quit "[stale]"
  pid=$(top_pid quit)
  t0=$(date +%s%N)
  tmux -S "$work/quit.sock" send-keys q
  # Until the process is gone, then until the shell saw kelvo-sim run end.
  while [ -e /proc/"$pid"/stat ] && [ "$(cut -d' ' -f3 /proc/"$pid"/stat 2>/dev/null)" != Z ]; do sleep 0.002; done
  t1=$(date +%s%N)
  for _ in $(seq 2000); do [ -s "$work/quit.end" ] && break; sleep 0.005; done
  echo "quit_ms: $(( (t1 - t0) / 1000000 )) (kelvo-sim run ended after $(( ($(cat "$work/quit.end") - t0) / 1000000 )) ms)"
  kill_pane quit
done
