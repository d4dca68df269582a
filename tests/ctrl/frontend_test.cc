// Option parsing into the context, and the w command's choice of value, in
// process. Refusals, the device-number check against a driver and the
// dispatch are tested end to end.
#include <getopt.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "frontend.h"

namespace {

// Runs the option parser and the w command inside the test process and compares context fields,
// return codes and driver requests with expected values. The table tests go through check_cases:
// parse builds an argv and calls process_options on a context from fresh_app, then describe turns
// the changed fields into one string. The three start-up values set here appear again as defaults
// in describe, so both places must change together. The write test adds a fake driver and calls
// echo_entry with the argv the parser has already worked on. The last test calls validate_dev_idx
// alone, without a context.
std::unique_ptr<sVORN_APP> fresh_app() {
    auto app = std::make_unique<sVORN_APP>();
    app->dev_idx = -1;
    app->period = 1000;
    app->vsmbus = 1;
    return app;
}

// Every context field that options set, as "name=value" for those that
// differ from the start-up defaults.
std::string describe(const sVORN_APP& a) {
    std::ostringstream o;
    // Takes long long so that signed fields, such as a vm_property of -1, and unsigned 32-bit
    // ones, such as a value of 4294967295, both print as they are. A field set to its default
    // leaves no trace in the result.
    auto num = [&](const char* name, long long v, long long dflt = 0) {
        if (v != dflt) o << name << '=' << v << ' ';
    };
    auto text = [&](const char* name, const char* v) {
        if (v[0] != '\0') o << name << '=' << v << ' ';
    };
    num("follow", a.follow);
    num("list", a.list);
    // The default must equal the one in fresh_app, here -1, or an untouched context would no
    // longer give an empty string. The same holds for vsmbus and period below.
    num("dev_idx", a.dev_idx, -1);
    num("emu_tool", a.emu_tool);
    num("vm_info", a.vm_info);
    num("cat", a.cat);
    num("echo", a.echo);
    num("vm_property", a.vm_property);
    text("key", a.key);
    num("value", a.value);
    num("cmd_max_resolution", a.cmd_max_resolution);
    num("cmd_max_dev_util", a.cmd_max_dev_util);
    num("cmd_max_activity_thresh", a.cmd_max_activity_thresh);
    num("cmd_reset_props_to_manu_default", a.cmd_reset_props_to_manu_default);
    num("cmd_list_all_props", a.cmd_list_all_props);
    num("cmd_portrait_mode", a.cmd_portrait_mode);
    num("cmd_client_cap_thresh", a.cmd_client_cap_thresh);
    num("client_cap_enable_thresh", a.client_cap_enable_thresh);
    num("client_cap_disable_thresh", a.client_cap_disable_thresh);
    text("echo_entry", a.echo_entry);
    text("cat_entry", a.cat_entry);
    num("gdma_idx", a.gdma_idx);
    num("vsmbus", a.vsmbus, 1);
    num("ifun", a.ifun);
    num("gfun", a.gfun);
    num("vm", a.vm);
    num("period", a.period, 1000);
    num("disable", a.disable);
    num("enable", a.enable);
    num("reset_enable", a.reset_enable);
    num("reset_disable", a.reset_disable);
    num("enable_display", a.enable_display);
    num("disable_display", a.disable_display);
    num("set_log_level", a.set_log_level);
    num("default_log_level", a.default_log_level);
    num("disp_mgr", a.disp_mgr);
    num("disp_mgr_state", a.disp_mgr_state);
    num("ldisp_id", a.ldisp_id);
    num("reset", a.reset);
    num("shutdown", a.shutdown);
    num("kelvo_mon_log", a.kelvo_mon_log);
    text("log_dir", a.log_dir);
    num("info", a.info);
    num("help", a.help);
    num("flash_firmware", a.flash_firmware);
    num("reset_firmware", a.reset_firmware);
    text("firmware_image", a.firmware_image);
    text("vm_name", a.vm_name);
    text("session_name", a.session_name);
    num("fw_log_level", a.fw_log_level);
    text("fw_log_cat", a.fw_log_cat);
    num("output_collector_stats", a.output_collector_stats);
    num("output_collector_metadata", a.output_collector_metadata);
    text("collector_name", a.collector_name);
    num("activate_id", a.activate_id);
    num("deactivate_id", a.deactivate_id);
    num("json", a.json);
    num("count", a.count);
    num("version", a.version);
    num("full_help", a.full_help);
    num("show_devices", a.show_devices);
    num("dry_run", a.dry_run);
    std::string s = o.str();
    // Drops the blank after the last field. The check is needed because pop_back on an empty
    // string is undefined, and s is empty when no field differs.
    if (!s.empty()) s.pop_back();
    return s;
}

// argv for the option parser, owning its strings.
struct Argv {
    // The pointers are taken only after all words are in place: growing the vector may move the
    // strings, and a short string keeps its characters inside itself, so earlier pointers would
    // dangle. For the same reason a copied Argv would still point into the words of the first one.
    // The closing null follows the C convention for argv and is not counted by argc.
    explicit Argv(const std::vector<std::string>& args) : words{"kelvo-ctrl"} {
        words.insert(words.end(), args.begin(), args.end());
        for (auto& w : words) ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> words;
    std::vector<char*> ptrs;
};

// The argv is gone when this returns, so the texts that callers read from the context afterwards
// must be its own copies. Tests call this many times in one process, so process_options must not
// depend on how far an earlier call got.
INT32 parse(const std::vector<std::string>& args, sVORN_APP* app) {
    Argv a(args);
    return process_options(a.argc(), a.argv(), app);
}

// The expected fields are in the order in which describe prints them, not in the order of the
// arguments: "-w a/b" gives "echo=1 echo_entry=a/b".
struct OptionCase {
    std::vector<std::string> args;
    std::string fields;
};

// Each case parses into a fresh context and must accept and set the fields.
void check_cases(const std::vector<OptionCase>& cases) {
    for (const auto& c : cases) {
        // A new context for each case keeps a field set by one case from showing up in the next.
        auto app = fresh_app();
        std::string joined;
        for (const auto& w : c.args) joined += w + " ";
        EXPECT_EQ(parse(c.args, app.get()), 0) << joined;
        EXPECT_EQ(describe(*app), c.fields) << joined;
    }
}

TEST(Options, EveryNameSetsItsFields) {
    // Fields set to zero don't show, so "-D 0" leaves just disp_mgr=1 while "-D 5" also gives
    // disp_mgr_state=1: any of the nonzero numbers tried becomes 1. The sign and size of
    // vm_property tell three options apart: -X gives -1, -P gives 1 and -O gives 2. The count
    // option also turns on follow.
    const std::vector<OptionCase> cases = {
        {{"-w", "a/b"}, "echo=1 echo_entry=a/b"},
        {{"--write", "a/b"}, "echo=1 echo_entry=a/b"},
        {{"-c", "/build_info"}, "cat=1 cat_entry=/build_info"},
        {{"-cat", "x/y"}, "cat=1 cat_entry=x/y"},
        {{"-t", "250"}, "period=250"},
        {{"-g", "3"}, "gdma_idx=3 gfun=1"},
        {{"-j", "2"}, "enable_display=1 ldisp_id=2"},
        {{"-v", "vm1"}, "vm=1 vm_name=vm1"},
        {{"-s", "sess"}, "session_name=sess"},
        {{"-vm-name", "vm2"}, "vm=1 vm_name=vm2"},
        {{"-Z", "/tmp/logs"}, "kelvo_mon_log=1 log_dir=/tmp/logs"},
        {{"-k", "4"}, "disable_display=1 ldisp_id=4"},
        {{"-F", "img.bin"}, "flash_firmware=1 firmware_image=img.bin"},
        {{"-flash", "img.bin"}, "flash_firmware=1 firmware_image=img.bin"},
        {{"-C"}, "fw_log_level=1"},
        {{"-C=HOST"}, "fw_log_level=1 fw_log_cat=HOST"},
        {{"-L", "2"}, "set_log_level=1 default_log_level=2"},
        {{"-set-log-level", "1"}, "set_log_level=1 default_log_level=1"},
        {{"-D", "5"}, "disp_mgr=1 disp_mgr_state=1"},
        {{"-D", "0"}, "disp_mgr=1"},
        {{"-enable-disable-disp-mgr", "7"}, "disp_mgr=1 disp_mgr_state=1"},
        {{"-P", "max_clients 8"}, "vm_property=1 key=max_clients value=8"},
        {{"-X", "max_clients"}, "vm_property=-1 key=max_clients"},
        {{"-A", "coll"}, "collector_name=coll activate_id=1"},
        {{"-activate-collector", "coll"}, "collector_name=coll activate_id=1"},
        {{"-B", "coll"}, "collector_name=coll deactivate_id=1"},
        {{"-deactivate-collector", "coll"}, "collector_name=coll deactivate_id=1"},
        {{"-R"}, "reset_firmware=1"},
        {{"-i"}, "ifun=1"},
        {{"-f"}, "follow=1"},
        {{"-x"}, "disable=1"},
        {{"-e"}, "enable=1"},
        {{"-r"}, "reset=1"},
        {{"-reset"}, "reset=1"},
        {{"-a"}, "reset_enable=1"},
        {{"-b"}, "reset_disable=1"},
        {{"-l"}, "list=1"},
        {{"-S"}, "shutdown=1"},
        {{"-I"}, "info=1"},
        {{"-E"}, "emu_tool=1"},
        {{"-emu-tool"}, "emu_tool=1"},
        {{"-V"}, "vm_info=1"},
        {{"-all-vms"}, "vm_info=1"},
        {{"-O"}, "vm_property=2"},
        {{"-G"}, "output_collector_stats=1"},
        {{"-get-collector-stats"}, "output_collector_stats=1"},
        {{"-M"}, "output_collector_metadata=1"},
        {{"-list-collectors"}, "output_collector_metadata=1"},
        {{"-get-max-resolution"}, "cmd_max_resolution=1"},
        {{"-set-max-resolution", "2"}, "value=2 cmd_max_resolution=2"},
        {{"-get-max-device-util"}, "cmd_max_dev_util=1"},
        {{"-set-max-device-util", "80"}, "value=80 cmd_max_dev_util=2"},
        {{"-get-max-activity-threshold"}, "cmd_max_activity_thresh=1"},
        {{"-set-max-activity-threshold", "9"}, "value=9 cmd_max_activity_thresh=2"},
        {{"-reset-properties"}, "cmd_reset_props_to_manu_default=2"},
        {{"-list-all-properties"}, "cmd_list_all_props=1"},
        {{"-enable-portrait-mode"}, "value=1 cmd_portrait_mode=2"},
        {{"-disable-portrait-mode"}, "cmd_portrait_mode=2"},
        {{"-get-encoder-mode-switch-thresholds"}, "cmd_client_cap_thresh=1"},
        {{"-set-encoder-mode-switch-thresholds", "300 200"},
         "cmd_client_cap_thresh=2 client_cap_enable_thresh=300 client_cap_disable_thresh=200"},
        {{"-h"}, "help=1"},
        {{"-help"}, "help=1"},
        {{"--json"}, "json=1"},
        {{"--count", "3"}, "follow=1 count=3"},
        {{"-count=2147483647"}, "follow=1 count=2147483647"},
        {{"--version"}, "version=1"},
        {{"--full-help"}, "full_help=1"},
        {{"--show-devices"}, "show_devices=1"},
        {{"--dry-run"}, "dry_run=1"},
    };
    check_cases(cases);
}

TEST(Options, PrefixesEqualsFormsAndTwoDashes) {
    // A shortened name works when it fits one option or is itself a full name. In the last case
    // DMA stays behind as a left-over word, which the parser accepts, so the result is still 0 and
    // fw_log_cat stays empty.
    const std::vector<OptionCase> cases = {
        {{"--cat=/build_info"}, "cat=1 cat_entry=/build_info"},
        {{"-ca", "/build_info"}, "cat=1 cat_entry=/build_info"},
        {{"-wr=a/b"}, "echo=1 echo_entry=a/b"},
        {{"--vm", "x"}, "vm=1 vm_name=x"},
        {{"-get-max-r"}, "cmd_max_resolution=1"},
        {{"--set-max-dev=70"}, "value=70 cmd_max_dev_util=2"},
        {{"-al"}, "vm_info=1"},
        {{"-emu"}, "emu_tool=1"},
        {{"-he"}, "help=1"},
        {{"-list-a"}, "cmd_list_all_props=1"},
        // The optional argument is taken only after "=".
        {{"--C=DMA"}, "fw_log_level=1 fw_log_cat=DMA"},
        {{"-C", "DMA"}, "fw_log_level=1"},
    };
    check_cases(cases);
}

TEST(Options, NumbersAreSignedDecimal32BitPatterns) {
    // Reading stops at the first character that is no decimal digit, so "12ms" gives 12 and "0x10"
    // gives 0. Numbers out of range stop at the signed 32-bit limits and are then seen as
    // unsigned: -99999999999 becomes -2147483648, whose bits read 2147483648, and -1 reads
    // 4294967295.
    const std::vector<std::pair<std::string, UINT32>> cases = {
        {"250", 250},
        {" 250", 250},
        {"+7", 7},
        {"12ms", 12},
        {"-1", 4294967295u},
        {"0x10", 0},
        {"abc", 0},
        {"99999999999", 2147483647u},
        {"-99999999999", 2147483648u},
    };
    for (const auto& [text, expected] : cases) {
        auto app = fresh_app();
        // The text "-1" reaches the option as its argument although it starts with a dash, because
        // -g requires one. Text without a number, such as "abc", is accepted too and gives 0.
        EXPECT_EQ(parse({"-g", text}, app.get()), 0) << text;
        EXPECT_EQ(app->gdma_idx, expected) << text;
    }
}

TEST(Options, TextsAreCutToTheirFields) {
    // Each length is above the limit of the fields it is used for: 300 against 255, 100 against 63
    // and 40 against 31.
    const std::string t300(300, 'p'), t100(100, 'n'), t40(40, 'k');
    auto app = fresh_app();
    // The category is joined to -C with "=", since as a separate word it would not be taken as the
    // argument. A failed parse ends the test here, as the comparisons below would then mean
    // nothing.
    ASSERT_EQ(parse({"-w", t300, "-c", t300, "-Z", t300, "-F", t300, "-v", t100, "-s", t100, "-A", t100, "-C=" + t100},
                    app.get()),
              0);
    EXPECT_EQ(std::string(app->echo_entry), t300.substr(0, 255));
    EXPECT_EQ(std::string(app->cat_entry), t300.substr(0, 255));
    EXPECT_EQ(std::string(app->log_dir), t300.substr(0, 255));
    EXPECT_EQ(std::string(app->firmware_image), t300.substr(0, 255));
    EXPECT_EQ(std::string(app->vm_name), t100.substr(0, 63));
    EXPECT_EQ(std::string(app->session_name), t100.substr(0, 63));
    EXPECT_EQ(std::string(app->collector_name), t100.substr(0, 63));
    EXPECT_EQ(std::string(app->fw_log_cat), t100.substr(0, 63));

    for (const std::string opt : {"-X", "-P"}) {
        auto a = fresh_app();
        // With -P the name is split from the number at the blank, not at the field's limit: 40
        // letters and " 12" give a key of 31 letters and the value 12, so the nine letters cut off
        // must not spill into the number.
        ASSERT_EQ(parse({opt, opt == "-P" ? t40 + " 12" : t40}, a.get()), 0) << opt;
        EXPECT_EQ(std::string(a->key), t40.substr(0, 31)) << opt;
        EXPECT_EQ(a->value, opt == "-P" ? 12u : 0u) << opt;
    }
}

TEST(Options, PropertyAndThresholdArguments) {
    // Blanks or a tab may separate the parts, leading zeros don't make a number octal, and words
    // after the needed ones are ignored. The property value covers the full unsigned range, unlike
    // the argument of -g, so 4294967295 is kept. In "00065535" the leading zeros don't count
    // against the threshold, which is still 65535.
    const std::vector<OptionCase> cases = {
        {{"-P", "  q 70 trailing words"}, "vm_property=1 key=q value=70"},
        {{"-P", "q\t70"}, "vm_property=1 key=q value=70"},
        {{"-P", "q 007"}, "vm_property=1 key=q value=7"},
        {{"-P", "q 4294967295 x"}, "vm_property=1 key=q value=4294967295"},
        {{"-set-encoder-mode-switch-thresholds", " 1  2 3"},
         "cmd_client_cap_thresh=2 client_cap_enable_thresh=1 client_cap_disable_thresh=2"},
        {{"-set-encoder-mode-switch-thresholds", "65535 00065535"},
         "cmd_client_cap_thresh=2 client_cap_enable_thresh=65535 client_cap_disable_thresh=65535"},
    };
    check_cases(cases);
}

TEST(Options, RepeatedOptionsKeepTheLastValue) {
    auto app = fresh_app();
    // The last two options share vm_property: -X sets it to -1 and -O then overwrites it with 2,
    // while the key that -X stored stays.
    ASSERT_EQ(parse({"-t", "5", "-c", "a/b", "-t", "7", "-c", "c/d", "-X", "k", "-O"}, app.get()), 0);
    EXPECT_EQ(describe(*app), "cat=1 vm_property=2 key=k cat_entry=c/d period=7");
}

// The value w writes is the last word left over after the options.
TEST(Options, WriteTakesTheLastLeftOverWordAsItsValue) {
    // The value may stand before the options or after them, and with two left-over words the later
    // one wins, here y over x. After "--" a word with a leading dash counts as a plain word, so -5
    // can be written.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-w", "disp_mgr/enable", "1"}, "1"},
        {{"1", "-w", "disp_mgr/enable"}, "1"},
        {{"-w", "disp_mgr/enable", "x", "-I", "y"}, "y"},
        {{"-w", "disp_mgr/enable", "--", "-5"}, "-5"},
        {{"-w", "disp_mgr/enable", "two words"}, "two words"},
        {{"-w", "disp_mgr/enable", ""}, ""},
    };
    for (const auto& [args, value] : cases) {
        SCOPED_TRACE(value);
        fake::Driver drv;
        fake::LogCapture log;
        // The answer is queued before echo_entry runs, so that the write request finds a reply
        // waiting.
        drv.answer(fake::write_answer());
        auto app = fresh_app();
        // The argv is kept here instead of using parse, because echo_entry looks for its value in
        // the same array after the options have been processed.
        Argv a(args);
        ASSERT_EQ(process_options(a.argc(), a.argv(), app.get()), 0);
        app->hndl = drv.handle();
        EXPECT_EQ(echo_entry(app.get(), a.argc(), a.argv()), 0);
        auto reqs = drv.requests();
        // Exactly one request is expected, and stopping here otherwise keeps reqs[0] from reading
        // past the end of an empty list.
        ASSERT_EQ(reqs.size(), 1u);
        // The entry is given without its root: "disp_mgr/enable" on the command line becomes a
        // path below /kelvo/ in the request.
        EXPECT_EQ(reqs[0].path(), "/kelvo/disp_mgr/enable");
        EXPECT_EQ(reqs[0].data(), value);
        EXPECT_EQ(log.raw(), "");
    }
}

}  // namespace

namespace {

// A device number with anything but digits, none, or one above 2^31 - 1 is
// refused before any driver contact: without a device the open would log its failure.
TEST(Options, DeviceNumberWithANonDigitIsRefusedSilently) {
    // Several of these would pass a plain strtol call, which skips leading blanks, takes a sign
    // and stops at the first odd character. 2147483648 is the first number too large, and
    // 4294967296 would turn into 0, a valid-looking device, if it were merely cut to 32 bits.
    for (const char* text : {"+3", "-1", " 3", "3 ", "3a", "0x1", "x", "", "2147483648", "4294967296"}) {
        fake::LogCapture log;
        // The start value 42 matches none of the numbers in the texts, so the check below shows
        // that a refusal leaves the caller's variable untouched.
        INT32 id = 42;
        EXPECT_EQ(validate_dev_idx(text, &id), VORN_ERR_GENERAL) << '"' << text << '"';
        EXPECT_EQ(id, 42) << '"' << text << '"';
        EXPECT_EQ(log.raw(), "") << '"' << text << '"';
    }
}

}  // namespace
