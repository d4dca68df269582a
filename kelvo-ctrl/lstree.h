// The tree listing (l).
#pragma once

#include "kelvo_app.h"

// Prints the tree below dir_name, indented by level; 0 or the first
// failure's code (the listing goes on past a failed sub-tree).
INT32 lstree(sVORN_APP* app, const char* dir_name, int level);
// The whole tree as the JSON document's "tree": nested directories with
// their entries and masks; no values are read.
INT32 output_tree_json(sVORN_APP* app);
