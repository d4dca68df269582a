// The front end: start-up, the options, the device-number check, the
// dispatch of the one command a run performs, and the raw entry commands
// (c, w) and the display manager switch (D).
#pragma once

#include "kelvo_app.h"

extern sVORN_APP* g_kelvo_app;  // the run's context, allocated at start-up

// The whole run; returns the process's exit status.
int kelvo_main(int argc, char** argv);
INT32 process_options(int argc, char** argv, sVORN_APP* app);
// The option parser's table of names (getopt_long_only's), ended by a zero row.
const struct option* frontend_options();
void print_usage(int argc, char** argv);
// Checks a device number against the cards the driver lists; *id is set when
// one of them has it.
INT32 validate_dev_idx(const char* optarg, INT32* id);
INT32 cat_entry(sVORN_APP* app, int argc, char** argv);
INT32 echo_entry(sVORN_APP* app, int argc, char** argv);
INT32 switch_disp_mgr(sVORN_APP* app);
