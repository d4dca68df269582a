// JSON format 1.1 as a script reads it: every document of format 1.0 kept in
// tests/e2e/json_1_0/ is still read as it was (members, types, values); the
// error member names the failure that decided the exit status and the driver
// path of its exchange; a display's id is the number -j and -k act on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "json_check.h"
#include "run_helpers.h"

namespace {

using nlohmann::json;

std::string demo_with_faults(const std::string& faults) {
    std::string s = e2e::slurp(e2e::scenario_path("demo.json"));
    s.insert(s.rfind('}'), ", \"faults\": " + faults);
    return s;
}

struct JsonRun {
    std::vector<std::string> args;  // --json is added
    const char* faults = "";        // "" for the demo as it is
    bool absent = false;            // no driver at all
};

e2e::RunResult run_json(const JsonRun& r) {
    std::vector<std::string> args = r.args;
    args.emplace_back("--json");
    e2e::SimRun run;
    run.absent = r.absent;
    if (!r.absent) {
        if (r.faults[0] == '\0')
            run.scenario_file = "demo.json";
        else
            run.scenario_json = demo_with_faults(r.faults);
    }
    run.args = args;
    return e2e::run_ctrl(run);
}

std::string type_of(const json& v) {
    if (v.is_number()) return "number";  // integer or not: one JSON type
    return v.type_name();
}

// What a reader of format 1.0 finds in doc, against the 1.0 document: every
// member with the same type and, but for the keys whose values vary from run
// to run, the same value. Differences go into `out`, one per line.
void compare(const json& old_doc, const json& doc, const std::string& where, bool counters_vary, std::string& out) {
    if (type_of(old_doc) != type_of(doc)) {
        out += where + ": " + type_of(old_doc) + " became " + type_of(doc) + "\n";
        return;
    }
    if (old_doc.is_object()) {
        for (const auto& [key, value] : old_doc.items()) {
            if (!doc.contains(key)) {
                out += where + "." + key + ": missing\n";
                continue;
            }
            const bool varies = key == "time" || key == "sample_time" || key == "tool_version" ||
                                (counters_vary && (value.is_number() || key.ends_with("_text")));
            if (key == "format_version") {
                if (doc[key].size() != 2 || doc[key][0] != value[0] || doc[key][1] < value[1])
                    out += where + ".format_version: " + doc[key].dump() + " is not a later " + value.dump() + "\n";
            } else if (varies && !value.is_structured()) {
                if (type_of(value) != type_of(doc[key])) out += where + "." + key + ": type changed\n";
            } else {
                compare(value, doc[key], where + "." + key, counters_vary, out);
            }
        }
    } else if (old_doc.is_array()) {
        if (old_doc.size() != doc.size()) {
            out += where + ": " + std::to_string(old_doc.size()) + " items became " + std::to_string(doc.size()) + "\n";
            return;
        }
        for (std::size_t i = 0; i < old_doc.size(); ++i)
            compare(old_doc[i], doc[i], where + "[" + std::to_string(i) + "]", counters_vary, out);
    } else if (old_doc != doc) {
        out += where + ": " + old_doc.dump() + " became " + doc.dump() + "\n";
    }
}

TEST(JsonFormat, EveryDocumentOfFormat10IsReadAsItWas) {
    struct Fixture {
        const char* file;  // under tests/e2e/json_1_0/
        const char* kind;  // the schema of the 1.1 document
        JsonRun run;
        bool counters_vary = false;  // statistics: counters move between runs
    };
    const std::vector<Fixture> fixtures = {
        {"info", "info", {{"-I"}}},
        {"vms", "vms", {{"-V"}}},
        {"devices", "devices", {{"--show-devices"}}},
        {"tree", "tree", {{"-l"}}},
        {"entry", "entry", {{"-c", "/build_info"}}},
        {"entry_refused", "entry", {{"-c", "build_info"}}},
        {"entry_timed_out",
         "entry",
         {{"-c", "vorn2_003/dmi/fw_log_level"},
          R"([{"path": "/kelvo/vorn2_003/dmi/fw_log_level", "withhold": true}])"}},
        {"collectors", "collectors", {{"-d", "3", "-M"}}},
        {"log_categories", "log_categories", {{"-d", "3", "-C"}}},
        {"vm_properties", "vm_properties", {{"-O", "-v", "finance-01"}}},
        {"all_properties", "all_properties", {{"--list-all-properties"}}},
        {"resolutions", "resolutions", {{"--get-max-resolution"}}},
        {"settings", "settings", {{"--get-encoder-mode-switch-thresholds"}}},
        {"write", "write", {{"-D", "1"}}},
        {"write_refused", "write", {{"-v", "finance-01", "-k", "0"}}},
        {"sample_ifun", "sample", {{"-d", "3", "-i"}}, true},
        {"sample_vm", "sample", {{"-d", "3", "-v", "design-02"}}, true},
        {"refused_option", "refusal", {{"--bogus", "-I"}}},
        {"refused_device", "refusal", {{"-d", "9", "-I"}}},
        {"no_driver", "refusal", {{"-I"}, "", true}},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.file);
        const json old_doc =
            json::parse(e2e::slurp(std::string(KELVO_SOURCE_DIR) + "/tests/e2e/json_1_0/" + f.file + ".json"));
        ASSERT_EQ(old_doc["format_version"], json::array({1, 0}));
        const e2e::RunResult r = run_json(f.run);
        EXPECT_EQ(e2e::json_problems(r.out, f.kind), "");
        std::string differences;
        // The program's name in the parser's refusal: as the fixture was made.
        std::string out = r.out;
        for (std::size_t p = 0; (p = out.find(e2e::ctrl_bin(), p)) != std::string::npos;)
            out.replace(p, std::strlen(e2e::ctrl_bin()), "KELVO_CTRL");
        compare(old_doc, e2e::parse_doc(out), "", f.counters_vary, differences);
        EXPECT_EQ(differences, "");
    }
}

// The faults of the table below.
const char* const kRefusedWrite = R"([{"path": "/kelvo/disp_mgr/enable", "fail": "write", "errno": "EPERM"}])";
const char* const kTimedOut = R"([{"path": "/kelvo/vorn2_003/dmi/fw_log_level", "withhold": true}])";
const char* const kUnreadable = R"([{"path": "/kelvo/vorn2_003/dmi/fw_log_level", "fail": "read", "errno": "EACCES"}])";
const char* const kUnlistable = R"([{"path": "/kelvo/vminfo_mgr", "fail": "read", "errno": "EIO"}])";

TEST(JsonFormat, ErrorIsTheFailureThatDecidedTheStatusWithItsPath) {
    struct Case {
        const char* what;
        JsonRun run;
        const char* kind;
        json error;  // the members checked; null values must be null
    };
    const std::vector<Case> cases = {
        {"no driver",
         {{"-I"}, "", true},
         "refusal",
         {{"text", "Cannot open USIF interface!"},
          {"code_name", "VORN_ERR_IO"},
          {"errno_name", "ENOENT"},
          {"errno", 2},
          {"request_type", nullptr},
          {"path", nullptr},
          {"source_file", "frontend.cc"}}},
        {"a card the driver does not list",
         {{"-d", "9", "-I"}},
         "refusal",
         {{"text", "Invalid device number specified!"},
          {"code", nullptr},
          {"code_name", nullptr},
          {"request_type", nullptr},
          {"path", nullptr}}},
        {"an absent card's entry",
         {{"-c", "vorn2_009/state"}},
         "entry",
         {{"request_type", "READ"}, {"path", "/kelvo/vorn2_009/state"}, {"code_name", "VORN_ERR_IO"}}},
        {"a refused write",
         {{"-D", "0"}, kRefusedWrite},
         "write",
         {{"request_type", "WRITE"},
          {"path", "/kelvo/disp_mgr/enable"},
          {"errno_name", "EPERM"},
          {"code_name", "VORN_ERR_IO"}}},
        {"a refused write of the offload",
         {{"-v", "finance-01", "-k", "0"}},
         "write",
         {{"text", "Cannot write the offload_disable entry! (disp_mgr/DISP_MGR-17-0)"},
          {"request_type", "WRITE"},
          {"path", "/kelvo/disp_mgr/DISP_MGR-17-0/offload_disable"},
          {"errno_name", "EINVAL"},
          {"source_file", "offload.cc"}}},
        {"a timed-out read logged by the command",
         {{"-d", "3", "-C"}, kTimedOut},
         "log_categories",
         {{"text", "Failed to read firmware log levels!"},
          {"code", nullptr},
          {"code_name", nullptr},
          {"errno", 110},
          {"errno_name", "ETIMEDOUT"},
          {"request_type", "READ"},
          {"path", "/kelvo/vorn2_003/dmi/fw_log_level"},
          {"source_file", "log_levels.cc"}}},
        {"a timed-out read no line reports",
         {{"-c", "vorn2_003/dmi/fw_log_level"}, kTimedOut},
         "entry",
         {{"text", "READ /kelvo/vorn2_003/dmi/fw_log_level failed"},
          {"code_name", "VORN_ERR_TIMEOUT"},
          {"errno_name", "ETIMEDOUT"},
          {"request_type", "READ"},
          {"path", "/kelvo/vorn2_003/dmi/fw_log_level"},
          {"source_file", nullptr}}},
        {"an unreadable entry",
         {{"-d", "3", "-C"}, kUnreadable},
         "log_categories",
         {{"errno_name", "EACCES"}, {"request_type", "READ"}, {"path", "/kelvo/vorn2_003/dmi/fw_log_level"}}},
        {"an unlistable directory",
         {{"-V"}, kUnlistable},
         "vms",
         {{"request_type", "LIST"}, {"path", "/kelvo/vminfo_mgr"}, {"errno_name", "EIO"}}},
        {"an unknown option",
         {{"--bogus", "-I"}},
         "refusal",
         {{"code", nullptr},
          {"code_name", nullptr},
          {"errno", nullptr},
          {"request_type", nullptr},
          {"path", nullptr},
          {"source_file", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const e2e::RunResult r = run_json(c.run);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(e2e::json_problems(r.out, c.kind), "");
        const json doc = e2e::parse_doc(r.out);
        ASSERT_TRUE(doc.contains("error")) << r.out;
        const json& error = doc["error"];
        ASSERT_TRUE(error.is_object()) << r.out;
        for (const auto& [key, value] : c.error.items()) EXPECT_EQ(error[key], value) << key << " in " << error.dump();
        EXPECT_NE(error["code"], 0);
        EXPECT_NE(error["code_name"], "VORN_OK");
        // Every message says whether it has a code; one that names an
        // exchange names both its type and its path.
        for (const auto& m : doc["messages"]) {
            EXPECT_EQ(m["has_code"], m["code"] != 0) << m.dump();
            EXPECT_EQ(m["request_type"].is_null(), m["path"].is_null()) << m.dump();
        }
        // The text log lines do not name the exchange: they stay as they are.
        EXPECT_EQ(r.err.find(" [READ "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" [WRITE "), std::string::npos) << r.err;
    }

    // Every line of a failed exchange names it, the transport's first.
    const json doc = e2e::parse_doc(run_json({{"-v", "finance-01", "-k", "0"}}).out);
    ASSERT_EQ(doc["messages"].size(), 3U) << doc.dump();
    EXPECT_EQ(doc["messages"][0]["source_file"], "vorn_usif_userspace_chardev.cc");
    EXPECT_EQ(doc["messages"][0]["has_code"], false);
    for (const auto& m : doc["messages"]) EXPECT_EQ(m["path"], "/kelvo/disp_mgr/DISP_MGR-17-0/offload_disable");

    // A run that succeeded: null, also with ERROR lines of failed reads it
    // reports as information (a session's name that timed out).
    for (
        const JsonRun& ok :
        {JsonRun{{"-I"}},
         JsonRun{
             {"-V"},
             R"([{"path": "/kelvo/vminfo_mgr/VMINFO-(design-02)/GMI-design-02/GMI-design-02-sess_0001/name", "withhold": true}])"}}) {
        const e2e::RunResult r = run_json(ok);
        EXPECT_EQ(r.status, 0);
        const json d = e2e::parse_doc(r.out);
        ASSERT_TRUE(d.contains("error"));
        EXPECT_TRUE(d["error"].is_null());
    }
}

// In a loop each sample is a document: null while samples succeed, the
// failure on the sample that ended the loop.
TEST(JsonFormat, ErrorOfTheLoopSampleThatFailed) {
    const char* const faults =
        R"([{"path": "/kelvo/vorn2_003/ifun_02/ifdma_02/raw_stats", "withhold": true, "nth": 2}])";
    const e2e::RunResult r = run_json({{"-d", "3", "-t", "100", "-i", "-f"}, faults});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::json_problems(r.out, "sample", true), "");
    const auto docs = e2e::parse_lines(r.out);
    ASSERT_EQ(docs.size(), 3U) << r.out;
    EXPECT_TRUE(docs[0]["error"].is_null());
    EXPECT_EQ(docs[1]["error"]["text"], "Cannot output statistics!");
    EXPECT_EQ(docs[1]["error"]["code_name"], "VORN_ERR_TIMEOUT");
    EXPECT_EQ(docs[1]["error"]["path"], "/kelvo/vorn2_003/ifun_02/ifdma_02/raw_stats");
    EXPECT_EQ(docs[1]["error"]["request_type"], "READ");
    EXPECT_FALSE(docs[2].contains("error"));  // the end line is no document
}

TEST(JsonFormat, TimeIsUtcWhateverTheZone) {
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.shell = "TZ=Europe/Berlin exec \"$0\" \"$@\"";
    run.args = {"-d", "3", "-i", "--json"};
    const json doc = e2e::parse_doc(e2e::run_ctrl(run).out);
    const std::string time = doc["time"];
    const std::string sample_time = doc["sample_time"];
    EXPECT_TRUE(time.ends_with("Z")) << time;
    // The same clock a moment apart: the same hour, in the same format.
    EXPECT_EQ(time.size(), sample_time.size());
    EXPECT_EQ(time.substr(0, 13), sample_time.substr(0, 13));
}

// The display id of V --json against what -j and -k write, in the
// simulator's trace: review@design-02 holds id 3 in slot 0.
TEST(JsonFormat, DisplayIdIsTheNumberOffloadTakes) {
    e2e::SimRun run;
    run.scenario_file = "demo.json";
    run.args = {"-V", "--json"};
    const json vms = e2e::parse_doc(e2e::run_ctrl(run).out);
    auto displays_of = [](const json& doc, const std::string& session) {
        for (const auto& vm : doc["vms"])
            for (const auto& s : vm["sessions"])
                if (s["name"] == session) return s["displays"];
        return json::array();
    };
    const json review = displays_of(vms, "review@design-02");
    const json asmith = displays_of(vms, "asmith@design-02");
    ASSERT_EQ(review.size(), 4U);
    ASSERT_EQ(asmith.size(), 4U);
    EXPECT_EQ(review[0]["display"], 0);
    EXPECT_EQ(review[0]["display_id"], 3);
    EXPECT_EQ(review[0]["offloaded"], true);
    EXPECT_EQ(review[1]["display_id"], nullptr);
    EXPECT_EQ(review[1]["display_id_state"], "no_display");
    EXPECT_EQ(asmith[1]["offloaded"], false);
    const std::string off = std::to_string(review[0]["display_id"].get<int>());
    const std::string on = std::to_string(asmith[1]["display_id"].get<int>());

    const e2e::RunResult r = e2e::run_sequence(e2e::slurp(e2e::scenario_path("demo.json")),
                                               {
                                                   {"-v", "design-02", "-s", "review@design-02", "-k", off},
                                                   {"-v", "design-02", "-s", "asmith@design-02", "-j", on},
                                                   {"-V", "--json"},
                                               });
    EXPECT_THAT(e2e::writes(r), ::testing::ElementsAre(::testing::EndsWith("/offload_disable 1 \"" + off + "\""),
                                                       ::testing::EndsWith("/offload_enable 1 \"" + on + "\"")));
    const std::size_t doc_start = r.out.find("{\"format_version\"");
    ASSERT_NE(doc_start, std::string::npos) << r.out;
    const json after = e2e::parse_doc(r.out.substr(doc_start, r.out.find('\n', doc_start) - doc_start));
    EXPECT_EQ(displays_of(after, "review@design-02")[0]["offloaded"], false);
    EXPECT_EQ(displays_of(after, "asmith@design-02")[1]["offloaded"], true);
    EXPECT_EQ(r.out.substr(0, doc_start), "[exit 0]\n[exit 0]\n");

    // The slot is not the id: -k with review's slot number is refused.
    const e2e::RunResult slot = e2e::run_with(e2e::slurp(e2e::scenario_path("demo.json")),
                                              {"-v", "design-02", "-s", "review@design-02", "-k", "0", "--json"});
    EXPECT_EQ(slot.status, 1);
}

}  // namespace
