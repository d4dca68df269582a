// Whole-command benchmarks, run inside `kelvo-sim run` by scripts/bench.sh.
//
//   bench_cmd compile TRACE OUT
//       Turns a request trace of `kelvo-sim run --trace` into the request
//       messages it records, one after the other (a 4-byte length, then the
//       message), for `replay`.
//   bench_cmd replay MESSAGES
//       The minimal program that makes a command's exchanges: each message
//       written to the device, its response awaited and read, nothing else.
//   bench_cmd compare REPS BASE... -- TOOL...
//       Runs the two commands alternately as child processes, REPS times
//       each, standard output and error to /dev/null, and prints one JSON
//       object: wall-clock medians and minima in milliseconds, the median
//       ratio tool/base, and the peak resident memory (ru_maxrss) of each.
//   bench_cmd scrape REPS PORT MESSAGES -- TOOL...
//       Starts TOOL (the exporter, listening on 127.0.0.1:PORT), then times
//       one GET /metrics against the replay of MESSAGES on a device
//       connection kept open, alternately; prints the same JSON object.
//   bench_cmd sizes
//       Prints the sizes of the tool's context and connection descriptor.
//   bench_cmd emu REPS WORDS DEV -- TOOL...
//       Starts TOOL (the register server, serving card DEV), then times a
//       read of WORDS words over TCP against the same mailbox exchanges made
//       directly on the device, alternately; prints the same JSON object,
//       with the server's peak memory after it was stopped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo_app.h"
#include "usif_wire.h"
#include "vorn_usif_sys_msg.h"
#include "vorn_usif_userspace_impl.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// ---- the bare exchange --------------------------------------------------

constexpr std::size_t kMaxRequest = VORN_USIF_SYS_REQ_HDR_LEN + VORN_USIF_MAXDATALEN;
constexpr std::size_t kMaxResponse = VORN_USIF_SYS_RSP_HDR_LEN + VORN_USIF_MAXDATALEN;
unsigned char g_req[kMaxRequest];
unsigned char g_rsp[kMaxResponse];

int open_device() {
    int fd = open(VORN_USIF_CHDEV_PATH, O_RDWR);
    if (fd < 0) die(VORN_USIF_CHDEV_PATH);
    return fd;
}

// Waits for the response to the request written and reads it into g_rsp.
std::size_t await_response(int fd) {
    fd_set rfds;
    FD_ZERO(&rfds);
    FD_SET(fd, &rfds);
    timeval tv{2, 0};
    if (select(fd + 1, &rfds, nullptr, nullptr, &tv) != 1) die("select");
    ssize_t n = read(fd, g_rsp, sizeof g_rsp);
    if (n <= 0) die("read");
    return static_cast<std::size_t>(n);
}

// Writes the request in g_req, waits for the response and reads it into g_rsp.
std::size_t exchange(int fd, std::size_t len) {
    if (write(fd, g_req, len) != static_cast<ssize_t>(len)) die("write");
    return await_response(fd);
}

std::size_t build_request(UINT32 type, const char* path, const void* data, std::size_t n) {
    return wire::put_request(g_req, type, 0, path, std::string_view(static_cast<const char*>(data), n));
}

// ---- compile and replay -------------------------------------------------

// Undoes the trace's escapes: \" \\ \n \r \t \xNN.
std::string unescape(const char*& p, char stop) {
    std::string out;
    while (*p != '\0' && *p != stop) {
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        ++p;
        switch (*p) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                char hex[3] = {p[1], p[2], 0};
                out += static_cast<char>(std::strtoul(hex, nullptr, 16));
                p += 2;
                break;
            }
            default: out += *p; break;
        }
        ++p;
    }
    return out;
}

int compile(const char* trace_path, const char* out_path) {
    FILE* in = std::fopen(trace_path, "r");
    FILE* out = std::fopen(out_path, "wb");
    if (in == nullptr || out == nullptr) die("compile");
    std::vector<char> line(1 << 20);
    unsigned long count = 0;
    while (std::fgets(line.data(), static_cast<int>(line.size()), in) != nullptr) {
        const char* p = line.data();
        UINT32 type = 0;
        if (std::strncmp(p, "READ ", 5) == 0) {
            type = VORN_USIF_SYS_REQ_TYPE_READ;
            p += 5;
        } else if (std::strncmp(p, "LIST ", 5) == 0) {
            type = VORN_USIF_SYS_REQ_TYPE_LIST;
            p += 5;
        } else if (std::strncmp(p, "WRITE ", 6) == 0) {
            type = VORN_USIF_SYS_REQ_TYPE_WRITE;
            p += 6;
        } else {
            continue;  // notes and violations are not requests
        }
        std::string path = unescape(p, ' ');
        std::string data;
        if (type == VORN_USIF_SYS_REQ_TYPE_WRITE) {
            p = std::strchr(p, '"');
            if (p == nullptr) continue;
            ++p;
            data = unescape(p, '"');
        }
        std::uint32_t len = static_cast<std::uint32_t>(build_request(type, path.c_str(), data.data(), data.size()));
        std::fwrite(&len, sizeof len, 1, out);
        std::fwrite(g_req, 1, len, out);
        ++count;
    }
    std::fclose(in);
    std::fclose(out);
    std::fprintf(stderr, "%lu requests\n", count);
    return 0;
}

// The compiled messages, each a 32-bit length and the request's bytes.
std::string load_messages(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) die(path);
    std::string all;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) all.append(buf, n);
    std::fclose(in);
    return all;
}

void replay_messages(int fd, std::string_view msgs) {
    while (msgs.size() >= sizeof(std::uint32_t)) {
        std::uint32_t len = 0;
        std::memcpy(&len, msgs.data(), sizeof len);
        msgs.remove_prefix(sizeof len);
        if (len > sizeof g_req || len > msgs.size()) die("replay");
        std::memcpy(g_req, msgs.data(), len);
        msgs.remove_prefix(len);
        // The device refuses a request for a node it does not have by failing
        // its write, for the tool as for the replay: nothing to await then.
        if (write(fd, g_req, len) != static_cast<ssize_t>(len)) {
            if (errno != ENOENT) die("write");
            continue;
        }
        await_response(fd);
    }
}

int replay(const char* path) {
    const std::string msgs = load_messages(path);
    replay_messages(open_device(), msgs);
    return 0;
}

// ---- timing child processes ---------------------------------------------

struct Sample {
    double ms;
    long maxrss_kb;
};

pid_t spawn(char** argv) {
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        execv(argv[0], argv);
        _exit(127);
    }
    return pid;
}

long reap(pid_t pid) {
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) die("wait4");
    return ru.ru_maxrss;
}

Sample run_child(char** argv) {
    auto t0 = Clock::now();
    long rss = reap(spawn(argv));
    return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), rss};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void report(const std::vector<Sample>& base, const std::vector<Sample>& tool) {
    auto ms = [](const std::vector<Sample>& s) {
        std::vector<double> v;
        v.reserve(s.size());
        for (const Sample& x : s) v.push_back(x.ms);
        return v;
    };
    auto rss = [](const std::vector<Sample>& s) {
        long m = 0;
        for (const Sample& x : s) m = std::max(m, x.maxrss_kb);
        return m;
    };
    const double mb = median(ms(base));
    const double mt = median(ms(tool));
    std::vector<double> vb = ms(base);
    std::vector<double> vt = ms(tool);
    std::printf(
        "{\"base_ms\": %.3f, \"tool_ms\": %.3f, \"base_min_ms\": %.3f, \"tool_min_ms\": %.3f, \"ratio\": %.4f, "
        "\"base_maxrss_kb\": %ld, \"tool_maxrss_kb\": %ld, \"reps\": %zu}\n",
        mb, mt, *std::min_element(vb.begin(), vb.end()), *std::min_element(vt.begin(), vt.end()), mt / mb, rss(base),
        rss(tool), base.size());
}

int compare(int reps, char** base, char** tool) {
    std::vector<Sample> b;
    std::vector<Sample> t;
    // One of each first, not counted: caches and the device warm up.
    run_child(base);
    run_child(tool);
    for (int i = 0; i < reps; ++i) {
        b.push_back(run_child(base));
        t.push_back(run_child(tool));
    }
    report(b, t);
    return 0;
}

// Times base() and tool() alternately, reps times each after one of each
// not counted, then stops the server the tool talks to and prints the
// report, with the server's peak memory and this process's own.
template <class Base, class Tool>
void alternate(int reps, pid_t server, Base base, Tool tool) {
    std::vector<Sample> b;
    std::vector<Sample> t;
    base();
    tool();
    for (int i = 0; i < reps; ++i) {
        auto t0 = Clock::now();
        base();
        auto t1 = Clock::now();
        tool();
        auto t2 = Clock::now();
        b.push_back({std::chrono::duration<double, std::milli>(t1 - t0).count(), 0});
        t.push_back({std::chrono::duration<double, std::milli>(t2 - t1).count(), 0});
    }
    kill(server, SIGTERM);
    t.back().maxrss_kb = reap(server);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    b.back().maxrss_kb = self.ru_maxrss;
    report(b, t);
}

// ---- the register server ------------------------------------------------

int connect_port(int port) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        close(s);
        usleep(10000);
    }
    die("connect");
}

// One read request over TCP; returns when the reply's line end arrived.
void tcp_read_words(int s, unsigned words) {
    char req[64];
    int n = std::snprintf(req, sizeof req, "pm 0x0 0x%u\n", words);
    if (write(s, req, static_cast<std::size_t>(n)) != n) die("send");
    static char reply[1 << 16];
    std::size_t got = 0;
    for (;;) {
        ssize_t k = read(s, reply + got, sizeof reply - got);
        if (k <= 0) die("reply");
        got += static_cast<std::size_t>(k);
        if (got >= 2 && reply[got - 2] == '\r' && reply[got - 1] == '\n') break;
    }
    if (std::strncmp(reply, "0x0 : ", 6) != 0) {
        std::fprintf(stderr, "unexpected reply: %.*s\n", static_cast<int>(std::min<std::size_t>(got, 80)), reply);
        std::exit(1);
    }
}

UINT32 read_number(int fd, const char* path) {
    std::size_t n = build_request(VORN_USIF_SYS_REQ_TYPE_READ, path, nullptr, 0);
    std::size_t got = exchange(fd, n);
    g_rsp[std::min(got, sizeof g_rsp - 1)] = 0;
    return static_cast<UINT32>(std::strtoul(reinterpret_cast<char*>(g_rsp) + VORN_USIF_SYS_RSP_HDR_LEN, nullptr, 0));
}

void write_number(int fd, const char* path, UINT32 v) {
    char text[16];
    int len = std::snprintf(text, sizeof text, "%u", v);
    exchange(fd, build_request(VORN_USIF_SYS_REQ_TYPE_WRITE, path, text, static_cast<std::size_t>(len)));
}

// The mailbox exchanges of one read of `words` words, made directly: the
// address, the host's number read and raised, one poll, the value.
void bare_read_words(int fd, int dev, unsigned words) {
    char p_addr[64], p_host[64], p_fw[64], p_val[64];
    std::snprintf(p_addr, sizeof p_addr, "/kelvo/vorn2_%03d/host_read_addr", dev);
    std::snprintf(p_host, sizeof p_host, "/kelvo/vorn2_%03d/host_read_idx", dev);
    std::snprintf(p_fw, sizeof p_fw, "/kelvo/vorn2_%03d/fw_read_idx", dev);
    std::snprintf(p_val, sizeof p_val, "/kelvo/vorn2_%03d/host_read_value", dev);
    for (unsigned i = 0; i < words; ++i) {
        write_number(fd, p_addr, 4 * i);
        UINT32 n = read_number(fd, p_host) + 1;
        write_number(fd, p_host, n);
        if (read_number(fd, p_fw) != n) {
            std::fprintf(stderr, "the mailbox did not answer at once\n");
            std::exit(1);
        }
        (void)read_number(fd, p_val);
    }
}

int emu(int reps, unsigned words, int dev, char** tool) {
    pid_t server = spawn(tool);
    int s = connect_port(5055);
    int fd = open_device();
    alternate(
        reps, server, [&] { bare_read_words(fd, dev, words); }, [&] { tcp_read_words(s, words); });
    close(s);
    return 0;
}

// ---- the exporter -------------------------------------------------------

// One GET /metrics on a connection of its own, read to its end; returns the
// body's size.
std::size_t http_scrape(int port) {
    int s = connect_port(port);
    static constexpr char kReq[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(s, kReq, sizeof kReq - 1) != static_cast<ssize_t>(sizeof kReq - 1)) die("send");
    static std::string reply;
    reply.clear();
    char buf[1 << 16];
    for (ssize_t k; (k = read(s, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(k));
    close(s);
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0) {
        std::fprintf(stderr, "unexpected reply: %.*s\n", static_cast<int>(std::min<std::size_t>(reply.size(), 80)),
                     reply.c_str());
        std::exit(1);
    }
    auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? 0 : reply.size() - body - 4;
}

// A running exporter's scrape over HTTP against the replay of its exchanges
// on a device connection kept open, as the exporter keeps its own: neither
// side's process start-up is counted.
int scrape(int reps, int port, const char* messages, char** tool) {
    const std::string msgs = load_messages(messages);
    pid_t server = spawn(tool);
    int fd = open_device();
    // The first, not counted, is the one that opens the device in the exporter.
    alternate(
        reps, server, [&] { replay_messages(fd, msgs); }, [&] { http_scrape(port); });
    return 0;
}

char** split_at_dashes(int argc, char** argv, int from) {
    for (int i = from; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr;
            return argv + i + 1;
        }
    std::fprintf(stderr, "missing -- before the tool's command\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "compile") == 0) return compile(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "replay") == 0) return replay(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "sizes") == 0) {
        std::printf("{\"context\": %zu, \"connection\": %zu}\n", sizeof(sVORN_APP), sizeof(sVORN_USIF_CHDEV));
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "compare") == 0) {
        char** tool = split_at_dashes(argc, argv, 3);
        return compare(std::atoi(argv[2]), argv + 3, tool);
    }
    if (argc >= 7 && std::strcmp(argv[1], "scrape") == 0) {
        char** tool = split_at_dashes(argc, argv, 5);
        return scrape(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], tool);
    }
    if (argc >= 7 && std::strcmp(argv[1], "emu") == 0) {
        char** tool = split_at_dashes(argc, argv, 5);
        return emu(std::atoi(argv[2]), static_cast<unsigned>(std::atoi(argv[3])), std::atoi(argv[4]), tool);
    }
    std::fprintf(stderr,
                 "usage: %s compile TRACE OUT | replay MESSAGES | compare REPS BASE... -- TOOL... |\n"
                 "       emu REPS WORDS DEV -- TOOL... | scrape REPS PORT MESSAGES -- TOOL...\n",
                 argv[0]);
    return 2;
}
