// Property commands (P, X, O, list-all-properties, reset-properties)
// against the simulated driver's property stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e_util.h"
#include "run_helpers.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using json = nlohmann::json;

namespace {

// The global set and vm1's own set have no name in common, so a listing shows at once which of
// them was read. The type 3 of max_clients comes back as the 0x3 in front of its name in the full
// listing.
const char* const kScenario = R"({
  "cards": [{"bus": 0}],
  "properties": [
    {"name": "max_clients", "value": 8, "type": 3},
    {"name": "low_latency", "value": 0}
  ],
  "vms": [{"name": "vm1", "id": 17, "properties": [{"name": "quality", "value": 70}]}]
})";

// Compares whole trace lines, so a longer path or different data does not match. It searches the
// full trace, which lets a test look for a READ as well as a WRITE.
bool has_line(const e2e::RunResult& r, const std::string& line) {
    for (const auto& l : r.trace)
        if (l == line) return true;
    return false;
}

// All eight runs act on one driver state. Setting max_clients keeps its place in the list, abc is
// appended, and low_latency disappears. The reset restores the scenario's values, so abc is gone
// and low_latency is back.
TEST(Properties, GlobalSetIsCreatedSetRemovedListedAndReset) {
    auto r = e2e::run_sequence(kScenario, {
                                              {"-O"},
                                              {"-P", "abc 5"},
                                              {"-P", "max_clients 9"},
                                              {"-X", "low_latency"},
                                              {"-O"},
                                              {"--list-all-properties"},
                                              {"--reset-properties"},
                                              {"-O"},
                                          });
    // Each "[exit 0]" closes the output of one run, so the three in a row are the silent -P, -P
    // and -X. The created abc gets the mask 0x2, while max_clients keeps its 0x3 after the change
    // of value.
    EXPECT_EQ(r.out,
              "max_clients ==> 8\nlow_latency ==> 0\n[exit 0]\n"
              "[exit 0]\n[exit 0]\n[exit 0]\n"
              "max_clients ==> 9\nabc ==> 5\n[exit 0]\n"
              "0x3: max_clients ==> 9\n0x2: abc ==> 5\n[exit 0]\n"
              "[exit 0]\n"
              "max_clients ==> 8\nlow_latency ==> 0\n[exit 0]\n")
        << r.err;
    // Setting and removing go to the same entry. A pair "name value" sets, and a bare name
    // removes. The number before the data is its length: "max_clients 9" has 13 bytes,
    // "low_latency" has 11.
    EXPECT_EQ(e2e::writes(r), (std::vector<std::string>{
                                  R"(WRITE /kelvo/vm_properties 5 "abc 5")",
                                  R"(WRITE /kelvo/vm_properties 13 "max_clients 9")",
                                  R"(WRITE /kelvo/vm_properties 11 "low_latency")",
                                  R"(WRITE /kelvo/reset_properties 1 "0")",
                              }));
}

// The plain -O in the middle must show the global set unchanged, although abc was just created for
// vm1. After quality is removed, vm1's listing holds abc alone.
TEST(Properties, VmNameAddressesThatVmsSetOnly) {
    auto r = e2e::run_sequence(kScenario, {
                                              {"-v", "vm1", "-P", "abc 5"},
                                              {"-v", "vm1", "-O"},
                                              {"-O"},
                                              {"-v", "vm1", "-X", "quality"},
                                              {"-v", "vm1", "-O"},
                                          });
    EXPECT_EQ(r.out,
              "[exit 0]\n"
              "quality ==> 70\nabc ==> 5\n[exit 0]\n"
              "max_clients ==> 8\nlow_latency ==> 0\n[exit 0]\n"
              "[exit 0]\n"
              "abc ==> 5\n[exit 0]\n")
        << r.err;
    // The VM is addressed by the path: the same entry name, vm_properties, under the VM's own
    // directory instead of the driver's root.
    EXPECT_TRUE(has_line(r, R"(WRITE /kelvo/vminfo_mgr/VMINFO-(vm1)/vm_properties 5 "abc 5")"));
    EXPECT_TRUE(has_line(r, R"(READ /kelvo/vminfo_mgr/VMINFO-(vm1)/vm_properties 0)"));
}

// A failed request is the command's own failure: its ERROR line and status 1.
TEST(Properties, FailuresAreReportedWithStatusOne) {
    // The expected line starts at its level and leaves out the time stamp, since it is looked for
    // as a part of the output. A removal has no value to report, so its message shows 0 after the
    // name.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        json faults;
        std::string line;  // the command's own line, normalized
    };
    const Case cases[] = {
        {"remove unknown",
         {"-X", "nosuch"},
         json::array(),
         "<ERROR> properties.cc:LINE  Failed to write property (nosuch:0)\n"},
        {"set on unknown VM",
         {"-v", "nosuch", "-P", "a 1"},
         json::array(),
         "<ERROR> properties.cc:LINE  Failed to write property (a:1)\n"},
        {"read unknown VM",
         {"-v", "nosuch", "-O"},
         json::array(),
         "<ERROR> properties.cc:LINE  Failed to read properties!\n"},
        {"list refused",
         {"--list-all-properties"},
         json::array({{{"path", "/kelvo/list_properties"}, {"fail", "read"}}}),
         "<ERROR> properties.cc:LINE rv=(-5004)  Cannot read out properties!\n"},
        {"reset refused",
         {"--reset-properties"},
         json::array({{{"path", "/kelvo/reset_properties"}, {"fail", "write"}}}),
         "<ERROR> properties.cc:LINE rv=(-5004)  Unable to reset properties to manufacturing default!\n"},
    };
    // The faults replace nothing in the scenario, as kScenario has no such key. The client's own
    // lines on the refused request come along in the output, hence the substring check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json scenario = json::parse(kScenario);
        scenario["faults"] = c.faults;
        auto r = e2e::run_with(scenario.dump(), c.args);
        EXPECT_EQ(r.status, 1);
        std::string out = e2e::normalize_log(r.out);
        EXPECT_THAT(out, HasSubstr(c.line));
        // Only log lines: nothing of a listing is printed.
        EXPECT_THAT(out, Not(HasSubstr("==>")));
    }
}

// The pair text as the driver returns it, printed pair by pair until it
// stops matching "name value" separated by single blanks.
TEST(Properties, PairTextParsing) {
    // 40 characters are clearly more than the field holds, so the expected name is the first 31 of
    // them.
    const std::string long_name(40, 'n');
    const std::string cut_name(31, 'n');
    const std::pair<std::string, std::string> cases[] = {
        {"abc 5 de 7", "abc ==> 5\nde ==> 7\n"},
        {"", ""},
        {"abc 5 de 7 ", "abc ==> 5\nde ==> 7\n"},
        {"abc 5\nde 7", "abc ==> 5\n"},  // line ends do not separate pairs
        {"abc x de 7", ""},              // no value: the listing ends
        {"abc 5 de x f 6", "abc ==> 5\n"},
        {"abc 4294967295", "abc ==> 4294967295\n"},
        // A name longer than the 31-character field is shown cut, with its
        // own value, and the listing goes on.
        {long_name + " 5 de 7", cut_name + " ==> 5\nde ==> 7\n"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text: " + text);
        // The "tree" section sets the raw text of an entry, which allows texts that a property
        // store would not produce.
        json scenario = {{"cards", {{{"bus", 0}}}}, {"tree", {{"vm_properties", text}}}};
        // Text that stops matching is not an error: the pairs before it are printed and the status
        // stays 0. In "abc 5 de x f 6" the pair "f 6" is valid but comes after the break, so it is
        // not shown.
        auto r = e2e::run_with(scenario.dump(), {"-O"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
    }
}

// A line is a mask, a name and a value. The mask may have a 0x or 0X prefix or none, and is
// printed in lower-case hex. Unlike the pair text, the value may be a word such as "on". A
// carriage return at the line's end does not become part of the value.
TEST(Properties, ListingLinesParsing) {
    const std::string long_text(40, 'x');
    const std::string cut_text(31, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"3 abc 5\n0x10 de on", "0x3: abc ==> 5\n0x10: de ==> on\n"},
        {"3 abc 5\n0x10 de\n4 x 1\n", "0x3: abc ==> 5\n"},  // two fields end the listing
        {"0X1f n v\r\n", "0x1f: n ==> v\n"},
        {"zz abc 5\n", ""},  // no mask
        // Names and values longer than the 31-character fields are cut.
        {"1 " + long_text + " " + long_text + "\n2 b 3\n",
         "0x1: " + cut_text + " ==> " + cut_text + "\n0x2: b ==> 3\n"},
    };
    // In the second case the short line "0x10 de" stops the loop, so the complete line "4 x 1"
    // behind it is not printed either.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text: " + text);
        json scenario = {{"cards", {{{"bus", 0}}}}, {"tree", {{"list_properties", text}}}};
        auto r = e2e::run_with(scenario.dump(), {"--list-all-properties"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
    }
}

// A scenario without properties gives an empty listing. The command logs that at INFO level and
// still succeeds, in contrast to a refused read.
TEST(Properties, EmptyListingIsInformationOnly) {
    auto r = e2e::run_with(R"({"cards": [{"bus": 0}]})", {"--list-all-properties"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(e2e::normalize_log(r.out), "(TS) <INFO> properties.cc:LINE  No properties found!\n");
}

// With both options on the line the listing runs and the pair is dropped. The check on the writes
// matters, because a set after the listing would leave the printed text the same.
TEST(Properties, PrintingTakesPrecedenceOverSetting) {
    auto r = e2e::run_with(kScenario, {"-P", "abc 5", "-O"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "max_clients ==> 8\nlow_latency ==> 0\n");
    EXPECT_THAT(e2e::writes(r), IsEmpty());
}

}  // namespace
