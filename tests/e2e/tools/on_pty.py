#!/usr/bin/env python3
"""Runs a command with its standard error on a pseudo-terminal (standard input
and output stay as they are), then writes every byte the terminal received to
this program's standard error and exits with the command's status."""
import os
import subprocess
import sys

master, slave = os.openpty()
child = subprocess.Popen(sys.argv[1:], stderr=slave)
os.close(slave)
received = b""
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:  # EIO: the command closed the terminal's last descriptor
        break
    if not chunk:
        break
    received += chunk
status = child.wait()
sys.stderr.buffer.write(received)
sys.exit(status if status >= 0 else 128 - status)
