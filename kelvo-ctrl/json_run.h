// JSON mode of a run, as the front end drives it: the document starts before
// the options are read (a refusal of theirs is a document too), the text the
// commands print is kept off standard output (it holds the document alone),
// and the document ends with the run's exit status.
#pragma once

#include "kelvo_app.h"

// True when the command line holds --json (or an abbreviation of it) before
// a "--" that ends the options.
bool json_requested(int argc, char** argv);

// Starts the document with the command "refused" (until json_run_command
// names the command that runs) and moves the commands' text off standard
// output.
void json_run_begin(int argc, char** argv);
// The options' refusals are written to standard error as they are without
// --json, and each also becomes a message of the document.
INT32 json_run_options(int argc, char** argv, sVORN_APP* app, INT32 (*parse)(int, char**, sVORN_APP*));
// Names the command; with writes, every write request it makes and its result
// go into the document ("writes", and "accepted" at the end). What the
// command writes to standard error itself becomes messages as well (prog:
// the program name, whose usage text is left out).
void json_run_command(const char* name, bool writes, const char* prog);
// Writes the document and returns exit_status.
int json_run_end(int exit_status);
// Ends JSON mode without a document (the usage text does not take --json).
void json_run_abandon();
