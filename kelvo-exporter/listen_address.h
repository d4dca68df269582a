// The addresses the exporter listens on: "HOST:PORT", ":PORT" (every
// address), "[ADDR6]:PORT"; host names resolved. Sockets bound and listening
// before the server starts, so that a port that cannot be opened is reported
// with the system's reason.
#pragma once

#include <string>
#include <vector>

#include "unique_fd.h"

namespace kelvo {

// The form of addr alone (no resolving); false with the reason.
bool valid_listen_address(const std::string& addr, std::string& reason);

struct ListenSocket {
    UniqueFd fd;
    bool ipv6 = false;
    std::string shown;  // the address as it is listened on, for the log
};

// Resolves addr and binds a listening socket on each of its addresses;
// false with the reason (a name that does not resolve, the system's refusal).
bool listen_on(const std::string& addr, std::vector<ListenSocket>& out, std::string& reason);

}  // namespace kelvo
