// Card states as the driver numbers them.
#pragma once

typedef enum {
    VORN2_DEVICE_ST_OUT_OF_SERVICE = 0,
    VORN2_DEVICE_ST_INITIALIZING = 1,
    VORN2_DEVICE_ST_IN_SERVICE = 2,
    VORN2_DEVICE_ST_ERROR_QUIESCE = 3,
    VORN2_DEVICE_ST_ERROR_WAIT = 4,
    VORN2_DEVICE_ST_MAX = 5,  // count
} eVORN2_DEVICE_ST;

// State names the driver shows in a card's "state" entry.
constexpr const char* VORN2_DEVICE_ST_NAMES[VORN2_DEVICE_ST_MAX] = {
    "OUT_OF_SERVICE", "INITIALIZING", "IN_SERVICE", "ERROR_QUIESCE", "ERROR_WAIT",
};
