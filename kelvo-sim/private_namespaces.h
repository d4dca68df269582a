// Running a command against the simulated device: private mount and PID
// namespaces (for an ordinary user inside a user namespace of its own) in
// which "/dev" shows the machine's own /dev, with the device mounted on
// "/dev/kelvo".
#pragma once

#include <string>
#include <vector>

#include "server.h"

namespace ksim {

// Exit status of kelvo-sim's own failures (bad usage, scenario errors,
// missing privileges or FUSE, a device that does not come up).
constexpr int kSimFailure = 125;

struct RunOptions {
    bool absent = false;          // no "/dev/kelvo" at all
    double stop_after = 0;        // > 0: SIGINT to the command after this many seconds
    unsigned device_mode = 0666;  // permissions of "/dev/kelvo"
    std::string control;          // the control file (absolute path; empty: none), see FuseDevice
    std::vector<std::string> command;
};

// Runs the command with its standard streams inherited and returns its exit
// status (128 + N when it died of signal N), or kSimFailure after printing
// why the run could not be set up. Everything the run created, mounts and
// processes, ends with it.
int run_in_private_namespaces(const RunOptions& opt, Server& server);

}  // namespace ksim
