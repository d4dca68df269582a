// The terminal restored when an assertion of the tool's library ends the
// process, on a pseudo-terminal that outlives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "terminal.h"
#include "vorn_log.h"
#include "waker.h"

namespace {

TEST(TerminalDeathTest, AnAssertionRestoresTheTerminalBeforeItsSignal) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Forked, not run again: the child writes to the pseudo-terminal made here.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            setenv("TERM", "xterm", 1);
            vorn_log_set_output_file(stderr);
            static ktop::Waker waker;
            ktop::install_signal_handlers(waker);
            if (!ktop::start_screen()) std::exit(3);
            VORN_ASSERT(1 + 1 == 3);
        },
        ::testing::KilledBySignal(SIGSEGV), "Condition \\(1 \\+ 1 == 3\\) failed");

    // Echo and line mode are back, and the last thing written leaves the
    // alternate screen (xterm's rmcup).
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    // All the child wrote is waiting: read it without blocking.
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    const auto enter = out.find("\x1b[?1049h");
    const auto leave = out.rfind("\x1b[?1049l");
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, leave);
    close(master);
    close(slave);
}

}  // namespace
