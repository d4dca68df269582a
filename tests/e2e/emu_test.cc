// The register server end to end: kelvo-ctrl -d 3 -E under kelvo-sim,
// reached by real TCP clients on the loopback address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
        "WRITE /kelvo/vorn2_003/host_read_addr 3 \"256\"", "READ /kelvo/vorn2_003/host_read_idx 0",
        "WRITE /kelvo/vorn2_003/host_read_idx 1 \"1\"",    "READ /kelvo/vorn2_003/fw_read_idx 0",
        "READ /kelvo/vorn2_003/host_read_value 0",         "WRITE /kelvo/vorn2_003/host_read_addr 3 \"260\"",
        "READ /kelvo/vorn2_003/host_read_idx 0",           "WRITE /kelvo/vorn2_003/host_read_idx 1 \"2\"",
        "READ /kelvo/vorn2_003/fw_read_idx 0",             "READ /kelvo/vorn2_003/host_read_value 0",
    };
    ASSERT_GT(reqs.size(), first_read.size());
    EXPECT_EQ(std::vector<std::string>(reqs.begin() + 1, reqs.begin() + 1 + 10), first_read);
    // Two, two, ten and one words; counts of 0 and refused requests read none.
    EXPECT_EQ(count_of(reqs, "READ /kelvo/vorn2_003/host_read_value 0"), 15u);
    const std::vector<std::string> write = {
        "WRITE /kelvo/vorn2_003/host_write_addr 2 \"32\"", "WRITE /kelvo/vorn2_003/host_write_value 3 \"255\"",
        "READ /kelvo/vorn2_003/host_write_idx 0",         "WRITE /kelvo/vorn2_003/host_write_idx 1 \"1\"",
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
        {"wrap", R"({"delay_ms": 80, "host_read_idx": 4294967295, "fw_read_idx": 4294967295})",
         "pm 0x100 0x1\r\n", "0x100 : 0x5 \r\n", "WRITE /kelvo/vorn2_003/host_read_idx 1 \"0\""},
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
    EXPECT_EQ(e2e::normalize_log(r.out), log_line("Cannot accept any new connections!\n") +
                                             log_line("Cannot accept any new connections!\n"));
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

}  // namespace
