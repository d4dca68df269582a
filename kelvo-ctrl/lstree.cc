// Tree listing: the driver tree as an indented outline, depth first, each
// directory's sub-trees before its entries.
#include <cstdio>
#include <cstring>

#include "driver_tree.h"
#include "lstree.h"
#include "vorn_log.h"

namespace {

constexpr UINT32 LIST_ROOM = 128;   // sub-directories and entries per directory
constexpr int INDENT_MAX = 255;     // blanks
constexpr int INDENT_STEP = 3;

}  // namespace

INT32 lstree(sVORN_APP* app, const char* dir_name, int level) {
    // Each level keeps its own listing while its sub-trees are printed.
    sVORN_USIF_DIR_ENTRY dirs[LIST_ROOM];
    sVORN_USIF_USER_ENTRY entries[LIST_ROOM];
    memset(dirs, 0, sizeof dirs);
    memset(entries, 0, sizeof entries);
    UINT32 nr_dirs = LIST_ROOM;
    UINT32 nr_entries = LIST_ROOM;

    INT32 rv = vorn_usif_user_list(app->hndl, dir_name, &nr_dirs, dirs, &nr_entries, entries);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot get directory listing!\n");
        return rv;
    }

    char indent[INDENT_MAX + 1];
    int width = level > 0 ? level * INDENT_STEP : 0;
    if (level > INDENT_MAX / INDENT_STEP) width = INDENT_MAX;
    memset(indent, ' ', static_cast<size_t>(width));
    indent[width] = '\0';

    INT32 result = 0;
    for (UINT32 i = 0; i < nr_dirs; ++i) {
        const driver_tree::ListedName name = driver_tree::field_name(dirs[i].dir_name);
        printf("%s + %s\n", indent, name.text);
        const driver_tree::Node child = driver_tree::child(dir_name, name.text);
        // Once the path is at its full length a child's path is cut back to
        // the parent's own: listing it again would never end.
        if (strcmp(child.c_str(), dir_name) == 0) continue;
        INT32 sub = lstree(app, child.c_str(), level + 1);
        if (result == 0) result = sub;
    }
    for (UINT32 i = 0; i < nr_entries; ++i) printf("%s - %s\n", indent, driver_tree::field_name(entries[i].name).text);
    return result;
}
