// Drives /dev/kelvo byte by byte for the simulator's device tests. Each
// argument group is one step, and each step prints one line:
//   open                          -> "open K" (K counts from 0) or "open -1 ERRNO"
//   write K HEX                   -> "write K N" or "write K -1 ERRNO"
//   req K TYPE ID PATH DATAHEX    -> a request header with the given fields
//                                    and data; printed like write
//   fill K TYPE ID PATH N BYTEHEX -> the same with N copies of one byte
//   read K SIZE                   -> "read K N HEX" or "read K -1 ERRNO"
//   poll K MS                     -> "poll K REVENTS" (IN, OUT, ... or 0)
//   wait K MS                     -> polls K for input only: "wait K REVENTS"
//   seek K                        -> "seek K RESULT"
//   pollwrite K                   -> polls K for input in a second thread
//                                    while a LIST of /kelvo is written to it;
//                                    "pollwrite K REVENTS"
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "usif_wire.h"

namespace {

std::vector<int> fds;

std::string errname(int e) {
    switch (e) {
        case EINVAL: return "EINVAL";
        case ENOENT: return "ENOENT";
        case EIO: return "EIO";
        case EPERM: return "EPERM";
        case EBUSY: return "EBUSY";
        default: return "E" + std::to_string(e);
    }
}

std::string from_hex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::string to_hex(const char* p, std::size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string revents_text(short rev) {
    std::string s;
    if (rev & POLLIN) s += "IN ";
    if (rev & POLLOUT) s += "OUT ";
    if (rev & POLLERR) s += "ERR ";
    if (rev & POLLHUP) s += "HUP ";
    if (s.empty()) return "0";
    s.pop_back();
    return s;
}

void do_write(int k, const std::string& msg) {
    ssize_t n = write(fds.at(k), msg.data(), msg.size());
    if (n < 0)
        std::printf("write %d -1 %s\n", k, errname(errno).c_str());
    else
        std::printf("write %d %zd\n", k, n);
}

// Waits until the thread sleeps, so that its poll is registered first.
void wait_sleeping(pid_t tid) {
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int i = 0; i < 100000; ++i) {
        std::ifstream in(path);
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t close_paren = stat.rfind(')');
        if (close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'S') return;
        sched_yield();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> a(argv + 1, argv + argc);
    for (std::size_t i = 0; i < a.size();) {
        const std::string& op = a[i];
        if (op == "open") {
            int fd = open(VORN_USIF_CHDEV_PATH, O_RDWR);
            if (fd < 0) {
                std::printf("open -1 %s\n", errname(errno).c_str());
            } else {
                fds.push_back(fd);
                std::printf("open %zu\n", fds.size() - 1);
            }
            i += 1;
        } else if (op == "write") {
            do_write(std::stoi(a.at(i + 1)), from_hex(a.at(i + 2)));
            i += 3;
        } else if (op == "req") {
            do_write(std::stoi(a.at(i + 1)), wire::request(std::stoul(a.at(i + 2)), a.at(i + 4), from_hex(a.at(i + 5)),
                                                           std::stoul(a.at(i + 3))));
            i += 6;
        } else if (op == "fill") {
            std::string data(std::stoul(a.at(i + 5)), from_hex(a.at(i + 6)).at(0));
            do_write(std::stoi(a.at(i + 1)),
                     wire::request(std::stoul(a.at(i + 2)), a.at(i + 4), data, std::stoul(a.at(i + 3))));
            i += 7;
        } else if (op == "read") {
            int k = std::stoi(a.at(i + 1));
            std::vector<char> buf(std::stoul(a.at(i + 2)));
            ssize_t n = read(fds.at(k), buf.data(), buf.size());
            if (n < 0)
                std::printf("read %d -1 %s\n", k, errname(errno).c_str());
            else
                std::printf("read %d %zd %s\n", k, n, to_hex(buf.data(), static_cast<std::size_t>(n)).c_str());
            i += 3;
        } else if (op == "poll" || op == "wait") {
            int k = std::stoi(a.at(i + 1));
            pollfd p{fds.at(k), static_cast<short>(op == "poll" ? POLLIN | POLLOUT : POLLIN), 0};
            int r = poll(&p, 1, std::stoi(a.at(i + 2)));
            std::printf("%s %d %s\n", op.c_str(), k, r < 0 ? errname(errno).c_str() : revents_text(p.revents).c_str());
            i += 3;
        } else if (op == "seek") {
            int k = std::stoi(a.at(i + 1));
            std::printf("seek %d %lld\n", k, static_cast<long long>(lseek(fds.at(k), 0, SEEK_SET)));
            i += 2;
        } else if (op == "pollwrite") {
            int k = std::stoi(a.at(i + 1));
            short rev = 0;
            std::atomic<pid_t> tid{0};
            std::thread t([&] {
                tid = gettid();
                pollfd p{fds.at(k), POLLIN, 0};
                if (poll(&p, 1, 10000) > 0) rev = p.revents;
            });
            while (tid == 0) sched_yield();
            wait_sleeping(tid);
            std::string msg = wire::request(VORN_USIF_SYS_REQ_TYPE_LIST, "/kelvo");
            if (write(fds.at(k), msg.data(), msg.size()) < 0) std::printf("pollwrite write failed\n");
            t.join();
            std::printf("pollwrite %d %s\n", k, revents_text(rev).c_str());
            i += 2;
        } else {
            std::fprintf(stderr, "usif_probe: unknown step %s\n", op.c_str());
            return 2;
        }
    }
    return 0;
}
