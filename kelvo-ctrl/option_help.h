// The option table in words: each option's label ("-v, --vm-name VM"), the
// full help (--full-help) and the version line (--version). Neither needs the
// driver.
#pragma once

#include <cstddef>
#include <cstdio>

#include "option_table.h"

// "-v, --vm-name VM": every name of the option (one dash for one letter, two
// for longer names) and its argument; cut to len - 1 characters. Returns the
// label's length.
std::size_t option_label(const OptionRow& primary, char* buf, std::size_t len);

// Every option with its argument and description, grouped, then examples.
void print_full_help(std::FILE* out, const char* prog);

// "kelvo-ctrl 0.1.0 (revision ...)".
void print_version(std::FILE* out);
