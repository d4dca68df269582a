// The register server's log and echo streams: what a stopped reader (a
// suspended pager, a wedged journal pipe) cannot take at once is dropped and
// counted instead of blocking the server and every client with it.
#pragma once

#include <cstdio>

struct EmuOutput {
    int fd = -1;
    unsigned long dropped_bytes = 0;  // dropped since the last note
};

// A fully buffered stream whose writes go to out.fd only when it takes them
// without blocking; nullptr when none can be made (then write to the
// descriptor's own stream).
FILE* open_emu_output(EmuOutput* out);

// True when out.fd would take a short write at once.
bool emu_output_writable(const EmuOutput& out);
