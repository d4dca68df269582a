#!/usr/bin/env python3
"""Writes a scenario at the driver's limits for kelvo-sim.

By default: 16 cards (all the "devices" listing of the summary holds), 256
VMs (all the "vminfo_mgr" listing of the VM report holds) with 4 sessions
each, and a raw sub-tree "scale" that brings the driver tree to about 20,000
nodes: a chain of directories deeper than 85 levels and directories of
exactly 128 sub-directories and 128 entries (all a level of the tree listing
holds).

    scenarios/gen_scale.py [--cards N] [--vms N] [--sessions N]
                           [--depth N] [--wide N] [-o FILE]
"""

import argparse
import json
import sys


def card(bus):
    return {
        "bus": bus,
        "part_number": 25 if bus % 4 == 3 else 7,
        "serial": "ZT61-%06d" % (1000 + bus),
        "lanes": 4 if bus % 4 == 3 else 8,
        "state": "OUT_OF_SERVICE" if bus % 4 == 3 else "IN_SERVICE",
        "stats": {
            "device_utilization": (bus * 7) % 100,
            "pipe_kpps": 1000 + bus * 250,
            "cpu_temperature": 45 + bus % 20,
            "board_temperature": 30 + bus % 10,
        },
    }


def session(vm, s):
    displays = []
    for slot in range(4):
        online = (vm + s + slot) % 3 != 0
        displays.append({
            "id": slot + 1,
            "width": 1920 if slot < 2 else 1280,
            "height": 1080 if slot < 2 else 1024,
            "online": online,
            "pixels": {"start": 1000000 * (slot + 1), "rate": 2073600 * 30 if online else 0},
            "updates": {"start": 100 * (slot + 1), "rate": 30 if online else 0},
        })
    return {"name": "vm%03d-user%d" % (vm, s), "state": 1 if s % 2 == 0 else 0,
            "version": 3, "displays": displays}


def vm(i, sessions):
    v = {"name": "vm%03d" % i, "id": 100 + i, "gmi_state": 1 if i % 16 else 0}
    if sessions:
        v["sessions"] = [session(i, s) for s in range(sessions)]
    return v


def scale_tree(depth, wide):
    """A chain of `depth` directories and `wide` directories holding 128
    sub-directories and 128 entries each."""
    tree = {}
    node = tree
    for level in range(depth):
        child = {"value_%d" % level: str(level)}
        node["d"] = child
        node = child
    for w in range(wide):
        d = {"entry_%03d" % e: str(e) for e in range(128)}
        for sub in range(128):
            d["sub_%03d" % sub] = {}
        tree["wide_%03d" % w] = d
    return tree


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--cards", type=int, default=16)
    p.add_argument("--vms", type=int, default=256)
    p.add_argument("--sessions", type=int, default=4)
    p.add_argument("--depth", type=int, default=100)
    p.add_argument("--wide", type=int, default=32)
    p.add_argument("-o", "--output", default="-")
    a = p.parse_args()
    scenario = {
        "driver": {"build_info": "ZOLT6100 HYV driver 2.6.1 (scale scenario)"},
        "cards": [card(b) for b in range(a.cards)],
        "vms": [vm(i, a.sessions) for i in range(a.vms)],
        "tree": {"scale": scale_tree(a.depth, a.wide)},
    }
    text = json.dumps(scenario, indent=1)
    if a.output == "-":
        sys.stdout.write(text + "\n")
    else:
        with open(a.output, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
