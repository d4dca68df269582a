#include "terminal.h"

#include <curses.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>

#include "kelvo/vorn_log_hooks.h"
#include "vorn_log.h"

namespace ktop {

namespace {

const Waker* g_waker = nullptr;
volatile std::sig_atomic_t g_term_signal = 0;
volatile std::sig_atomic_t g_resized = 0;

// What a crash handler writes back: the terminal's settings from before the
// screen and the capabilities that leave the alternate screen, show the
// cursor and reset the attributes, all copied while the screen starts.
termios g_saved_termios{};
bool g_have_termios = false;
char g_restore_seq[256];
std::size_t g_restore_len = 0;
std::atomic<bool> g_screen_up{false};

void add_capability(const char* name) {
    const char* cap = tigetstr(const_cast<char*>(name));
    // tigetstr marks a name that is no string capability with (char*)-1.
    if (cap == nullptr || reinterpret_cast<std::intptr_t>(cap) == -1) return;
    for (; *cap != '\0' && g_restore_len + 1 < sizeof g_restore_seq; ++cap) g_restore_seq[g_restore_len++] = *cap;
}

void on_terminate(int sig) {
    g_term_signal = sig;
    if (g_waker != nullptr) g_waker->wake();
}

void on_resize(int /*sig*/) {
    g_resized = 1;
    if (g_waker != nullptr) g_waker->wake();
}

// Only async-signal-safe calls: write the saved sequences and settings back.
void restore_after_crash() {
    if (g_screen_up.exchange(false)) {
        if (g_restore_len > 0) [[maybe_unused]]
            auto n = write(STDOUT_FILENO, g_restore_seq, g_restore_len);
        if (g_have_termios) tcsetattr(STDOUT_FILENO, TCSAFLUSH, &g_saved_termios);
    }
}

// Restores the terminal, then dies of the same signal.
void on_crash(int sig) {
    restore_after_crash();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_signal_handlers(const Waker& waker) {
    g_waker = &waker;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) set_handler(sig, on_terminate, 0);
    set_handler(SIGWINCH, on_resize, 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) set_handler(sig, on_crash, SA_RESETHAND);
    // An assertion of the tool's library raises signal 11 with the default
    // action, past on_crash: it restores the terminal first through this hook.
    vorn_assert_set_hook(restore_after_crash);
    // The screen's writes to a vanished terminal end in the write error, not a signal.
    set_handler(SIGPIPE, SIG_IGN, 0);
}

int termination_signal() { return g_term_signal; }

bool take_resize() {
    const bool r = g_resized != 0;
    g_resized = 0;
    return r;
}

bool start_screen() {
    g_have_termios = tcgetattr(STDOUT_FILENO, &g_saved_termios) == 0;
    if (newterm(nullptr, stdout, stdin) == nullptr) return false;
    g_restore_len = 0;
    add_capability("sgr0");
    add_capability("cnorm");
    add_capability("rmkx");
    add_capability("rmcup");
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    g_screen_up = true;
    return true;
}

void resize_screen() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
}

void end_screen() {
    if (!g_screen_up.exchange(false)) return;
    endwin();
}

}  // namespace ktop
