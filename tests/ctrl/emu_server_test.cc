// The register server's request handling where no mailbox operation is
// made, and the serving loop on a socket numbered 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "../e2e/emu_client.h"
#include "emu_server.h"
#include "vorn_log.h"

namespace {

class EmuRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<sVORN_APP>();
        app_->dev_idx = 3;
    }

    // Handles one request; returns the reply and stores the log messages
    // (prefixes removed) in log_text.
    std::string handle(const std::string& req_text) {
        std::array<char, EMU_REQ_BUF_LEN> req{};
        req_text.copy(req.data(), req.size() - 1);
        auto rsp = std::make_unique<std::array<char, EMU_RSP_BUF_LEN>>();
        int rsp_len = -1;

        char* log_buf = nullptr;
        size_t log_len = 0;
        FILE* log = open_memstream(&log_buf, &log_len);
        vorn_log_set_output_file(log);
        process_emu_request(app_.get(), 7, req.data(), static_cast<int>(req_text.size()), rsp->data(), &rsp_len);
        vorn_log_set_output_file(stdout);
        std::fclose(log);
        static const std::regex prefix(R"(\([^)]*\) <ERROR> emu_server\.cc:\d+  )");
        log_text = std::regex_replace(std::string(log_buf, log_len), prefix, "");
        std::free(log_buf);

        if (rsp_len < 0 || rsp_len >= EMU_RSP_BUF_LEN) return "<bad length>";
        return std::string(rsp->data(), static_cast<size_t>(rsp_len));
    }

    std::unique_ptr<sVORN_APP> app_;
    std::string log_text;
};

TEST_F(EmuRequestTest, RequestsWithoutMailboxOperation) {
    struct Case {
        const char* req;
        const char* reply;
        const char* log;
    };
    const Case cases[] = {
        // A count of 0 gives the address part and the line end; blanks of
        // the pattern match any white space or none, conversions skip it.
        {"pm 0x100 0x0\r\n", "0x100 : \r\n", ""},
        {"pm0x1F\t0x0", "0x1f : \r\n", ""},
        {"pm   0xABCDEF01   0x0 trailing", "0xabcdef01 : \r\n", ""},
        // The count needs its literal "0x" and is decimal after it.
        {"pm 0x100 16\r\n", "ERROR\r\n", "Invalid read request string! (pm 0x100 16\r\n)\n"},
        {"pm 0x100\r\n", "ERROR\r\n", "Invalid read request string! (pm 0x100\r\n)\n"},
        {"pm", "ERROR\r\n", "Invalid read request string! (pm)\n"},
        {"pm 0x0 0x2049", "ERROR\r\n", "Too many words requested for reading! (2049)"},
        {"pm 0x0 0x-1\n", "ERROR\r\n", "Too many words requested for reading! (-1)"},
        {"w 0x20\r\n", "ERROR\r\n",
         "Invalid write request string! (w 0x20\r\n)  Multiple write requests not supported at this time!"},
        {"w 0x20 ff", "ERROR\r\n",
         "Invalid write request string! (w 0x20 ff)  Multiple write requests not supported at this time!"},
        {"x", "ERROR\r\n", "Invalid EMU-tool command (1):(x)"},
        {"p 0x100 0x1\n", "ERROR\r\n", "Invalid EMU-tool command (12):(p 0x100 0x1\n)"},
        {"", "ERROR\r\n", "Invalid EMU-tool command (0):()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req);
        EXPECT_EQ(handle(c.req), c.reply);
        EXPECT_EQ(log_text, c.log);
    }
}

TEST_F(EmuRequestTest, OwnerKeepsTheTextFromItsThirdCharacterOn) {
    EXPECT_EQ(handle("o"), "OK \r\n");
    EXPECT_EQ(handle("l alice\r\n"), "OK\r\n");
    EXPECT_EQ(handle("o\r\n"), "OK alice\r\n\r\n");
    // Shorter than three characters: the owner becomes empty.
    EXPECT_EQ(handle("l\n"), "OK\r\n");
    EXPECT_EQ(handle("o"), "OK \r\n");
    // Cut to 63 characters and terminated.
    EXPECT_EQ(handle("l " + std::string(100, 'b')), "OK\r\n");
    EXPECT_EQ(handle("o"), "OK " + std::string(63, 'b') + "\r\n");
    EXPECT_EQ(log_text, "");
}

// The serving loop runs in a child process whose client socket gets
// descriptor 0: the child's standard input is closed after the listening
// socket was created on an ephemeral port.
TEST(EmuServeLoop, ClientOnDescriptorZeroIsServed) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd != 0) {
            dup2(null_fd, 0);
            close(null_fd);
        }
        auto app = std::make_unique<sVORN_APP>();
        app->dev_idx = 3;
        int listen_fd = create_server_port(app.get(), 0);
        sockaddr_in a{};
        socklen_t alen = sizeof a;
        int port = -1;
        if (listen_fd > 0 && getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &alen) == 0)
            port = ntohs(a.sin_port);
        if (write(ready[1], &port, sizeof port) != sizeof port) _exit(2);
        close(0);
        serve_emu_clients(app.get(), listen_fd);
        _exit(1);
    }
    close(ready[1]);
    int port = -1;
    ASSERT_EQ(read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    close(ready[0]);
    ASSERT_GT(port, 0);

    emu_test::EmuClient client;
    ASSERT_TRUE(client.connect_to(port));
    EXPECT_EQ(client.request("l bob\r\n"), "OK\r\n");
    EXPECT_EQ(client.request("o"), "OK bob\r\n\r\n");

    char link[256] = {};
    std::string fd0 = "/proc/" + std::to_string(pid) + "/fd/0";
    ssize_t n = readlink(fd0.c_str(), link, sizeof link - 1);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(link).rfind("socket:", 0), 0u) << link;

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace
