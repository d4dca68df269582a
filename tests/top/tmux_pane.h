// A program in a pane of a private tmux server (its own socket in a
// temporary directory, so tests run side by side), its screen captured as
// text and its exit status kept in a file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ktop_e2e {

class TmuxPane {
public:
    // Runs `command` (a shell command line) in a pane of w x h cells.
    TmuxPane(int w, int h, const std::string& command);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    bool started() const { return started_; }
    const std::string& dir() const { return dir_; }

    // The screen as text, one line per row (trailing blanks cut); with
    // escapes, its attributes and colours as the terminal's escape sequences.
    std::string capture(bool escapes = false) const;
    // Captures until `done` holds or `timeout_s` passed; returns the last capture.
    std::string wait_for(const std::function<bool(const std::string&)>& done, int timeout_s = 60) const;
    // tmux key names ("Enter", "Down", "q"), or text typed as is.
    void keys(const std::vector<std::string>& names) const;
    void type(const std::string& text) const;
    void resize(int w, int h) const;
    // The pane's shell.
    int pid() const;
    // The command's exit status once it ended (-1 when not within timeout_s).
    int wait_exit(int timeout_s = 60) const;

private:
    int tmux(const std::vector<std::string>& args, std::string* out = nullptr) const;
    std::string dir_;
    std::string socket_;
    bool started_ = false;
};

// Quotes a word for the shell.
std::string sh_quote(const std::string& s);

}  // namespace ktop_e2e
