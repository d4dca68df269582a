// The register server end to end: kelvo-ctrl -d 3 -E under kelvo-sim,
// reached by real TCP clients on the loopback address.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "emu_client.h"
#include "emu_util.h"

namespace {

using emu_test::EmuClient;
using emu_test::EmuServer;
using emu_test::kPort;

const char* const kRegisters = R"({"cards": [{"bus": 3, "registers": {"0x100": 5, "0x104": 255}}]})";

std::string card(const std::string& mailbox) {
    return R"({"cards": [{"bus": 3, "registers": {"0x100": 5}, "mailbox": )" + mailbox + "}]}";
}

std::string log_line(const std::string& msg, const char* file = "emu_server.cc") {
    return std::string("(TS) <ERROR> ") + file + ":LINE  " + msg;
}

std::string hex_word(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x ", v);
    return b;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// Every test holds the port for its whole run.
class EmuTest : public ::testing::Test {
protected:
    emu_test::PortLock lock_;
};

#define ASSERT_STARTED(server) ASSERT_EQ((server).start_error(), "")

TEST_F(EmuTest, EveryRequestFormAgainstTheMailbox) {
    EmuServer server(kRegisters);
    ASSERT_STARTED(server);
    struct Step {
        const char* req;
        std::string reply;
    };
    std::string ten_words = "0x100 : 0x5 0xff ";
    for (int i = 0; i < 8; ++i) ten_words += "0x0 ";  // registers not in the file read 0
    ten_words += "\r\n";
    const Step steps[] = {
        {"o", "OK \r\n"},
        {"pm 0x100 0x2\r\n", "0x100 : 0x5 0xff \r\n"},
        {"pm 0x100 0x2", "0x100 : 0x5 0xff \r\n"},
        {"pm 0x100 0x10\n", ten_words},  // the count is decimal after "0x"
        {"pm 0x100 0x0\r\n", "0x100 : \r\n"},
        {"pm 0x100 16\r\n", "ERROR\r\n"},
        {"pm 0x0 0x2049", "ERROR\r\n"},
        {"w 0x20 0xff\r\n", "OK\r\n"},
        {"pm 0x20 0x1\r\n", "0x20 : 0xff \r\n"},
        {"w 0x20\r\n", "ERROR\r\n"},
        {"l alice\r\n", "OK\r\n"},
        {"o", "OK alice\r\n\r\n"},
        {"x", "ERROR\r\n"},
        {"s\r\n", "OK\r\n"},
    };
    EmuClient client;
    ASSERT_TRUE(client.connect_to(kPort));
    std::string echoes;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.req);
        std::string got = client.request(s.req);
        EXPECT_EQ(got, s.reply) << e2e::hex_diff(s.reply, got);
        echoes += "(" + std::to_string(std::string(s.req).size()) + ") " + s.req;
    }
    // Log lines are written out before the reply goes back.
    EXPECT_THAT(e2e::normalize_log(server.out_so_far()), ::testing::HasSubstr("(1):(x)"));

    e2e::RunResult r = server.stop();
    EXPECT_EQ(r.status, 130);  // ended by the test's interrupt
    EXPECT_EQ(e2e::normalize_log(r.out),
              log_line("Invalid read request string! (pm 0x100 16\r\n)\n") +
                  log_line("Too many words requested for reading! (2049)") +
                  log_line("Invalid write request string! (w 0x20\r\n)  Multiple write requests not "
                           "supported at this time!") +
                  log_line("Invalid EMU-tool command (1):(x)"));
    EXPECT_EQ(r.err, echoes);

    const std::vector<std::string> reqs = e2e::requests(r);
    const std::vector<std::string> first_read = {
        "WRITE /kelvo/vorn2_003/host_read_addr 3 \"256\"",
        "READ /kelvo/vorn2_003/host_read_idx 0",
        "WRITE /kelvo/vorn2_003/host_read_idx 1 \"1\"",
        "READ /kelvo/vorn2_003/fw_read_idx 0",
        "READ /kelvo/vorn2_003/host_read_value 0",
        "WRITE /kelvo/vorn2_003/host_read_addr 3 \"260\"",
        "READ /kelvo/vorn2_003/host_read_idx 0",
        "WRITE /kelvo/vorn2_003/host_read_idx 1 \"2\"",
        "READ /kelvo/vorn2_003/fw_read_idx 0",
        "READ /kelvo/vorn2_003/host_read_value 0",
    };
    ASSERT_GT(reqs.size(), first_read.size());
    EXPECT_EQ(std::vector<std::string>(reqs.begin() + 1, reqs.begin() + 1 + 10), first_read);
    // Two, two, ten and one words; counts of 0 and refused requests read none.
    EXPECT_EQ(count_of(reqs, "READ /kelvo/vorn2_003/host_read_value 0"), 15u);
    const std::vector<std::string> write = {
        "WRITE /kelvo/vorn2_003/host_write_addr 2 \"32\"",
        "WRITE /kelvo/vorn2_003/host_write_value 3 \"255\"",
        "READ /kelvo/vorn2_003/host_write_idx 0",
        "WRITE /kelvo/vorn2_003/host_write_idx 1 \"1\"",
        "READ /kelvo/vorn2_003/fw_write_idx 0",
    };
    EXPECT_NE(std::search(reqs.begin(), reqs.end(), write.begin(), write.end()), reqs.end());
    EXPECT_EQ(count_of(reqs, "WRITE /kelvo/vorn2_003/host_write_addr 2 \"32\""), 1u);
    EXPECT_EQ(reqs.back(), "WRITE /kelvo/vorn2_003/device_reset 1 \"1\"");
}

TEST_F(EmuTest, ReadOf2048WordsFillsTheLongestReply) {
    // The highest address and eight-digit values throughout; the addresses
    // wrap around in 32-bit arithmetic.
    std::string regs;
    std::string expected = "0xffffffff : ";
    for (unsigned i = 0; i < 2048; ++i) {
        unsigned addr = 0xffffffffu + 4u * i;
        regs += (i ? ", \"" : "\"") + hex_word(addr).substr(0, hex_word(addr).size() - 1) + "\": 4294967295";
        expected += "0xffffffff ";
    }
    expected += "\r\n";
    ASSERT_EQ(expected.size(), 22543u);
    EmuServer server(R"({"cards": [{"bus": 3, "registers": {)" + regs + "}}]}");
    ASSERT_STARTED(server);
    EmuClient client;
    ASSERT_TRUE(client.connect_to(kPort));
    std::string got = client.request("pm 0xffffffff 0x2048\r\n");
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << e2e::hex_diff(expected, got);
    // The server goes on serving after the longest reply.
    EXPECT_EQ(client.request("o"), "OK \r\n");
}

TEST_F(EmuTest, CardThatNeverAnswers) {
    EmuServer server(card(R"({"delay_ms": "never"})"));
    ASSERT_STARTED(server);
    EmuClient client;
    ASSERT_TRUE(client.connect_to(kPort));
    EXPECT_EQ(client.request("pm 0x100 0x3\r\n"), "ERROR\r\n");  // gives up at the first word
    EXPECT_EQ(client.request("w 0x20 0xff\r\n"), "ERROR\r\n");
    EXPECT_EQ(client.request("pm 0x100 0x0\r\n"), "0x100 : \r\n");

    e2e::RunResult r = server.stop();
    EXPECT_EQ(e2e::normalize_log(r.out),
              log_line("Timeout waiting for emu-tool read response!", "emu_mailbox.cc") +
                  log_line("Timeout waiting for emu-tool write response!", "emu_mailbox.cc"));
    const std::vector<std::string> reqs = e2e::requests(r);
    EXPECT_EQ(count_of(reqs, "READ /kelvo/vorn2_003/fw_read_idx 0"), 20u);
    EXPECT_EQ(count_of(reqs, "READ /kelvo/vorn2_003/fw_write_idx 0"), 20u);
    EXPECT_EQ(count_of(reqs, "READ /kelvo/vorn2_003/host_read_value 0"), 0u);
}

TEST_F(EmuTest, MailboxNumbersAndUnreadableEntries) {
    struct Case {
        const char* name;
        std::string mailbox;
        const char* req;
        const char* reply;
        const char* index_write;  // the request number the tool raised
    };
    const Case cases[] = {
        // The old number already served does not count; the new one wraps.
        {"wrap", R"({"delay_ms": 80, "host_read_idx": 4294967295, "fw_read_idx": 4294967295})", "pm 0x100 0x1\r\n",
         "0x100 : 0x5 \r\n", "WRITE /kelvo/vorn2_003/host_read_idx 1 \"0\""},
        {"value unreadable", R"({"mode": "value_unreadable"})", "pm 0x100 0x1\r\n", "0x100 : 0xbaadbaad \r\n",
         "WRITE /kelvo/vorn2_003/host_read_idx 1 \"1\""},
        // Without a readable host number, one past the card's served number.
        {"read number unreadable", R"({"mode": "idx_unreadable", "host_read_idx": 40, "fw_read_idx": 7})",
         "pm 0x100 0x1\r\n", "0x100 : 0x5 \r\n", "WRITE /kelvo/vorn2_003/host_read_idx 1 \"8\""},
        {"write number unreadable", R"({"mode": "idx_unreadable", "host_write_idx": 40, "fw_write_idx": 2})",
         "w 0x20 0x1\r\n", "OK\r\n", "WRITE /kelvo/vorn2_003/host_write_idx 1 \"3\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmuServer server(card(c.mailbox));
        ASSERT_STARTED(server);
        EmuClient client;
        ASSERT_TRUE(client.connect_to(kPort));
        EXPECT_EQ(client.request(c.req), c.reply);
        client.disconnect();
        e2e::RunResult r = server.stop();
        EXPECT_THAT(e2e::requests(r), ::testing::Contains(std::string(c.index_write)));
        EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("Timeout")));
    }
}

TEST_F(EmuTest, RequestsArrivingTogetherAreServedInSlotOrder) {
    EmuServer server(card(R"({"delay_ms": "never"})"));
    ASSERT_STARTED(server);
    EmuClient a, b, busy;
    for (EmuClient* c : {&a, &b, &busy}) {
        ASSERT_TRUE(c->connect_to(kPort));
        ASSERT_EQ(c->request("o"), "OK \r\n");  // accepted into the first three slots
    }
    // The third slot's read keeps the server busy for about a second; the
    // other two requests arrive meanwhile, the later slot's first.
    ASSERT_TRUE(busy.send_text("pm 0x100 0x1\r\n"));
    ASSERT_TRUE(server.wait_for_err("(14) pm 0x100 0x1\r\n"));
    ASSERT_TRUE(b.send_text("l bob\r\n"));
    ASSERT_TRUE(a.send_text("o\r\n"));
    EXPECT_EQ(busy.read_reply(), "ERROR\r\n");
    EXPECT_EQ(a.read_reply(), "OK \r\n");  // handled before the owner was set
    EXPECT_EQ(b.read_reply(), "OK\r\n");
    EXPECT_EQ(a.request("o"), "OK bob\r\n\r\n");
    EXPECT_THAT(server.stop().err, ::testing::EndsWith("(14) pm 0x100 0x1\r\n(3) o\r\n(7) l bob\r\n(1) o"));
}

TEST_F(EmuTest, ClientsThatDisconnectFreeTheirSlots) {
    // Slow enough for the client below to leave while its read is served.
    EmuServer server(card(R"({"delay_ms": 300})"));
    ASSERT_STARTED(server);
    const int idle_fds = server.open_fds();
    ASSERT_GT(idle_fds, 0);
    {
        EmuClient owner;
        ASSERT_TRUE(owner.connect_to(kPort));
        EXPECT_EQ(owner.request("l alice\r\n"), "OK\r\n");
    }
    {
        // Gone before its reply is written: the peer has closed its side and
        // reset the connection, so writing the reply fails with EPIPE; the
        // server must drop the client and survive it.
        EmuClient hasty;
        ASSERT_TRUE(hasty.connect_to(kPort));
        ASSERT_TRUE(hasty.send_text("pm 0x100 0x1\r\n"));
        ASSERT_TRUE(server.wait_for_err("(14) pm 0x100 0x1\r\n"));
        shutdown(hasty.fd(), SHUT_WR);
        linger reset_on_close{1, 0};
        setsockopt(hasty.fd(), SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close);
    }
    EmuClient next;
    ASSERT_TRUE(next.connect_to(kPort));
    EXPECT_EQ(next.request("o"), "OK alice\r\n\r\n");  // the owner outlives its client
    next.disconnect();
    EXPECT_EQ(server.wait_open_fds(idle_fds), idle_fds);
    EXPECT_EQ(server.stop().status, 130);
}

TEST_F(EmuTest, ThirtyThirdClientIsClosedAndTheOthersKeepBeingServed) {
    EmuServer server(kRegisters);
    ASSERT_STARTED(server);
    std::vector<EmuClient> clients(32);
    for (auto& c : clients) {
        ASSERT_TRUE(c.connect_to(kPort));
        ASSERT_EQ(c.request("o"), "OK \r\n");
    }
    EmuClient extra;
    ASSERT_TRUE(extra.connect_to(kPort));  // queued by the kernel, then refused
    EXPECT_TRUE(extra.closed_by_server());
    for (auto& c : clients) ASSERT_EQ(c.request("pm 0x100 0x1"), "0x100 : 0x5 \r\n");

    // A freed slot takes the next connection.
    const int full_fds = server.open_fds();
    clients[5].disconnect();
    ASSERT_EQ(server.wait_open_fds(full_fds - 1), full_fds - 1);
    ASSERT_TRUE(extra.connect_to(kPort));
    EXPECT_EQ(extra.request("o"), "OK \r\n");
    EmuClient another;
    ASSERT_TRUE(another.connect_to(kPort));
    EXPECT_TRUE(another.closed_by_server());
    EXPECT_EQ(clients[31].request("o"), "OK \r\n");

    e2e::RunResult r = server.stop();
    EXPECT_EQ(e2e::normalize_log(r.out),
              log_line("Cannot accept any new connections!\n") + log_line("Cannot accept any new connections!\n"));
}

TEST_F(EmuTest, ServesWithStandardInputClosed) {
    EmuServer server(kRegisters, /*stdin_closed=*/true);
    ASSERT_STARTED(server);
    EmuClient client;
    ASSERT_TRUE(client.connect_to(kPort));
    EXPECT_EQ(client.request("pm 0x100 0x2\r\n"), "0x100 : 0x5 0xff \r\n");
    EXPECT_EQ(client.request("l carol\n"), "OK\r\n");
    EXPECT_EQ(client.request("o"), "OK carol\n\r\n");
}

// The server listens on the loopback address only: the machine's other
// addresses refuse the connection.
TEST_F(EmuTest, NotReachableOnOtherAddresses) {
    EmuServer server(kRegisters);
    ASSERT_STARTED(server);
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    int tried = 0;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in a = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if ((ntohl(a.sin_addr.s_addr) >> 24) == 127) continue;
        a.sin_port = htons(kPort);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i->ifa_name;
        close(s);
        ++tried;
    }
    freeifaddrs(list);
    EmuClient local;
    ASSERT_TRUE(local.connect_to(kPort));
    EXPECT_EQ(local.request("o"), "OK \r\n");
    if (tried == 0) GTEST_SKIP() << "no IPv4 address besides loopback";
}

TEST_F(EmuTest, PortAlreadyInUse) {
    for (in_addr_t bound : {INADDR_LOOPBACK, INADDR_ANY}) {
        SCOPED_TRACE(bound);
        ASSERT_TRUE(emu_test::wait_port_free(kPort));
        int holder = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(bound);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(holder, 1), 0);

        e2e::SimRun run;
        run.scenario_json = kRegisters;
        run.args = {"-d", "3", "-E"};
        e2e::RunResult r = e2e::run_ctrl(run);
        close(holder);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::normalize_log(r.out),
                  log_line("Cannot bind to USIF socket!\n") + log_line("Cannot create EMU-tool ports!\n"));
    }
}

// A fixed number of requests from 32 concurrent clients, each writing and
// reading back registers of its own; every reply is checked, and the
// server's descriptors return to their count once the clients are gone.
TEST_F(EmuTest, LoadFromThirtyTwoConcurrentClients) {
    constexpr int kClients = 32;
    constexpr unsigned kRounds = 25;
    EmuServer server(kRegisters);
    ASSERT_STARTED(server);
    const int idle_fds = server.open_fds();
    ASSERT_GT(idle_fds, 0);

    auto addr_of = [](int c, unsigned k) { return 0x10000u + (static_cast<unsigned>(c) * kRounds + k) * 4u; };
    auto value_of = [](int c, unsigned k) { return 0x80000000u | (static_cast<unsigned>(c) << 16) | k; };
    std::vector<std::vector<std::string>> faults(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            EmuClient client;
            if (!client.connect_to(kPort)) {
                faults[c].push_back("cannot connect");
                return;
            }
            for (unsigned k = 0; k < kRounds; ++k) {
                char req[64], want[64];
                std::snprintf(req, sizeof req, "w 0x%x 0x%x\r\n", addr_of(c, k), value_of(c, k));
                std::string got = client.request(req);
                if (got != "OK\r\n") faults[c].push_back(std::string(req) + " -> " + got);
                std::snprintf(req, sizeof req, "pm 0x%x 0x1\r\n", addr_of(c, k));
                std::snprintf(want, sizeof want, "0x%x : 0x%x \r\n", addr_of(c, k), value_of(c, k));
                got = client.request(req);
                if (got != want) faults[c].push_back(std::string(req) + " -> " + got);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int c = 0; c < kClients; ++c) EXPECT_THAT(faults[c], ::testing::IsEmpty()) << "client " << c;
    EXPECT_EQ(server.wait_open_fds(idle_fds), idle_fds);

    // Nothing was lost: every register holds its client's last value.
    EmuClient check;
    ASSERT_TRUE(check.connect_to(kPort));
    for (int c = 0; c < kClients; ++c) {
        char req[64], want[64];
        std::snprintf(req, sizeof req, "pm 0x%x 0x1", addr_of(c, kRounds - 1));
        std::snprintf(want, sizeof want, "0x%x : 0x%x \r\n", addr_of(c, kRounds - 1), value_of(c, kRounds - 1));
        EXPECT_EQ(check.request(req), want);
    }
    check.disconnect();
    e2e::RunResult r = server.stop();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count_of(e2e::requests(r), "READ /kelvo/vorn2_003/fw_write_idx 0"), kClients * kRounds);
}

// Numbers beyond 32 bits are refused as malformed requests and reach no
// register; the largest 32-bit numbers are served as before.
TEST_F(EmuTest, NumbersBeyondThirtyTwoBitsAreRefused) {
    EmuServer server(kRegisters);
    ASSERT_STARTED(server);
    struct Step {
        const char* req;
        const char* reply;
        const char* log;  // the line logged, "" for none
    };
    const Step steps[] = {
        {"pm 0x100000100 0x1\r\n", "ERROR\r\n", "Invalid read request string! (pm 0x100000100 0x1\r\n)\n"},
        {"pm 0x100 0x4294967297\r\n", "ERROR\r\n", "Invalid read request string! (pm 0x100 0x4294967297\r\n)\n"},
        {"pm 0x100 0x99999999999999999999999\r\n", "ERROR\r\n",
         "Invalid read request string! (pm 0x100 0x99999999999999999999999\r\n)\n"},
        {"w 0x20 0x1ffffffff\r\n", "ERROR\r\n",
         "Invalid write request string! (w 0x20 0x1ffffffff\r\n)  Multiple write requests not supported at this "
         "time!"},
        {"w 0x100000020 0x1\r\n", "ERROR\r\n",
         "Invalid write request string! (w 0x100000020 0x1\r\n)  Multiple write requests not supported at this "
         "time!"},
        {"pm 0x0 0x4294967295\r\n", "ERROR\r\n", "Too many words requested for reading! (-1)"},
        {"w 0xffffffff 0xffffffff\r\n", "OK\r\n", ""},
        {"pm 0xffffffff 0x1\r\n", "0xffffffff : 0xffffffff \r\n", ""},
    };
    EmuClient client;
    ASSERT_TRUE(client.connect_to(kPort));
    std::string logs;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.req);
        EXPECT_EQ(client.request(s.req), s.reply);
        if (s.log[0] != '\0') logs += log_line(s.log);
    }
    e2e::RunResult r = server.stop();
    EXPECT_EQ(e2e::normalize_log(r.out), logs);
    const std::vector<std::string> reqs = e2e::requests(r);
    std::vector<std::string> addresses;
    for (const auto& l : reqs)
        if (l.find("_addr ") != std::string::npos || l.find("host_write_value ") != std::string::npos)
            addresses.push_back(l);
    EXPECT_THAT(addresses, ::testing::ElementsAre("WRITE /kelvo/vorn2_003/host_write_addr 10 \"4294967295\"",
                                                  "WRITE /kelvo/vorn2_003/host_write_value 10 \"4294967295\"",
                                                  "WRITE /kelvo/vorn2_003/host_read_addr 10 \"4294967295\""));
}

// A thread that is told to stop and joined when the test leaves its scope,
// also by a failed assertion.
class StoppedThread {
public:
    template <typename F>
    explicit StoppedThread(F body) : thread_([this, body] { body(stop_); }) {}
    ~StoppedThread() { join(); }
    StoppedThread(const StoppedThread&) = delete;
    StoppedThread& operator=(const StoppedThread&) = delete;
    void join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A client socket connected without blocking; false when it cannot be.
int connect_nonblocking(int port, int rcvbuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// The requests the server echoed that consist of the letter o only, in
// order: the echo is "(N) " and the N bytes read.
std::vector<std::string> echoed_o_runs(const std::string& err) {
    std::vector<std::string> runs;
    size_t at = 0;
    while ((at = err.find('(', at)) != std::string::npos) {
        size_t close_paren = err.find(") ", at);
        if (close_paren == std::string::npos) break;
        size_t n = std::stoul(err.substr(at + 1, close_paren - at - 1));
        std::string text = err.substr(close_paren + 2, n);
        if (!text.empty() && text.find_first_not_of('o') == std::string::npos) runs.push_back(text);
        at = close_paren + 2 + n;
    }
    return runs;
}

// A client that sends requests without end and never reads its replies
// fills its socket; the server keeps its unsent reply and stops reading it,
// and the other clients are served meanwhile. Once the stuck client reads,
// it receives every reply whole and in order and is served again.
TEST_F(EmuTest, ClientThatNeverReadsHoldsUpNoOne) {
    EmuServer server(kRegisters);
    ASSERT_STARTED(server);
    EmuClient normal;
    ASSERT_TRUE(normal.connect_to(kPort));
    const std::string owner(61, 'q');
    ASSERT_EQ(normal.request("l " + owner), "OK\r\n");
    const std::string owner_reply = "OK " + owner + "\r\n";

    // A small receive buffer fills after a few dozen replies.
    int stuck = connect_nonblocking(kPort, 4096);
    ASSERT_GE(stuck, 0);
    std::atomic<bool> blocked{false};  // the server has stopped taking its requests
    std::atomic<long> sent{0};
    StoppedThread flood([&](const std::atomic<bool>& stop) {
        while (!stop) {
            ssize_t n = send(stuck, "o", 1, MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            pollfd p{stuck, POLLOUT, 0};
            // No room for a while: the server reads none of its requests.
            if (poll(&p, 1, 300) == 0) blocked = true;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!blocked && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(blocked) << "the stuck client's requests were still taken";

    // The flood goes on while the other client is served.
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(normal.request("pm 0x100 0x1\r\n"), "0x100 : 0x5 \r\n");
        ASSERT_EQ(normal.request("o\r\n"), owner_reply);
    }
    flood.join();

    // The stuck client reads at last: one reply per request the server read,
    // each whole, until the server has read every byte it sent.
    std::string got;
    size_t replies_wanted = 0;
    for (;;) {
        std::vector<std::string> runs = echoed_o_runs(server.err_so_far());
        size_t echoed = 0;
        for (const auto& run : runs) echoed += run.size();
        replies_wanted = runs.size();
        if (echoed == static_cast<size_t>(sent.load()) && got.size() == replies_wanted * owner_reply.size()) break;
        pollfd p{stuck, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 30000), 0) << "got " << got.size() << " bytes, " << echoed << " of " << sent
                                         << " request bytes echoed";
        // Everything there is now, then another look at the server's echoes.
        char buf[65536];
        do {
            ssize_t n = recv(stuck, buf, sizeof buf, 0);
            ASSERT_GT(n, 0) << "closed by the server";
            got.append(buf, static_cast<size_t>(n));
        } while (poll(&p, 1, 0) > 0);
    }
    std::string expected;
    for (size_t i = 0; i < replies_wanted; ++i) expected += owner_reply;
    EXPECT_TRUE(got == expected) << "replies garbled or lost";
    ASSERT_EQ(send(stuck, "o", 1, MSG_NOSIGNAL), 1);
    pollfd p{stuck, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 30000), 0);
    char buf[256];
    ssize_t n = recv(stuck, buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), owner_reply);
    close(stuck);
    EXPECT_EQ(server.stop().out, "");
}

// While the server serves one client's long reads, 31 more connect and send
// their first request: every one is accepted in the next pass of the loop,
// so all are answered before the busy client has had its next few replies.
TEST_F(EmuTest, ClientsConnectingWhileTheServerIsBusyAreAllTakenInTheNextPass) {
    constexpr int kOthers = 31;  // with the busy one, every slot the server has
    EmuServer server(kRegisters);
    ASSERT_STARTED(server);
    EmuClient busy;
    ASSERT_TRUE(busy.connect_to(kPort));
    std::mutex m;
    std::vector<std::string> events;
    auto note = [&](const std::string& e) {
        std::lock_guard<std::mutex> g(m);
        events.push_back(e);
    };
    const std::string long_read = "pm 0x0 0x512\r\n";
    ASSERT_TRUE(busy.send_text(long_read));
    ASSERT_TRUE(server.wait_for_err("(14) " + long_read));
    StoppedThread busy_loop([&](const std::atomic<bool>& stop) {
        for (int k = 1; k <= 40 && !stop; ++k) {
            if (busy.read_reply().rfind("0x0 : 0x0 ", 0) != 0) {
                note("busy reply broken");
                return;
            }
            note("busy reply " + std::to_string(k));
            if (!stop && !busy.send_text(long_read)) return;
        }
    });

    std::vector<int> fds;
    std::vector<bool> asked(kOthers, false), answered(kOthers, false);
    std::vector<std::string> replies(kOthers);
    for (int i = 0; i < kOthers; ++i) {
        fds.push_back(connect_nonblocking(kPort));
        ASSERT_GE(fds.back(), 0);
    }
    int left = kOthers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> ps;
        for (int i = 0; i < kOthers; ++i)
            ps.push_back({answered[i] ? -1 : fds[i], static_cast<short>(asked[i] ? POLLIN : POLLOUT), 0});
        if (poll(ps.data(), ps.size(), 200) <= 0) continue;
        for (int i = 0; i < kOthers; ++i) {
            if (ps[i].revents == 0) continue;
            if (!asked[i]) {
                asked[i] = send(fds[i], "o\r\n", 3, MSG_NOSIGNAL) == 3;
                continue;
            }
            char buf[64];
            ssize_t n = recv(fds[i], buf, sizeof buf, 0);
            if (n <= 0) {
                replies[i] = "<closed>";
            } else {
                replies[i].append(buf, static_cast<size_t>(n));
                if (replies[i].size() < 5) continue;
            }
            answered[i] = true;
            --left;
            note("client " + std::to_string(i));
        }
    }
    busy_loop.join();
    for (int fd : fds) close(fd);
    for (int i = 0; i < kOthers; ++i) EXPECT_EQ(replies[i], "OK \r\n") << "client " << i;
    // Before the busy client's fifth reply: its first pass, the pass that
    // accepts, one serving a long read and the one serving the others.
    auto fifth = std::find(events.begin(), events.end(), "busy reply 5");
    EXPECT_EQ(std::count_if(events.begin(), fifth, [](const std::string& e) { return e.rfind("client ", 0) == 0; }),
              kOthers)
        << ::testing::PrintToString(events);
    EXPECT_EQ(server.stop().out, "");
}

// The server's log reader goes away (here head ends after one byte): the
// server ignores SIGPIPE, drops what it cannot write and serves on.
TEST_F(EmuTest, ServesOnWhenItsLogPipeCloses) {
    const std::string mark = e2e::temp_path("reader-gone");
    EmuServer server(kRegisters, "\"$0\" \"$@\" 2>&1 | (head -c 1 >/dev/null; exec 0<&-; : >" + mark + ")");
    ASSERT_STARTED(server);
    EmuClient client;
    ASSERT_TRUE(client.connect_to(kPort));
    EXPECT_EQ(client.request("o"), "OK \r\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (access(mark.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(access(mark.c_str(), F_OK), 0) << "the log reader did not end";
    EXPECT_EQ(client.request("x"), "ERROR\r\n");  // a log line and an echo, both into the closed pipe
    EXPECT_EQ(client.request("pm 0x100 0x1\r\n"), "0x100 : 0x5 \r\n");
    EXPECT_EQ(kill(server.ctrl_pid(), 0), 0);
    std::remove(mark.c_str());
}

// Started with standard descriptors closed, the server's device and sockets
// take none of them: no client receives another's echo or a log line, the
// device receives nothing but the mailbox's requests, and the server serves.
TEST_F(EmuTest, ClosedStandardDescriptorsAreTakenByNoDeviceOrSocket) {
    const std::pair<const char*, std::string> cases[] = {
        {"stdin", "exec 0<&-; exec \"$0\" \"$@\""},
        {"stdout", "exec 1>&-; exec \"$0\" \"$@\""},
        {"stderr", "exec 2>&-; exec \"$0\" \"$@\""},
        {"all three", "exec 0<&- 1>&- 2>&-; exec \"$0\" \"$@\""},
    };
    for (const auto& [name, shell] : cases) {
        SCOPED_TRACE(name);
        EmuServer server(kRegisters, shell);
        ASSERT_STARTED(server);
        EmuClient first, second;
        ASSERT_TRUE(first.connect_to(kPort));
        ASSERT_EQ(first.request("o"), "OK \r\n");
        ASSERT_TRUE(second.connect_to(kPort));
        EXPECT_EQ(second.request("l secret\r\n"), "OK\r\n");
        EXPECT_EQ(second.request("x"), "ERROR\r\n");
        EXPECT_EQ(first.request("o"), "OK secret\r\n\r\n");
        EXPECT_EQ(first.request("pm 0x100 0x1\r\n"), "0x100 : 0x5 \r\n");
        e2e::RunResult r = server.stop();
        // Bytes that are no request show as violations of the protocol.
        std::vector<std::string> written;
        for (const auto& l : r.trace)
            if (l.rfind("WRITE ", 0) == 0 || l.rfind("VIOLATION ", 0) == 0) written.push_back(l);
        EXPECT_THAT(written, ::testing::ElementsAre("WRITE /kelvo/vorn2_003/host_read_addr 3 \"256\"",
                                                    "WRITE /kelvo/vorn2_003/host_read_idx 1 \"1\""));
    }
}

// Under a descriptor limit its clients use up, the server leaves the
// listening socket alone for a while instead of spinning on accept, says so
// once, serves the clients it has and takes the waiting ones as descriptors
// come free; under a lower limit it still starts (the wait set holds only
// what is open).
TEST_F(EmuTest, DescriptorLimitsLeaveTheClientsItHasServed) {
    // Fewer clients under the lower limit: those it cannot take must fit the
    // listen queue, or their connections wait on the kernel's retries.
    for (auto [limit, nr_clients] : {std::pair{34, 40}, std::pair{16, 24}}) {
        SCOPED_TRACE(limit);
        EmuServer server(kRegisters, "exec prlimit --nofile=" + std::to_string(limit) + " \"$0\" \"$@\"");
        ASSERT_STARTED(server);
        std::vector<EmuClient> clients(static_cast<size_t>(nr_clients));
        for (auto& c : clients) ASSERT_TRUE(c.connect_to(kPort));
        // The first ones connected hold every descriptor; they are served.
        EXPECT_EQ(clients[0].request("o"), "OK \r\n");
        EXPECT_EQ(clients[1].request("pm 0x100 0x1"), "0x100 : 0x5 \r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(
            count_of(split_lines(e2e::normalize_log(server.out_so_far())), log_line("Error accepting new connection!")),
            1u);
        // Those that waited are taken once the others leave.
        for (size_t i = 0; i < clients.size() / 2; ++i) clients[i].disconnect();
        for (size_t i = clients.size() / 2; i < clients.size(); ++i) {
            EXPECT_EQ(clients[i].request("o"), "OK \r\n") << i;
            clients[i].disconnect();
        }
        e2e::RunResult r = server.stop();
        const auto lines = split_lines(e2e::normalize_log(r.out));
        EXPECT_EQ(count_of(lines, log_line("Error accepting new connection!")), 1u);
        EXPECT_EQ(count_of(lines, "(TS) <INFO> emu_server.cc:LINE  New connections are accepted again."), 1u);
    }
}

// A log reader that stays but stops reading (a stopped pager, a wedged
// journal pipe) blocks no one: what the pipe does not take at once is
// dropped, and once it reads again one line says how much.
TEST_F(EmuTest, StoppedLogReaderBlocksNoClient) {
    const std::string go = e2e::temp_path("reader-go");
    const std::string got = e2e::temp_path("reader-got");
    EmuServer server(kRegisters,
                     "\"$0\" \"$@\" | (while [ ! -e " + go + " ]; do sleep 0.05; done; exec cat >" + got + ")");
    ASSERT_STARTED(server);
    EmuClient a, b;
    ASSERT_TRUE(a.connect_to(kPort));
    ASSERT_TRUE(b.connect_to(kPort));
    // Each request logs a line of some 80 bytes: far more than a pipe holds.
    const std::string junk = "x" + std::string(200, 'y') + "\n";
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ((i % 2 == 0 ? a : b).request(junk), "ERROR\r\n") << i;
    }
    EXPECT_EQ(a.request("pm 0x100 0x1"), "0x100 : 0x5 \r\n");
    std::ofstream(go) << "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (text.find("bytes of it were dropped") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(b.request("o"), "OK \r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = e2e::slurp(got);
    }
    EXPECT_THAT(e2e::normalize_log(text),
                ::testing::ContainsRegex("\\(TS\\) <INFO> emu_server.cc:LINE  The log could not be written at once: "
                                         "[0-9]+ bytes of it were dropped.\n"));
    server.stop();
    std::remove(go.c_str());
    std::remove(got.c_str());
}

}  // namespace
