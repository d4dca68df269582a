// A stand-in for the driver's character device, for in-process tests of the
// USIF client: a connection descriptor whose fd is one end of a
// SOCK_SEQPACKET socket pair (message boundaries are kept; lseek fails
// harmlessly), and a thread on the other end that records each request's
// bytes and answers with scripted responses, one per request, in order.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vorn_types.h"
#include "vorn_usif_userspace.h"

namespace fake {

// What the driver does with one request: send these bytes as one message,
// or send nothing (the client's wait then times out).
struct Answer {
    std::string bytes;
    bool withhold = false;
};

// Little-endian UINT32 as the host lays it out.
std::string u32(UINT32 v);
// A response header.
std::string rsp_header(UINT32 type, UINT32 nr_bytes, UINT32 id = 0);
// A READ response carrying value; a WRITE response (header only).
Answer read_answer(std::string_view value);
Answer write_answer();
// A LIST response: the counts, then the 64-byte directory records and the
// 68-byte entry records (nr_bytes counts all of them). Names are placed as
// given (64 bytes, zero-padded; a longer text is cut); every entry gets
// pmask.
Answer list_answer(const std::vector<std::string>& dirs, const std::vector<std::string>& entries, UINT32 pmask = 0);
// Exactly these bytes, whatever they say.
Answer raw_answer(std::string bytes);
Answer no_answer();

// The bytes of a request as the client must send it: the 268-byte header
// (path zero-padded to 256 bytes, id 0) followed by data.
std::string request_bytes(UINT32 type, std::string_view path, std::string_view data = {});

// Fields of a recorded request.
struct Request {
    std::string bytes;
    UINT32 type() const;
    UINT32 id() const;
    std::string path() const;  // up to the first zero byte of the path field
    UINT32 nr_bytes() const;
    std::string data() const;  // everything after the header
};

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The open connection; owned by the driver until close() (or the end).
    hVORN_USIF_DESCR handle() const { return hud_; }
    // Queues the answer to the next request not yet answered.
    void answer(Answer a);
    // Every request received so far, in order.
    std::vector<Request> requests();
    // Closes the connection with vorn_usif_user_close.
    void close();

private:
    void serve();

    hVORN_USIF_DESCR hud_ = nullptr;
    int peer_ = -1;
    std::mutex mu_;
    std::deque<Answer> answers_;
    std::vector<Request> requests_;
    std::thread thread_;
};

// Sends the log to a temporary file while it lives; text() returns what was
// written since the last call, with time stamps and line numbers normalised.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string raw();
    std::string text();
    FILE* file() const { return file_; }

private:
    FILE* file_ = nullptr;
};

}  // namespace fake
