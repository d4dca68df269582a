// The firmware register mailbox: one 32-bit register read or write.
#pragma once

#include "kelvo_app.h"

INT32 do_emu_one_read_req(sVORN_APP* app, UINT32 addr, UINT32* val);
INT32 do_emu_one_write_req(sVORN_APP* app, UINT32 addr, UINT32 val);
