// The curses screen's life: set up, restored on every way out (a normal end,
// SIGINT/SIGTERM/SIGHUP, a crash signal, a failed assertion of the tool's
// library), and the signals that the interface's loop handles (resize,
// termination) turned into wake-ups.
#pragma once

#include "waker.h"

namespace ktop {

// Installs the handlers before the screen starts, so that curses leaves
// them alone. `waker` must outlive the process's use of the handlers.
void install_signal_handlers(const Waker& waker);

// The signal that asked to end (SIGINT, SIGTERM, SIGHUP), or 0.
int termination_signal();
// Whether the window size changed since the last call (clears the mark).
bool take_resize();

// Starts curses on the terminal; false when it cannot.
bool start_screen();
// Re-reads the terminal's size after a resize.
void resize_screen();
// Restores the terminal; safe to call more than once.
void end_screen();

}  // namespace ktop
