// Encoder mode-switch thresholds, maximum device utilisation and maximum
// activity threshold: one number each at the driver-tree root, read or
// written as a whole.
#include <cstdio>

#include "json_doc.h"
#include "kelvo/driver_tree.h"
#include "thresholds.h"
#include "vorn_log.h"

namespace {

// The texts of one get/set number setting.
struct NumberSetting {
    // The entry's name at the driver-tree root, used for both the read and the write.
    const char* entry;
    const char* json_key;  // the value's key in the JSON document
    const char* read_failed;
    const char* current;  // printed before the number
    const char* write_failed;
};

// The driver entry and the JSON key are spelled differently on purpose of their use: the first
// must match the driver tree, the second is what readers of the document look up.
constexpr NumberSetting MAX_DEV_UTIL = {
    "max_dev_util",
    "max_device_utilization",
    "Cannot read max. device utilization\n",
    "Current max. device utilization: ",
    "Unable to set max. device utilization!\n",
};

constexpr NumberSetting MAX_ACTIVITY_THRESH = {
    "max_activity_thresh",
    "max_activity_threshold",
    "Cannot read max. activity threshold\n",
    "Current max. activity threshold: ",
    "Unable to set max. activity threshold!\n",
};

// Shared by the two single-number settings. A get reads one 32-bit word and reports it; a set
// sends app->value unchanged and prints nothing on success. Any other kind is logged and returns
// VORN_ERR_GENERAL without touching the driver.
INT32 process_number_setting(sVORN_APP* app, UINT32 kind, const NumberSetting& s) {
    if (kind == VORN_APP_CMD_GET) {
        UINT32 word = 0;
        INT32 rc = vorn_usif_user_read_word32(app->hndl, driver_tree::ROOT, s.entry, &word);
        if (rc != VORN_OK) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "%s", s.read_failed);
            return rc;
        }
        // The key is added only after a successful read, so a failed one leaves it out of the
        // document. The text line is printed whether or not JSON is on.
        if (app->json != 0) json_put_u32(json_root(), s.json_key, word);
        std::printf("%s%u\n", s.current, word);
        return VORN_OK;
    }
    if (kind == VORN_APP_CMD_SET) {
        INT32 rc = vorn_usif_user_write_word32(app->hndl, driver_tree::ROOT, s.entry, app->value);
        if (rc != VORN_OK) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "%s", s.write_failed);
            return rc;
        }
        return VORN_OK;
    }
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid command (%u)!\n", kind);
    return VORN_ERR_GENERAL;
}

}  // namespace

// Both thresholds share one word, so they are read and written together: enable in the upper 16
// bits, disable in the lower 16. Enable 5000 and disable 3000 give 5000 * 65536 + 3000 =
// 327683000, which the get branch splits back into 5000 and 3000.
INT32 process_cmd_client_cap_thresh(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    if (app->cmd_client_cap_thresh == VORN_APP_CMD_GET) {
        UINT32 word = 0;
        INT32 rc = vorn_usif_user_read_word32(app->hndl, driver_tree::ROOT, "client_cap_thresh", &word);
        if (rc != VORN_OK) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Cannot read encoder mode switch thresholds\n");
            return rc;
        }
        if (app->json != 0) {
            JsonValue& root = json_root();
            // A word of 0 means that no thresholds are set. Both keys are still written, as null,
            // so the document has the same keys in either case and 0 kbps is not mistaken for a
            // setting.
            json_put_bool(root, "thresholds_set", word != 0);
            if (word != 0) {
                json_put_u32(root, "enable_kbps", word >> 16);
                json_put_u32(root, "disable_kbps", word & 0xffffu);
            } else {
                json_put_null(root, "enable_kbps");
                json_put_null(root, "disable_kbps");
            }
        }
        if (word == 0) {
            std::printf("Encoder mode switch thresholds are not set\n");
        } else {
            std::printf("Encoder mode switch thresholds -- enable: %u kbps disable: %u kbps\n", word >> 16,
                        word & 0xffffu);
        }
        return VORN_OK;
    }
    if (app->cmd_client_cap_thresh == VORN_APP_CMD_SET) {
        // A sum, not a bitwise combination: a disable threshold of 2^16 or
        // more carries into the enable half, and enable bits above bit 15
        // are lost, as the driver expects.
        UINT32 word = (app->client_cap_enable_thresh << 16) + app->client_cap_disable_thresh;
        INT32 rc = vorn_usif_user_write_word32(app->hndl, driver_tree::ROOT, "client_cap_thresh", word);
        if (rc != VORN_OK) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rc, "Unable to set encoder mode switch thresholds!\n");
            return rc;
        }
        return VORN_OK;
    }
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid command (%u)!\n", app->cmd_client_cap_thresh);
    return VORN_ERR_GENERAL;
}

// The command kind comes from this setting's own field, but the number to write is the shared
// app->value, as it is for the activity threshold.
INT32 process_cmd_max_dev_util(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    return process_number_setting(app, app->cmd_max_dev_util, MAX_DEV_UTIL);
}

INT32 process_cmd_max_activity_thresh(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    return process_number_setting(app, app->cmd_max_activity_thresh, MAX_ACTIVITY_THRESH);
}
