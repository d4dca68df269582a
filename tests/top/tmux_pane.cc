/*
 * Runs a command in a detached tmux server of its own and lets a test type into it and read its
 * screen. The constructor makes a temporary directory for the socket and the status file, and the
 * other operations are separate tmux client calls on that socket. Screen and exit status are
 * polled, since nothing reports a change. The destructor ends the server and removes the
 * directory.
 */
#include "tmux_pane.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_util.h"

namespace ktop_e2e {

// Inside single quotes only the quote itself is special: it closes the string, adds an escaped
// quote and opens a new one, so it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TmuxPane::TmuxPane(int w, int h, const std::string& command) {
    char tmpl[] = "/tmp/kelvo-top-e2e-XXXXXX";
    // On failure dir_ stays empty and started() false, which callers must check.
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    socket_ = dir_ + "/tmux.sock";
    // The status file appears only once the command ended.
    // The shell outlives an interrupt key meant for the command.
    const std::string line = "trap : INT; LANG=C.UTF-8 " + command + "; echo $? >" + sh_quote(dir_ + "/status.tmp") +
                             " && mv " + sh_quote(dir_ + "/status.tmp") + " " + sh_quote(dir_ + "/status") +
                             "; sleep 600";
    // An empty configuration keeps the user's tmux settings out. The final sleep in the command
    // line keeps the pane open after the command, so its last screen can still be captured.
    started_ = tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(w), "-y", std::to_string(h),
                     "/bin/sh", "-c", line}) == 0;
    // The status bar would take a row from the h asked for.
    if (started_) tmux({"set-option", "-g", "status", "off"});
}

TmuxPane::~TmuxPane() {
    // The server goes first, as its shell may still be sleeping and its socket lies in the
    // directory removed next.
    tmux({"kill-server"});
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

int TmuxPane::tmux(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv = {"/usr/bin/tmux", "-S", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    const e2e::RunResult r = e2e::run_command(argv, "", 30);
    if (out != nullptr) *out = r.out;
    return r.status;
}

std::string TmuxPane::capture(bool escapes) const {
    std::string out;
    if (escapes)
        tmux({"capture-pane", "-p", "-e"}, &out);
    else
        tmux({"capture-pane", "-p"}, &out);
    return out;
}

// Captures at least once, even with a timeout of 0. The return value does not tell success from
// timeout, so callers check the screen again.
std::string TmuxPane::wait_for(const std::function<bool(const std::string&)>& done, int timeout_s) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    std::string screen;
    do {
        screen = capture();
        if (done(screen)) return screen;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    return screen;
}

void TmuxPane::keys(const std::vector<std::string>& names) const {
    for (const auto& k : names) tmux({"send-keys", k});
}

// With -l the text is sent literally: "Enter" types five letters instead of pressing the key.
void TmuxPane::type(const std::string& text) const { tmux({"send-keys", "-l", text}); }

void TmuxPane::resize(int w, int h) const { tmux({"resize-window", "-x", std::to_string(w), "-y", std::to_string(h)}); }

int TmuxPane::pid() const {
    std::string out;
    tmux({"display-message", "-p", "#{pane_pid}"}, &out);
    return std::atoi(out.c_str());
}

// The status file is renamed into place when complete, so a missing file means the command has not
// ended and no half-written number is read. Shell statuses are 0 to 255, which keeps -1 free for a
// timeout.
int TmuxPane::wait_exit(int timeout_s) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    do {
        std::ifstream in(dir_ + "/status");
        int status = -1;
        if (in >> status) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

}  // namespace ktop_e2e
