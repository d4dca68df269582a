// One reading of the driver tree: the handle it goes through, its bounds, and
// the exchanges of the readers (report_info.cc, report_vm.cc, statistics.cc,
// resolution.cc). Every read and list of a reader goes through here, so a
// reading can be bounded: with a deadline no exchange starts after it, and
// with stop_on_timeout the first exchange that times out ends the reading;
// the wait for each response ends at the deadline too (usif_wait.h).
// The reports run unbounded and see exactly the client's results. Nothing
// here logs or allocates.
#pragma once

#include <cstdint>

#include "vorn_types.h"
#include "vorn_usif_userspace.h"

namespace reading {

// Returned by a read the reading refused to start (deadline passed, or an
// earlier exchange timed out).
constexpr INT32 NOT_STARTED = VORN_ERR_TIMEOUT;

// How a value came to be what its record holds.
enum class State : std::uint8_t {
    not_read,    // the reading did not get this far
    ok,          // read and in its expected form
    unreadable,  // the driver refused or failed the read
    invalid,     // read, but empty or not in its expected form
};

// Which of a ready VM's session nodes a reading reads.
enum class SessionReads : std::uint8_t {
    all,     // each session's display table, state, name and vsmbus version
    tables,  // the display tables only (a session is active when its table is)
    none,    // none: the reading ends each VM at its session count
};

// Told of each exchange that failed (a probe only when it timed out): the
// node's directory and entry (nullptr for a listing) and the result.
using FailedFn = void (*)(void* arg, const char* dir, const char* entry, INT32 rc);

struct Ctx {
    hVORN_USIF_DESCR hndl = nullptr;
    std::int64_t deadline_ns = 0;  // CLOCK_MONOTONIC; 0 for none
    bool stop_on_timeout = false;
    // A probe that fails as an answer leaves no log line (the client's lines
    // of its failed write are held back).
    bool quiet_probes = false;
    SessionReads sessions = SessionReads::all;
    FailedFn on_failed = nullptr;
    void* on_failed_arg = nullptr;
    // Set by the exchanges.
    bool stopped = false;            // no further exchange starts
    bool timed_out = false;          // an exchange timed out or the deadline passed
    std::uint32_t failed_reads = 0;  // reads and lists that failed (those not started included)
};

inline Ctx unbounded(hVORN_USIF_DESCR hndl) {
    Ctx c;
    c.hndl = hndl;
    return c;
}

// The client's operations through the reading; same arguments and results.
INT32 read_data(Ctx& ctx, const char* dir, const char* entry, char* buf, UINT32* nr_bytes);
INT32 read_word32(Ctx& ctx, const char* dir, const char* entry, UINT32* word);
INT32 list(Ctx& ctx, const char* dir, UINT32* nr_dirs, sVORN_USIF_DIR_ENTRY* dirs, UINT32* nr_entries,
           sVORN_USIF_USER_ENTRY* entries);

// A read whose failure is an answer rather than a fault (a session's display
// table: the session is inactive; a channel's counters: it is offline): like
// read_data, but only a time-out counts as a failed read.
INT32 probe_data(Ctx& ctx, const char* dir, const char* entry, char* buf, UINT32* nr_bytes);

// A text entry: a failed read or an empty value is a failure, whose code is
// the read's (0 for an empty value); state tells which.
bool read_text(Ctx& ctx, const char* dir, const char* entry, char* buf, UINT32 cap, INT32& rv, State& state);

// The state of a read's result: ok, or unreadable.
inline State state_of(INT32 rv) { return rv == 0 ? State::ok : State::unreadable; }

}  // namespace reading
