// F with --dry-run: every check of the upload without writing to the card.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "flash.h"
#include "kelvo/driver_tree.h"
#include "vorn_log.h"

namespace {

// Longest device state text accepted, in bytes, without the terminator.
constexpr UINT32 STATE_CAP = 64;

// Reads fd to its end; the number of bytes read, or -1 with errno set.
long long read_through(int fd) {
    char buf[65536];
    long long total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return total;
        if (n < 0) {
            // A signal only interrupts the read; the count so far stays valid.
            if (errno == EINTR) continue;
            return -1;
        }
        total += n;
    }
}

}  // namespace

INT32 flash_dry_run(sVORN_APP* app, int fd, UINT64 size, UINT64 chunk_len) {
    // Reading starts at the descriptor's current offset, so fd must stand at the start of the file
    // for the count to match size.
    long long read = read_through(fd);
    if (read < 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, VORN_ERR_IO, "Cannot read firmware image file (%s): %s!\n", app->firmware_image,
                 std::strerror(errno));
        return VORN_ERR_IO;
    }
    // The cast relies on the negative case having returned above; -1 would become a huge count.
    if (static_cast<UINT64>(read) != size) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Firmware image file (%s) holds (%lld) bytes, its size says (%llu)!\n",
                 app->firmware_image, read, static_cast<unsigned long long>(size));
        return VORN_ERR_GENERAL;
    }
    const driver_tree::Node card = driver_tree::card(app->dev_idx);
    // One zeroed byte more than the read may fill, so a state of the full 64 bytes is still
    // terminated for the %s below.
    char state[STATE_CAP + 1] = {};
    UINT32 nr_bytes = STATE_CAP;
    INT32 rv = vorn_usif_user_read_data(app->hndl, card.c_str(), "state", state, &nr_bytes);
    if (rv != 0 || nr_bytes == 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'state'!\n", app->dev_idx);
        // An empty state with rv 0 must still fail, or the caller would take it for success.
        return rv != 0 ? rv : VORN_ERR_GENERAL;
    }
    // The piece count rounds up: 5000 bytes in pieces of 2048 give (5000 + 2047) / 2048 = 3, the
    // last one short. chunk_len must not be 0.
    std::printf(
        "Dry run: would write flash file (%s), (%llu) bytes in (%llu) pieces of (%llu) bytes, to card (%d) in "
        "state (%s). Nothing was written.\n",
        app->firmware_image, static_cast<unsigned long long>(size),
        static_cast<unsigned long long>((size + chunk_len - 1) / chunk_len), static_cast<unsigned long long>(chunk_len),
        app->dev_idx, state);
    return VORN_OK;
}
