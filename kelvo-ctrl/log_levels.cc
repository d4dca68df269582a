// The driver's default log level and the firmware's per-category levels:
// option L (with or without C) and option C alone.
#include <cstdio>
#include <cstring>

#include "json_doc.h"
#include "kelvo/driver_tree.h"
#include "kelvo/log_sink.h"
#include "log_levels.h"
#include "vorn_log.h"

namespace {

// Highest log level the driver and the firmware accept (DEBUG).
constexpr UINT32 MAX_LOG_LEVEL = VORN_LOG_LVL_DEBUG;

void log_invalid_level(UINT32 level) {
    // The cast shows a negative level as it was typed: 4294967295 prints as -1.
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid log level specified! (%d)\n", static_cast<int>(level));
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Valid log levels:\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "  -- 0 - CRITICAL\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "  -- 1 - ERROR\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "  -- 2 - INFO\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "  -- 3 - DEBUG\n");
}

// Logged when C comes with a level but the category or the device is missing;
// process_log_level_cmd then returns 1.
void log_fw_level_help(const char* prog) {
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid arguments specified!\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "  To set the firmware log level:\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "     %s -d <device> --C=<CATEGORY> -L <LEVEL>\n", prog);
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "          -- 0 - CRITICAL\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "          -- 1 - ERROR\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "          -- 2 - INFO\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "          -- 3 - DEBUG\n\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "  To see all firmware categories:\n");
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "     %s -d <device> -C\n", prog);
}

// The firmware's "CATEGORY LEVEL" lines as the JSON document's "categories";
// a line of another form keeps its text with a null level.
void put_fw_log_info(int card, const char* text) {
    JsonValue& root = json_root();
    json_put_i64(root, "card", card);
    JsonValue categories = json_array();
    // Takes one line per pass, without needing a newline after the last one. "ABC 2" has len 5 and
    // name_len 3, num stops at the 2, and the result is name "ABC" with level 2.
    for (const char* line = text; *line != '\0';) {
        std::size_t len = std::strcspn(line, "\n");
        // An empty line adds no element.
        if (len > 0) {
            JsonValue c = json_object();
            std::size_t name_len = std::strcspn(line, " \n");
            const char* num = line + name_len;
            while (*num == ' ') ++num;
            UINT32 level = 0;
            // There must be a blank after the name and a digit after the blanks; a line with the
            // name alone fails here.
            bool ok = name_len < len && *num >= '0' && *num <= '9';
            for (const char* p = num; ok && p < line + len; ++p) {
                // level is tested before the next digit is added, which keeps the multiplication
                // from overflowing: in "ABC 123" level is already 12 at the 3, so the line is
                // refused. Any character other than a digit up to the line's end, a trailing blank
                // included, refuses it too.
                ok = *p >= '0' && *p <= '9' && level <= MAX_LOG_LEVEL;
                if (ok) level = level * 10 + static_cast<UINT32>(*p - '0');
            }
            // A refused line puts its whole text in "name", so nothing the firmware reported is
            // lost.
            json_put_text(c, "name", line, ok ? name_len : len);
            if (ok) {
                json_put_u32(c, "level", level);
                json_put_str(c, "level_name", log_level_name(static_cast<eVORN_LOG_LVL>(level)));
            } else {
                json_put_null(c, "level");
                json_put_str(c, "level_state", "invalid");
            }
            json_push(categories, static_cast<JsonValue&&>(c));
        }
        line += len;
        if (*line == '\n') ++line;
    }
    // Put even when no line was found, so "categories" is then an empty array.
    json_put(root, "categories", static_cast<JsonValue&&>(categories));
}

}  // namespace

// Checks neither the level, the category nor the device itself; process_log_level_cmd does so
// before calling it. The driver's error code is returned as it is, and the caller turns it into an
// exit status.
INT32 set_fw_log_level(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    // A category of at most 63 characters, a blank and ten digits.
    char text[80];
    std::snprintf(text, sizeof text, "%s %u", app->fw_log_cat, app->default_log_level);
    // dmi has to stay in scope as long as dir is used, since dir comes from its c_str().
    const driver_tree::Node dmi = driver_tree::card_dmi(app->dev_idx);
    const char* dir = dmi.c_str();
    INT32 rc = vorn_usif_user_write_data(app->hndl, dir, "fw_log_level", text, static_cast<UINT32>(std::strlen(text)));
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to write firmware log level (%s:%u)\n", app->fw_log_cat,
                 app->default_log_level);
        return rc;
    }
    return VORN_OK;
}

INT32 output_fw_log_info(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    // Static, so the value buffer takes no stack; each call writes over the text of the one
    // before.
    static char buf[VORN_USIF_VALUE_BUF_LEN];
    const driver_tree::Node dmi = driver_tree::card_dmi(app->dev_idx);
    const char* dir = dmi.c_str();
    UINT32 nr = VORN_USIF_MAXDATALEN;
    INT32 rc = vorn_usif_user_read_data(app->hndl, dir, "fw_log_level", buf, &nr);
    if (rc != VORN_OK) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to read firmware log levels!\n");
        return rc;
    }
    // In JSON mode the text is split into members of the document; otherwise it is printed as the
    // firmware gave it.
    if (json_doc_active())
        put_fw_log_info(app->dev_idx, buf);
    else
        std::printf("%s\n", buf);
    return VORN_OK;
}

// The level is checked first, so an invalid one is refused before either the driver or the
// firmware is written. default_log_level carries the level for both targets: without C it goes to
// the driver's root node, with C to one firmware category of one card, and the driver's own
// default then stays unchanged.
int process_log_level_cmd(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    // Levels are compared unsigned, so a negative level is refused too.
    if (app->default_log_level > MAX_LOG_LEVEL) {
        log_invalid_level(app->default_log_level);
        return 1;
    }
    if (!app->fw_log_level) {
        // The client logs its own lines when the write fails.
        INT32 rc =
            vorn_usif_user_write_word32(app->hndl, driver_tree::ROOT, "default_log_level", app->default_log_level);
        return rc == VORN_OK ? 0 : 1;
    }
    // -1 is the start-up value of dev_idx, meaning no device was given; card 0 is a valid choice.
    if (app->fw_log_cat[0] != '\0' && app->dev_idx != -1) {
        return set_fw_log_level(app) == VORN_OK ? 0 : 1;
    }
    // The empty string stands in for a null name, which %s must not be given.
    log_fw_level_help(app->prog_name != nullptr ? app->prog_name : "");
    return 1;
}
