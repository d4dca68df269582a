// Number readers for the texts the driver and the command line supply.
#pragma once

#include "vorn_types.h"

// Reads the next number of a counter text: white space skipped, an optional
// sign, decimal digits. A minus sign negates the value modulo 2^64 (2^32); a
// magnitude beyond the type gives its largest value. On success pos moves past
// the last digit. Without digits out is 0, pos stays where it was and the
// result is false, so every later read of the same text gives 0 as well.
bool scan_u64(const char*& pos, UINT64& out);
bool scan_u32(const char*& pos, UINT32& out);

// A signed decimal 32-bit number as the command line gives it: leading white
// space and a sign accepted, conversion stops at the first non-digit, no digits
// give 0, values beyond the range give the nearest limit.
INT32 parse_i32_saturating(const char* text);

// An unsigned 32-bit number as the driver returns it: like strtoul with base 0
// ("0x" hexadecimal, a leading 0 octal, else decimal); text without digits
// gives 0, a value beyond 32 bits gives all bits set.
UINT32 parse_u32_base0(const char* text);

// A number as a command that writes settings takes it: the text from begin up
// to end is decimal digits only (leading zeros allowed), at least one, and at
// most hi. Anything else is false, with out unchanged.
bool parse_plain_decimal(const char* begin, const char* end, UINT64 hi, UINT64& out);

// The display manager's state as its "enable" entry holds it: on when the text
// starts with a decimal number above 0.
bool display_manager_on(const char* text);
