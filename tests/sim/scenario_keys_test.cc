// The scenario key tables: a scenario with a key no table has, or a value of
// the wrong kind, is refused naming the key's path; the README's key tables
// are the tables themselves; every scenario file of the tree loads.
#include "scenario_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "scenario.h"

namespace {

// Turns a load into a text that can be compared: the error message, or "accepted". "s.json" is
// only the name used in messages; no file is opened. Exceptions that are not runtime errors pass
// through and fail the test.
std::string refusal(const std::string& text) {
    ksim::Sim sim;
    try {
        ksim::load_scenario_text(text, "s.json", sim);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "accepted";
}

TEST(ScenarioKeys, MistypedScenariosAreRefusedNamingThePath) {
    // The message is given without its "scenario s.json: " prefix, which the loop at the end adds.
    struct Case {
        const char* text;
        const char* message;
    };
    // Indices in a path count null elements too, so the object after a null display is
    // displays[1]. A key of an object used as a map, such as engine 37, becomes a dotted part of
    // the path. Keys are case-sensitive: "ID" is refused where "id" is known. When several kinds
    // are allowed, the message names each of them.
    const Case cases[] = {
        {R"({"drvier": {}})", "drvier: unknown key"},
        {R"({"cards": [{"bus": 0}, {"bus": 1, "serail": "x"}]})", "cards[1].serail: unknown key"},
        {R"({"vms": [{"name": "a", "sesions": []}]})", "vms[0].sesions: unknown key"},
        {R"({"vms": [{"name": "a"}, {"name": "b", "sessions": [{"name": "s", "nmuber": 3}]}]})",
         "vms[1].sessions[0].nmuber: unknown key"},
        {R"({"vms": [{"name": "a", "sessions": [{"displays": [null, {"id": 1, "pixels": {"rat": 5}}]}]}]})",
         "vms[0].sessions[0].displays[1].pixels.rat: unknown key"},
        {R"({"cards": [{"bus": 0, "collectors": [{"name": "c", "id": 1, "itmes": []}]}]})",
         "cards[0].collectors[0].itmes: unknown key"},
        {R"({"cards": [{"bus": 0, "collectors": [{"name": "c", "id": 1, "events": ["a", {"name": "b", "ID": 3}]}]}]})",
         "cards[0].collectors[0].events[1].ID: unknown key"},
        {R"({"cards": [{"bus": 0, "gfun": {"37": {"rx_byte": 1}}}]})", "cards[0].gfun.37.rx_byte: unknown key"},
        {R"({"cards": [{"bus": 0, "ifun": [null, {"nr_pixel": 1}]}]})", "cards[0].ifun[1].nr_pixel: unknown key"},
        {R"({"cards": [{"bus": 0, "mailbox": {"delay": 5}}]})", "cards[0].mailbox.delay: unknown key"},
        {R"({"settings": {"max_dev_utl": 5}})", "settings.max_dev_utl: unknown key"},
        {R"({"faults": [{"path": "/kelvo/a", "withhold": true}, {"path": "/kelvo/a", "delay": 5}]})",
         "faults[1].delay: unknown key"},
        {R"({"cards": [{"bus": 0, "lanes": "8"}]})",
         "cards[0].lanes: must be a whole number of 0 or more or true or false"},
        {R"({"cards": [{"bus": -1}]})", "cards[0].bus: must be a whole number of 0 or more"},
        {R"({"cards": {"bus": 1}})", "cards: must be an array"},
        {R"({"driver": {"build_info": 7}})", "driver.build_info: must be a text"},
        {R"({"vms": [{"name": "a", "sessions": [{"open": 1}]}]})", "vms[0].sessions[0].open: must be true or false"},
        {R"({"cards": [{"bus": 0, "collectors": [{"name": "c", "id": 1, "items": [{"value": 1.5}]}]}]})",
         "cards[0].collectors[0].items[0].value: must be a whole number"},
        {R"({"settings": {"max_dev_util": true}})",
         "settings.max_dev_util: must be a text or a whole number of 0 or more"},
        {R"({"faults": [{"path": "/kelvo/a", "withhold": 1}]})", "faults[0].withhold: must be true or false"},
        {R"({"faults": [{"path": 5, "withhold": true}]})", "faults[0].path: must be a text"},
    };
    // The whole message is compared, so changing the wording of a refusal in the loader means
    // changing it here as well.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), std::string("scenario s.json: ") + c.message) << c.text;
}

// The scenario is written by hand and is not built from the tables, so a key added to a table has
// to be added here to be covered. Where a key takes several kinds the values vary: a mailbox index
// is a text in one place and a number in another, a counter is a plain number or an object, and a
// delay is "never" or a number.
TEST(ScenarioKeys, EveryKeyOfTheTablesIsAccepted) {
    // The keys of a behaviour's table are read by it: a scenario using them
    // with values of their kinds loads.
    EXPECT_EQ(refusal(R"({"driver": {"build_info": "b", "display_manager": 1, "max_displays": 2,
        "portrait_mode": true, "resolutions": [[640, 480]], "resolution": 1},
      "cards": [{"bus": 2, "part_info": "p", "part_number": 1, "fw_build": "f", "serial": "s", "state": "S",
        "lanes": 4, "stats": {"pipe_kpps": 1}, "reset_enable": false, "flash": {"fail_chunk": 2},
        "fw_log_levels": {"HOST": 1}, "registers": {"0x10": 1}, "mailbox": {"delay_ms": 1.5, "mode": "normal",
        "host_read_idx": "7", "fw_read_idx": 7, "host_write_idx": 0, "fw_write_idx": 0},
        "ifun": [{"nr_pixels": {"start": 1, "rate": 0.5, "reset_at": 3}}, null], "gfun": {"3": {"tx_stalls": 1}},
        "collectors": [{"name": "c", "id": 1, "type": "VALUE", "events": ["e", {"name": "f", "id": 4}],
          "active": true, "in_metadata": true, "timestamp_base": 5, "overflow": 1,
          "items": [{"offset": 1, "event": 0, "tag": 2, "value": -1}]}],
        "collector_firmware": {"meta_delay": "never", "data_delay": 1, "meta_fault": {"truncate": 3},
          "data_fault": {"nb_collectors": 9}}}],
      "vms": [{"name": "v", "id": 3, "gmi_state": 0, "dir_name": "D", "nr_sessions": 4,
        "properties": [{"name": "q", "value": 1, "type": 1}],
        "sessions": [{"name": "s", "number": 2, "state": 1, "version": 3, "open": true,
          "channels": {"img": {"rx_bytes": 1}, "data": null},
          "displays": [{"id": 1, "width": 2, "height": 3, "online": true, "pixels": 1, "updates": {"rate": 2}}]}]}],
      "properties": [{"name": "p", "value": 2, "type": 3}],
      "settings": {"client_cap_thresh": "0x1", "max_dev_util": 5, "max_activity_thresh": 0, "default_log_level": 1},
      "tree": {"x": "1"},
      "faults": [{"path": "*", "nth": 1, "withhold": false, "type": 1, "nr_bytes": 2, "fail": "read",
        "errno": "EIO", "oversize": false, "extra_dirs": 1, "extra_entries": 1, "delay_ms": 1}]})"),
              "accepted");
}

// Reads in binary mode so that line ends arrive unchanged, which the exact search in the README
// relies on. A file that cannot be opened gives an empty text and no error, so the caller has to
// check for that.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ScenarioKeys, TheReadmeShowsEveryTableAsItIs) {
    // KELVO_SOURCE_DIR comes from the build, so the test finds the source tree whatever directory
    // it is run from.
    const std::string readme = read_file(std::filesystem::path(KELVO_SOURCE_DIR) / "scenarios/README.md");
    // Stops here when the file was not read; otherwise each table would be reported as lacking.
    ASSERT_FALSE(readme.empty());
    for (const ksim::KeyTable* t : ksim::kAllScenarioKeys) {
        // The table is generated from the same data the loader checks keys against, so the README
        // can only match it when it was updated along with the code.
        const std::string table = ksim::key_table_markdown(*t);
        // The blank line demanded before the table makes the match start at the top of a table in
        // the README. The text must agree byte for byte, so a changed column width fails as well;
        // the message prints the table that is expected.
        EXPECT_NE(readme.find("\n\n" + table + "\n"), std::string::npos)
            << "scenarios/README.md lacks the key table of " << t->behaviour << " as it is now:\n"
            << table;
    }
}

TEST(ScenarioKeys, EveryScenarioFileOfTheTreeLoads) {
    const std::filesystem::path top(KELVO_SOURCE_DIR);
    // Counts the scenarios tried, for the check after the loop.
    int files = 0;
    // Subdirectories are searched too, so a scenario added anywhere below is covered without being
    // listed here. A missing top directory throws and fails the test.
    for (const auto& e : std::filesystem::recursive_directory_iterator(top / "scenarios")) {
        // Other files, such as the README, are skipped.
        if (e.path().extension() != ".json") continue;
        ++files;
        // A new Sim for each file keeps the nodes of one scenario from influencing the next.
        ksim::Sim sim;
        EXPECT_NO_THROW(ksim::load_scenario_file(e.path().string(), sim)) << e.path();
    }
    // Without this the test would pass when the search finds no scenario at all.
    EXPECT_GT(files, 1);
}

}  // namespace
