// The firmware register mailbox: one 32-bit register read or write through
// the mailbox entries of the card's directory. The host writes the address
// (and value), raises its request number by one and polls the card's number
// of the last request served until the two are equal.
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "emu_mailbox.h"
#include "kelvo/driver_tree.h"
#include "vorn_log.h"

namespace {

// Delivered by a served read whose value entry cannot be read.
constexpr UINT32 EMU_NO_VALUE_MARKER = 0xBAADBAADu;
constexpr int EMU_MAX_POLLS = 20;
constexpr long EMU_POLL_PAUSE_NS = 50'000'000;

// One direction of the mailbox: the host's request number, the card's
// number of the last request served and the line logged when the card does
// not serve a request in time.
struct MailboxSide {
    const char* host_idx;
    const char* fw_idx;
    const char* timeout_msg;
};
constexpr MailboxSide READ_SIDE = {"host_read_idx", "fw_read_idx", "Timeout waiting for emu-tool read response!"};
constexpr MailboxSide WRITE_SIDE = {"host_write_idx", "fw_write_idx", "Timeout waiting for emu-tool write response!"};

// Writes one request field; a failure is logged with fail_msg.
INT32 put_field(const sVORN_APP* app, const char* dir, const char* entry, UINT32 value, const char* fail_msg) {
    INT32 rc = vorn_usif_user_write_word32(app->hndl, dir, entry, value);
    if (rc != 0) VORN_LOG_ERROR(0, "%s", fail_msg);
    return rc;
}

void poll_pause() {
    timespec left = {0, EMU_POLL_PAUSE_NS};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

// Raises the host's request number and returns the new one. When the host
// number cannot be read there is none to raise: the request is numbered one
// past the card's last served number instead (0 when that cannot be read
// either), so a request already served can never be taken for this one.
UINT32 raise_request(const sVORN_APP* app, const char* dir, const MailboxSide& side) {
    UINT32 n = 0;  // a failed read leaves it unchanged
    if (vorn_usif_user_read_word32(app->hndl, dir, side.host_idx, &n) != 0)
        (void)vorn_usif_user_read_word32(app->hndl, dir, side.fw_idx, &n);
    n += 1;  // modulo 2^32
    // A lost index write shows as a time-out of the polling.
    (void)vorn_usif_user_write_word32(app->hndl, dir, side.host_idx, n);
    return n;
}

// Raises a request whose fields are written and polls the card's served
// number until it equals the new one: the first poll follows the index write
// at once, every unanswered poll is followed by a pause.
INT32 run_request(const sVORN_APP* app, const char* dir, const MailboxSide& side) {
    UINT32 n = raise_request(app, dir, side);
    for (int poll = 0; poll < EMU_MAX_POLLS; ++poll) {
        UINT32 served = 0;
        if (vorn_usif_user_read_word32(app->hndl, dir, side.fw_idx, &served) == 0 && served == n) return 0;
        poll_pause();
    }
    VORN_LOG_ERROR(0, "%s", side.timeout_msg);
    return VORN_ERR_NO_RESPONSE;
}

}  // namespace

INT32 do_emu_one_read_req(sVORN_APP* app, UINT32 addr, UINT32* val) {
    *val = EMU_NO_VALUE_MARKER;
    const driver_tree::Node card = driver_tree::card(app->dev_idx);
    const char* dir = card.c_str();

    INT32 rc = put_field(app, dir, "host_read_addr", addr, "Failed to write the host read address!\n");
    if (rc == 0) rc = run_request(app, dir, READ_SIDE);
    // A served request whose value cannot be read leaves the marker.
    if (rc == 0) (void)vorn_usif_user_read_word32(app->hndl, dir, "host_read_value", val);
    return rc;
}

INT32 do_emu_one_write_req(sVORN_APP* app, UINT32 addr, UINT32 val) {
    const driver_tree::Node card = driver_tree::card(app->dev_idx);
    const char* dir = card.c_str();

    INT32 rc = put_field(app, dir, "host_write_addr", addr, "Failed to write the host write address!\n");
    if (rc == 0) rc = put_field(app, dir, "host_write_value", val, "Failed to write the host write value!\n");
    if (rc == 0) rc = run_request(app, dir, WRITE_SIDE);
    return rc;
}
