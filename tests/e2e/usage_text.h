// The tool's usage text as it appears on standard error, for the runs that
// print it.
#pragma once

#include <string>

#include "e2e_util.h"

namespace e2e {

// Builds the whole usage text as one string: the compiler joins the adjacent literals into one,
// which is then appended to the program name. The default name is evaluated at each call, and a
// caller can pass another one. The wording, spacing and punctuation stand for what the tool
// prints, character for character, so tidying them here alone would make the text differ from the
// tool's output. It ends in two line ends, and the blank line they make is part of the text.
inline std::string usage_text(const std::string& prog = ctrl_bin()) {
    return prog +
           " [-L log level] [-I] [-V]\n"
           "    where:\n"
           "       -I  Output general driver and device information.\n"
           "       -V  (--all-vms) Output virtual machine and display usage information.\n"
           "       -P  \"<property name> <value>\" Create and/or set the value for a VM property.\n"
           "       -X  \"<property name> \" Remove a VM property.\n"
           "       -O  Output all VM properties.\n"
           "       --get-max-resolution  Retrieve a list of supported maximum resolutions and the current maximum "
           "resolution.\n"
           "       --set-max-resolution  Select a particular maximum resolution.\n"
           "       --enable-portrait-mode  Enables portrait mode. It is disabled by default.\n"
           "       --disable-portrait-mode  Disables portrait mode.\n"
           "       --reset-properties  Reset all properties to the manufacturing default (deletes all properties set "
           "by the user).\n"
           "       --get-encoder-mode-switch-thresholds Retrieves the client capability thresholds at which the "
           "encoder mode is switched.\n"
           "       --set-encoder-mode-switch-thresholds \"<enable_kbps> <disable_kbps>\"  Sets the client capabilit "
           "thresholds at which the encoder mode is switched.\n"
           "       -C  Output all firmware log event categories and current levels.\n"
           "       -L (--set-log-level) <Log level>  Sets the default log level in the ZOLT6100 HYV driver or "
           "firmware.\n"
           "           Valid log levels are:.\n"
           "              -- 0 - CRITICAL\n"
           "              -- 1 - ERROR\n"
           "              -- 2 - INFO\n"
           "              -- 3 - DEBUG\n\n";
}

}  // namespace e2e
