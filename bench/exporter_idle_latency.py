#!/usr/bin/env python3
"""A normal scrape's latency while other connections idle or trickle.

Runs kelvo-exporter in front of kelvo-sim and times a client's scrapes (a GET
of /metrics on a new connection, read to its end; then two on one kept-alive
connection) alone, then while 64 connections from 127.0.0.2 send nothing and
64 from 127.0.0.3 send a byte a second (opened again when the exporter ends
them). Prints a Markdown section; with --doc FILE, replaces the section of
that name in FILE (or appends it). Run it in a network namespace of its own:

  unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \\
    bench/exporter_idle_latency.py --exporter build/kelvo-exporter/kelvo-exporter \\
      --sim build/kelvo-sim --scenario SCENARIO [--doc docs/benchmarks.md]
"""
import argparse
import socket
import statistics
import subprocess
import threading
import time

PORT = 9561
HEADING = "## kelvo-exporter under idle and trickling connections"


def get(s, keep_alive):
    conn = "keep-alive" if keep_alive else "close"
    s.sendall(f"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: {conn}\r\n\r\n".encode())
    got = b""
    while True:
        head_end = got.find(b"\r\n\r\n")
        if head_end >= 0:
            head = got[:head_end].decode()
            length = [int(h.split(":")[1]) for h in head.split("\r\n") if h.lower().startswith("content-length:")]
            if length and len(got) - head_end - 4 >= length[0]:
                return got
        chunk = s.recv(1 << 20)
        if not chunk:
            return got
        got += chunk


def scrape_new_connection():
    t = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", PORT), timeout=60)
    body = get(s, False)
    s.close()
    assert b"kelvo_up 1" in body, body[:200]
    return time.perf_counter() - t


def kept_alive_pair():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=60)
    get(s, True)
    t = time.perf_counter()
    get(s, True)
    took = time.perf_counter() - t
    s.close()
    return took


def from_address(source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", PORT))
    except OSError:
        s.close()
        return None
    s.setblocking(False)
    return s


class Pressure:
    """64 idle and 64 trickling connections, kept up until stopped."""

    def __init__(self):
        self.idle = [from_address("127.0.0.2") for _ in range(64)]
        self.trickle = [from_address("127.0.0.3") for _ in range(64)]
        self.ended = 0
        self.stop = False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop:
            for i, s in enumerate(self.trickle):
                try:
                    if s is None:
                        raise OSError
                    s.send(b"G")
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    if s is not None:
                        s.close()
                        self.ended += 1
                    self.trickle[i] = from_address("127.0.0.3")
            time.sleep(1)

    def close(self):
        self.stop = True
        self.thread.join()
        for s in self.idle + self.trickle:
            if s is not None:
                s.close()


def measure(n):
    times = []
    for _ in range(n):
        times.append(scrape_new_connection())
        time.sleep(0.2)
    pairs = [kept_alive_pair() for _ in range(5)]
    return times, pairs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exporter", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--scrapes", type=int, default=60)
    ap.add_argument("--what", default="the scenario", help="the scenario in words, for the report")
    ap.add_argument("--doc")
    a = ap.parse_args()
    sim = subprocess.Popen([a.sim, "run", "--scenario", a.scenario, "--", a.exporter, "--listen",
                            f"127.0.0.1:{PORT}"], stderr=subprocess.DEVNULL)
    try:
        for _ in range(600):
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        alone, alone_pairs = measure(a.scrapes)
        p = Pressure()
        time.sleep(1)
        loaded, loaded_pairs = measure(a.scrapes)
        p.close()
    finally:
        sim.terminate()
        sim.wait()

    def ms(x):
        return f"{x * 1000:.1f}"

    rows = [("alone", alone, alone_pairs), ("64 idle + 64 trickling", loaded, loaded_pairs)]
    out = [HEADING, "",
           f"A client's scrape of {a.what} (a GET of /metrics on a new connection, read to its end; {a.scrapes} of them "
           "0.2 s apart) with the exporter alone, then while 64 connections from 127.0.0.2 send nothing and "
           "64 from 127.0.0.3 trickle a byte a second (opened again when the exporter ends them at their "
           "request deadline of 10 s); and the second of two scrapes on one kept-alive connection (TCP_NODELAY: "
           "no wait for a delayed ACK between them), 5 times each. Functional bound (a test): every scrape "
           "within 2 s.",
           "",
           "| Other connections | Median (ms) | Max (ms) | Kept-alive second scrape, median (ms) |",
           "|---|---|---|---|"]
    for name, t, pairs in rows:
        out.append(f"| {name} | {ms(statistics.median(t))} | {ms(max(t))} | {ms(statistics.median(pairs))} |")
    out += ["", f"Ratio of the medians, loaded to alone: {statistics.median(loaded) / statistics.median(alone):.3f}. "
            f"Trickling connections the exporter closed meanwhile (at their 10 s deadline, or at once beyond the 32 "
            f"one peer may hold): {p.ended}.", ""]
    text = "\n".join(out)
    print(text)
    if a.doc:
        doc = open(a.doc).read()
        start = doc.find(HEADING + "\n")
        if start < 0:
            doc = doc.rstrip("\n") + "\n\n" + text
        else:
            end = doc.find("\n## ", start + len(HEADING))
            doc = doc[:start] + text + ("" if end < 0 else doc[end:])
        open(a.doc, "w").write(doc)


if __name__ == "__main__":
    main()
