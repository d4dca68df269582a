// An observer of the USIF client's writes: JSON mode records each write
// request (its path, its value, the exchange's result) for the document.
// Without an observer the client does nothing more than the exchange.
#pragma once

#include "vorn_types.h"

using UsifWriteFn = void (*)(const char* path, const void* data, UINT32 nr_bytes, INT32 rc);
void usif_observe_writes(UsifWriteFn fn);
