// Reads of single settings that have a setter but no getter of the first
// version: the display manager's switch (D), the driver's default log level
// (L) and a card's reset permission (a, b). A caller that wants to change a
// setting only when it differs reads it here first.
#pragma once

#include "kelvo_app.h"

INT32 query_display_manager(sVORN_APP* app);
INT32 query_log_level(sVORN_APP* app);
// Needs d: without it, "You must specify the device number!" and a failure.
INT32 query_reset_permission(sVORN_APP* app);
