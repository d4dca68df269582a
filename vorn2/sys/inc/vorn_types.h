// Fixed-width integers and error codes shared by the driver, its firmware
// and every user-space client.
#pragma once

#include <cstdint>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;

// Error codes: 0 is success, failures are negative.
constexpr INT32 VORN_OK = 0;
constexpr INT32 VORN_ERR_GENERAL = -5001;      // bad argument, invalid response, refused name
constexpr INT32 VORN_ERR_TIMEOUT = -5002;      // no driver response within the time-out
constexpr INT32 VORN_ERR_IO = -5004;           // device cannot be opened, read or written
constexpr INT32 VORN_ERR_NO_MEMORY = -5005;    // a connection descriptor cannot be allocated
constexpr INT32 VORN_ERR_EXISTS = -5006;       // a log callback is already registered
constexpr INT32 VORN_ERR_NO_RESPONSE = -5010;  // the card did not serve a mailbox request in time
