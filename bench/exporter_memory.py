#!/usr/bin/env python3
"""Peak memory of kelvo-exporter across many scrapes.

Run inside `kelvo-sim run` by scripts/bench.sh:
    exporter_memory.py EXPORTER SCRAPES
Starts EXPORTER --listen on a free loopback port, scrapes /metrics SCRAPES
times and prints one JSON object: the peak resident memory (VmHWM, KiB) after
the first scrape, after each tenth of the run and at the end.
"""
import http.client
import json
import socket
import subprocess
import sys
import time


def vm_hwm(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    exporter, scrapes = sys.argv[1], int(sys.argv[2])
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    proc = subprocess.Popen([exporter, "--listen", f"127.0.0.1:{port}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(600):
            try:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                conn.connect()
                break
            except OSError:
                time.sleep(0.05)
        marks = []
        start = time.monotonic()
        for i in range(1, scrapes + 1):
            try:
                conn.request("GET", "/metrics")
                body = conn.getresponse().read()
            except (http.client.HTTPException, OSError):
                # The server ended the kept-alive connection: the scrape on a new one.
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
                conn.request("GET", "/metrics")
                body = conn.getresponse().read()
            if b"kelvo_up 1" not in body:
                sys.exit(f"scrape {i}: kelvo_up is not 1")
            if i == 1 or i % (scrapes // 10) == 0:
                marks.append({"scrapes": i, "vmhwm_kb": vm_hwm(proc.pid)})
        print(json.dumps({"scrapes": scrapes, "seconds": round(time.monotonic() - start, 1), "marks": marks}))
    finally:
        proc.terminate()
        proc.wait(timeout=10)


if __name__ == "__main__":
    main()
