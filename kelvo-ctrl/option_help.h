// The option table in words: each option's label ("-v, --vm-name VM"), the
// full help (--full-help) and the version line (--version). Neither needs the
// driver.
#pragma once

#include <cstddef>
#include <cstdio>

#include "kelvo/option_table.h"

// option_label (the option's names and argument) comes with option_table.h.

// Every option with its argument and description, grouped, then examples.
void print_full_help(std::FILE* out, const char* prog);

// "kelvo-ctrl 0.1.0 (revision ...)".
void print_version(std::FILE* out);
