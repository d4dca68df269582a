// --json on every command: the document is valid against its schema, alone on
// standard output, with the exit status the process returns; the log lines go
// to standard error and into the document; the requests are exactly those of
// the same command in text mode, in the same order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "json_check.h"
#include "run_helpers.h"

using ::testing::HasSubstr;

namespace {

// The demo scenario with faults added at its top level.
std::string demo_with_faults(const std::string& faults) {
    // The text goes in just before the last closing brace, the one that ends the root object, so
    // the scenario must be an object with at least one member already: the inserted piece starts
    // with a comma. With no brace at all rfind gives npos and insert throws.
    std::string s = e2e::slurp(e2e::scenario_path("demo.json"));
    s.insert(s.rfind('}'), ", \"faults\": " + faults);
    return s;
}

// One row of the table below. status is expected twice, as the exit status of the process and as
// exit_status in the document. faults must not be null, since its first character is tested to
// choose how the scenario is given.
struct Case {
    std::vector<std::string> args;  // without --json
    const char* kind;               // the schema
    int status;
    const char* faults;  // "" for the demo as it is
};

// Runs one row in either mode. The test calls it twice for a row, so both runs start from the same
// scenario and differ in nothing but --json, and that makes their request traces comparable.
// --json goes last, after the command and its operands.
e2e::RunResult run_case(const Case& c, bool json) {
    std::vector<std::string> args = c.args;
    if (json) args.emplace_back("--json");
    if (c.faults[0] == '\0') {
        e2e::SimRun run;
        run.scenario_file = "demo.json";
        run.args = args;
        return e2e::run_ctrl(run);
    }
    return e2e::run_with(demo_with_faults(c.faults), args);
}

// Builds the trace label. The space after each argument also separates the arguments from the
// fault text that the caller appends.
std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += a + " ";
    return s;
}

// Every command's document on the demo and under faults.
TEST(JsonOutput, DocumentsAreValidWithTheTextModesRequestsAndStatus) {
    // A fault with "fail" refuses the read or write with the given errno. One with "withhold"
    // shows up as a timeout: ETIMEDOUT and VORN_ERR_TIMEOUT in the tests further down. Both are
    // tried on the same entry because a command can report them differently.
    const char* const kUnreadable =
        R"([{"path": "/kelvo/vorn2_003/dmi/fw_log_level", "fail": "read", "errno": "EACCES"}])";
    const char* const kTimedOut = R"([{"path": "/kelvo/vorn2_003/dmi/fw_log_level", "withhold": true}])";
    const char* const kRefusedWrite = R"([{"path": "/kelvo/disp_mgr/enable", "fail": "write", "errno": "EPERM"}])";
    // Not every failed read fails the command: with this fault -I and --show-devices still end
    // with 0, while a card state that times out makes --show-devices end with 1.
    const char* const kNoSerial = R"([{"path": "/kelvo/vorn2_004/serial_number", "fail": "read", "errno": "ENOENT"}])";
    const char* const kTimedOutState = R"([{"path": "/kelvo/vorn2_003/state", "withhold": true}])";
    const char* const kTimedOutStats = R"([{"path": "/kelvo/vorn2_003/raw_stats", "withhold": true}])";
    // The -V row with this fault expects 0, because a session name that cannot be read is
    // information about that session. An unlistable vminfo_mgr directory gives 1 for the same
    // command.
    const char* const kTimedOutSession =
        R"([{"path": "/kelvo/vminfo_mgr/VMINFO-(design-02)/GMI-design-02/GMI-design-02-sess_0001/name", "withhold": true}])";
    const char* const kUnlistable = R"([{"path": "/kelvo/vminfo_mgr", "fail": "read", "errno": "EIO"}])";
    const char* const kNoMetadata = R"([{"path": "/kelvo/vorn2_003/dmi/stats_read_meta_data", "fail": "read"}])";
    // A command that got as far as running keeps its own kind when it fails, so -I with a fault is
    // still "info" with status 1. The kind "refusal" is for runs turned away before that, such as
    // an unknown option or a card that is not there, and "failed_run" for sampling that broke
    // before its first sample.
    const std::vector<Case> cases = {
        {{"-I"}, "info", 0, ""},
        {{"-I"}, "info", 0, kNoSerial},
        {{"-I"}, "info", 1, kTimedOutStats},
        {{"-I"}, "info", 1, kUnlistable},
        {{"-V"}, "vms", 0, ""},
        {{"-V"}, "vms", 1, kUnlistable},
        {{"-V"}, "vms", 0, kTimedOutSession},
        {{"--show-devices"}, "devices", 0, ""},
        {{"-O"}, "vm_properties", 0, ""},
        {{"-O", "-v", "finance-01"}, "vm_properties", 0, ""},
        {{"-O"}, "vm_properties", 1, R"([{"path": "/kelvo/vm_properties", "withhold": true}])"},
        {{"--list-all-properties"}, "all_properties", 0, ""},
        {{"--list-all-properties"}, "all_properties", 1, R"([{"path": "/kelvo/list_properties", "fail": "read"}])"},
        {{"--get-max-resolution"}, "resolutions", 0, ""},
        {{"--get-max-resolution"}, "resolutions", 1, R"([{"path": "/kelvo/disp_mgr/max_disps", "withhold": true}])"},
        {{"--get-max-device-util"}, "settings", 0, ""},
        {{"--get-max-activity-threshold"}, "settings", 0, ""},
        {{"--get-max-activity-threshold"},
         "settings",
         1,
         R"([{"path": "/kelvo/max_activity_thresh", "fail": "read"}])"},
        {{"--get-encoder-mode-switch-thresholds"}, "settings", 0, ""},
        {{"--query-display-manager"}, "settings", 0, ""},
        {{"--query-display-manager"}, "settings", 1, R"([{"path": "/kelvo/disp_mgr/enable", "withhold": true}])"},
        {{"--query-log-level"}, "settings", 0, ""},
        {{"-d", "3", "--query-reset-permission"}, "settings", 0, ""},
        {{"--query-reset-permission"}, "settings", 1, ""},
        {{"--set-max-device-util", "80"}, "write", 0, ""},
        {{"--set-max-device-util", "80"}, "write", 1, R"([{"path": "/kelvo/max_dev_util", "fail": "write"}])"},
        {{"--set-max-resolution", "2"}, "write", 0, ""},
        {{"--set-encoder-mode-switch-thresholds", "300 100"}, "write", 0, ""},
        {{"-P", "max_clients 8"}, "write", 0, ""},
        {{"-X", "max_clients"}, "write", 0, ""},
        {{"--reset-properties"}, "write", 0, ""},
        {{"--enable-portrait-mode"}, "write", 0, ""},
        {{"-L", "1"}, "write", 0, ""},
        {{"-L", "7"}, "write", 1, ""},
        {{"-d", "3", "-C=DMA", "-L", "3"}, "write", 0, ""},
        {{"-d", "3", "-A", "pipe_latency"}, "write", 0, ""},
        {{"-d", "3", "-B", "dma_events"}, "write", 0, ""},
        {{"-d", "3", "-a"}, "write", 0, ""},
        {{"-d", "3", "-b"}, "write", 0, ""},
        {{"-d", "3", "-r"}, "write", 0, ""},
        {{"-d", "3", "-x"}, "write", 0, ""},
        {{"-d", "3", "-e"}, "write", 0, ""},
        {{"-S"}, "write", 0, ""},
        {{"-v", "design-02", "-s", "asmith@design-02", "-j", "1"}, "write", 0, ""},
        {{"-v", "finance-01", "-k", "0"}, "write", 1, ""},  // the driver refuses the write
        {{"-j", "1"}, "write", 1, ""},
        {{"-d", "3", "-R"}, "write", 0, ""},
        {{"--show-devices"}, "devices", 0, kNoSerial},
        {{"--show-devices"}, "devices", 1, kTimedOutState},
        {{"-d", "3", "-M"}, "collectors", 0, ""},
        {{"-d", "3", "-G"}, "sample", 0, ""},
        {{"-d", "3", "-G"}, "sample", 1, R"([{"path": "/kelvo/vorn2_003/dmi/stats_read_data", "withhold": true}])"},
        {{"-d", "3", "-i"}, "sample", 0, ""},
        {{"-d", "3", "-i"},
         "sample",
         1,
         R"([{"path": "/kelvo/vorn2_003/ifun_01/ifdma_01/raw_stats", "fail": "read"}])"},
        {{"-d", "3", "-g", "33"}, "sample", 0, ""},
        {{"-d", "3", "-v", "design-02"}, "sample", 0, ""},
        {{"-d", "3", "-C"}, "log_categories", 0, ""},
        {{"-d", "3", "-C"}, "log_categories", 1, kUnreadable},
        {{"-d", "3", "-C"}, "log_categories", 1, kTimedOut},
        {{"-l"}, "tree", 0, ""},
        {{"-l"}, "tree", 1, kUnlistable},
        {{"-c", "/build_info"}, "entry", 0, ""},
        {{"-c", "vorn2_003/dmi/fw_log_level"}, "entry", 1, kTimedOut},
        {{"-c", "vorn2_003/dmi/fw_log_level"}, "entry", 1, kUnreadable},
        {{"-c", "build_info"}, "entry", 1, ""},
        {{"-D", "1"}, "write", 0, ""},
        {{"-D", "0"}, "write", 1, kRefusedWrite},
        {{"-w", "disp_mgr/enable", "1"}, "write", 0, ""},
        {{"-w", "disp_mgr/enable", "1"}, "write", 1, kRefusedWrite},
        // A failure before the first sample: no sample, a failed run.
        {{"-d", "3", "-G"}, "failed_run", 1, kNoMetadata},
        {{"-d", "3", "-G", "-f"}, "failed_run", 1, kNoMetadata},
        {{"--version"}, "version", 0, ""},
        {{"--full-help"}, "full_help", 0, ""},
        {{"--version", "-I"}, "version", 0, ""},
        {{"-d", "3", "-E"}, "refusal", 1, ""},
        {{"-d", "9", "-I"}, "refusal", 1, ""},
        {{"--bogus", "-I"}, "refusal", 1, ""},
        {{"--get-max", "-I"}, "refusal", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.args) + (c.faults[0] != '\0' ? c.faults : ""));
        // The process's result, not the nlohmann type: within the loop this name holds the output,
        // error text and status of the --json run.
        e2e::RunResult json = run_case(c, true);
        EXPECT_EQ(e2e::json_problems(json.out, c.kind), "");
        auto doc = e2e::parse_doc(json.out);
        // parse_doc does not throw on bad text but returns a discarded value, which is no object.
        // Stopping here keeps the lookups below from working on it; as an ASSERT it also ends the
        // whole test, so the later rows do not run.
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(json.status, c.status);
        EXPECT_EQ(doc["exit_status"], c.status);
        // Tests the last argument, so a row for the register server has to keep -E at the end or
        // the text run would start the server and hang the test.
        if (c.args.back() != "-E") {  // in text mode the register server would start
            e2e::RunResult text = run_case(c, false);
            EXPECT_EQ(text.status, c.status);
            // Compares the ordered lists, so a request that --json adds, drops or moves is a
            // failure, also on the rows with faults, where both modes must stop at the same point.
            EXPECT_EQ(e2e::requests(json), e2e::requests(text));
        }
        // The log lines the text prints on standard output are on standard
        // error, each one also a message.
        std::size_t lines = 0;
        // Looks for the end of a level tag, as in "<ERROR> log_levels.cc". Advancing p by one
        // after a hit keeps find from returning the same place again. The check that follows uses
        // the count just as zero or not zero.
        for (std::size_t p = 0; (p = json.err.find("> ", p)) != std::string::npos; ++p) ++lines;
        EXPECT_GE(doc["messages"].size(), lines > 0 ? 1U : 0U);
    }
}

// Documents of values the demo does not hold: a firmware level the tool has
// no name for, and a value with a zero byte (kept whole, with its bytes in
// _base64; the text output stops at the zero as before).
TEST(JsonOutput, UnnamedLevelsAndZeroBytesMeetTheirSchemas) {
    // The card's bus number is what -d selects, and an entry under "tree" is read by its path from
    // the root, here /nul. The hex bytes 61 62 00 63 64 are "ab", a zero byte and "cd".
    const std::string scenario = R"({"cards": [{"bus": 3, "fw_log_levels": {"DMA": 7, "HOST": 2}}],
                                     "tree": {"nul": {"hex": "6162006364"}}})";
    auto levels = e2e::run_with(scenario, {"-d", "3", "-C", "--json"});
    EXPECT_EQ(e2e::json_problems(levels.out, "log_categories"), "");
    auto doc = e2e::parse_doc(levels.out);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["categories"][0]["level"], 7);
    EXPECT_EQ(doc["categories"][0]["level_name"], "UNKNOWN");
    EXPECT_EQ(doc["categories"][1]["level_name"], "INFO");

    auto value = e2e::run_with(scenario, {"-c", "/nul", "--json"});
    EXPECT_EQ(e2e::json_problems(value.out, "entry"), "");
    doc = e2e::parse_doc(value.out);
    ASSERT_TRUE(doc.is_object());
    // The length 5 is needed: built from the literal alone, the string would end at the zero byte
    // and hold just "ab".
    EXPECT_EQ(doc["value"], std::string("ab\0cd", 5));
    // The five raw bytes in base64: 61 62 00 gives YWIA, and the remaining 63 64 gives Y2Q with
    // one padding sign.
    EXPECT_EQ(doc["value_base64"], "YWIAY2Q=");
    EXPECT_EQ(e2e::run_with(scenario, {"-c", "/nul"}).out, "ab\n");
}

// Pins values of the demo scenario that a script would look up, command by command. One SimRun is
// reused with new args each time, so every run starts from the same scenario file. Changing
// demo.json means changing the numbers here.
TEST(JsonOutput, CompletionPathsAndValues) {
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.args = {"--show-devices", "--json"};
    auto devices = e2e::parse_doc(e2e::run_ctrl(run).out);
    // Checked with ASSERT because the lines below index into the array. The cards come in the
    // order of their numbers, which the other tests rely on when they take cards[0] for card 3 and
    // cards[1] for card 4.
    ASSERT_EQ(devices["cards"].size(), 2U);
    EXPECT_EQ(devices["cards"][0]["card"], 3);
    EXPECT_EQ(devices["cards"][1]["card"], 4);
    EXPECT_EQ(devices["cards"][1]["serial_number"], "ZT61-LP-000342");

    run.args = {"-V", "--json"};
    auto vms = e2e::parse_doc(e2e::run_ctrl(run).out);
    std::vector<std::string> vm_names, session_names;
    for (const auto& vm : vms["vms"]) {
        vm_names.push_back(vm["name"]);
        // A session without a readable name has null here, and converting null to std::string
        // throws, so such sessions are passed over. That is why two names are expected although
        // the summary below counts three sessions.
        for (const auto& s : vm["sessions"])
            if (s["name"].is_string()) session_names.push_back(s["name"]);
    }
    // Vector equality fixes the order as well as the names: the order in the document is part of
    // what is tested.
    EXPECT_EQ(vm_names, (std::vector<std::string>{"finance-01", "design-02", "build-03"}));
    EXPECT_EQ(session_names, (std::vector<std::string>{"asmith@design-02", "review@design-02"}));
    // The text's "**" and "--": offloaded or not, with the slot's size.
    EXPECT_EQ(vms["vms"][1]["sessions"][0]["displays"][1], (nlohmann::json{{"display", 1},
                                                                           {"display_id", 2},
                                                                           {"present", true},
                                                                           {"width", 1920},
                                                                           {"height", 1200},
                                                                           {"offloaded", false}}));
    EXPECT_EQ(vms["vms"][2]["gmi_state_name"], "PILOT_PAGE_SEARCH");
    EXPECT_EQ(vms["displays_offloaded"], 4);

    run.args = {"-I", "--json"};
    auto info = e2e::parse_doc(e2e::run_ctrl(run).out);
    ASSERT_EQ(info["cards"].size(), 2U);
    EXPECT_EQ(info["cards"][0]["cpu_temperature_celsius"], 58);
    EXPECT_EQ(info["cards"][0]["lane_warning"], false);
    // Card 4: four lanes, out of service: the text warns and says it has been disabled.
    EXPECT_EQ(info["cards"][1]["pcie_lanes"], 4);
    // The lanes present equal the lanes required and the warning is still expected, so
    // lane_warning cannot be replaced by a test for fewer lanes than required.
    EXPECT_EQ(info["cards"][1]["pcie_lanes_required"], 4);
    EXPECT_EQ(info["cards"][1]["lane_warning"], true);
    EXPECT_EQ(info["cards"][1]["disabled_for_lanes"], true);
    // The whole object is compared, so a member added to vm_summary fails here too, not just a
    // changed number. The same holds for max_resolution and for the category compared further
    // down.
    EXPECT_EQ(info["vm_summary"],
              (nlohmann::json{{"virtual_machines", 3}, {"kelvo_sessions", 3}, {"displays_offloaded", 4}}));
    EXPECT_EQ(info["driver"]["max_resolution"], (nlohmann::json{{"width", 2560}, {"height", 1600}}));

    run.args = {"-d", "3", "-M", "--json"};
    auto m = e2e::parse_doc(e2e::run_ctrl(run).out);
    std::vector<std::string> names;
    for (const auto& c : m["collectors"]) names.push_back(c["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"dma_events", "encoder_load", "pipe_latency"}));
    EXPECT_EQ(m["collectors"][0]["events"][2]["name"], "q_wrap");

    run.args = {"-d", "3", "-C", "--json"};
    auto cdoc = e2e::parse_doc(e2e::run_ctrl(run).out);
    EXPECT_EQ(cdoc["card"], 3);
    ASSERT_EQ(cdoc["categories"].size(), 4U);
    EXPECT_EQ(cdoc["categories"][1], (nlohmann::json{{"name", "ENCODER"}, {"level", 2}, {"level_name", "INFO"}}));
}

// Follows one failed read and one refused write into the document: the read appears as a message,
// the write also as an entry of writes with the value that was sent.
TEST(JsonOutput, FailureIsDataWithItsCodeAndErrno) {
    auto r = e2e::run_with(demo_with_faults(R"([{"path": "/kelvo/vorn2_003/dmi/fw_log_level", "withhold": true}])"),
                           {"-d", "3", "-C", "--json"});
    EXPECT_EQ(r.status, 1);
    auto doc = e2e::parse_doc(r.out);
    ASSERT_EQ(doc["messages"].size(), 1U) << r.out;
    // This reference points into doc, which is assigned anew for the second run below. It must not
    // be used after that assignment.
    const auto& m = doc["messages"][0];
    EXPECT_EQ(m["level"], "ERROR");
    EXPECT_EQ(m["text"], "Failed to read firmware log levels!");
    // In a message errno is the symbolic name. The document's error member, tested in
    // json_format_test.cc, has the number under errno and the name under errno_name, so the two
    // cannot be read with the same code.
    EXPECT_EQ(m["errno"], "ETIMEDOUT");
    EXPECT_EQ(m["source_file"], "log_levels.cc");
    // The expected text has LINE where the log line has a number, so moving code around in
    // log_levels.cc does not break the test.
    EXPECT_THAT(e2e::normalize_log(r.err),
                HasSubstr("<ERROR> log_levels.cc:LINE  Failed to read firmware log levels!\n"));

    r = e2e::run_with(demo_with_faults(R"([{"path": "/kelvo/disp_mgr/enable", "fail": "write", "errno": "EPERM"}])"),
                      {"-D", "1", "--json"});
    doc = e2e::parse_doc(r.out);
    EXPECT_EQ(doc["accepted"], false);
    // The refused write is still listed, with its path, its value and the code it failed with.
    // accepted is what tells a script that it did not take effect.
    ASSERT_EQ(doc["writes"].size(), 1U);
    EXPECT_EQ(doc["writes"][0]["path"], "/kelvo/disp_mgr/enable");
    EXPECT_EQ(doc["writes"][0]["value"], "1");
    EXPECT_EQ(doc["writes"][0]["code_name"], "VORN_ERR_IO");
    ASSERT_FALSE(doc["messages"].empty());
    EXPECT_EQ(doc["messages"][0]["errno"], "EPERM");
}

// Runs -w without its value in both modes. The command prints its complaint and the usage text
// itself, so the test shows that such a line reaches the document as well, and that standard error
// is the same with and without --json.
TEST(JsonOutput, ACommandsOwnLinesOnStandardErrorAreMessagesToo) {
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.args = {"-w", "disp_mgr/enable"};
    auto text = e2e::run_ctrl(run);
    run.args.emplace_back("--json");
    auto json = e2e::run_ctrl(run);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, text.err);  // the line and the usage text after it, as they are
    auto doc = e2e::parse_doc(json.out);
    ASSERT_EQ(doc["messages"].size(), 1U) << json.out;  // the usage text is not a message
    EXPECT_EQ(doc["messages"][0]["text"], "No value given to write to (disp_mgr/enable)!");
    // An empty array, not null or a missing member: the command failed before it sent a write, and
    // a reader can still loop over writes.
    EXPECT_EQ(doc["writes"], nlohmann::json::array());
    EXPECT_EQ(doc["accepted"], false);
}

// Covers runs that end before the command does its work: a card that does not exist, a command
// that has no JSON form, and the usage text, which is no document at all.
TEST(JsonOutput, RefusalsBeforeTheCommandKeepTheirTextOnStandardError) {
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.args = {"-d", "9", "-I"};
    auto text = e2e::run_ctrl(run);
    run.args.emplace_back("--json");
    auto json = e2e::run_ctrl(run);
    EXPECT_EQ(json.err, text.err);
    auto doc = e2e::parse_doc(json.out);
    EXPECT_EQ(doc["command"], "refused");
    // Takes the last message, the one that ended the run, so that other lines logged ahead of it
    // do not matter.
    EXPECT_EQ(doc["messages"].back()["text"], "Invalid device number specified!");

    run.args = {"-d", "3", "-E", "--json"};
    json = e2e::run_ctrl(run);
    EXPECT_THAT(e2e::normalize_log(json.err),
                HasSubstr("<ERROR> frontend.cc:LINE  --json does not apply to the register server!\n"));
    doc = e2e::parse_doc(json.out);
    EXPECT_EQ(doc["command"], "E");
    // This refusal comes from the program and not from a failed call, so the message carries code
    // 0. In the format test a message's has_code is false exactly when its code is 0.
    EXPECT_EQ(doc["messages"][0]["code"], 0);
    // Only the device number's check: the server never starts.
    EXPECT_EQ(e2e::requests(json), (std::vector<std::string>{"LIST /kelvo/devices 0"}));

    // The usage text takes no --json.
    run.args = {"-h", "--json"};
    json = e2e::run_ctrl(run);
    // A script that adds --json to -h gets nothing to parse: standard output stays empty and the
    // usage text goes to standard error.
    EXPECT_EQ(json.out, "");
    EXPECT_THAT(json.err, HasSubstr("[-L log level] [-I] [-V]\n"));
}

// A null value comes with a member of the same name ending in _state that says why. Two faults on
// two cards in one run show that each card carries its own reasons and that a failure on card 3
// does not keep card 4 out of the document.
TEST(JsonOutput, AValueThatCannotBeReadIsNullWithWhy) {
    auto info = e2e::parse_doc(
        e2e::run_with(
            demo_with_faults(R"([{"path": "/kelvo/vorn2_004/serial_number", "fail": "read", "errno": "EACCES"},
                                          {"path": "/kelvo/vorn2_003/raw_stats", "withhold": true}])"),
            {"-I", "--json"})
            .out);
    // The withheld raw_stats is enough for status 1, as the table above has it for the same entry
    // by itself.
    EXPECT_EQ(info["exit_status"], 1);
    EXPECT_EQ(info["cards"][1]["serial_number"], nullptr);
    // A read refused with EACCES leaves the serial number "invalid", while the timed-out
    // temperature below is "unreadable": the state word depends on the member and its failure, so
    // the two are not interchangeable.
    EXPECT_EQ(info["cards"][1]["serial_number_state"], "invalid");
    EXPECT_EQ(info["cards"][0]["cpu_temperature_celsius"], nullptr);
    EXPECT_EQ(info["cards"][0]["cpu_temperature_celsius_state"], "unreadable");
    EXPECT_EQ(info["cards"][0]["code_name"], "VORN_ERR_TIMEOUT");
    EXPECT_EQ(info["cards"][0]["state"], "IN_SERVICE");  // read before the failure

    auto r = e2e::run_with(demo_with_faults(R"([{"path": "/kelvo/build_info", "withhold": true}])"),
                           {"-c", "/build_info", "--json"});
    EXPECT_EQ(r.status, 1);
    auto doc = e2e::parse_doc(r.out);
    EXPECT_EQ(doc["value"], nullptr);
    EXPECT_EQ(doc["value_state"], "unreadable");
    EXPECT_EQ(doc["code_name"], "VORN_ERR_TIMEOUT");
    EXPECT_EQ(doc["errno"], "ETIMEDOUT");
}

// The number of lanes a card needs follows from its part number, so when that cannot be read the
// requirement is null with a reason, not a default. Card 3, whose part number is readable, is the
// counterexample with 8 lanes.
TEST(JsonOutput, AnUnreadablePartNumberLeavesTheLanesRequiredUnknown) {
    auto r = e2e::run_with(
        demo_with_faults(R"([{"path": "/kelvo/vorn2_004/fw_part_number", "fail": "read", "errno": "EACCES"}])"),
        {"-I", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::json_problems(r.out, "info", false), "");
    auto info = e2e::parse_doc(r.out);
    EXPECT_EQ(info["cards"][1]["part_number_state"], "unreadable");
    EXPECT_EQ(info["cards"][1]["pcie_lanes_required"], nullptr);
    EXPECT_EQ(info["cards"][1]["pcie_lanes_required_reason"], "part_number_unknown");
    EXPECT_EQ(info["cards"][1]["lane_warning"], false);  // no lane count read either
    EXPECT_EQ(info["cards"][0]["pcie_lanes_required"], 8);
    // contains has to be asked before anything indexes this key: info is not const, and operator[]
    // on a missing key would insert it with null.
    EXPECT_FALSE(info["cards"][0].contains("pcie_lanes_required_reason"));
}

// Two cases: flashing an image, where the document must list as many writes as the text run sent
// without repeating the image data, and a run with no driver, where even -I yields a refusal
// document.
TEST(JsonOutput, FlashAndAMissingDriver) {
    const std::string image = e2e::temp_path("image.bin");
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // flushed and closed before the first run opens it.
    std::ofstream(image, std::ios::binary) << std::string(40000, '\x5a');
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.args = {"-d", "3", "-F", image};
    auto text = e2e::run_ctrl(run);
    run.args.emplace_back("--json");
    auto json = e2e::run_ctrl(run);
    // Removed after both runs, since each of them reads the image, and ahead of the checks, so
    // that a failing one leaves no file behind.
    std::remove(image.c_str());
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(e2e::json_problems(json.out, "write"), "");
    EXPECT_EQ(e2e::requests(json), e2e::requests(text));
    auto doc = e2e::parse_doc(json.out);
    EXPECT_EQ(doc["writes"].size(), e2e::writes(text).size());
    EXPECT_EQ(doc["writes"][1]["value"], nullptr);  // a chunk of the image: its length only
    EXPECT_EQ(doc["accepted"], true);

    e2e::SimRun absent;
    absent.absent = true;
    absent.args = {"-I", "--json"};
    auto r = e2e::run_ctrl(absent);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::json_problems(r.out, "refusal"), "");
    doc = e2e::parse_doc(r.out);
    EXPECT_EQ(doc["messages"].back()["text"], "Cannot open USIF interface!");
    EXPECT_EQ(doc["messages"].back()["errno"], "ENOENT");
    EXPECT_THAT(r.err, HasSubstr("The ZOLT6100 driver is not installed.\n"));
}

// The byte FF can never occur in UTF-8, and a JSON string has to be valid text. The value
// therefore shows the replacement character U+FFFD (EF BF BD) in its place, and value_base64 keeps
// the original bytes.
TEST(JsonOutput, DriverTextThatIsNotUtf8KeepsItsBytes) {
    auto r = e2e::run_with(R"({"tree": {"odd": {"hex": "41ff42"}}})", {"-c", "/odd", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::json_problems(r.out, "entry"), "");
    auto doc = e2e::parse_doc(r.out);
    // The literal is split in two because a hex escape takes every hex digit that follows: joined,
    // BD and the letter B would be read as one escape that is too large for a char.
    EXPECT_EQ(doc["value"],
              "A\xEF\xBF\xBD"
              "B");
    // The bytes 41 FF 42 in base64; three bytes fill four characters, so there is no padding.
    EXPECT_EQ(doc["value_base64"], "Qf9C");
}

// The largest value, with characters to escape in every place of the
// writer's blocks and on both sides of where a run goes out unbuffered: the
// document holds it byte for byte, as the text output does.
TEST(JsonOutput, TheLargestValueIsTheDocumentsByteForByte) {
    // The periods 37, 101, 409 and 211 are primes, so the special characters keep shifting against
    // blocks of a fixed power of two. The first test that matches wins: i = 3737, which is 37
    // times 101, gives a quote and not a backslash. Some steps add two or three bytes, so the loop
    // may end slightly above 64000.
    std::string value;
    for (std::size_t i = 0; value.size() < 64000; ++i) {
        if (i % 37 == 0)
            value += '"';
        else if (i % 101 == 0)
            value += '\\';
        else if (i % 409 == 0)
            value += "\n\t\x01";
        else if (i % 211 == 0)
            value += "\xC3\xA9";
        else
            value += static_cast<char>('a' + i % 26);
    }
    value.resize(64000);  // cut after a whole character: the last one is ASCII
    // Had the cut split the two-byte character, the last byte would be C3, which has its high bit
    // set. This has to hold before the next line, because dump throws on a string that is not
    // valid UTF-8.
    ASSERT_NE(static_cast<unsigned char>(value.back()) & 0x80U, 0x80U);
    const std::string scenario = nlohmann::json{{"tree", {{"big", value}}}}.dump();
    auto r = e2e::run_with(scenario, {"-c", "/big", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::json_problems(r.out, "entry"), "");
    auto doc = e2e::parse_doc(r.out);
    ASSERT_TRUE(doc.is_object());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 64000 bytes.
    EXPECT_TRUE(doc["value"] == value);
    // Quotes, backslashes and control characters can all be escaped in JSON, so the value is
    // complete as it stands. The base64 copy is expected for the zero byte and the invalid byte in
    // the tests above, not here.
    EXPECT_FALSE(doc.contains("value_base64"));
    EXPECT_TRUE(e2e::run_with(scenario, {"-c", "/big"}).out == value + "\n");
}

}  // namespace

namespace {

// Puts the card and the sampling interval in front of a test's own options. The interval is in
// milliseconds; 100 keeps the loops short.
std::vector<std::string> sample_args(std::vector<std::string> args) {
    std::vector<std::string> a = {"-d", "3", "-t", "100"};
    a.insert(a.end(), args.begin(), args.end());
    return a;
}

// Without -f, --count by itself makes the command loop, and reaching the count is a normal end
// with status 0.
TEST(JsonLoop, CountEndsTheLoopInTextModeToo) {
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.args = sample_args({"-i", "--count", "3"});
    auto r = e2e::run_ctrl(run);
    EXPECT_EQ(r.status, 0);
    std::size_t headers = 0;
    // Each sample's header starts on a new line, so the newline is part of the search text and a
    // ">>" within a line is not counted.
    for (std::size_t p = 0; (p = r.out.find("\n >> ", p)) != std::string::npos; ++p) ++headers;
    EXPECT_EQ(headers, 3U);
    EXPECT_EQ(e2e::requests(r).size(), 1U + 3U * 4U);  // the device check, four engines per sample
}

// Samples three sources together, so the rates of the engines, the gfun engine and the VM's
// displays are seen in one document, and checks one rate against the raw counters it comes from.
TEST(JsonLoop, OneDocumentPerSampleThenTheEndLine) {
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.args = sample_args({"-i", "-g", "33", "-v", "finance-01", "--count", "3", "--json"});
    auto r = e2e::run_ctrl(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::json_problems(r.out, "sample", true), "");
    auto docs = e2e::parse_lines(r.out);
    ASSERT_EQ(docs.size(), 4U);
    // The end line has the totals that a sample cannot know while the loop runs. This is why the
    // samples themselves must not have an exit_status.
    EXPECT_EQ(docs[3], (nlohmann::json{{"end", true}, {"samples", 3}, {"exit_status", 0}}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(docs[i]["sample"], i + 1);
        EXPECT_FALSE(docs[i].contains("exit_status"));
    }
    // The first sample has no previous one: no interval, no rates.
    EXPECT_EQ(docs[0]["interval_seconds"], nullptr);
    EXPECT_EQ(docs[0]["ifun_engines"][0]["pixels_per_second"], nullptr);
    EXPECT_EQ(docs[0]["gfun_engine"]["rx_bytes_per_second"], nullptr);
    EXPECT_EQ(docs[0]["vm"]["displays"][0]["updates_per_second"], nullptr);
    // Later ones: rates over the measured interval, from the raw counters.
    double interval = docs[1]["interval_seconds"];
    EXPECT_GT(interval, 0.05);
    const auto& g0 = docs[0]["gfun_engine"];
    const auto& g1 = docs[1]["gfun_engine"];
    double expected = (g1["rx_bytes"].get<double>() - g0["rx_bytes"].get<double>()) / interval;
    // The tolerance is relative, one part in a million, plus a tiny absolute part that keeps it
    // above zero when the counter did not move. The rate has to be computed with the reported
    // interval and not the nominal 0.1 seconds, or timing jitter would exceed it.
    EXPECT_NEAR(g1["rx_bytes_per_second"].get<double>(), expected, 1e-6 * expected + 1e-9);
    // Read as a 64-bit integer, because a double cannot hold every counter value above 2 to the
    // power 53.
    EXPECT_EQ(g1["rx_bytes_text"], std::to_string(g1["rx_bytes"].get<std::uint64_t>()));
    EXPECT_EQ(docs[1]["vm"]["name"], "finance-01");

    // The text mode's requests, in order.
    run.args = sample_args({"-i", "-g", "33", "-v", "finance-01", "--count", "3"});
    EXPECT_EQ(e2e::requests(r), e2e::requests(e2e::run_ctrl(run)));
}

// A counter that went backwards (a reset of the card's counters) has no rate
// in the document, where the text shows its wrapped difference: null, with
// "<key>_reason".
TEST(JsonLoop, ACounterThatWentBackHasNoRateButItsReason) {
    // The first counter climbs from 100000 at 1000 per second and is reset after 1.2 seconds. Six
    // samples 400 ms apart span about 2 seconds, so the reset falls within the run, and the high
    // start makes the drop plain: the counter could not climb back before the next sample.
    auto r = e2e::run_with(R"({"cards": [{"bus": 0, "ifun": [
        {"nr_pixels": {"start": 100000, "rate": 1000, "reset_at": 1.2}}, {}, {}, {}],
        "gfun": {"37": {"rx_bytes": {"rate": 1000}, "tx_bytes": {"start": 100000, "reset_at": 1.2}}}}],
      "vms": [{"name": "vm1", "sessions": [{"channels": {"img": {}, "data": {}}, "displays": [
        {"id": 1, "width": 8, "height": 6, "online": true,
         "pixels": {"start": 100000, "rate": 10, "reset_at": 1.2}, "updates": {"rate": 60}}]}]}]})",
                           {"-d", "0", "-i", "-g", "37", "-v", "vm1", "-t", "400", "--count", "6", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::json_problems(r.out, "sample", true), "");
    auto docs = e2e::parse_lines(r.out);
    ASSERT_EQ(docs.size(), 7U);
    struct Rate {
        const char* what;
        // A plain function pointer is enough since the lambdas capture nothing. They return a
        // copy, so prev and cur do not depend on docs. The argument is const, so the keys they
        // index must exist.
        nlohmann::json (*pick)(const nlohmann::json&);  // the object holding counter and rate
        const char* counter;
        const char* rate;
    };
    const Rate rates[] = {
        {"ifun", [](const nlohmann::json& d) { return d["ifun_engines"][0]; }, "nr_pixels", "pixels_per_second"},
        {"gfun", [](const nlohmann::json& d) { return d["gfun_engine"]; }, "tx_bytes", "tx_bytes_per_second"},
        {"display", [](const nlohmann::json& d) { return d["vm"]["displays"][0]; }, "pixel_count", "pixels_per_second"},
    };
    for (const Rate& rate : rates) {
        int resets = 0;
        // Compares neighbouring samples: the first has no predecessor, and docs[6] is the end
        // line, which has no counters.
        for (std::size_t i = 1; i < 6; ++i) {
            const nlohmann::json prev = rate.pick(docs[i - 1]);
            const nlohmann::json cur = rate.pick(docs[i]);
            const std::string reason_key = std::string(rate.rate) + "_reason";
            if (cur[rate.counter].get<std::uint64_t>() < prev[rate.counter].get<std::uint64_t>()) {
                ++resets;
                EXPECT_EQ(cur[rate.rate], nullptr) << rate.what << " " << cur;
                EXPECT_EQ(cur[reason_key], "counter_reset") << rate.what;
            } else {
                EXPECT_TRUE(cur[rate.rate].is_number()) << rate.what << " " << cur;
                // A difference that wrapped around 64 bits would give a rate in the region of
                // 1e19, far above this bound, while the rates given in the scenario are 1000 or
                // less.
                EXPECT_LT(cur[rate.rate].get<double>(), 1e7) << rate.what;
                EXPECT_FALSE(cur.contains(reason_key)) << rate.what;
            }
        }
        // Exactly one drop for each source. Zero would mean that no sample pair straddled the
        // reset and the branch for a null rate was never tested.
        EXPECT_EQ(resets, 1) << rate.what << " " << r.out;
    }
    // A counter that moved on as usual beside them keeps its rate.
    EXPECT_GT(docs[5]["gfun_engine"]["rx_bytes_per_second"].get<double>(), 500.0);
}

// There is no --count here, so the failed sample is the one thing that ends the loop. The fault
// hits the second read of the entry (nth 2): the first sample succeeds and the second breaks off
// at that engine.
TEST(JsonLoop, AFailedSampleEndsTheLoopWithStatusOne) {
    const std::string faults =
        R"([{"path": "/kelvo/vorn2_003/ifun_02/ifdma_02/raw_stats", "withhold": true, "nth": 2}])";
    auto r = e2e::run_with(demo_with_faults(faults), sample_args({"-i", "-f", "--json"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::json_problems(r.out, "sample", true), "");
    auto docs = e2e::parse_lines(r.out);
    ASSERT_EQ(docs.size(), 3U);
    EXPECT_EQ(docs[1]["ifun_engines"].size(), 2U);  // what was read before the failure
    EXPECT_EQ(docs[1]["messages"].back()["text"], "Cannot output statistics!");
    // The failed sample counts as one of the two, since its document was written as well, and the
    // end line repeats the status of the process.
    EXPECT_EQ(docs[2], (nlohmann::json{{"end", true}, {"samples", 2}, {"exit_status", 1}}));

    // A single sample without f: one document with its exit status.
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    // With neither -f nor --count the interval does not start a loop. The output is one document
    // with its own exit_status and no end line, so it is checked without the lines flag.
    run.args = sample_args({"-i", "--json"});
    auto one = e2e::run_ctrl(run);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(e2e::json_problems(one.out, "sample"), "");
    EXPECT_EQ(e2e::parse_doc(one.out)["exit_status"], 0);
}

}  // namespace
