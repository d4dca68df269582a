// Maximum resolution and portrait mode: the driver's list of selectable
// maximum resolutions (its last line is the one in force), the selection of
// one of them, and the portrait-mode switch.
#include <cstdio>
#include <cstring>

#include "json_doc.h"
#include "kelvo/driver_tree.h"
#include "kelvo/text_num.h"
#include "resolution.h"
#include "vorn_log.h"

namespace {

// Reads the driver's resolution text into width and height pairs, prints or exports them, and
// writes a chosen selection or the portrait switch back to the driver's root node. The get command
// goes through read_max_resolution_list, then reads the portrait mode and display count one by
// one, ending at the first failure. The set command checks the number against a fixed range and
// writes it as text. Reading and setting share one static buffer, so its contents last only until
// the next command or read.
constexpr UINT32 MAX_SELECTION = 4;  // selections accepted, whatever the driver lists

// The resolution list as read, and the selection text as written.
char g_res_buf[VORN_USIF_VALUE_BUF_LEN];

const char* enabled_text(UINT32 on) { return on != 0 ? "ENABLED" : "DISABLED"; }

}  // namespace

// For callers that hold just the app: wraps its handle in an unbounded context and leaves the work
// to the shared reader.
INT32 get_max_resolution_list(sVORN_APP* app, sVORN_APP_RES* disp_res, UINT32* num_entries) {
    VORN_ASSERT(app != nullptr);
    reading::Ctx ctx = reading::unbounded(app->hndl);
    return read_max_resolution_list(ctx, disp_res, num_entries);
}

// Turns the text into pairs in line order. Three lines giving 1920 and 1200, 2560 and 1600, then
// 1920 and 1200 set *num_entries to 3: entries 0 and 1 can be selected, and entry 2 is the setting
// in force.
INT32 read_max_resolution_list(reading::Ctx& ctx, sVORN_APP_RES* disp_res, UINT32* num_entries) {
    VORN_ASSERT(disp_res != nullptr);
    VORN_ASSERT(num_entries != nullptr);
    // The loop below checks its count against VORN_APP_MAX_RES and not against the caller's
    // number, so a smaller array has to be refused here, before anything is written to it.
    if (*num_entries < VORN_APP_MAX_RES) {
        VORN_LOG(VORN_LOG_LVL_ERROR, VORN_ERR_GENERAL, "Invalid number of entries (require %u)\n", VORN_APP_MAX_RES);
        return VORN_ERR_GENERAL;
    }
    UINT32 nr_bytes = VORN_USIF_MAXDATALEN;
    INT32 rv = reading::read_data(ctx, driver_tree::ROOT, "max_resolution", g_res_buf, &nr_bytes);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read max. resolution (%u bytes read)!\n", nr_bytes);
        return rv;
    }
    // The read itself succeeded, so rv is 0 and an error code has to be supplied.
    if (nr_bytes == 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot read max. resolution (%u bytes read)!\n", nr_bytes);
        return VORN_ERR_GENERAL;
    }

    UINT32 count = 0;
    const char* line = g_res_buf;
    for (;;) {
        // The scans move pos and leave line where it is, so the search for the line end below
        // starts at the beginning of this line.
        const char* pos = line;
        UINT32 width = 0, height = 0;
        // Text that does not give two numbers ends the list without an error, as does the end of
        // the text after the last line.
        if (!scan_u32(pos, width) || !scan_u32(pos, height)) break;
        // Tested after the scan, so exactly five lines pass without a message and a sixth readable
        // pair sets it off.
        if (count == VORN_APP_MAX_RES) {
            VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Truncating number of resolutions to %u!\n", VORN_APP_MAX_RES);
            break;
        }
        disp_res[count].width = width;
        disp_res[count].height = height;
        ++count;
        // The next line starts after the first line end from where this one
        // started reading.
        const char* end = strchr(line, '\n');
        if (end == nullptr) break;
        line = end + 1;
    }
    *num_entries = count;
    // Can be 0 with a count of 0, when the first line holds no pair of numbers, so callers must
    // check the count too.
    return 0;
}

INT32 process_cmd_max_resolution(sVORN_APP* app) {
    VORN_ASSERT(app != nullptr);
    if (app->cmd_max_resolution == VORN_APP_CMD_GET) {
        sVORN_APP_RES res[VORN_APP_MAX_RES] = {};
        UINT32 count = VORN_APP_MAX_RES;
        INT32 rv = get_max_resolution_list(app, res, &count);
        if (rv != 0) return rv;
        // The last entry is the current setting, so fewer than two entries leave nothing to
        // select.
        if (count <= 1) {
            VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid number of entries (%u) found!\n", count);
            return VORN_ERR_GENERAL;
        }
        if (app->json != 0) {
            JsonValue list = json_array();
            // Stops before the last entry. With a count of 5, entries 0 to 3 become selections 1
            // to 4 and entry 4 goes into "current".
            for (UINT32 i = 0; i + 1 < count; ++i) {
                JsonValue r = json_object();
                json_put_u32(r, "selection", i + 1);
                json_put_u32(r, "width", res[i].width);
                json_put_u32(r, "height", res[i].height);
                json_push(list, static_cast<JsonValue&&>(r));
            }
            json_put(json_root(), "resolutions", static_cast<JsonValue&&>(list));
            JsonValue cur = json_object();
            json_put_u32(cur, "width", res[count - 1].width);
            json_put_u32(cur, "height", res[count - 1].height);
            json_put(json_root(), "current", static_cast<JsonValue&&>(cur));
        }
        fputs("\nZOLT6100 supported maximum resolutions:\n", stdout);
        for (UINT32 i = 0; i + 1 < count; ++i) printf("\t%u) %u X %u\n", i + 1, res[i].width, res[i].height);
        printf("\nYour current maximum resolution setting: %u X %u\n", res[count - 1].width, res[count - 1].height);
        UINT32 portrait = 0;
        rv = vorn_usif_user_read_word32(app->hndl, driver_tree::ROOT, "portrait_mode", &portrait);
        // A failure from here on ends the command with that code, though the resolutions are
        // already printed and, with JSON, already in the document.
        if (rv != 0) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read Portrait Mode\n");
            return rv;
        }
        if (app->json != 0) json_put_bool(json_root(), "portrait_mode_enabled", portrait != 0);
        printf("Display Portrait Mode is (%s)\n", enabled_text(portrait));
        UINT32 max_disps = 0;
        rv = vorn_usif_user_read_word32(app->hndl, driver_tree::DISP_MGR, "max_disps", &max_disps);
        if (rv != 0) {
            VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read number of displays supported\n");
            return rv;
        }
        if (app->json != 0) json_put_u32(json_root(), "max_displays", max_disps);
        printf("Number of displays supported: %u\n", max_disps);
        fputs("\nTo select a new resolution, please type the following at the prompt:\n", stdout);
        fputs("\n\tkelvo-ctrl --set-max-resolution <selection>\n", stdout);
        printf("\nWhere <selection> is a number between 1 to %u.\n\n", MAX_SELECTION);
        return 0;
    }
    if (app->cmd_max_resolution == VORN_APP_CMD_SET) {
        int len = snprintf(g_res_buf, sizeof g_res_buf, "%u", app->value);
        // Zero is refused because selections start at 1. Leaving here means that nothing has been
        // sent to the driver.
        if (app->value == 0 || app->value > MAX_SELECTION) {
            printf("\nInvalid selection, the selection must be in the range of 1 to %u\n", MAX_SELECTION);
            return VORN_ERR_GENERAL;
        }
        printf("\nYou have selected resolution set #%u. These changes will be in effect shortly.\n", app->value);
        // The selection goes out as decimal digits, and len leaves out the terminating zero:
        // selection 3 is written as the single byte "3".
        INT32 rv = vorn_usif_user_write_data(app->hndl, driver_tree::ROOT, "max_resolution", g_res_buf,
                                             static_cast<UINT32>(len));
        if (rv != 0) VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Unable to set max. resolution!\n");
        return rv;
    }
    VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid command (%u)!\n", app->cmd_max_resolution);
    return VORN_ERR_GENERAL;
}

// Handles setting alone; the mode is shown by the get branch of process_cmd_max_resolution. Any
// other command is refused before the driver is touched.
INT32 process_cmd_portrait_mode(sVORN_APP* app) {
    if (app->cmd_portrait_mode != VORN_APP_CMD_SET) {
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Invalid command (%u)!\n", app->cmd_portrait_mode);
        return VORN_ERR_GENERAL;
    }
    INT32 rv = vorn_usif_user_write_word32(app->hndl, driver_tree::ROOT, "portrait_mode", app->value);
    if (rv != 0) VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Unable to set portrait mode!\n");
    printf("\n%s portrait mode ...\n", app->value != 0 ? "Enabling" : "Disabling");
    return rv;
}
