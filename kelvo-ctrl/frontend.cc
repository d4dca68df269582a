// Start-up, options, the device-number check, and the dispatch of the one
// command a run performs, with the raw entry commands (c, w, D).
#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collectors.h"
#include "device_state.h"
#include "emu_server.h"
#include "flash.h"
#include "frontend.h"
#include "info_report.h"
#include "json_doc.h"
#include "json_help.h"
#include "json_run.h"
#include "kelvo/device_list.h"
#include "kelvo/driver_tree.h"
#include "kelvo/option_table.h"
#include "kelvo/text_num.h"
#include "kelvo/usif_observer.h"
#include "log_levels.h"
#include "lstree.h"
#include "offload.h"
#include "option_help.h"
#include "properties.h"
#include "queries.h"
#include "resolution.h"
#include "statistics.h"
#include "std_streams.h"
#include "thresholds.h"
#include "vm_report.h"
#include "vorn_log.h"

namespace {

// Copies text into a fixed field, cut to the field's size less one.
template <std::size_t N>
void copy_field(char (&field)[N], const char* text) {
    // snprintf terminates the field even when it cuts the text, so the field can be used as a
    // string whatever the argument's length.
    std::snprintf(field, N, "%s", text);
}

// The cast wraps a negative number: -1 comes out as 4294967295. The lo and hi of an option's row
// are not consulted here; read_number applies them to the kinds that need them.
UINT32 option_number(const char* text) { return static_cast<UINT32>(parse_i32_saturating(text)); }

// One set serves both for skipping blanks and for finding the end of a word. If the two differed,
// a character could end one word and then not be skipped before the next.
constexpr const char* kBlanks = " \t\n\r\f\v";

const char* skip_blanks(const char* p) { return p + std::strspn(p, kBlanks); }

// The next word of p (after blanks) as a plain decimal number of at most hi;
// p moves past the word.
bool next_number_word(const char*& p, UINT64 hi, UINT64& out) {
    // p is the caller's cursor and moves on even when the word is refused. For "12 34" the first
    // call yields 12 and leaves p on the blank; the second skips that blank and yields 34.
    const char* begin = skip_blanks(p);
    p = begin + std::strcspn(begin, kBlanks);
    return parse_plain_decimal(begin, p, hi, out);
}

// "<name> <value>": the first run of non-blanks (cut to the key's size) and a
// word of decimal digits of at most 32 bits after blanks; words after it are
// ignored.
bool parse_property(const char* arg, sVORN_APP* app) {
    const char* p = skip_blanks(arg);
    std::size_t n = std::strcspn(p, kBlanks);
    // Empty text, or blanks alone, has no name.
    if (n == 0) return false;
    const char* rest = p + n;
    UINT64 value = 0;
    // The number is checked before app is touched, so a refused argument leaves key and value as
    // they were.
    if (!next_number_word(rest, UINT32_MAX, value)) return false;
    // For "abc 12 x", n is 3, the key becomes abc, the value 12, and x is not looked at. A name
    // that does not fit loses its tail, with one byte kept for the terminator.
    std::size_t keep = n < sizeof(app->key) - 1 ? n : sizeof(app->key) - 1;
    std::memcpy(app->key, p, keep);
    app->key[keep] = '\0';
    app->value = static_cast<UINT32>(value);
    return true;
}

// "<enable> <disable>": two words of decimal digits, each at most 65535 (the
// halves of the packed word); words after them are ignored.
bool parse_thresholds(const char* arg, sVORN_APP* app) {
    const char* p = arg;
    UINT64 enable = 0, disable = 0;
    // The second call goes on where the first left p, and it runs only if the first word was
    // accepted. Both numbers go to locals first, so a bad second word does not leave a new enable
    // threshold beside an old disable one.
    if (!next_number_word(p, 65535, enable) || !next_number_word(p, 65535, disable)) return false;
    app->client_cap_enable_thresh = static_cast<UINT32>(enable);
    app->client_cap_disable_thresh = static_cast<UINT32>(disable);
    return true;
}

// An option refusal: its line on standard error, then the usage text.
__attribute__((format(printf, 3, 4))) INT32 refuse_with_usage(int argc, char** argv, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    print_usage(argc, argv);
    // The result is the same for every refusal, which lets a caller print the message and leave in
    // one return statement.
    return VORN_ERR_GENERAL;
}

// Gives the same result as refuse_with_usage but leaves out the usage text, so this one line is
// the whole message.
INT32 refuse_device() {
    std::fprintf(stderr, "Invalid device number specified!\n");
    return VORN_ERR_GENERAL;
}

// The option word as the command line gives it, without an attached "=value".
void option_word_as_given(int argc, char** argv, const char* arg, char (&word)[64]) {
    // Once getopt has taken an option, optind is the next word to look at, so the word before it
    // is either the option or its separate argument. The next test compares pointers, not text:
    // for "--opt 5" arg is argv[at] itself and at steps back to "--opt"; for "--opt=5" arg points
    // inside the option's word and at stays.
    int at = optind - 1;
    if (arg != nullptr && at > 0 && arg == argv[at]) --at;  // the argument was the next word
    // An index outside the command line yields an empty word instead of a read past argv.
    const char* w = at > 0 && at < argc ? argv[at] : "";
    // "--opt=5" is cut to "--opt". A word without "=" is taken whole, up to the 63 characters that
    // fit.
    std::size_t n = std::strcspn(w, "=");
    if (n >= sizeof word) n = sizeof word - 1;
    std::memcpy(word, w, n);
    word[n] = '\0';
}

// A number under its option's rule into n; a refusal writes its lines.
INT32 read_number(const OptionRow& opt_row, int argc, char** argv, const char* arg, UINT32& n) {
    // Kinds that carry no number here, and refusals, leave n at 0.
    n = 0;
    switch (opt_row.number.kind) {
        case NumberKind::none:
        // These kinds return before arg is read, since an option without an argument has a null
        // arg.
        case NumberKind::card: return 0;
        case NumberKind::saturating: n = option_number(arg); return 0;
        case NumberKind::level:
            // A minus sign and a digit skip the lo and hi check, so a negative level is taken
            // through option_number. Other text, "-x" included, goes on to the plain decimal
            // check. Reading arg[1] is fine because arg[0] is not the terminator.
            if (arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9') {
                n = option_number(arg);
                return 0;
            }
            break;
        case NumberKind::period:
            // A period that reads as 0 is accepted here with n left at 0, so it does not get the
            // "Invalid number" refusal below. Other values still have to pass the range check.
            if (option_number(arg) == 0) return 0;  // "Invalid polling period specified!"
            break;
        case NumberKind::digits: break;
    }
    UINT64 v = 0;
    // Both bounds are inclusive: the parser enforces hi, the comparison lo. With lo 1 and hi 10, 1
    // and 10 pass, while 0 and 11 are refused.
    if (parse_plain_decimal(arg, arg + std::strlen(arg), static_cast<UINT64>(opt_row.number.hi), v) &&
        v >= static_cast<UINT64>(opt_row.number.lo)) {
        n = static_cast<UINT32>(v);
        return 0;
    }
    // The message names the option as the user typed it, which may be an alias, and not as its
    // primary row calls it.
    char word[64];
    option_word_as_given(argc, argv, arg, word);
    return refuse_with_usage(argc, argv, "Invalid number for option %s! (%s)\n", word, arg);
}

// Sets the context for one option as its row says.
INT32 store_option(OptId id, sVORN_APP* app, const char* arg, UINT32 n, int argc, char** argv) {
    switch (id) {
// Each KELVO_OPTION row of options.def expands to its part of this switch. Alias rows expand to
// nothing, because process_options passes the id of the primary row. Both macros are undefined
// again after the include, so another place can expand the same list differently.
#define KELVO_OPTION KELVO_OPTION_STORE_CASE
#define KELVO_ALIAS(ID, name, has_arg)
#include "options.def"
#undef KELVO_OPTION
#undef KELVO_ALIAS
        default: break;
    }
    (void)arg;
    (void)n;
    (void)argc;
    (void)argv;
    // Reached by an option whose row has nothing to refuse. A nonzero return from this function
    // ends the option scan.
    return 0;
}

// Splits "dir/entry" at its last "/". Without one, dir is empty and false is
// returned.
bool split_entry(const char* arg, char (&dir)[256], const char*& entry) {
    // "a/b/c" gives dir "a/b" and entry "c"; "/c" gives an empty dir but still returns true, since
    // it has a slash.
    const char* slash = std::strrchr(arg, '/');
    if (slash == nullptr) {
        dir[0] = '\0';
        entry = arg;
        return false;
    }
    std::size_t n = static_cast<std::size_t>(slash - arg);
    std::memcpy(dir, arg, n);
    dir[n] = '\0';
    // entry is not a copy: it points into arg and is valid only as long as arg is.
    entry = slash + 1;
    return true;
}

// The exit status of a command entry point's result.
int status_of(INT32 rc) { return rc == 0 ? 0 : 1; }

// Returns an exit status and has already logged the failure, so a command only has to return 1
// when this is not 0.
int fetch_metadata_or_fail(sVORN_APP* app) {
    INT32 rc = get_stats_metadata(app);
    if (rc != 0) {
        VORN_LOG_ERROR(rc, "Cannot gather stats metadata!\n");
        return 1;
    }
    return 0;
}

// The command line as getopt left it, with the words that are not options moved to the end;
// echo_entry takes its value from there.
struct RunArgs {
    int argc;
    char** argv;
};

// What a command's JSON document holds: its report, the writes it made, or
// (by_name) the writes when its name starts with "set-", else its report.
// The usage text has none; the register server refuses --json.
enum class Doc { report, writes, by_name, none, refuses };

// A named function, unlike the conditions written in the table, because kelvo_main compares a
// row's selected pointer with it to tell whether the chosen command is the flash upload. The flash
// row must keep using it, or --dry-run would be refused for -F as well.
bool flash_selected(const sVORN_APP& a) { return a.flash_firmware != 0; }

// One row of the dispatch: the first row whose condition holds runs.
struct Command {
    // Plain function pointers: the lambdas in the table capture nothing and so convert to them,
    // which lets the table be constexpr.
    bool (*selected)(const sVORN_APP& app);
    // Returns a process exit status, not an error code, so rows that call an INT32 entry point
    // wrap it in status_of.
    int (*run)(sVORN_APP* app, const RunArgs& args);
    const char* (*name)(const sVORN_APP& app);  // the command's name in its JSON document
    Doc doc;
};

// The order of the rows is the precedence between commands given together: with info and vm_info
// both set, only the info row runs. Narrow conditions must stay ahead of wide ones. The
// vm_property == 2 row, which lists, comes before the != 0 row, which adds for positive and
// removes for negative values. The row that takes statistics together with metadata comes before
// the one for metadata alone. The row that is always true has to be last.
constexpr Command kCommands[] = {
    {[](const sVORN_APP& a) { return a.emu_tool != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         // Device 0 passes; only a negative number is refused, before any port is opened.
         if (app->dev_idx < 0) {
             VORN_LOG_ERROR(0, "Must specify the device number to control with emu-tool!");
             return 1;
         }
         // The call lasts as long as the server does, so the process stays here while clients are
         // served.
         return status_of(emu_tool_server(app));
     },
     [](const sVORN_APP&) { return "E"; }, Doc::refuses},
    {[](const sVORN_APP& a) { return a.disp_mgr != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(switch_disp_mgr(app)); },
     [](const sVORN_APP&) { return "D"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.cat != 0; },
     [](sVORN_APP* app, const RunArgs& args) { return status_of(cat_entry(app, args.argc, args.argv)); },
     [](const sVORN_APP&) { return "c"; }, Doc::report},
    {[](const sVORN_APP& a) { return a.info != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(output_info(app)); }, [](const sVORN_APP&) { return "I"; },
     Doc::report},
    {[](const sVORN_APP& a) { return a.help != 0; },
     [](sVORN_APP*, const RunArgs& args) {
         print_usage(args.argc, args.argv);
         return 0;
     },
     [](const sVORN_APP&) { return "h"; }, Doc::none},
    {[](const sVORN_APP& a) { return a.vm_info != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(output_vm_info(app, 1)); },
     [](const sVORN_APP&) { return "V"; }, Doc::report},
    {[](const sVORN_APP& a) { return a.echo != 0; },
     [](sVORN_APP* app, const RunArgs& args) { return status_of(echo_entry(app, args.argc, args.argv)); },
     [](const sVORN_APP&) { return "w"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.vm_property == 2; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(output_properties(app)); },
     [](const sVORN_APP&) { return "O"; }, Doc::report},
    {[](const sVORN_APP& a) { return a.vm_property != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(add_remove_property(app)); },
     [](const sVORN_APP& a) { return a.vm_property > 0 ? "P" : "X"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.cmd_max_resolution != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_max_resolution(app)); },
     [](const sVORN_APP& a) {
         // run_json reads the "set-" prefix to decide whether a by_name command's document holds
         // writes or a report. Renaming the set form without that prefix would change the kind of
         // its document.
         return a.cmd_max_resolution == VORN_APP_CMD_SET ? "set-max-resolution" : "get-max-resolution";
     },
     Doc::by_name},
    {[](const sVORN_APP& a) { return a.cmd_client_cap_thresh != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_client_cap_thresh(app)); },
     [](const sVORN_APP& a) {
         return a.cmd_client_cap_thresh == VORN_APP_CMD_SET ? "set-encoder-mode-switch-thresholds"
                                                            : "get-encoder-mode-switch-thresholds";
     },
     Doc::by_name},
    {[](const sVORN_APP& a) { return a.cmd_max_dev_util != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_max_dev_util(app)); },
     [](const sVORN_APP& a) {
         return a.cmd_max_dev_util == VORN_APP_CMD_SET ? "set-max-device-util" : "get-max-device-util";
     },
     Doc::by_name},
    {[](const sVORN_APP& a) { return a.cmd_max_activity_thresh != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_max_activity_thresh(app)); },
     [](const sVORN_APP& a) {
         return a.cmd_max_activity_thresh == VORN_APP_CMD_SET ? "set-max-activity-threshold"
                                                              : "get-max-activity-threshold";
     },
     Doc::by_name},
    {[](const sVORN_APP& a) { return a.cmd_reset_props_to_manu_default != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_reset_properties(app)); },
     [](const sVORN_APP&) { return "reset-properties"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.cmd_list_all_props != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_list_all_props(app)); },
     [](const sVORN_APP&) { return "list-all-properties"; }, Doc::report},
    {[](const sVORN_APP& a) { return a.cmd_portrait_mode != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(process_cmd_portrait_mode(app)); },
     [](const sVORN_APP& a) { return a.value != 0 ? "enable-portrait-mode" : "disable-portrait-mode"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.reset_enable != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(reset_device_enable(app)); },
     [](const sVORN_APP&) { return "a"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.reset_disable != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(reset_device_disable(app)); },
     [](const sVORN_APP&) { return "b"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.reset != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(reset_device(app)); }, [](const sVORN_APP&) { return "r"; },
     Doc::writes},
    {[](const sVORN_APP& a) { return a.shutdown != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(shutdown_device(app)); },
     [](const sVORN_APP&) { return "S"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.disable != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(disable_device(app)); },
     [](const sVORN_APP&) { return "x"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.enable != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(enable_device(app)); }, [](const sVORN_APP&) { return "e"; },
     Doc::writes},
    {[](const sVORN_APP& a) { return a.list != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         return status_of(app->json != 0 ? output_tree_json(app) : lstree(app, driver_tree::ROOT, 1));
     },
     [](const sVORN_APP&) { return "l"; }, Doc::report},
    {[](const sVORN_APP& a) { return a.enable_display != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         // The name comes from an option of its own. By now all options have been read, so it may
         // stand before or after the display option on the command line.
         if (app->vm_name[0] == '\0') {
             VORN_LOG_ERROR(0, "VM name not specified! use -v vm_name!\n");
             return 1;
         }
         // The second argument selects the direction: 1 enables the display, and the row below
         // passes 0 to disable it.
         return status_of(configure_display(app, 1));
     },
     [](const sVORN_APP&) { return "j"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.disable_display != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         if (app->vm_name[0] == '\0') {
             VORN_LOG_ERROR(0, "VM name not specified! use -v vm_name!\n");
             return 1;
         }
         return status_of(configure_display(app, 0));
     },
     [](const sVORN_APP&) { return "k"; }, Doc::writes},
    {flash_selected, [](sVORN_APP* app, const RunArgs&) { return status_of(flash_firmware_image(app)); },
     [](const sVORN_APP&) { return "F"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.reset_firmware != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(reset_firmware_image(app)); },
     [](const sVORN_APP&) { return "R"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.set_log_level != 0; },
     [](sVORN_APP* app, const RunArgs&) { return process_log_level_cmd(app); }, [](const sVORN_APP&) { return "L"; },
     Doc::writes},
    {[](const sVORN_APP& a) { return a.fw_log_level != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         // Only -1, the mark for no device given, is refused here.
         if (app->dev_idx == -1) {
             VORN_LOG_ERROR(0, "You must specify the device number!\n");
             return 1;
         }
         return status_of(output_fw_log_info(app));
     },
     [](const sVORN_APP&) { return "C"; }, Doc::report},
    // The setting queries added after the first version.
    {[](const sVORN_APP& a) { return a.query_disp_mgr != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(query_display_manager(app)); },
     [](const sVORN_APP&) { return "query-display-manager"; }, Doc::report},
    {[](const sVORN_APP& a) { return a.query_log_level != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(query_log_level(app)); },
     [](const sVORN_APP&) { return "query-log-level"; }, Doc::report},
    {[](const sVORN_APP& a) { return a.query_reset_permission != 0; },
     [](sVORN_APP* app, const RunArgs&) { return status_of(query_reset_permission(app)); },
     [](const sVORN_APP&) { return "query-reset-permission"; }, Doc::report},
    {[](const sVORN_APP& a) { return a.activate_id != 0 || a.deactivate_id != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         // The metadata must be in the context before a collector is switched; if it cannot be
         // read, nothing is switched.
         if (fetch_metadata_or_fail(app) != 0) return 1;
         // With both ids set, activation wins. The name below makes the same test, so the document
         // is named after what was done.
         return status_of(activate_collector(app, app->activate_id != 0 ? 1 : 0));
     },
     [](const sVORN_APP& a) { return a.activate_id != 0 ? "A" : "B"; }, Doc::writes},
    {[](const sVORN_APP& a) { return a.ifun != 0 || a.gfun != 0 || a.vm != 0 || a.output_collector_stats != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         // The metadata is fetched only when collector output is wanted. A run with just ifun,
         // gfun or vm goes straight to the loop and does not fail for lack of it.
         if (app->output_collector_metadata != 0 || app->output_collector_stats != 0) {
             if (fetch_metadata_or_fail(app) != 0) return 1;
         }
         // Metadata wins over statistics: when both are asked for, it is printed once and the loop
         // is not entered.
         if (app->output_collector_metadata != 0) return status_of(output_stats_metadata(app));
         return run_stats_loop(app);
     },
     [](const sVORN_APP& a) {
         // The tests follow the order of the run function above, metadata first, so a run that
         // prints metadata is named M even when statistics were also asked for.
         return a.output_collector_metadata != 0 ? "M"
                : a.output_collector_stats != 0  ? "G"
                : a.ifun != 0                    ? "i"
                : a.gfun != 0                    ? "g"
                                                 : "v";
     },
     Doc::report},
    {[](const sVORN_APP& a) { return a.output_collector_metadata != 0; },
     [](sVORN_APP* app, const RunArgs&) {
         // Metadata on its own arrives here, since a run that also asks for statistics was taken
         // by the row above.
         if (fetch_metadata_or_fail(app) != 0) return 1;
         return status_of(output_stats_metadata(app));
     },
     [](const sVORN_APP&) { return "M"; }, Doc::report},
    {[](const sVORN_APP&) { return true; },
     [](sVORN_APP*, const RunArgs& args) {
         // Reached when the options only set values, such as a device number, and none chose a
         // command. The usage text is then the whole result and the status is 0.
         print_usage(args.argc, args.argv);
         return 0;
     },
     [](const sVORN_APP&) { return "h"; }, Doc::none},
};
// Adding or removing a row stops the build until this number is changed too, so a row cannot get
// lost unnoticed in an edit.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 36);

// A command in JSON mode: its document around it.
int run_json(const Command& cmd, sVORN_APP* app, const RunArgs& args) {
    // Taken before the command runs, since the name depends on context fields and the command gets
    // a context it may change.
    const char* name = cmd.name(*app);
    if (cmd.doc == Doc::none) {
        // The usage text has no document form, so JSON mode is given up and the command runs as it
        // would without --json.
        json_run_abandon();
        return cmd.run(app, args);
    }
    // The second argument tells whether the document holds writes: true for "set-max-resolution",
    // false for "get-max-resolution", though both share one by_name row.
    json_run_command(name, cmd.doc == Doc::writes || (cmd.doc == Doc::by_name && std::strncmp(name, "set-", 4) == 0),
                     args.argv[0]);
    // The refusal comes after the document has been given its command name, and it ends through
    // json_run_end like any other failure. The server itself is not started.
    if (cmd.doc == Doc::refuses) {
        VORN_LOG_ERROR(0, "--json does not apply to the register server!\n");
        return json_run_end(1);
    }
    return json_run_end(cmd.run(app, args));
}

// The dispatch's choice: the first row whose condition holds (the last row
// always does).
const Command& selected_command(const sVORN_APP& app) {
    // Returns a reference into the constant table, which stays valid for the whole run.
    for (const Command& cmd : kCommands) {
        if (cmd.selected(app)) return cmd;
    }
    // The loop returns at the last row at the latest; this line gives the function a return on the
    // path the compiler still sees.
    return kCommands[sizeof(kCommands) / sizeof(kCommands[0]) - 1];
}

}  // namespace

// Hands out the table that process_options parses with, so a caller sees the same options as the
// parser.
const option* frontend_options() { return kGetoptTable.data(); }

// The context ends with the process; a global keeps it reachable to the end.
sVORN_APP* g_kelvo_app = nullptr;

// argc is accepted only to match the callers and is not used. The text goes to standard error even
// for the help command, which ends with status 0; print_full_help is the one that is given
// standard output.
void print_usage(int /*argc*/, char** argv) {
    std::fprintf(stderr, "%s [-L log level] [-I] [-V]\n", argv[0]);
    std::fputs(
        "    where:\n"
        "       -I  Output general driver and device information.\n"
        "       -V  (--all-vms) Output virtual machine and display usage information.\n"
        "       -P  \"<property name> <value>\" Create and/or set the value for a VM property.\n"
        "       -X  \"<property name> \" Remove a VM property.\n"
        "       -O  Output all VM properties.\n"
        "       --get-max-resolution  Retrieve a list of supported maximum resolutions and the current "
        "maximum resolution.\n"
        "       --set-max-resolution  Select a particular maximum resolution.\n"
        "       --enable-portrait-mode  Enables portrait mode. It is disabled by default.\n"
        "       --disable-portrait-mode  Disables portrait mode.\n"
        "       --reset-properties  Reset all properties to the manufacturing default (deletes all "
        "properties set by the user).\n"
        "       --get-encoder-mode-switch-thresholds Retrieves the client capability thresholds at which "
        "the encoder mode is switched.\n"
        "       --set-encoder-mode-switch-thresholds \"<enable_kbps> <disable_kbps>\"  Sets the client "
        "capabilit thresholds at which the encoder mode is switched.\n"
        "       -C  Output all firmware log event categories and current levels.\n"
        "       -L (--set-log-level) <Log level>  Sets the default log level in the ZOLT6100 HYV driver or "
        "firmware.\n"
        "           Valid log levels are:.\n"
        "              -- 0 - CRITICAL\n"
        "              -- 1 - ERROR\n"
        "              -- 2 - INFO\n"
        "              -- 3 - DEBUG\n\n",
        stderr);
}

// Accepts a number only if a listed device carries it. The check opens a connection of its own
// instead of using app->hndl, so it also works while options are being read, before kelvo_main
// opens that one. *id is written only on success. The parameter hides getopt's global of the same
// name.
INT32 validate_dev_idx(const char* optarg, INT32* id) {
    VORN_ASSERT(optarg != nullptr && id != nullptr);
    const NumberRule& rule = primary_row(OPT_DEVICE).number;
    UINT64 number = 0;
    // Text that is not a plain number up to the device option's limit is refused before the driver
    // is contacted.
    if (!parse_plain_decimal(optarg, optarg + std::strlen(optarg), static_cast<UINT64>(rule.hi), number)) {
        return VORN_ERR_GENERAL;
    }

    hVORN_USIF_DESCR hud = nullptr;
    INT32 rc = vorn_usif_user_open(&hud);
    if (rc != 0) {
        VORN_LOG_ERROR(rc, "Cannot open USIF interface!\n");
        return VORN_ERR_GENERAL;
    }

    reading::DeviceList devices;
    reading::Ctx ctx = reading::unbounded(hud);
    rc = reading::list_devices(ctx, devices);
    // Starts as a failure, so a listing that cannot be read and a number that matches no device
    // both end in the same result.
    INT32 result = VORN_ERR_GENERAL;
    if (rc != 0) {
        VORN_LOG_ERROR(rc, "Cannot get directory listing!\n");
    } else {
        for (UINT32 i = 0; i < devices.nr_dirs; ++i) {
            const reading::ListedDevice listed = reading::listed_device(devices, i);
            if (!listed.parsed) {
                // One unreadable entry is logged and passed over; the device looked for may still
                // follow it.
                VORN_LOG_ERROR(0, "Cannot parse device entry (%s)\n", listed.name.text);
                continue;
            }
            // The sign is tested before the cast, because a card of -1 would turn into the largest
            // 64-bit number and no longer compare as negative.
            if (listed.card >= 0 && static_cast<UINT64>(listed.card) == number) {
                *id = listed.card;
                result = 0;
                break;
            }
        }
    }
    // The check keeps nothing: its connection is released once it is done.
    vorn_usif_user_close(hud);
    // Both outcomes of the listing arrive here, so the connection is closed whether or not the
    // device was found.
    return result;
}

// Reads the whole command line into app and stops at the first option that is refused. Options
// before that one have already been stored, so after an error the context is partly filled and
// must not be used to run a command.
INT32 process_options(int argc, char** argv, sVORN_APP* app) {
    optind = 0;  // a full rescan, also when called more than once in a process
    opterr = 1;
    for (;;) {
        int index = 0;
        // The short option string is empty: with getopt_long_only a single dash also introduces a
        // name from the long table, so "-L" and "--set-log-level" are both looked up there. The
        // value returned is the option's id.
        int c = getopt_long_only(argc, argv, "", kGetoptTable.data(), &index);
        if (c == -1) break;
        // getopt returns '?' for an unknown or ambiguous option or a missing argument, so no
        // option id may have that value; both ends of the id range are exclusive.
        if (c <= OPT_FIRST_ || c >= OPT_END_) {  // the parser has written its own diagnostic
            print_usage(argc, argv);
            return VORN_ERR_GENERAL;
        }
        // An alias and its main name lead to the same row, so the number rule and the storing code
        // exist once for each option.
        const OptionRow& opt_row = primary_row(static_cast<OptId>(c));
        UINT32 n = 0;
        // The number is checked first, so store_option only sees an n that its row accepts.
        if (read_number(opt_row, argc, argv, optarg, n) != 0) return VORN_ERR_GENERAL;
        if (store_option(opt_row.id, app, optarg, n, argc, argv) != 0) return VORN_ERR_GENERAL;
    }
    return 0;
}

// Reads one entry and prints it, or adds it to the JSON document. In JSON mode a failed read is
// recorded under "value" before the error is returned, so the document still names the entry asked
// for.
INT32 cat_entry(sVORN_APP* app, int argc, char** argv) {
    char dir[256];
    const char* entry = nullptr;
    // An entry without a "/" has no directory to read from and is refused before the driver is
    // asked.
    if (!split_entry(app->cat_entry, dir, entry)) {
        VORN_LOG_ERROR(0, "Invalid path entry specified!\n");
        print_usage(argc, argv);
        return VORN_ERR_GENERAL;
    }
    // The value stays in the connection's response buffer: this run makes no
    // other exchange, and the document is written before the connection is
    // closed.
    const char* value = nullptr;
    // Goes in as the most bytes wanted and comes back as the length of the value, which the
    // document uses.
    UINT32 len = VORN_USIF_MAXDATALEN;
    INT32 rc = vorn_usif_user_read_in_place(app->hndl, dir, entry, &value, &len);
    if (app->json != 0) {
        JsonValue& root = json_root();
        json_put_text(root, "entry", app->cat_entry);
        if (rc == 0)
            json_put_text_ref(root, "value", value, len);
        else
            json_put_failure(root, "value", rc);
    }
    if (rc != 0) return rc;
    if (app->json == 0) std::printf("%s\n", value);
    return 0;
}

// Writes the last word of the command line to one entry. The checks on the value come before the
// write, so a refused value sends nothing to the driver.
INT32 echo_entry(sVORN_APP* app, int argc, char** argv) {
    char dir[256];
    const char* entry = nullptr;
    split_entry(app->echo_entry, dir, entry);
    // The option parser has moved the words that are not options to the end;
    // the last of them is the value.
    if (optind >= argc) {
        std::fprintf(stderr, "No value given to write to (%s)!\n", app->echo_entry);
        print_usage(argc, argv);
        return VORN_ERR_GENERAL;
    }
    const char* value = argv[argc - 1];
    std::size_t len = std::strlen(value);
    // A value that is too long is refused whole instead of being cut. The limit also makes the
    // cast to 32 bits below exact.
    if (len > VORN_USIF_MAXDATALEN) {
        std::fprintf(stderr, "Value for (%s) is %zu bytes long; at most %u bytes can be written!\n", app->echo_entry,
                     len, VORN_USIF_MAXDATALEN);
        return VORN_ERR_GENERAL;
    }
    // The length leaves out the terminator: the value "1" is sent as one byte.
    INT32 rc = vorn_usif_user_write_data(app->hndl, dir, entry, value, static_cast<UINT32>(len));
    if (rc != 0) {
        VORN_LOG_ERROR(0, "Cannot write (%s) to (%s/%s)\n", value, dir, entry);
        return rc;
    }
    return 0;
}

// The state was stored while the options were read; here it is written as one 32-bit word, and the
// driver's answer is returned as it is.
INT32 switch_disp_mgr(sVORN_APP* app) {
    return vorn_usif_user_write_word32(app->hndl, driver_tree::DISP_MGR, "enable", app->disp_mgr_state);
}

// Runs one command from start to exit status. The steps go from what needs nothing to what needs
// the driver: context and defaults, options, version and full help, the dry-run check, and only
// then the connection. So help works and bad options are reported on a system without the driver.
int kelvo_main(int argc, char** argv) {
    // Before anything is opened: a device or socket must not become the
    // standard input, output or error of a run started without them.
    if (!open_missing_std_descriptors()) return 1;
    // calloc zeroes the context, so no command flag is set until an option sets it;
    // vorn_app_set_defaults then fills in the start values.
    g_kelvo_app = static_cast<sVORN_APP*>(std::calloc(1, sizeof(sVORN_APP)));
    if (g_kelvo_app == nullptr) return -1;
    sVORN_APP* app = g_kelvo_app;

    vorn_log_init();
    vorn_app_set_defaults(app, argv[0]);

    // Looks for --json before the real parse, so that an error in the options can already be
    // reported in a document.
    bool json = json_requested(argc, argv);
    if (json) json_run_begin(argc, argv);
    // JSON mode gets process_options as a callback, so both modes read options with the same code.
    INT32 parsed = json ? json_run_options(argc, argv, app, process_options) : process_options(argc, argv, app);
    if (parsed != 0) return json ? json_run_end(1) : 1;
    // The word was an option's argument: no --json.
    if (json && app->json == 0) {
        json_run_abandon();
        json = false;
    }
    // These two need no driver and win over every command on the line; with
    // --json each is a document of its own.
    if (json && (app->version != 0 || app->full_help != 0)) {
        // With both options given, version wins, in the document as in the text branch below.
        json_run_command(app->version != 0 ? "version" : "full-help", false, argv[0]);
        if (app->version != 0)
            json_put_version();
        else
            json_put_full_help();
        return output_status(json_doc_output(), json_run_end(0));
    }
    if (app->version != 0) {
        print_version(stdout);
        return std_output_status(0);
    }
    if (app->full_help != 0) {
        print_full_help(stdout, argv[0]);
        return std_output_status(0);
    }
    // A dry run exists for F only: it must never pass for a safe mode of
    // another command that writes.
    if (app->dry_run != 0 && (app->show_devices != 0 || selected_command(*app).selected != flash_selected)) {
        // show_devices is tested apart from the table because it has no row there and runs ahead
        // of the dispatch; without that test, --dry-run would pass whenever the table happened to
        // choose the flash row.
        std::fputs("--dry-run applies to -F (flash) only!\n", stderr);
        if (json) json_add_message("ERROR", 0, "--dry-run applies to -F (flash) only!");
        return json ? json_run_end(1) : 1;
    }
    // A run without arguments gets the usage text and status 0, and does not need the driver.
    if (argc == 1) {
        print_usage(argc, argv);
        return 0;
    }

    // This one connection serves the command that follows, whichever it is; the entry points reach
    // it through app->hndl.
    INT32 rc = vorn_usif_user_open(&app->hndl);
    if (rc != 0) {
        VORN_LOG_ERROR(rc, "Cannot open USIF interface!\n");
        std::fputs("\n", stderr);
        std::fputs(
            "The ZOLT6100 driver is not installed.\n"
            "Please check your system to ensure the ZOLT6100 driver has been loaded and initialized.\n",
            stderr);
        std::fputs("On the HYV console, use 'kmodstat -l' to ensure the ZOLT6100 driver is present:\n\n", stderr);
        std::fputs("  #> kmodstat -l\n", stderr);
        std::fputs("  ...\n", stderr);
        std::fputs("  vorn2         1  888\n", stderr);
        std::fputs("  ...\n\n", stderr);
        return json ? json_run_end(1) : 1;
    }

    // Listing the devices comes before the table, so it wins over a command given on the same
    // line.
    if (app->show_devices != 0) {
        if (!json) return std_output_status(status_of(show_devices(app)));
        json_run_command("show-devices", false, argv[0]);
        return output_status(json_doc_output(), json_run_end(status_of(show_devices(app))));
    }

    // The text view; with --json the document view takes its place.
    const RunArgs args{argc, argv};
    // The choice depends only on the context, so it is the same row the dry-run check saw.
    const Command& cmd = selected_command(*app);
    return json ? output_status(json_doc_output(), run_json(cmd, app, args)) : std_output_status(cmd.run(app, args));
}
