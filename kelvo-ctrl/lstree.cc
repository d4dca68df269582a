// Tree listing: the driver tree as an indented outline, depth first, each
// directory's sub-trees before its entries.
#include <cstdio>
#include <cstring>

#include "json_doc.h"
#include "kelvo/driver_tree.h"
#include "kelvo/usif_observer.h"
#include "lstree.h"
#include "vorn_log.h"

namespace {

constexpr UINT32 LIST_ROOM = 128;  // sub-directories and entries per directory
constexpr int INDENT_MAX = 255;    // blanks
constexpr int INDENT_STEP = 3;

// One directory's listing into the caller's arrays; logs a failure.
INT32 list_dir(sVORN_APP* app, const char* dir_name, sVORN_USIF_DIR_ENTRY (&dirs)[LIST_ROOM], UINT32& nr_dirs,
               sVORN_USIF_USER_ENTRY (&entries)[LIST_ROOM], UINT32& nr_entries, bool masks) {
    memset(dirs, 0, sizeof dirs);
    memset(entries, 0, sizeof entries);
    nr_dirs = LIST_ROOM;
    nr_entries = LIST_ROOM;
    INT32 rv = masks ? vorn_usif_user_list_masked(app->hndl, dir_name, &nr_dirs, dirs, &nr_entries, entries)
                     : vorn_usif_user_list(app->hndl, dir_name, &nr_dirs, dirs, &nr_entries, entries);
    if (rv != 0) VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot get directory listing!\n");
    return rv;
}

// One directory of the JSON document's tree, written as it is listed (the
// members of its object, which the caller has begun): its sub-directories
// (each with its own children) and its entries with their masks, listed as
// the text lists them; a directory that cannot be listed has "children":
// null. Only the listing arrays of the levels being walked are held, as in
// the text.
INT32 put_tree(sVORN_APP* app, const char* dir_name, JsonWriter& w) {
    sVORN_USIF_DIR_ENTRY dirs[LIST_ROOM];
    sVORN_USIF_USER_ENTRY entries[LIST_ROOM];
    UINT32 nr_dirs = 0;
    UINT32 nr_entries = 0;
    INT32 rv = list_dir(app, dir_name, dirs, nr_dirs, entries, nr_entries, true);
    if (rv != 0) {
        w.Key("children");
        w.Null();
        w.Key("entries");
        w.Null();
        w.Key("children_state");
        w.String("unreadable");
        return rv;
    }
    INT32 result = 0;
    w.Key("children");
    w.StartArray();
    for (UINT32 i = 0; i < nr_dirs; ++i) {
        const driver_tree::ListedName name = driver_tree::field_name(dirs[i].dir_name);
        w.StartObject();
        json_stream_text(w, "name", name.text, strlen(name.text));
        const driver_tree::Node child = driver_tree::child(dir_name, name.text);
        if (strcmp(child.c_str(), dir_name) == 0) {  // at the path's full length, as in the text
            w.Key("children");
            w.Null();
            w.Key("entries");
            w.Null();
            w.Key("children_state");
            w.String("path_too_long");
        } else {
            INT32 r = put_tree(app, child.c_str(), w);
            if (result == 0) result = r;
        }
        w.EndObject();
    }
    w.EndArray();
    w.Key("entries");
    w.StartArray();
    for (UINT32 i = 0; i < nr_entries; ++i) {
        const driver_tree::ListedName name = driver_tree::field_name(entries[i].name);
        w.StartObject();
        json_stream_text(w, "name", name.text, strlen(name.text));
        w.Key("pmask");
        w.Uint(entries[i].pmask);
        w.EndObject();
    }
    w.EndArray();
    return result;
}

}  // namespace

INT32 output_tree_json(sVORN_APP* app) {
    JsonWriter& w = json_stream_member("tree");
    w.StartObject();
    w.Key("name");
    w.String("");
    INT32 rv = put_tree(app, driver_tree::ROOT, w);
    w.EndObject();
    return rv;
}

INT32 lstree(sVORN_APP* app, const char* dir_name, int level) {
    // Each level keeps its own listing while its sub-trees are printed.
    sVORN_USIF_DIR_ENTRY dirs[LIST_ROOM];
    sVORN_USIF_USER_ENTRY entries[LIST_ROOM];
    UINT32 nr_dirs = 0;
    UINT32 nr_entries = 0;
    INT32 rv = list_dir(app, dir_name, dirs, nr_dirs, entries, nr_entries, false);
    if (rv != 0) return rv;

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
