#!/usr/bin/env python3
"""Writes docs/benchmarks.md from the results of scripts/bench.sh.

    bench/report.py WORK_DIR OUT.md COMMAND_LINE

WORK_DIR holds exchange.json (Google Benchmark, with repetitions) and one
JSON object per whole-command comparison (bench_cmd compare/emu), plus
run.json with the machine and the fixed buffer sizes.
"""

import json
import os
import sys

EXCHANGE_TARGET = 1.05
COMMAND_TARGET = 1.10
MEMORY_TARGET_KB = 2048


def medians(path):
    with open(path) as f:
        doc = json.load(f)
    out = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            out[b["run_name"]] = b
    return doc.get("context", {}), out


def verdict(ok):
    return "meets" if ok else "**misses**"


def main():
    work, out_path, command = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(os.path.join(work, "run.json")) as f:
        info = json.load(f)
    context, ex = medians(os.path.join(work, "exchange.json"))

    lines = []
    w = lines.append
    w("# Benchmarks")
    w("")
    w("Produced by `%s` (Google Benchmark for the exchanges, `bench/bench_cmd` for the" % command)
    w("commands), every figure against the simulated device of `kelvo-sim run`, the tool")
    w("and its baseline measured alternately in the same run. Ratios are of medians.")
    w("")
    w("Machine: %s CPUs at %s MHz, load average %s when the run started; built %s. Everything" % (
        context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?"), info["load"], info["build_type"]))
    w("ran on CPU %d (`taskset`): the simulator's server and the client hand over within one CPU." % info["cpu"])
    w("")
    w("## Per exchange")
    w("")
    w("The client's operations against a bare loop that writes the same request, waits with `select`")
    w("and reads the response on the same device (`bench/bench_exchange.cc`). `allocs` is the number of")
    w("`malloc`/`calloc`/`realloc` calls per exchange inside the timed loop, counted by interposing")
    w("them in the benchmark binary. Target: within 5 % of the floor, no allocation.")
    w("")
    w("| Operation | Floor (µs) | Client (µs) | Ratio | Allocations per exchange | Target |")
    w("|---|---|---|---|---|---|")
    for op in ("read", "write", "list"):
        floor = ex["BM_floor_" + op]
        client = ex["BM_client_" + op]
        ratio = client["real_time"] / floor["real_time"]
        allocs = client.get("allocs", 0.0)
        ok = ratio <= EXCHANGE_TARGET and allocs == 0
        w("| %s | %.1f | %.1f | %.3f | %g | %s |" % (
            op, floor["real_time"] / 1000, client["real_time"] / 1000, ratio, allocs, verdict(ok)))
    w("")
    w("## Whole commands")
    w("")
    w("Each command against a minimal program that makes the same exchanges: the requests of the")
    w("command's own trace (`kelvo-sim run --trace`) replayed from a file, each written, awaited with")
    w("`select` and read, then as many bytes written as the tool wrote, nothing else")
    w("(`bench/bench_replay.cc`, built and linked as the tool is, so that it starts as the tool does).")
    w("The emu-tool read is timed from the")
    w("request sent over TCP to the reply's line end, against the same mailbox exchanges made directly")
    w("on the device. Both run as child processes, alternately, `%s` times each. Target: within 10 %%." %
      info["reps"])
    w("")
    w("| Command | Scenario | Exchanges | Minimal program (ms) | Tool (ms) | Ratio | Target |")
    w("|---|---|---|---|---|---|---|")
    results = {}
    for c in info["commands"]:
        with open(os.path.join(work, c["name"] + ".json")) as f:
            r = json.load(f)
        results[c["name"]] = r
        if c["name"] == "startup":
            continue
        ok = r["ratio"] <= COMMAND_TARGET
        w("| %s | %s | %s | %.2f | %.2f | %.3f | %s |" % (
            c["title"], c["scenario"], c["exchanges"], r["base_ms"], r["tool_ms"], r["ratio"], verdict(ok)))
    w("")
    w("## JSON documents")
    w("")
    w("`I` and `V` with and without `--json` on the scale scenario (16 cards, 256 VMs of 4 sessions),")
    w("`l` on the tree of the whole commands and `c` of one 64000-byte entry,")
    w("each against the replay of its own requests as above; `--json` makes exactly the text's")
    w("requests (the exchange counts are equal). Target for `--json`: within 5 % of the exchanges")
    w("(`c --json`, one exchange and a 64000-byte document, 400 runs each: within 1.2);")
    w("the text rows are the reference (their own target is that of the whole commands).")
    w("`BM_json_sample` is one sample of `-d 1 -i --json -f` in the benchmark process (four engine")
    w("reads, the document written as a line): its allocations per sample after the first. Target: none.")
    w("")
    w("| Command | Exchanges | Minimal program (ms) | Tool (ms) | Ratio | Target |")
    w("|---|---|---|---|---|---|")
    for c in info.get("json_commands", []):
        with open(os.path.join(work, c["name"] + ".json")) as f:
            r = json.load(f)
        target = c.get("target", EXCHANGE_TARGET if c["name"].endswith("_json") else COMMAND_TARGET)
        w("| %s | %s | %.2f | %.2f | %.3f | %s |" % (
            c["title"], c["exchanges"], r["base_ms"], r["tool_ms"], r["ratio"], verdict(r["ratio"] <= target)))
    sample = ex.get("BM_json_sample")
    if sample is not None:
        allocs = sample.get("allocs", 0.0)
        w("")
        w("| Loop sample | Time (µs) | Allocations per sample | Target |")
        w("|---|---|---|---|")
        w("| `-d 1 -i --json -f` | %.1f | %g | %s |" % (sample["real_time"] / 1000, allocs, verdict(allocs == 0)))
    w("")
    w("## Start-up")
    w("")
    s = results["startup"]
    w("`kelvo-ctrl` with no argument (it prints the usage text and exits without opening the device)")
    w("against a minimal C++ program that writes as many bytes to standard error (`bench/bench_minimal.cc`),")
    w("each started `%d` times. Target: within 10 %%, as for the commands." % s["reps"])
    w("")
    w("| Minimal program (ms) | Tool (ms) | Ratio | Target |")
    w("|---|---|---|---|")
    w("| %.3f | %.3f | %.3f | %s |" % (s["base_ms"], s["tool_ms"], s["ratio"], verdict(s["ratio"] <= COMMAND_TARGET)))
    w("")
    w("## Peak memory")
    w("")
    w("Peak resident memory (`ru_maxrss` of the child) of each run, against the minimal C++ program of")
    w("the start-up figure (%d KiB). The fixed buffers are those the tool must hold for the command:" %
      s["base_maxrss_kb"])
    w("the context with its collector buffer and index, the connection's request and response buffers,")
    w("and the command's own value buffers (KiB, as allocated; only the pages touched are resident).")
    w("Target: under %d KiB resident beyond the fixed buffers." % MEMORY_TARGET_KB)
    w("")
    w("| Run | Peak (KiB) | Beyond the minimal program (KiB) | Fixed buffers (KiB) | Beyond the fixed buffers (KiB) | Target |")
    w("|---|---|---|---|---|---|")
    for c in info["commands"]:
        r = results[c["name"]]
        beyond = r["tool_maxrss_kb"] - s["base_maxrss_kb"]
        fixed = c["fixed_kb"]
        rest = beyond - fixed
        w("| %s | %d | %d | %d | %d | %s |" % (
            c["title"], r["tool_maxrss_kb"], beyond, fixed, rest, verdict(rest < MEMORY_TARGET_KB)))
    w("")
    # The analysis of the figures is kept by hand next to the benchmarks.
    notes = info.get("notes_file")
    if notes and os.path.exists(notes):
        with open(notes) as f:
            w(f.read().rstrip("\n"))
        w("")
    # Sections that other benchmark scripts or their authors wrote into the
    # file (the exporter, the live view, the register server...) are kept,
    # in their order, after the ones written here.
    ours = {l for l in lines if l.startswith("## ")}
    kept = []
    if os.path.exists(out_path):
        with open(out_path) as f:
            old = f.read()
        for part in old.split("\n## ")[1:]:
            if "## " + part.split("\n", 1)[0] not in ours:
                kept.append("## " + part.rstrip("\n") + "\n")
    with open(out_path, "w") as f:
        f.write("\n".join(lines))
        for part in kept:
            f.write("\n" + part)


if __name__ == "__main__":
    main()
