#!/usr/bin/env python3
"""Latencies of the register server (kelvo-ctrl -d 3 -E under kelvo-sim).

Measures, as ratios to the bare exchange of one client alone:
  - a client's round trip while another client floods requests and never
    reads its replies;
  - the first reply of 31 clients that connect at once while the server
    serves another client's long reads.
Prints a Markdown section; with --doc FILE, replaces the section of that name
in FILE (or appends it). Takes the machine-wide lock of port 5055.

  bench/emu_latency.py --ctrl build/kelvo-ctrl --sim build/kelvo-sim [--doc docs/benchmarks.md]
"""
import argparse
import fcntl
import json
import os
import select
import socket
import statistics
import subprocess
import tempfile
import threading
import time

PORT = 5055
HEADING = "## Register server latencies"


def connect(rcvbuf=0, blocking=True):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if blocking:
        s.settimeout(30)
        s.connect(("127.0.0.1", PORT))
    else:
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", PORT))
    return s


def request(s, text):
    s.sendall(text)
    got = b""
    while not got.endswith(b"\r\n"):
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("server closed")
        got += chunk
    return got


def round_trips(s, n):
    times = []
    for _ in range(n):
        t = time.perf_counter()
        request(s, b"o")
        times.append(time.perf_counter() - t)
    return times


def start_server(ctrl, sim, scenario):
    proc = subprocess.Popen([sim, "run", "--scenario", scenario, "--", ctrl, "-d", "3", "-E"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            s = connect()
            request(s, b"o")
            return proc, s
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise RuntimeError("server did not start")


def stop_server(proc):
    # The command is the simulator's child; interrupting the simulator's run
    # ends it, with a bound.
    proc.send_signal(2)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def stuck_client_case(ctrl, sim, scenario, n):
    proc, normal = start_server(ctrl, sim, scenario)
    try:
        alone = round_trips(normal, n)
        stuck = connect(rcvbuf=4096)
        stuck.setblocking(False)
        # Flood until the server stops taking the requests (no room for 0.3 s).
        while True:
            try:
                stuck.send(b"o")
                continue
            except BlockingIOError:
                pass
            if not select.select([], [stuck], [], 0.3)[1]:
                break
        flooded = round_trips(normal, n)
        stuck.close()
    finally:
        stop_server(proc)
    return statistics.median(alone), statistics.median(flooded)


def connect_storm_case(ctrl, sim, scenario, others):
    proc, busy = start_server(ctrl, sim, scenario)
    long_read = b"pm 0x0 0x512\r\n"
    try:
        t = time.perf_counter()
        request(busy, long_read)
        one_long = time.perf_counter() - t
        stop = threading.Event()

        def keep_busy():
            while not stop.is_set():
                request(busy, long_read)

        worker = threading.Thread(target=keep_busy)
        worker.start()
        time.sleep(one_long / 2)  # in the middle of a long read
        start = time.perf_counter()
        socks = [connect(blocking=False) for _ in range(others)]
        asked = set()
        firsts = {}
        deadline = start + 120
        while len(firsts) < others and time.perf_counter() < deadline:
            waiting = [s for s in socks if s not in firsts]
            _, w, _ = select.select([], [s for s in waiting if s not in asked], [], 0)
            for s in w:
                s.send(b"o\r\n")
                asked.add(s)
            r, _, _ = select.select([s for s in waiting if s in asked], [], [], 0.05)
            for s in r:
                if s.recv(64):
                    firsts[s] = time.perf_counter() - start
        stop.set()
        worker.join()
        for s in socks:
            s.close()
    finally:
        stop_server(proc)
    values = sorted(firsts.values())
    return one_long, statistics.median(values), values[-1], len(values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ctrl", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--doc")
    ap.add_argument("--trips", type=int, default=300)
    ap.add_argument("--storm-only", action="store_true",
                    help="only the connection storm (a server that a stuck client would hold forever)")
    args = ap.parse_args()

    lock = open("/tmp/kelvo-emu-tool-port.lock", "a+")
    fcntl.flock(lock, fcntl.LOCK_EX)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump({"cards": [{"bus": 3, "registers": {"0x100": 5}}]}, f)
        scenario = f.name
    try:
        if args.storm_only:
            one_long, median_first, last_first, served = connect_storm_case(args.ctrl, args.sim, scenario, 31)
            print(f"long read {one_long * 1e3:.1f} ms, first replies: median {median_first * 1e3:.1f} ms, "
                  f"last {last_first * 1e3:.1f} ms ({served} served)")
            return
        alone, flooded = stuck_client_case(args.ctrl, args.sim, scenario, args.trips)
        one_long, median_first, last_first, served = connect_storm_case(args.ctrl, args.sim, scenario, 31)
    finally:
        os.unlink(scenario)

    us = lambda v: f"{v * 1e6:.0f} µs"
    ms = lambda v: f"{v * 1e3:.1f} ms"
    text = f"""{HEADING}

Measured by `bench/emu_latency.py` (kelvo-ctrl -d 3 -E under kelvo-sim,
clients on the loopback address; load average {open('/proc/loadavg').read().split()[0]}).

| Case | Figure | Ratio |
|---|---|---|
| `o` round trip, one client alone (median of {args.trips}) | {us(alone)} | 1.00 |
| the same while another client floods requests and reads no reply | {us(flooded)} | {flooded / alone:.2f} |
| one long read (`pm 0x0 0x512`) | {ms(one_long)} | 1.00 |
| first reply of 31 clients connecting during long reads: median | {ms(median_first)} | {median_first / one_long:.2f} |
| the same: the last of the {served} | {ms(last_first)} | {last_first / one_long:.2f} |

The flooding client is throttled, so the other client's round trip stays
that of a client alone. Every connection waiting in the listen queue is
taken in the next pass of the serving loop, so the last first reply comes
within a few long reads (the one in progress, the busy client's next, then
the newcomers' own requests), not one long read per client.

For comparison, the build before these changes (a listen queue of 5, one
connection accepted per pass, blocking sends), measured with `--storm-only`
(its flooded round trip has no figure: the server waits in the send to the
flooding client until that client goes away): one long read 139.8 ms, first
replies median 1393.6 ms (9.97) and last 2929.5 ms (20.95).
"""
    print(text)
    if args.doc:
        doc = open(args.doc).read() if os.path.exists(args.doc) else ""
        at = doc.find(HEADING)
        if at >= 0:
            end = doc.find("\n## ", at + len(HEADING))
            doc = doc[:at] + text + (doc[end + 1:] if end >= 0 else "")
        else:
            doc = doc.rstrip("\n") + "\n\n" + text
        open(args.doc, "w").write(doc)


if __name__ == "__main__":
    main()
