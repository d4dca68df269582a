// The driver's default log level and the firmware's per-category levels (L, C).
#pragma once

#include "kelvo_app.h"

INT32 set_fw_log_level(sVORN_APP* app);
INT32 output_fw_log_info(sVORN_APP* app);
// The L/C handling of the front end (level check, driver level write, choice
// of the firmware commands); returns the run's exit status.
int process_log_level_cmd(sVORN_APP* app);
