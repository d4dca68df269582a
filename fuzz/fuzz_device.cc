/*
 * Plays the driver's device for the fuzz targets: one end of a socket pair sits in a client
 * descriptor, and a thread on the other end answers from a tree of path and value entries.
 * parse_tree builds that tree from the fuzz input, and the harness hands it to the Responder with
 * serve() before it runs a command. The loop takes one request at a time; answer() strips the root
 * from the path and passes the request to the read, write or list function, which fills the
 * response buffer and returns its length, 0 meaning refused. Writes change the tree, so later
 * reads see them.
 */
#include "fuzz_device.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelvo/usif_descriptor.h"
#include "usif_wire.h"
#include "vorn_log.h"
#include "vorn_usif_userspace_impl.h"

namespace fuzzdev {

namespace {

using wire::kMaxRequest;
using wire::kMaxResponse;
constexpr std::string_view kRoot = "/kelvo";
constexpr char kRecordSep = '\x1e';
constexpr char kValueSep = '\x1f';
constexpr unsigned long kMaxSessions = 64;

// The part of a request path below the root, without its leading "/".
std::string_view below_root(std::string_view path) {
    // Tree keys have no root: "/kelvo/vorn2_001/dmi/flash_ctrl" is looked up as
    // "vorn2_001/dmi/flash_ctrl".
    if (path.substr(0, kRoot.size()) != kRoot) return path;
    path.remove_prefix(kRoot.size());
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

std::string_view last_level(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool listed(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        // Without a comma left, substr takes the whole rest, so the last name is compared before
        // the loop ends.
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

void add_unique(std::vector<std::string_view>& names, std::string_view n) {
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
}

}  // namespace

Pair open_pair() {
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so one write is one read at the other end; a byte
    // stream could join or split requests.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        std::abort();
    }
    // The descriptor as the transport creates it, with the socket in place
    // of the opened device file.
    sVORN_USIF_CHDEV* chdev = vorn_usif_user_impl_alloc();
    if (chdev == nullptr) std::abort();
    usif_init_descriptor(chdev, sv[0]);
    return Pair{chdev, sv[1]};
}

void close_pair(Pair& p) {
    if (p.hndl != nullptr) vorn_usif_user_close(p.hndl);
    if (p.dev_fd >= 0) close(p.dev_fd);
    p = Pair{};
}

void queue_message(const Pair& p, const void* data, std::size_t len) {
    if (write(p.dev_fd, data, len) != static_cast<ssize_t>(len)) {
        std::perror("queue_message");
        std::abort();
    }
}

void drain_requests(const Pair& p) {
    static std::uint8_t sink[kMaxRequest];
    while (recv(p.dev_fd, sink, sizeof sink, MSG_DONTWAIT) >= 0) {}
}

std::string Tree::option(std::string_view name, std::string_view fallback) const {
    // A setting that is present but empty is returned empty; the fallback stands only for a
    // missing one.
    for (const auto& [k, v] : entries)
        if (k.size() == name.size() + 1 && k[0] == '?' && std::string_view(k).substr(1) == name) return v;
    return std::string(fallback);
}

// With duplicate paths the first entry wins, for set() too, so a value written is the one read
// back. Do not keep the pointer across a set() that adds an entry.
std::string* Tree::find(std::string_view path) {
    for (auto& [k, v] : entries)
        if (k == path) return &v;
    return nullptr;
}

void Tree::set(std::string_view path, std::string_view value) {
    if (std::string* v = find(path))
        v->assign(value);
    else
        entries.emplace_back(path, value);
}

// Any bytes parse: a record without a value separator is dropped, and only the first separator
// splits, so later ones stay in the value.
Tree parse_tree(const std::uint8_t* data, std::size_t size) {
    Tree t;
    std::string_view doc(reinterpret_cast<const char*>(data), size);
    while (!doc.empty()) {
        std::size_t end = doc.find(kRecordSep);
        std::string_view rec = doc.substr(0, end);
        std::size_t sep = rec.find(kValueSep);
        if (sep != std::string_view::npos) t.entries.emplace_back(rec.substr(0, sep), rec.substr(sep + 1));
        if (end == std::string_view::npos) break;
        doc.remove_prefix(end + 1);
    }
    return t;
}

std::string format_tree(const Tree& tree) {
    std::string doc;
    for (const auto& [k, v] : tree.entries) {
        if (!doc.empty()) doc += kRecordSep;
        doc += k;
        doc += kValueSep;
        doc += v;
    }
    return doc;
}

Responder::Responder(const Pair& p) : dev_fd_(p.dev_fd), rsp_(kMaxResponse) {
    // Started in the body, when all other members are initialized, since the loop uses them at
    // once.
    thread_ = std::thread([this] { loop(); });
}

Responder::~Responder() {
    // Wakes the thread from its blocking read, which then returns 0; without this the join could
    // wait forever.
    shutdown(dev_fd_, SHUT_RDWR);
    thread_.join();
}

void Responder::loop() {
    std::vector<std::uint8_t> req(kMaxRequest);
    for (;;) {
        ssize_t n = read(dev_fd_, req.data(), req.size());
        if (n <= 0) return;  // the client's end is closed
        ++exchanges_;
        answer(req.data(), static_cast<std::size_t>(n));
    }
}

namespace {

std::size_t answer_read(Tree& tree, const wire::RequestFields& req, std::string_view rel, std::uint8_t* out) {
    const std::string* v = tree.find(rel);
    if (v == nullptr || rel.empty() || rel.back() == '/') return 0;
    std::string_view value = *v;
    // Declared outside the block because value may still point into it when the response is built.
    char clamped[16];
    // Only the response is capped, not the entry: "1000" and "0x50" (80) are both served as "64",
    // while "12" goes out as written.
    if (last_level(rel) == "nr_sessions" && std::strtoul(v->c_str(), nullptr, 0) > kMaxSessions) {
        std::snprintf(clamped, sizeof clamped, "%lu", kMaxSessions);
        value = clamped;
    }
    return wire::put_read_response(out, req.type, req.id, value);
}

std::size_t answer_write(Tree& tree, const wire::RequestFields& req, std::string_view rel, std::string_view data,
                         std::uint8_t* out) {
    std::string_view name = last_level(rel);
    if (rel.empty() || listed(tree.option("fail_writes"), name)) return 0;
    // A path that is not in the tree yet is created by the write.
    tree.set(rel, data);
    // The instant mailbox: the card serves each request as it is raised.
    std::string dir(rel.substr(0, rel.size() - name.size()));
    // dir keeps its trailing slash: 5 written to "m/host_write_idx" also puts 5 in
    // "m/fw_write_idx".
    if (name == "host_read_idx") tree.set(dir + "fw_read_idx", data);
    if (name == "host_write_idx") tree.set(dir + "fw_write_idx", data);
    return wire::put_response_header(out, req.type, req.id, 0);
}

std::size_t answer_list(const Tree& tree, const wire::RequestFields& req, std::string_view rel, std::uint8_t* out) {
    std::string prefix(rel);
    // The slash keeps a listing of "vorn2_001" from matching "vorn2_0010/x". It also means that
    // listing a plain entry finds nothing and is refused.
    if (!prefix.empty()) prefix += '/';
    std::vector<std::string_view> dirs;
    std::vector<std::string_view> names;
    // The root exists even in an empty tree; other directories exist only through keys below them.
    bool found = rel.empty();
    for (const auto& [k, v] : tree.entries) {
        if (k.empty() || k[0] == '?' || k.compare(0, prefix.size(), prefix) != 0) continue;
        found = true;
        std::string_view rest = std::string_view(k).substr(prefix.size());
        // A key such as "a/" makes "a" an existing, empty directory.
        if (rest.empty()) continue;
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            add_unique(names, rest);
        else
            add_unique(dirs, rest.substr(0, slash));
    }
    if (!found) return 0;
    // Records beyond the largest response are announced but not sent.
    wire::ListWriter list(out);
    for (std::string_view d : dirs) list.add_dir(d);
    for (std::string_view e : names) list.add_entry(e, 0);
    return list.finish(req.type, req.id, static_cast<std::uint32_t>(dirs.size()),
                       static_cast<std::uint32_t>(names.size()));
}

}  // namespace

void Responder::answer(const std::uint8_t* msg, std::size_t len) {
    // Stays 0 for a short request, an unknown type or when no tree is served; the client still
    // gets one message per request and need not wait for a timeout.
    std::size_t out_len = 0;
    if (len >= wire::kRequestHeader && tree_ != nullptr) {
        const wire::RequestFields req = wire::request_fields(msg, len);
        std::string_view rel = below_root(req.path);
        // Cut to the byte count the request states; a count beyond the data received yields just
        // what is there.
        std::string_view data = req.data.substr(0, req.nr_bytes);
        if (req.type == VORN_USIF_SYS_REQ_TYPE_READ) out_len = answer_read(*tree_, req, rel, rsp_.data());
        if (req.type == VORN_USIF_SYS_REQ_TYPE_WRITE) out_len = answer_write(*tree_, req, rel, data, rsp_.data());
        if (req.type == VORN_USIF_SYS_REQ_TYPE_LIST) out_len = answer_list(*tree_, req, rel, rsp_.data());
    }
    // An empty message when the request cannot be served.
    (void)write(dev_fd_, rsp_.data(), out_len);
}

Served& served_device() {
    // Built on the first call and shared by every later input, so the socket pair and the thread
    // outlive each run and only the tree changes.
    static Served d = [] {
        silence_stdout();
        vorn_log_init();
        Pair p = open_pair();
        return Served{p, new Responder(p)};
    }();
    return d;
}

void silence_stdout() {
    if (std::getenv("KELVO_FUZZ_SHOW") != nullptr) return;  // to look at what a command printed
    // Text already buffered must go out before descriptor 1 is replaced, or it would end up in
    // /dev/null.
    std::fflush(stdout);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) std::abort();
    close(null_fd);
}

}  // namespace fuzzdev
