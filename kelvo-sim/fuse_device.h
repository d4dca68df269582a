// The simulated driver's device file: a FUSE file with direct I/O on which
// each open() is a connection of its own, each write() one request and each
// read() one whole response, with poll() reporting a ready response.
#pragma once

#include <sys/types.h>

#include <string>

#include "server.h"

struct fuse_session;

namespace ksim {

class FuseDevice {
public:
    // Mounts the device on the existing regular file at path, with the
    // permissions mode (checked at each open) and owned by this process's
    // user. Requests from the process untraced (the start-up self-check)
    // are answered without trace or faults. Throws std::runtime_error when
    // the mount fails.
    FuseDevice(Server& srv, const std::string& path, pid_t untraced, unsigned mode = 0666);
    ~FuseDevice();
    FuseDevice(const FuseDevice&) = delete;
    FuseDevice& operator=(const FuseDevice&) = delete;

    // Serves requests, one at a time, until the file system is unmounted or
    // the process ends.
    void serve();

    // A file whose first word takes the device away ("removed") or brings it
    // back (anything else, or no file): it is read again whenever its change
    // time or size changes. While the device is away an open fails with
    // ENODEV; a connection opened before it went away fails every request
    // with ENOTCONN, also once it is back, as with a driver that restarted.
    // Empty: no control file.
    static void set_control_file(const std::string& path);

    Server& server;
    const pid_t untraced_pid;

private:
    fuse_session* se_ = nullptr;
    bool mounted_ = false;
};

}  // namespace ksim
