// Firmware image upload and flash reset through the card's "dmi" directory.
// The upload announces the image size, streams the file in pieces and then
// writes 0 to complete it; checking and programming the image is the card's
// work.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash.h"
#include "flash_progress.h"
#include "kelvo/driver_tree.h"
#include "vorn_log.h"

namespace {

// Bytes per chunk written to "flash_chunk".
constexpr std::size_t FLASH_CHUNK_LEN = 2048;
// The largest image: its size fits the announcement's 32 bits and the int
// of the "Writing flash file" line.
constexpr off_t FLASH_MAX_IMAGE_LEN = 0x7fffffff;

// A read-only file descriptor closed on every path out of the upload.
struct ImageFile {
    int fd = -1;
    explicit ImageFile(const char* path) : fd(::open(path, O_RDONLY)) {}
    ~ImageFile() {
        if (fd >= 0) ::close(fd);
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
};

// Reads the next piece of the file; retries a read interrupted by a signal.
ssize_t read_piece(int fd, char* buf, std::size_t len) {
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

INT32 flash_firmware_image(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    if (app->dev_idx <= 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid device specified!  Cannot write flash image!\n");
        return VORN_ERR_GENERAL;
    }
    struct stat st;
    if (::stat(app->firmware_image, &st) != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Firmware image file (%s) does not exist!\n", app->firmware_image);
        return VORN_ERR_GENERAL;
    }
    int size = static_cast<int>(static_cast<UINT32>(st.st_size));
    if (st.st_size <= 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Firmare image file (%s) has an invalid size! (%d)\n", app->firmware_image,
                 size);
        return VORN_ERR_GENERAL;
    }
    if (st.st_size > FLASH_MAX_IMAGE_LEN) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Firmware image file (%s) is too large! (%llu bytes)\n", app->firmware_image,
                 static_cast<unsigned long long>(st.st_size));
        return VORN_ERR_GENERAL;
    }
    const auto announced = static_cast<UINT32>(st.st_size);
    ImageFile file(app->firmware_image);
    if (file.fd < 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot open firmware image file (%s)\n", app->firmware_image);
        return VORN_ERR_IO;
    }
    if (app->dry_run != 0) return flash_dry_run(app, file.fd, static_cast<UINT64>(st.st_size), FLASH_CHUNK_LEN);
    VORN_LOG(VORN_LOG_LVL_INFO, 0, "Writing flash file (%s), (%d) bytes.\n", app->firmware_image, size);

    const driver_tree::Node dmi = driver_tree::card_dmi(app->dev_idx);
    const char* dir = dmi.c_str();
    INT32 rc = vorn_usif_user_write_word32(app->hndl, dir, "flash_ctrl", announced);
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot write 'flash_ctrl' entry!\n");
        return rc;
    }
    // At most one byte past the announced size is read: enough to find a
    // file that has grown, and no byte past the announcement is sent.
    char chunk[FLASH_CHUNK_LEN];
    unsigned long long total = 0;
    FlashProgress progress(static_cast<UINT64>(st.st_size));
    for (;;) {
        const unsigned long long room = announced + 1ULL - total;
        ssize_t n = read_piece(file.fd, chunk, room < sizeof chunk ? static_cast<std::size_t>(room) : sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            int err = errno;
            progress.clear();
            // The card has not received the whole image: completing the
            // upload would announce a short image as finished, so the
            // upload is left open, as after a refused chunk.
            VORN_LOG(VORN_LOG_LVL_ERROR, VORN_ERR_IO,
                     "Cannot read firmware image file (%s): %s! Flash upload not completed!\n", app->firmware_image,
                     std::strerror(err));
            return VORN_ERR_IO;
        }
        total += static_cast<unsigned long long>(n);
        if (total > announced) break;
        rc = vorn_usif_user_write_data(app->hndl, dir, "flash_chunk", chunk, static_cast<UINT32>(n));
        if (rc != VORN_OK) {
            progress.clear();
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot write flash chunk of (%d) bytes!\n", static_cast<int>(n));
            return rc;
        }
        progress.sent(static_cast<UINT64>(n));
    }
    progress.clear();
    // A file that shrank or grew since its size was announced: the card has
    // not received the image it was told of, so the upload is not completed.
    if (total != announced) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0,
                 "Firmware image file (%s) changed size during the upload! (%u announced, %llu read)\n",
                 app->firmware_image, announced, total);
        return VORN_ERR_GENERAL;
    }
    rc = vorn_usif_user_write_word32(app->hndl, dir, "flash_ctrl", 0);
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot zero 'flash_ctrl' entry to complete flash upload!\n");
        return rc;
    }
    return VORN_OK;
}

INT32 reset_firmware_image(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    if (app->dev_idx <= 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid device specified!  Cannot write flash image!\n");
        return VORN_ERR_GENERAL;
    }
    VORN_LOG(VORN_LOG_LVL_INFO, 0, "Resetting flash image.\n");
    const driver_tree::Node dmi = driver_tree::card_dmi(app->dev_idx);
    const char* dir = dmi.c_str();
    INT32 rc = vorn_usif_user_write_word32(app->hndl, dir, "flash_reset", 1);
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot write 'flash_reset' entry!\n");
        return rc;
    }
    return VORN_OK;
}
