#include "fake_driver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "../common/test_text.h"
#include "kelvo/usif_descriptor.h"
#include "usif_wire.h"
#include "vorn_log.h"
#include "vorn_usif_userspace_impl.h"

namespace fake {

std::string u32(UINT32 v) { return wire::u32(v); }

std::string rsp_header(UINT32 type, UINT32 nr_bytes, UINT32 id) { return wire::response_header(type, nr_bytes, id); }

Answer read_answer(std::string_view value) { return {wire::read_response(value)}; }

Answer write_answer() { return {wire::write_response()}; }

Answer list_answer(const std::vector<std::string>& dirs, const std::vector<std::string>& entries, UINT32 pmask) {
    return {wire::list_response(dirs, entries, pmask)};
}

Answer raw_answer(std::string bytes) { return {std::move(bytes)}; }

Answer no_answer() { return {"", true}; }

std::string request_bytes(UINT32 type, std::string_view path, std::string_view data) {
    return wire::request(type, path, data);
}

namespace {

// The header's fields of a recorded request; zero where it is too short.
wire::RequestFields fields_of(const std::string& bytes) {
    if (bytes.size() < wire::kRequestHeader) return {};
    return wire::request_fields(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

UINT32 Request::type() const { return fields_of(bytes).type; }
UINT32 Request::id() const { return fields_of(bytes).id; }
UINT32 Request::nr_bytes() const { return fields_of(bytes).nr_bytes; }
std::string Request::path() const { return std::string(fields_of(bytes).path); }
std::string Request::data() const { return std::string(fields_of(bytes).data); }

Driver::Driver() {
    // A write to a socket whose peer is gone must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) std::abort();
    // Room for a whole request or response and a few more in flight.
    int size = 1 << 20;
    for (int fd : sv) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // As the transport makes it, over memory that is not clear: a byte the
    // client sends or reads without having set it shows as 0xAA.
    hud_ = vorn_usif_user_impl_alloc();
    if (hud_ == nullptr) std::abort();
    std::memset(hud_, 0xAA, sizeof *hud_);
    usif_init_descriptor(hud_, sv[0]);
    peer_ = sv[1];
    thread_ = std::thread([this] { serve(); });
}

Driver::~Driver() {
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
    vorn_log_set_output_file(stdout);
    std::fclose(file_);
}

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
