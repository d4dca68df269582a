// The simulated driver's request handling, independent of the device file:
// one request in, one pending response per connection out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "faults.h"
#include "protocol.h"
#include "sim_tree.h"

namespace ksim {

// One connection's answer to its last request. A new request replaces a
// response that was not read.
struct Pending {
    std::unique_ptr<std::uint8_t[]> buf = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxResponse);
    std::size_t len = 0;
    bool ready = false;     // a response waits to be read
    bool withheld = false;  // the last request's response never comes
    int read_err = 0;       // the read of the response fails with this errno
    bool oversize = false;  // the read of the response returns all it asked for
    // A delayed response becomes readable at this time.
    std::chrono::steady_clock::time_point ready_at{};
};

class Server {
public:
    Server(Sim& sim, std::vector<Fault> faults) : sim_(sim), faults_(std::move(faults)) {}

    // Handles one message written to a connection. Returns 0 when the write
    // succeeds, otherwise the errno it fails with: EINVAL for a protocol
    // violation (recorded), ENOENT for a missing entry or directory, a
    // behaviour's refusal, or a fault's. An untraced request (the start-up
    // self-check) is neither traced nor subject to faults.
    int handle(std::span<const std::uint8_t> msg, Pending& p, bool untraced = false);

    Sim& sim() { return sim_; }

private:
    int serve(const Request& req, const FaultEffects& fx, Pending& p);

    Sim& sim_;
    std::vector<Fault> faults_;
    std::string line_;   // trace line, reused
    std::string value_;  // value computed by a read hook, reused
};

// What a read() of `size` bytes returns: an errno, or the first `len` bytes
// of the response followed by `pad` zero bytes. With no response ready
// (none requested, already read, or withheld) it returns 0 bytes.
struct ReadOut {
    int err = 0;
    std::size_t len = 0;
    std::size_t pad = 0;
};
ReadOut take_response(Pending& p, std::size_t size,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

inline bool readable(const Pending& p, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    return p.ready && now >= p.ready_at;
}

// Whether the response is ready but held back by a delay: the device must
// then tell a waiting poll at ready_at.
inline bool delayed(const Pending& p, std::chrono::steady_clock::time_point now) { return p.ready && now < p.ready_at; }

}  // namespace ksim
