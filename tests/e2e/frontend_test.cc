// The front end against the simulated driver: the usage text, option
// refusals, the device-number check, the driver-missing advice, the order
// of precedence of the commands, and the raw entry commands c, w and D.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "refused_lines.h"
#include "usage_text.h"

using ::testing::IsEmpty;

namespace {

using Lines = std::vector<std::string>;

// Card directories as the device-number check sees them: the number after vorn2_bus_ is the one -d
// has to match, and the directories themselves can be empty.
const std::string kBusDevices = R"({"vorn2_bus_0": {}, "vorn2_bus_3": {}})";

// A scenario with a few root entries, the given "devices" directory and
// faults.
std::string scenario(const std::string& devices = kBusDevices, const std::string& faults = "[]") {
    // The JSON is put together as text, so both arguments must be valid JSON by themselves.
    // build_info holds "B1", the value that shows in the output whenever a test's read went
    // through.
    return R"({"tree": {"build_info": "B1", "enable": "0", "big": "", "devices": )" + devices + R"(}, "faults": )" +
           faults + "}";
}

// With absent set, the tool runs without the driver's device. The other runs differ only in their
// arguments and scenario.
e2e::RunResult run(std::vector<std::string> args, const std::string& scenario_json = scenario(), bool absent = false) {
    e2e::SimRun r;
    r.scenario_json = scenario_json;
    r.args = std::move(args);
    r.absent = absent;
    return e2e::run_ctrl(r);
}

// Normalizing replaces the time stamp by TS and the source line by LINE, so expected texts survive
// edits that move a log call within its source file.
std::string out_of(const e2e::RunResult& r) { return e2e::normalize_log(r.out); }

// Logged by the client library when the device cannot be opened; the front end's own line follows
// them on standard output.
const std::string kAbsentLines =
    "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Cannot open (/dev/kelvo)!\n"
    "(TS) <ERROR> vorn_usif_userspace.cc:LINE rv=(-5004)  Cannot create backend USIF handle!\n";

// Compared character for character with standard error, so the blank lines at both ends count.
const std::string kAdvice =
    "\n"
    "The ZOLT6100 driver is not installed.\n"
    "Please check your system to ensure the ZOLT6100 driver has been loaded and initialized.\n"
    "On the HYV console, use 'kmodstat -l' to ensure the ZOLT6100 driver is present:\n\n"
    "  #> kmodstat -l\n"
    "  ...\n"
    "  vorn2         1  888\n"
    "  ...\n\n";

TEST(Frontend, NoArgumentsPrintTheUsageWithoutTouchingTheDriver) {
    // Running without the device as well shows that the driver is not even opened: status and text
    // must be the same in both rounds.
    for (bool absent : {false, true}) {
        SCOPED_TRACE(absent ? "no device" : "device");
        auto r = run({}, scenario(), absent);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, e2e::usage_text());
        EXPECT_THAT(e2e::requests(r), IsEmpty());
    }
}

TEST(Frontend, OptionsThatSelectNoCommandPrintTheUsage) {
    auto r = run({"-d", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::usage_text());
    // The device number is checked while the options are read, so the driver is asked for its list
    // even though no command follows. The run still ends with status 0.
    EXPECT_EQ(e2e::requests(r), Lines{"LIST /kelvo/devices 0"});

    auto h = run({"-V", "-h"});  // help precedes the VM summary
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, e2e::usage_text());
    EXPECT_THAT(e2e::requests(h), IsEmpty());
}

TEST(Frontend, ParserRefusalsPrintItsDiagnosticThenTheUsage) {
    // The diagnostic begins with the program name as it was called, here the full path of the
    // binary under test.
    const std::string prog = e2e::ctrl_bin();
    // Long names work with one dash or two and may be shortened as long as they stay unique: -re
    // is refused because it fits two names. In the --cat case, -I before it is a complete command,
    // yet the refusal still wins.
    const std::vector<std::pair<Lines, std::string>> cases = {
        {{"-zz"}, "unrecognized option '-zz'"},
        {{"--info"}, "unrecognized option '--info'"},
        {{"-c"}, "option '-c' requires an argument"},
        {{"-I", "--cat"}, "option '--cat' requires an argument"},
        {{"-I=1"}, "option '-I' doesn't allow an argument"},
        {{"--list-all-properties=yes"}, "option '--list-all-properties' doesn't allow an argument"},
        {{"-re"}, "option '-re' is ambiguous; possibilities: '-reset' '-reset-properties'"},
    };
    for (const auto& [args, diag] : cases) {
        SCOPED_TRACE(args[0]);
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, prog + ": " + diag + "\n" + e2e::usage_text());
        EXPECT_THAT(e2e::requests(r), IsEmpty());
    }
}

TEST(Frontend, RefusedOptionArgumentsPrintTheirMessageThenTheUsage) {
    // Messages name the option as it was typed, so --co and --set-max-dev appear in their short
    // form. Limits differ by option: each threshold ends at 65535 (65536 is refused), a property
    // value has to fit 32 bits (4294967296 is refused), and plain numbers end at 2147483647. A
    // valid command alongside, as in -I with --count, does not rescue the run.
    const std::vector<std::pair<Lines, std::string>> cases = {
        {{"-t", "0"}, "Invalid polling period specified!\n"},
        {{"-t", "ms"}, "Invalid polling period specified!\n"},
        // A period is plain digits from 1 to 2147483647: -5 would be waited
        // as 4294967291 ms.
        {{"-t", "-5"}, "Invalid number for option -t! (-5)\n"},
        {{"-t", "2147483648"}, "Invalid number for option -t! (2147483648)\n"},
        {{"-t", "+250"}, "Invalid number for option -t! (+250)\n"},
        {{"-t", " 250"}, "Invalid number for option -t! ( 250)\n"},
        {{"-t", "250ms"}, "Invalid number for option -t! (250ms)\n"},
        {{"-I", "-t=-1"}, "Invalid number for option -t! (-1)\n"},
        {{"-P", "max_clients"}, "Invalid property key/value specified! (max_clients)\n"},
        {{"-P", "max_clients  "}, "Invalid property key/value specified! (max_clients  )\n"},
        {{"-P", "max_clients x"}, "Invalid property key/value specified! (max_clients x)\n"},
        {{"-P", ""}, "Invalid property key/value specified! ()\n"},
        {{"--set-encoder-mode-switch-thresholds", "300"}, "Invalid enable/disable thresholds! (300)\n"},
        {{"--set-encoder-mode-switch-thresholds", "a b"}, "Invalid enable/disable thresholds! (a b)\n"},
        // Numbers given to commands that write: plain decimal digits within
        // their range, or refused before the driver is opened.
        {{"--set-encoder-mode-switch-thresholds", "70000 2000"}, "Invalid enable/disable thresholds! (70000 2000)\n"},
        {{"--set-encoder-mode-switch-thresholds", "1 65536"}, "Invalid enable/disable thresholds! (1 65536)\n"},
        {{"--set-encoder-mode-switch-thresholds", "1 4294967295"},
         "Invalid enable/disable thresholds! (1 4294967295)\n"},
        {{"--set-encoder-mode-switch-thresholds", "-1 5"}, "Invalid enable/disable thresholds! (-1 5)\n"},
        {{"--set-encoder-mode-switch-thresholds", "+1 5"}, "Invalid enable/disable thresholds! (+1 5)\n"},
        {{"--set-encoder-mode-switch-thresholds", "1 2x"}, "Invalid enable/disable thresholds! (1 2x)\n"},
        {{"-P", "a -1"}, "Invalid property key/value specified! (a -1)\n"},
        {{"-P", "a 4294967296"}, "Invalid property key/value specified! (a 4294967296)\n"},
        {{"-P", "a +5"}, "Invalid property key/value specified! (a +5)\n"},
        {{"-P", "a 7x"}, "Invalid property key/value specified! (a 7x)\n"},
        {{"--set-max-activity-threshold", "-5"}, "Invalid number for option --set-max-activity-threshold! (-5)\n"},
        {{"--set-max-device-util", "abc"}, "Invalid number for option --set-max-device-util! (abc)\n"},
        {{"--set-max-dev=2147483648"}, "Invalid number for option --set-max-dev! (2147483648)\n"},
        {{"-set-max-device-util", ""}, "Invalid number for option -set-max-device-util! ()\n"},
        {{"--set-max-resolution", "abc"}, "Invalid number for option --set-max-resolution! (abc)\n"},
        {{"--set-max-resolution", "-1"}, "Invalid number for option --set-max-resolution! (-1)\n"},
        {{"-D", "-1"}, "Invalid number for option -D! (-1)\n"},
        {{"--enable-disable-disp-mgr=off"}, "Invalid number for option --enable-disable-disp-mgr! (off)\n"},
        {{"-v", "vm1", "-j", "1x"}, "Invalid number for option -j! (1x)\n"},
        {{"-k", " 2"}, "Invalid number for option -k! ( 2)\n"},
        {{"-L", "abc"}, "Invalid number for option -L! (abc)\n"},
        {{"-set-log", "+2"}, "Invalid number for option -set-log! (+2)\n"},
        {{"-L", "2147483648"}, "Invalid number for option -L! (2147483648)\n"},
        {{"--count", "0"}, "Invalid number for option --count! (0)\n"},
        {{"-I", "--count", "2147483648"}, "Invalid number for option --count! (2147483648)\n"},
        {{"--co=5s"}, "Invalid number for option --co! (5s)\n"},
    };
    for (const auto& [args, message] : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Standard error must hold exactly the message and the usage text, so a second complaint
        // about the same argument would fail the test.
        EXPECT_EQ(r.err, message + e2e::usage_text());
        EXPECT_THAT(e2e::requests(r), IsEmpty());
    }
}

// One row of the device-number table. It describes the cards the driver lists, the text given to
// -d and what the check must answer.
struct DeviceCase {
    const char* what;
    std::string devices;  // the "devices" directory of the scenario
    std::string faults;
    // Text and not a number, since signs, blanks, leading zeros and the empty string are cases of
    // their own.
    std::string number;
    // True when the run gets past the check and goes on to read /build_info.
    bool accepted;
    std::string out;  // log lines of the check, normalized
    Lines requests;   // what reached the driver
};

TEST(Frontend, DeviceNumberIsCheckedAgainstTheListedCards) {
    // The LIST comes from the check of -d and the READ from -c, so a refused number leaves the
    // LIST alone, or nothing if the text is refused before the driver is asked.
    const Lines list_then_read = {"LIST /kelvo/devices 0", "READ /kelvo/build_info 0"};
    const Lines list_only = {"LIST /kelvo/devices 0"};
    std::string sixteen_unparsed;
    for (int i = 0; i < 16; ++i) {
        // Room enough: extra_dir_ and three digits are 13 characters, plus the terminating zero.
        char name[16];
        std::snprintf(name, sizeof name, "extra_dir_%03d", i);
        sixteen_unparsed += std::string("(TS) <ERROR> frontend.cc:LINE  Cannot parse device entry (") + name + ")\n";
    }
    // Numbers are compared by value, so 007 finds vorn2_bus_7 and 3 finds vorn2_bus_03. The list
    // has room for 16 names: 16 extra directories are each examined and logged as unparsable,
    // while 17 make the whole listing fail, and the number is refused even where the card exists.
    // 4294967296 would become 0 if cut to 32 bits and so select the card on bus 0.
    const std::vector<DeviceCase> cases = {
        {"listed", kBusDevices, "[]", "3", true, "", list_then_read},
        {"first listed", kBusDevices, "[]", "0", true, "", list_then_read},
        {"not listed", kBusDevices, "[]", "1", false, "", list_only},
        {"leading zeros", R"({"vorn2_bus_7": {}})", "[]", "007", true, "", list_then_read},
        {"largest number", R"({"vorn2_bus_2147483647": {}})", "[]", "2147483647", true, "", list_then_read},
        {"zero-padded name", R"({"vorn2_bus_03": {}})", "[]", "3", true, "", list_then_read},
        {"digits after the number ignored", R"({"vorn2_bus_3x": {}})", "[]", "3", true, "", list_then_read},
        {"badly named card, search goes on", R"({"card_x": {}, "vorn2_bus_3": {}})", "[]", "3", true,
         "(TS) <ERROR> frontend.cc:LINE  Cannot parse device entry (card_x)\n", list_then_read},
        {"badly named card, no match", R"({"vorn2_bus_": {}, "vorn2_bus_3": {}})", "[]", "5", false,
         "(TS) <ERROR> frontend.cc:LINE  Cannot parse device entry (vorn2_bus_)\n", list_only},
        {"entries are not examined", R"({"junk": "x", "vorn2_bus_3": {}})", "[]", "3", true, "", list_then_read},
        {"no cards", "{}", "[]", "0", false, "", list_only},
        {"17 cards", "{}", R"([{"path": "/kelvo/devices", "extra_dirs": 17}])", "0", false,
         "(TS) <INFO> vorn_usif_userspace.cc:LINE  Not enough room to return all directories!\n"
         "(TS) <ERROR> frontend.cc:LINE rv=(-5001)  Cannot get directory listing!\n",
         list_only},
        {"17 entries", kBusDevices, R"([{"path": "/kelvo/devices", "extra_entries": 17}])", "3", false,
         "(TS) <INFO> vorn_usif_userspace.cc:LINE  Not enough room to return all directory entries!\n"
         "(TS) <ERROR> frontend.cc:LINE rv=(-5001)  Cannot get directory listing!\n",
         list_only},
        {"16 cards fit", "{}", R"([{"path": "/kelvo/devices", "extra_dirs": 16}])", "0", false, sixteen_unparsed,
         list_only},
        // Anything but digits is refused before the driver is asked.
        {"sign", kBusDevices, "[]", "+3", false, "", {}},
        {"minus", kBusDevices, "[]", "-1", false, "", {}},
        {"blank", kBusDevices, "[]", " 3", false, "", {}},
        {"letter", kBusDevices, "[]", "3a", false, "", {}},
        // An empty text (an unset variable) must not select card 0.
        {"empty text", kBusDevices, "[]", "", false, "", {}},
        {"beyond 2^31 - 1", kBusDevices, "[]", "2147483648", false, "", {}},
        {"2^32 is not card 0", kBusDevices, "[]", "4294967296", false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run({"-d", c.number, "-c", "/build_info"}, scenario(c.devices, c.faults));
        if (c.accepted) {
            EXPECT_EQ(r.status, 0);
            // Complaints about badly named cards may come before the value: they are logged, but
            // do not stop the search.
            EXPECT_EQ(out_of(r), c.out + "B1\n");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(out_of(r), c.out);
            EXPECT_EQ(r.err, "Invalid device number specified!\n");  // no usage text
        }
        EXPECT_EQ(e2e::requests(r), c.requests);
    }
}

TEST(Frontend, DeviceNumberIsCheckedForEachOption) {
    auto r = run({"-d", "3", "-d", "9", "-c", "/build_info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid device number specified!\n");
    // Two listings, one for each -d. The first number is accepted and the second is not, so the
    // read of /build_info never happens although a valid device was named first.
    EXPECT_EQ(e2e::requests(r), (Lines{"LIST /kelvo/devices 0", "LIST /kelvo/devices 0"}));
}

TEST(Frontend, MissingDriverGivesTheAdvice) {
    auto r = run({"-c", "/build_info"}, scenario(), true);
    EXPECT_EQ(r.status, 1);
    // The log lines go to standard output and the advice to standard error, so the two are
    // compared separately.
    EXPECT_EQ(out_of(r), kAbsentLines + "(TS) <ERROR> frontend.cc:LINE rv=(-5004)  Cannot open USIF interface!\n");
    EXPECT_EQ(r.err, kAdvice);

    // The device-number check opens its own connection first.
    auto d = run({"-d", "0", "-I"}, scenario(), true);
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(out_of(d), kAbsentLines + "(TS) <ERROR> frontend.cc:LINE rv=(-5004)  Cannot open USIF interface!\n");
    // Here the advice is not printed. The check treats a driver it cannot open like a number that
    // is not listed, and the run ends before -I would open the driver.
    EXPECT_EQ(d.err, "Invalid device number specified!\n");
}

TEST(Frontend, RegisterServerNeedsADevice) {
    // -E comes before -c in precedence, so the missing device ends the run and the read is not
    // tried.
    auto r = run({"-E", "-c", "/build_info"});
    EXPECT_EQ(r.status, 1);
    // The message has no line end of its own.
    EXPECT_EQ(out_of(r), "(TS) <ERROR> frontend.cc:LINE  Must specify the device number to control with emu-tool!");
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(e2e::requests(r), IsEmpty());
}

// One command line with everything it must produce. An empty list of requests means that the run
// ended without reaching the driver, so refusals are checked for side effects too.
struct CommandCase {
    Lines args;
    int status;
    std::string out;
    std::string err;
    Lines requests;
};

// Runs each command line in a fresh simulator with the same scenario, so a value written by one
// case cannot influence the next.
void check(const std::vector<CommandCase>& cases, const std::string& scenario_json = scenario()) {
    for (const auto& c : cases) {
        std::string joined;
        // Long arguments are cut to 60 characters, which keeps the failure message readable.
        for (const auto& a : c.args) joined += (a.size() > 60 ? a.substr(0, 60) + "..." : a) + " ";
        SCOPED_TRACE(joined);
        auto r = run(c.args, scenario_json);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(out_of(r), c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(e2e::requests(r), c.requests);
    }
}

TEST(Frontend, ReadOneEntry) {
    // For -c the path has to contain a slash: /build_info and disp_mgr/enable are accepted and
    // both end up below /kelvo/, while a bare build_info is refused with the usage text. The cases
    // with several commands show that only one is carried out; the others leave no request behind.
    check({
        {{"-c", "/build_info"}, 0, "B1\n", "", {"READ /kelvo/build_info 0"}},
        {{"--cat=/build_info"}, 0, "B1\n", "", {"READ /kelvo/build_info 0"}},
        {{"-ca", "/build_info"}, 0, "B1\n", "", {"READ /kelvo/build_info 0"}},
        {{"-cat=disp_mgr/enable"}, 0, "1\n", "", {"READ /kelvo/disp_mgr/enable 0"}},
        {{"-c", "build_info"},
         1,
         "(TS) <ERROR> frontend.cc:LINE  Invalid path entry specified!\n",
         e2e::usage_text(),
         {}},
        // A failed read ends the run with no message of its own.
        {{"-c", "/no_such_entry"}, 1, e2e::refused_request(), "", {"READ /kelvo/no_such_entry 0"}},
        // Precedence: the display-manager switch, then the read, then the rest.
        {{"-w", "disp_mgr/enable", "0", "-c", "/build_info"}, 0, "B1\n", "", {"READ /kelvo/build_info 0"}},
        {{"-c", "/build_info", "-D", "1"}, 0, "", "", {"WRITE /kelvo/disp_mgr/enable 1 \"1\""}},
        {{"-I", "-c", "/build_info"}, 0, "B1\n", "", {"READ /kelvo/build_info 0"}},
    });
}

TEST(Frontend, ReadTakesAWhole64000ByteValue) {
    // The length is the limit the front end also sets for writing, so an entry of that size can be
    // both read and written in one piece.
    const std::string value(64000, 'v');
    auto r = run({"-c", "/big"}, R"({"tree": {"big": ")" + value + R"("}})");
    EXPECT_EQ(r.status, 0);
    // The strings are compared with == and not EXPECT_EQ, which would print both 64000-byte values
    // on failure. Only the first 2000 characters of a hex difference are shown.
    EXPECT_TRUE(r.out == value + "\n") << e2e::hex_diff(value + "\n", r.out).substr(0, 2000);
}

TEST(Frontend, WriteOneEntry) {
    // The message repeats the path and is followed by the usage text. Both cases without a value
    // expect it.
    const std::string no_value = "No value given to write to (disp_mgr/enable)!\n" + e2e::usage_text();
    // The value is the last word left over after the options: with 0, x and 7 on the line, 7 is
    // written. Unlike -c, -w takes a name without a slash, so enable and /enable lead to the same
    // request. A refused write adds the front end's own line, with value and path, after the
    // client's.
    check({
        {{"-w", "disp_mgr/enable", "1"}, 0, "", "", {"WRITE /kelvo/disp_mgr/enable 1 \"1\""}},
        {{"-w", "enable", "1"}, 0, "", "", {"WRITE /kelvo/enable 1 \"1\""}},
        {{"-w", "/enable", "1"}, 0, "", "", {"WRITE /kelvo/enable 1 \"1\""}},
        // A directory of "/" keeps its empty level in the path.
        {{"-w", "//enable", "1"}, 0, "", "", {"WRITE /kelvo//enable 1 \"1\""}},
        {{"0", "--write=enable", "x", "7"}, 0, "", "", {"WRITE /kelvo/enable 1 \"7\""}},
        // The optional argument of C is taken only after "=": otherwise the
        // word is left over and becomes the value.
        {{"-w", "disp_mgr/enable", "-C", "0"}, 0, "", "", {"WRITE /kelvo/disp_mgr/enable 1 \"0\""}},
        {{"-w", "disp_mgr/enable", "-C=0"}, 1, "", no_value, {}},
        {{"-w", "disp_mgr/enable"}, 1, "", no_value, {}},
        {{"-w", "no_such_dir/x", "1"},
         1,
         e2e::refused_request(1) + "(TS) <ERROR> frontend.cc:LINE  Cannot write (1) to (no_such_dir/x)\n",
         "",
         {"WRITE /kelvo/no_such_dir/x 1 \"1\""}},
        // The read precedes the write.
        {{"-c", "/build_info", "-w", "enable", "1"}, 0, "B1\n", "", {"READ /kelvo/build_info 0"}},
    });
}

TEST(Frontend, WriteSendsUpTo64000Bytes) {
    // A value of exactly the limit must go out in one request, with its whole length in the trace.
    const std::string value(64000, 'w');
    auto r = run({"-w", "big", value});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::requests(r), Lines{"WRITE /kelvo/big 64000 \"" + value + "\""});

    // One byte more is refused as a whole and not cut to fit. The message gives the length instead
    // of the value, no usage text follows, and the driver gets no request.
    auto refused = run({"-w", "big", value + "w"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Value for (big) is 64001 bytes long; at most 64000 bytes can be written!\n");
    EXPECT_THAT(e2e::requests(refused), IsEmpty());
}

TEST(Frontend, DisplayManagerSwitch) {
    const std::string refused_write = R"([{"path": "/kelvo/disp_mgr/enable", "fail": "write", "errno": "EINVAL"}])";
    // Any number other than zero is sent as "1", so 5 and 2147483647 give the same request. The
    // text 000 counts as zero because it is converted to a number first.
    check({
        {{"-D", "5"}, 0, "", "", {"WRITE /kelvo/disp_mgr/enable 1 \"1\""}},
        {{"-D", "2147483647"}, 0, "", "", {"WRITE /kelvo/disp_mgr/enable 1 \"1\""}},
        {{"-D", "0"}, 0, "", "", {"WRITE /kelvo/disp_mgr/enable 1 \"0\""}},
        {{"--enable-disable-disp-mgr=000"}, 0, "", "", {"WRITE /kelvo/disp_mgr/enable 1 \"0\""}},
    });
    // A refused write: only the client's lines, and status 1.
    check({{{"-D", "1"}, 1, e2e::refused_request(1), "", {"WRITE /kelvo/disp_mgr/enable 1 \"1\""}}},
          scenario(kBusDevices, refused_write));
}

TEST(Frontend, DisplaySwitchNeedsAVmName) {
    // Both display options need the virtual machine's name. The check comes before any request,
    // and a session given with -s does not replace the name.
    const std::string line = "(TS) <ERROR> frontend.cc:LINE  VM name not specified! use -v vm_name!\n";
    check({
        {{"-j", "1"}, 1, line, "", {}},
        {{"-k", "1", "-s", "sess"}, 1, line, "", {}},
    });
}

TEST(Frontend, DriverSummaryPrecedesTheVmSummary) {
    const std::string cards = R"({"cards": [{"bus": 3}], "vms": [{"name": "vm1"}]})";
    // The plain -I run provides the expected result, so this test does not need to change when the
    // summary's text does. Putting -V first shows that the order on the command line has no
    // influence.
    auto info = run({"-I"}, cards);
    auto both = run({"-V", "-I"}, cards);
    EXPECT_EQ(both.status, info.status);
    EXPECT_EQ(out_of(both), out_of(info));
    EXPECT_EQ(e2e::requests(both), e2e::requests(info));
}

// The options of each dispatch row, in the order of precedence. Every row
// but the register server's runs with a device so that the device commands
// reach the driver.
struct Row {
    Lines args;
    // With false, the row still runs, but its combination with the next row is not compared.
    bool pairs_with_next = true;  // false where the two options combine into one command
};

// The order of the rows is the expectation itself, so a new command belongs at its place in the
// precedence. The register server must stay at index 0, because the code that adds the device goes
// by that index. Neighbouring rows must also give different results when run alone; arguments that
// lead to the same output and requests would fail the test.
const std::vector<Row> kRows = {
    {{"-E"}},
    {{"-D", "1"}},
    {{"-c", "/build_info"}},
    {{"-I"}},
    {{"-h"}},
    {{"-V"}},
    {{"-w", "portrait_mode", "1"}},
    {{"-O"}, false},  // O and X set the same field: the last one counts
    {{"-X", "max_clients"}},
    {{"--get-max-resolution"}},
    {{"--get-encoder-mode-switch-thresholds"}},
    {{"--get-max-device-util"}},
    {{"--get-max-activity-threshold"}},
    {{"--reset-properties"}},
    {{"--list-all-properties"}},
    {{"--enable-portrait-mode"}},
    {{"-a"}},
    {{"-b"}},
    {{"-r"}},
    {{"-S"}},
    {{"-x"}},
    {{"-e"}},
    {{"-l"}},
    {{"-j", "1", "-v", "finance-01"}},
    {{"-k", "1", "-v", "finance-01"}},
    {{"-F", "/no/such/image"}},
    {{"-R"}},
    {{"-L", "2"}, false},  // L with C sets a firmware category's level
    {{"-C"}},
    {{"-A", "no_such_collector"}},
    {{"-i"}},
};

Lines with_device(size_t row, Lines args) {
    // Row 0 is the register server, which is meant to be stopped by the missing device. The
    // options are appended, and as both lists are passed by value the table stays unchanged.
    if (row > 0) args.insert(args.end(), {"-d", "3"});
    return args;
}

Lines joined(Lines a, const Lines& b) {
    // The first parameter is a copy, so the caller's row is not extended.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string describe(const e2e::RunResult& r) {
    // Status, both outputs and requests become one text, so a single comparison covers the whole
    // run and a failure shows which part differs. The log is normalized, as time stamps would
    // otherwise make any two runs differ.
    std::string s = "status " + std::to_string(r.status) + "\nout:\n" + e2e::normalize_log(r.out) + "err:\n" + r.err +
                    "requests:\n";
    for (const auto& l : e2e::requests(r)) s += l + "\n";
    return s;
}

// For each two neighbouring rows, both options together run what the
// earlier row runs alone (and the two rows alone differ, so the comparison
// shows something).
TEST(Frontend, DispatchFollowsTheOrderOfPrecedence) {
    const std::string scenario_file = e2e::scenario_path("demo.json");
    auto start = [&](Lines args) {
        // The arguments and the file name are captured by value because the run goes on in another
        // thread after start has returned. The async policy makes each run begin at once instead
        // of waiting for get().
        return std::async(std::launch::async, [args, scenario_file] {
            e2e::SimRun r;
            r.scenario_file = scenario_file;
            r.args = args;
            return describe(e2e::run_ctrl(r));
        });
    };
    // All runs are started before the first result is awaited, so they overlap: 31 rows alone and
    // 30 pairs would take far longer one after another.
    std::vector<std::future<std::string>> alone, both;
    for (size_t i = 0; i < kRows.size(); ++i) alone.push_back(start(with_device(i, kRows[i].args)));
    // The last row has no successor, so there is one pair fewer than there are rows.
    for (size_t i = 0; i + 1 < kRows.size(); ++i) {
        // The register server's row runs without a device, whatever follows.
        Lines args = joined(kRows[i].args, kRows[i + 1].args);
        // For i = 0 the arguments of -E and -D are joined without a device. With one added, the
        // register server would not stop at its check and the result could not match its run
        // alone.
        both.push_back(start(i == 0 ? args : with_device(i, args)));
    }
    // get() may be called only once per future, but the text of an inner row is needed twice: as
    // the earlier row of one pair and as the later row of the pair before. The texts are therefore
    // stored first.
    std::vector<std::string> alone_text;
    for (auto& f : alone) alone_text.push_back(f.get());
    for (size_t i = 0; i + 1 < kRows.size(); ++i) {
        // The result is fetched before the row may be skipped, so an exception from that run would
        // still surface here.
        std::string together = both[i].get();
        // Skips -O with -X and -L with -C, where both options together form a command that neither
        // row runs alone.
        if (!kRows[i].pairs_with_next) continue;
        SCOPED_TRACE(kRows[i].args[0] + " with " + kRows[i + 1].args[0]);
        // If the later row won or both commands ran, the status, output or requests would differ
        // from those of the earlier row alone.
        EXPECT_EQ(together, alone_text[i]);
        // Guards the comparison above: if both rows gave the same text alone, a match would not
        // tell which of them ran. The message counts rows from 1, so i = 0 is reported as rows 1
        // and 2.
        EXPECT_NE(alone_text[i], alone_text[i + 1]) << "rows " << i + 1 << " and " << i + 2 << " look the same";
    }
}

}  // namespace
