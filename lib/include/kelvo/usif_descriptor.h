// The transport's descriptor of a connection, made over memory that is not
// cleared: its 125 KiB of buffers are touched only as the exchanges fill
// them, not all 32 pages at once. The request header starts cleared (the
// data after it is sent only as far as a write filled it), and the first
// receive clears what its response leaves of the response buffer. The test
// driver makes its descriptors the same way.
#pragma once

#include "vorn_usif_userspace.h"

void usif_init_descriptor(hVORN_USIF_DESCR hud, int fd);
