/*
 * Passes the command line to kelvo_main, whose result becomes the exit status.
 */
#include "frontend.h"

int main(int argc, char** argv) { return kelvo_main(argc, argv); }
