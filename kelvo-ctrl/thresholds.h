// Encoder mode-switch thresholds, maximum device utilisation and maximum
// activity threshold (their get/set options).
#pragma once

#include "kelvo_app.h"

INT32 process_cmd_client_cap_thresh(sVORN_APP* app);
INT32 process_cmd_max_dev_util(sVORN_APP* app);
INT32 process_cmd_max_activity_thresh(sVORN_APP* app);
