// The setting queries: one entry read each, printed as a line of text or as
// members of the JSON document. A failed read is logged with its code and
// fails the command.
#include "queries.h"

#include <cstdio>

#include "json_doc.h"
#include "kelvo/driver_tree.h"
#include "kelvo/log_sink.h"
#include "kelvo/text_num.h"
#include "vorn_log.h"

namespace {

// Wording for the text line; the JSON member carries the bool itself.
const char* on_off_text(bool on) { return on ? "ENABLED" : "DISABLED"; }

}  // namespace

INT32 query_display_manager(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    // Static because the buffer is too large to put on the stack lightly; calls share it, so two
    // must not run at the same time.
    static char text[VORN_USIF_VALUE_BUF_LEN];
    UINT32 len = VORN_USIF_MAXDATALEN;
    INT32 rc = vorn_usif_user_read_data(app->hndl, driver_tree::DISP_MGR, "enable", text, &len);
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot read 'disp_mgr/enable'!\n");
        return rc;
    }
    const bool on = display_manager_on(text);
    // A failed read has already returned, so the document gets this member only with a value that
    // was really read.
    if (app->json != 0) json_put_bool(json_root(), "display_manager_enabled", on);
    std::printf("Display Manager is (%s)\n", on_off_text(on));
    return VORN_OK;
}

INT32 query_log_level(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    UINT32 level = 0;
    INT32 rc = vorn_usif_user_read_word32(app->hndl, driver_tree::ROOT, "default_log_level", &level);
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot read default log level\n");
        return rc;
    }
    // The name is looked up from the number, and both outputs give the number beside it, so the
    // driver's own value stays visible whatever the name is.
    const char* name = log_level_name(static_cast<eVORN_LOG_LVL>(level));
    if (app->json != 0) {
        JsonValue& root = json_root();
        json_put_u32(root, "default_log_level", level);
        json_put_str(root, "default_log_level_name", name);
    }
    std::printf("Default log level: %u (%s)\n", level, name);
    return VORN_OK;
}

INT32 query_reset_permission(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    // Checked before the path is built, because the card's directory is chosen by this number.
    if (app->dev_idx == VORN_APP_NO_DEVICE) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "You must specify the device number!\n");
        return VORN_ERR_GENERAL;
    }
    const driver_tree::Node dir = driver_tree::card(app->dev_idx);
    UINT32 word = 0;
    INT32 rc = vorn_usif_user_read_word32(app->hndl, dir.text, "device_reset_enable", &word);
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot read entry (%s/device_reset_enable)\n", dir.text);
        return rc;
    }
    if (app->json != 0) {
        JsonValue& root = json_root();
        json_put_i64(root, "card", app->dev_idx);
        // Any non-zero word counts as allowed, here and in the text line: 1 and 2 both give true
        // and ALLOWED.
        json_put_bool(root, "resets_allowed", word != 0);
    }
    std::printf("Resets of card %d are (%s)\n", app->dev_idx, word != 0 ? "ALLOWED" : "FORBIDDEN");
    return VORN_OK;
}
