// The register server running in the background under kelvo-sim, for tests
// that talk to it over TCP while it runs.
#pragma once

#include <sys/types.h>

#include <string>

#include "e2e_util.h"

namespace emu_test {

constexpr int kPort = 5055;

// The server's port is fixed, so tests that start a server or occupy the
// port take this machine-wide lock for their whole run (other build trees
// may be running the same tests at the same time).
class PortLock {
public:
    PortLock();
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int fd_ = -1;
};

// kelvo-sim run --scenario S --trace T -- kelvo-ctrl -d 3 -E, started in the
// background; the constructor returns once the server listens (or failed).
class EmuServer {
public:
    // With stdin_closed the tool starts with its standard input closed.
    explicit EmuServer(const std::string& scenario_json, bool stdin_closed = false);
    // The tool run under a /bin/sh -c script in which "$0" "$@" is
    // kelvo-ctrl -d 3 -E.
    EmuServer(const std::string& scenario_json, const std::string& shell);
    // A script given as a literal would otherwise be taken for stdin_closed.
    EmuServer(const std::string& scenario_json, const char* shell) = delete;
    ~EmuServer();
    EmuServer(const EmuServer&) = delete;
    EmuServer& operator=(const EmuServer&) = delete;

    // Empty when the server listens; otherwise what went wrong.
    const std::string& start_error() const { return start_error_; }
    pid_t ctrl_pid() const { return ctrl_pid_; }

    // What the server has written so far (flushed output only).
    std::string out_so_far() const;
    std::string err_so_far() const;
    // Waits until the server's standard error holds text (bounded).
    bool wait_for_err(const std::string& text) const;
    // Open descriptors of the kelvo-ctrl process; -1 when unknown.
    int open_fds() const;
    // Waits until open_fds() equals n (bounded); returns the last count.
    int wait_open_fds(int n) const;

    // Interrupts kelvo-ctrl, waits for the run to end and returns its exit
    // status, output and trace; the port is free again afterwards.
    e2e::RunResult stop();

private:
    void stop_quietly();

    pid_t sim_pid_ = -1;
    pid_t ctrl_pid_ = -1;
    std::string scenario_path_, trace_path_, out_path_, err_path_;
    std::string start_error_;
    bool stopped_ = false;
    int sim_status_ = -1;
};

// True once the loopback port can be bound again (bounded wait).
bool wait_port_free(int port);

}  // namespace emu_test
