// Firmware image upload and flash reset (F, R).
#pragma once

#include "kelvo_app.h"

INT32 flash_firmware_image(sVORN_APP* app);
INT32 reset_firmware_image(sVORN_APP* app);

// F with --dry-run, once the image is found, of a positive size and open
// (fd): reads the image through and the card's state, prints what the upload
// would write (its size, its number of chunk_len-byte pieces, the card and its
// state) and writes nothing. Returns 0, or the failed check's code after its
// ERROR line (flash_dry_run.cc).
INT32 flash_dry_run(sVORN_APP* app, int fd, UINT64 size, UINT64 chunk_len);
