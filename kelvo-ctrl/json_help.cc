/*
 * Adds the program's version or its option table to the JSON document's root object. Each function
 * fetches that object from json_root() and only puts members into it; beginning and ending the
 * document is left to the caller. The two functions do not call each other, and both read constant
 * tables and strings.
 */
#include "json_help.h"

#include <cstdlib>
#include <cstring>

#include "json_doc.h"
#include "kelvo/option_table.h"
#include "version.h"

void json_put_version() {
    JsonValue& root = json_root();
    json_put_str(root, "program", "kelvo-ctrl");
    json_put_str(root, "version", kKelvoVersion);
    // "MAJOR.MINOR.PATCH", each part a number.
    const char* p = kKelvoVersion;
    const char* const keys[] = {"version_major", "version_minor", "version_patch"};
    // p walks along the text one number at a time: "2.10.3" gives 2, 10 and 3. A part without
    // digits leaves p where it is, so "1.4" gives 1, 4 and null.
    for (const char* key : keys) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p) {
            json_put_null(root, key);
        } else {
            json_put_u32(root, key, static_cast<UINT32>(v));
            p = *end == '.' ? end + 1 : end;
        }
    }
    json_put_str(root, "revision", kKelvoRevision);
}

void json_put_full_help() {
    JsonValue& root = json_root();
    JsonValue options = json_array();
    for (const GroupTitle& g : kGroupTitles) {
        for (const OptionRow& primary : kOptionRows) {
            // One object per primary row; the outer loop orders them by group title, then by table
            // position.
            if (!primary.primary || primary.group != g.group) continue;
            JsonValue o = json_object();
            JsonValue names = json_array();
            // Rows with the same id are spellings of one option, the primary row included.
            for (const OptionRow& s : kOptionRows) {
                if (s.id != primary.id) continue;
                char name[72];
                std::strcpy(name, std::strlen(s.name) == 1 ? "-" : "--");
                // Two dashes, at most 69 characters and the terminator fill the 72 bytes exactly;
                // a longer name is cut.
                std::strncat(name, s.name, sizeof name - 3);
                json_push(names, json_text(name, std::strlen(name)));
            }
            json_put(o, "names", static_cast<JsonValue&&>(names));
            if (primary.has_arg == no_argument) {
                json_put_null(o, "argument");
            } else {
                json_put_text(o, "argument", primary.arg_name);
            }
            json_put_str(o, "argument_is",
                         primary.has_arg == required_argument   ? "required"
                         : primary.has_arg == optional_argument ? "optional"
                                                                : "none");
            json_put_text(o, "group", g.title);
            json_put_text(o, "description", primary.help);
            json_push(options, static_cast<JsonValue&&>(o));
        }
    }
    json_put(root, "options", static_cast<JsonValue&&>(options));
}
