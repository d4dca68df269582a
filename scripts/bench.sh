#!/usr/bin/env bash
# Builds the benchmarks (tree build-bench), runs them against the simulated
# device and writes docs/benchmarks.md. Run as root (kelvo-sim run needs it).
#
#   scripts/bench.sh [REPS]     REPS: runs of each whole command (default 15)
#
# KELVO_BENCH_CTRL=BINARY measures another build of kelvo-ctrl (the exchange
# figures are of the library in build-bench), KELVO_BENCH_OUT=FILE writes the
# report there instead of docs/benchmarks.md.
#
# Not part of the test command: the figures need a quiet machine and take a
# few minutes. The test command builds the benchmarks (KELVO_BUILD_BENCH=ON in
# the check build) so that they keep compiling.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-bench
reps=${1:-15}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_BUILD_BENCH=ON -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Everything runs on one CPU (KELVO_BENCH_CPU, default the last one): the
# device's server thread and the client then hand over within one CPU, and
# an exchange costs the same whatever the rest of the machine does. Spread
# over CPUs, its time is dominated by the wake-up latency of an idle CPU,
# which varies from 30 to 200 µs with the machine's load.
cpu=${KELVO_BENCH_CPU:-$(($(nproc) - 1))}
sim="taskset -c $cpu $build/kelvo-sim"
ctrl=${KELVO_BENCH_CTRL:-$build/kelvo-ctrl}
out=${KELVO_BENCH_OUT:-$top/docs/benchmarks.md}
cmd=$build/bench/bench_cmd
work=$build/bench/work
rm -rf "$work"
mkdir -p "$work"
load=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== scenarios"
depth=100
python3 "$top/scenarios/gen_scale.py" --cards 16 --vms 256 --sessions 4 --depth $depth -o "$work/scale.json"
# The tree listing holds 128 sub-directories per level ("disp_mgr" has one per
# session): with 32 VMs of 4 sessions and 71 wide directories the whole tree,
# about 20,000 nodes, is listed.
python3 "$top/scenarios/gen_scale.py" --cards 16 --vms 32 --sessions 4 --depth $depth --wide 71 -o "$work/tree.json"
bench_scenario=$top/scenarios/bench.json
head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/image.bin"

echo "== per exchange"
$sim run --scenario "$bench_scenario" -- "$build/bench/bench_exchange" \
  --benchmark_repetitions=20 --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
  --benchmark_out="$work/exchange.json" --benchmark_out_format=json >/dev/null

# record NAME SCENARIO ARGS...: the command's requests, as the device saw them.
record() {
  local name=$1 scenario=$2
  shift 2
  $sim run --scenario "$scenario" --trace "$work/$name.trace" -- "$ctrl" "$@" >"$work/$name.out" 2>&1 ||
    { echo "$name: the command failed, see $work/$name.out"; exit 1; }
  "$cmd" compile "$work/$name.trace" "$work/$name.msgs" 2>"$work/$name.count"
}

# compare NAME SCENARIO ARGS...: the tool against the replay of its requests
# by bench_replay, a program that starts as the tool does (the C library
# alone) and writes as many bytes as the tool wrote; REPS times each, or
# CMP_REPS when set.
compare() {
  local name=$1 scenario=$2
  shift 2
  echo "== $name"
  record "$name" "$scenario" "$@"
  $sim run --scenario "$scenario" -- "$cmd" compare "${CMP_REPS:-$reps}" "$build/bench/bench_replay" "$work/$name.msgs" \
    "$(wc -c <"$work/$name.out")" -- "$ctrl" "$@" >"$work/$name.json"
  cat "$work/$name.json"
}

compare info "$work/scale.json" -I
compare info_json "$work/scale.json" -I --json
compare vms "$work/scale.json" -V
compare vms_json "$work/scale.json" -V --json
compare lstree "$work/tree.json" -l
compare lstree_json "$work/tree.json" -l --json
# One entry of 64000 bytes, the largest value the driver returns.
python3 -c "import json,sys; json.dump({'tree': {'big': ('kelvo value 0123456789 ' * 3000)[:64000]}}, open(sys.argv[1], 'w'))" \
  "$work/value.json"
# One exchange: a run costs about a millisecond, so 400 of each.
CMP_REPS=400 compare cat "$work/value.json" -c /big
CMP_REPS=400 compare cat_json "$work/value.json" -c /big --json
compare flash "$bench_scenario" -d 1 -F "$work/image.bin"

echo "== emu"
words=2048
# Per word: the address, the host number read and raised, one poll, the value.
echo "$((words * 5)) requests" >"$work/emu.count"
# In a network namespace of its own, so that port 5055 is the server's alone.
unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \
  $sim run --scenario "$bench_scenario" -- "$cmd" emu "$reps" $words 1 -- "$ctrl" -d 1 -E >"$work/emu.json"
cat "$work/emu.json"

echo "== startup"
usage_bytes=$("$ctrl" 2>&1 >/dev/null | wc -c)
$sim run --scenario "$bench_scenario" -- "$cmd" compare $((reps * 10)) "$build/bench/bench_minimal" "$usage_bytes" \
  -- "$ctrl" >"$work/startup.json"
cat "$work/startup.json"

# Fixed buffers (KiB) each run must hold: the context and the connection,
# and the command's own value buffers.
sizes=$("$cmd" sizes)
ctx_kb=$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['context'] // 1024)" "$sizes")
conn_kb=$(python3 -c "import json,sys; print(json.loads(sys.argv[1])['connection'] // 1024)" "$sizes")
value_kb=$((64000 / 1024))
count() { cut -d' ' -f1 "$work/$1.count"; }
cat >"$work/run.json" <<EOF
{
  "load": "$load",
  "cpu": $cpu,
  "build_type": "RelWithDebInfo (-O2 -g)",
  "reps": $reps,
  "commands": [
    {"name": "info", "title": "\`I\`", "scenario": "16 cards, 256 VMs of 4 sessions", "exchanges": $(count info),
     "fixed_kb": $((ctx_kb + conn_kb + 6 * value_kb))},
    {"name": "lstree", "title": "\`l\`", "scenario": "$(grep -c "^ *[+-] " "$work/lstree.out") nodes, $((depth + 2)) levels", "exchanges": $(count lstree),
     "fixed_kb": $((ctx_kb + conn_kb + (depth + 2) * (128 * 64 + 128 * 68) / 1024))},
    {"name": "flash", "title": "\`F\` of 8 MiB", "scenario": "one card", "exchanges": $(count flash),
     "fixed_kb": $((ctx_kb + conn_kb + 2))},
    {"name": "emu", "title": "emu-tool read of $words words", "scenario": "one card, mailbox answering at once",
     "exchanges": $(count emu), "fixed_kb": $((ctx_kb + conn_kb + 24))},
    {"name": "startup", "title": "no argument", "scenario": "", "exchanges": 0, "fixed_kb": $ctx_kb}
  ],
  "json_commands": [
    {"name": "info", "title": "\`I\`", "exchanges": $(count info)},
    {"name": "info_json", "title": "\`I --json\`", "exchanges": $(count info_json)},
    {"name": "vms", "title": "\`V\`", "exchanges": $(count vms)},
    {"name": "vms_json", "title": "\`V --json\`", "exchanges": $(count vms_json)},
    {"name": "lstree", "title": "\`l\`", "exchanges": $(count lstree)},
    {"name": "lstree_json", "title": "\`l --json\`", "exchanges": $(count lstree_json)},
    {"name": "cat", "title": "\`c\` of 64000 bytes", "exchanges": $(count cat)},
    {"name": "cat_json", "title": "\`c --json\` of 64000 bytes", "exchanges": $(count cat_json), "target": 1.2}
  ],
  "notes_file": "$top/bench/notes.md"
}
EOF
python3 "$top/bench/report.py" "$work" "$out" "scripts/bench.sh $reps"

echo "== exporter"
# One scrape of the scale scenario by a running exporter, over HTTP, against
# the replay of its requests on a device connection kept open (the requests
# recorded from one --textfile --once run, which makes the same reading),
# three runs; then the same scrape in parts in one process (bench_exporter);
# then its peak memory across 10,000 scrapes of the demo over HTTP. Port
# 9561 is taken in a network namespace of its own.
exporter=$build/kelvo-exporter/kelvo-exporter
$sim run --scenario "$work/scale.json" --trace "$work/exporter.trace" -- "$exporter" --textfile "$work/x.prom" \
  --once 2>/dev/null
"$cmd" compile "$work/exporter.trace" "$work/exporter.msgs" 2>"$work/exporter.count"
for run in 1 2 3; do
  unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \
    $sim run --scenario "$work/scale.json" -- "$cmd" scrape $((reps * 4)) 9561 "$work/exporter.msgs" -- \
    "$exporter" --listen 127.0.0.1:9561 >"$work/exporter-$run.json"
  cat "$work/exporter-$run.json"
done
$sim run --scenario "$work/scale.json" -- "$build/bench/bench_exporter" parts $((reps * 2)) "$work/exporter.msgs" \
  >"$work/exporter_parts.json"
cat "$work/exporter_parts.json"
$sim run --scenario "$top/scenarios/demo.json" -- python3 "$top/bench/exporter_memory.py" "$exporter" 10000 \
  >"$work/exporter_memory.json"
cat "$work/exporter_memory.json"
python3 - "$work" "$top/bench/exporter_notes.md" "$reps" "$load" >>"$out" <<'PY'
import json, sys
work, notes, reps, load = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
runs = [json.load(open(f"{work}/exporter-{r}.json")) for r in (1, 2, 3)]
p = json.load(open(f"{work}/exporter_parts.json"))
m = json.load(open(f"{work}/exporter_memory.json"))
n = open(f"{work}/exporter.count").read().split()[0]
print("\n## kelvo-exporter\n")
print("One scrape of 16 cards and 256 VMs of 4 sessions by a running `kelvo-exporter --listen` (a GET")
print("/metrics on a new connection: reading, exposition and HTTP transfer) against the replay of its own")
print("requests on a device connection kept open (`bench_cmd scrape`), alternately, on one CPU,")
print(f"{runs[0]['reps']} times each, three runs (load average {load} at the start). Target: within 5 %.\n")
print("| Run | Exchanges | Replay (ms) | Exporter (ms) | Ratio | Ratio of the minima | Target |")
print("|---|---|---|---|---|---|---|")
for i, c in enumerate(runs, 1):
    verdict = "meets" if c["ratio"] <= 1.05 else "misses"
    mins = c["tool_min_ms"] / c["base_min_ms"]
    print(f"| {i} | {n} | {c['base_ms']:.2f} | {c['tool_ms']:.2f} | {c['ratio']:.3f} | {mins:.3f} | {verdict} |")
print()
print(f"The same scrape in parts, in one process (`bench_exporter parts`, {p['reps']} rounds, medians in ms):")
print("the replay; the replay with the file position set to 0 before each write and each read, as the")
print("client's transport does; the exporter's reading; its exposition; the collector's whole scrape")
print("(the hand-over to its reader thread, the reading and the exposition, no HTTP), and of it the")
print("reading as the collector timed it.\n")
print("| Replay | Replay, position set | Reading | Exposition | Collector's scrape | of it, reading | Scrape / replay |")
print("|---|---|---|---|---|---|---|")
print(f"| {p['floor_ms']:.2f} | {p['floor_rewound_ms']:.2f} | {p['reading_ms']:.2f} | {p['exposition_ms']:.2f} | "
      f"{p['scrape_ms']:.2f} | {p['collector_reading_ms']:.2f} | {p['scrape_ratio']:.3f} |\n")
print(f"Peak resident memory (VmHWM) of one exporter serving {m['scrapes']} scrapes of the demo over HTTP")
print(f"({m['seconds']} s). Target: flat.\n")
print("| Scrapes | " + " | ".join(str(k["scrapes"]) for k in m["marks"]) + " |")
print("|---|" + "---|" * len(m["marks"]))
print("| VmHWM (KiB) | " + " | ".join(str(k["vmhwm_kb"]) for k in m["marks"]) + " |\n")
print(open(notes).read().rstrip())
PY

# The register server's latencies: a section of their own, added after the
# report (the script takes the port's lock).
python3 "$top/bench/emu_latency.py" --ctrl "$ctrl" --sim "$build/kelvo-sim" --doc "$out" >/dev/null
# A scrape among idle and trickling connections, at the scale scenario, in a
# network namespace of its own.
unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \
  python3 "$top/bench/exporter_idle_latency.py" --exporter "$exporter" --sim "$build/kelvo-sim" \
  --scenario "$work/scale.json" --what "16 cards and 256 VMs of 4 sessions" --doc "$out" >/dev/null
echo "== wrote $out"
