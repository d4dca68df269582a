/*
 * Plays the driver's end of the USIF connection over a socket pair, so that client code can be run
 * against scripted responses. A test builds Answers with the helper functions and queues them; a
 * background thread receives each request, records it and sends the oldest queued Answer, or
 * nothing when the queue is empty. The queue and the record are shared with that thread under one
 * mutex. An Answer has to be queued before the request it serves arrives, since the thread does
 * not wait for one. A separate class diverts the log to a temporary file and hands its text to the
 * test.
 */
#include "fake_driver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "../common/test_text.h"
#include "vorn_log.h"
#include "vorn_usif_userspace_impl.h"

namespace fake {

std::string u32(UINT32 v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// The bytes go out as type, id, nr_bytes, which is the order in sVORN_USIF_SYS_RSP but not that of
// the parameters.
std::string rsp_header(UINT32 type, UINT32 nr_bytes, UINT32 id) { return u32(type) + u32(id) + u32(nr_bytes); }

Answer read_answer(std::string_view value) {
    return {rsp_header(VORN_USIF_SYS_REQ_TYPE_READ, static_cast<UINT32>(value.size())) + std::string(value)};
}

Answer write_answer() { return {rsp_header(VORN_USIF_SYS_REQ_TYPE_WRITE, 0)}; }

// The payload length includes the two counts: one directory and two entries give 8 + 64 + 2 * 68 =
// 208. Names are cut or zero-padded to 64 bytes, so one of 64 or more has no terminator.
Answer list_answer(const std::vector<std::string>& dirs, const std::vector<std::string>& entries, UINT32 pmask) {
    std::string body = u32(static_cast<UINT32>(dirs.size())) + u32(static_cast<UINT32>(entries.size()));
    auto name = [](const std::string& n) {
        std::string field = n.substr(0, 64);
        field.resize(64, '\0');
        return field;
    };
    for (const auto& d : dirs) body += name(d);
    for (const auto& e : entries) body += name(e) + u32(pmask);
    return {rsp_header(VORN_USIF_SYS_REQ_TYPE_LIST, static_cast<UINT32>(body.size())) + body};
}

Answer raw_answer(std::string bytes) { return {std::move(bytes)}; }

Answer no_answer() { return {"", true}; }

std::string request_bytes(UINT32 type, std::string_view path, std::string_view data) {
    std::string field(path.substr(0, VORN_USIF_PATH_LEN));
    field.resize(VORN_USIF_PATH_LEN, '\0');
    return u32(type) + u32(0) + field + u32(static_cast<UINT32>(data.size())) + std::string(data);
}

namespace {

// A field past the end yields 0, so a truncated request also shows type 0, the READ value.
UINT32 u32_at(const std::string& s, size_t off) {
    UINT32 v = 0;
    if (off + 4 <= s.size()) std::memcpy(&v, s.data() + off, 4);
    return v;
}

}  // namespace

UINT32 Request::type() const { return u32_at(bytes, 0); }
UINT32 Request::id() const { return u32_at(bytes, 4); }
UINT32 Request::nr_bytes() const { return u32_at(bytes, 264); }

std::string Request::path() const {
    // substr throws when its start lies past the end of the string.
    if (bytes.size() < 8) return {};
    std::string field = bytes.substr(8, VORN_USIF_PATH_LEN);
    return field.substr(0, field.find('\0'));
}

std::string Request::data() const {
    return bytes.size() > VORN_USIF_SYS_REQ_HDR_LEN ? bytes.substr(VORN_USIF_SYS_REQ_HDR_LEN) : std::string();
}

Driver::Driver() {
    // A write to a socket whose peer is gone must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv() in serve() takes exactly one request.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) std::abort();
    // Room for a whole request or response and a few more in flight.
    int size = 1 << 20;
    for (int fd : sv) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    hud_ = static_cast<sVORN_USIF_CHDEV*>(std::calloc(1, sizeof(sVORN_USIF_CHDEV)));
    if (hud_ == nullptr) std::abort();
    hud_->fd = sv[0];
    peer_ = sv[1];
    thread_ = std::thread([this] { serve(); });
}

Driver::~Driver() {
    // Closing the client's end makes recv() in serve() return, which lets join() finish; peer_
    // stays open until the thread no longer uses it.
    close();
    if (thread_.joinable()) thread_.join();
    if (peer_ >= 0) ::close(peer_);
}

void Driver::close() {
    if (hud_ == nullptr) return;
    vorn_usif_user_close(hud_);  // the peer then sees the end of the stream
    hud_ = nullptr;
}

void Driver::answer(Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.push_back(std::move(a));
}

std::vector<Request> Driver::requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void Driver::serve() {
    std::string buf(VORN_USIF_REQ_BUF_LEN + 4096, '\0');
    for (;;) {
        ssize_t n = recv(peer_, buf.data(), buf.size(), 0);
        if (n <= 0) return;  // the client closed its end
        Answer a{"", true};
        {
            // The request is recorded before its response goes out, so a test that has the
            // response also finds the request. The lock ends before send(), which may block.
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back({buf.substr(0, static_cast<size_t>(n))});
            if (!answers_.empty()) {
                a = std::move(answers_.front());
                answers_.pop_front();
            }
        }
        if (!a.withhold) {
            ssize_t sent = send(peer_, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
            (void)sent;
        }
    }
}

LogCapture::LogCapture() {
    file_ = std::tmpfile();
    if (file_ == nullptr) std::abort();
    vorn_log_set_output_file(file_);
}

LogCapture::~LogCapture() {
    // Redirect first, so that the logger is not left with a closed file.
    vorn_log_set_output_file(stdout);
    std::fclose(file_);
}

// Returns what was logged since the previous call and empties the file. The second rewind matters:
// without it the next log line would land at the old offset, after a gap of zero bytes.
std::string LogCapture::raw() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    std::rewind(file_);
    if (ftruncate(fileno(file_), 0) != 0) std::abort();
    return s;
}

std::string LogCapture::text() { return test_text::normalize_log(raw()); }

}  // namespace fake
