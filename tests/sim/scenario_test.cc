// The scenario loader: the raw tree section, faults, and error messages.
#include "scenario.h"

#include "scenario_json.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using ordered = nlohmann::ordered_json;

// Lists directories first, each with a slash added, and then entries. Order is therefore visible
// within each kind, but not between a directory and an entry.
std::vector<std::string> names(const ksim::Dir& d) {
    std::vector<std::string> v;
    for (const auto& s : d.dirs) v.push_back(s->name + "/");
    for (const auto& e : d.entries) v.push_back(e->name);
    return v;
}

TEST(ScenarioTree, NodeFormsInFileOrder) {
    ksim::Sim sim;
    // The ordered JSON type is needed because the library's default object type sorts its keys,
    // and the file's order would be lost. An object holding "value" or "hex" describes an entry,
    // while other objects describe a directory.
    ksim::apply_tree(ordered::parse(R"({
        "zeta": "last letter first",
        "alpha": {"b": {}, "a": 42, "n": -1},
        "bin": {"hex": "00ff7f", "pmask": 6},
        "masked": {"value": "v", "pmask": 4294967295},
        "deep/er/entry": "made on the way",
        "text": "line\nwith \"quotes\" and \u00e9"
    })"),
                     sim);
    // "zeta" stands first in the text but follows the directories here because of how names()
    // lists them. "deep" exists only because the path "deep/er/entry" needed it.
    EXPECT_EQ(names(sim.root), (std::vector<std::string>{"alpha/", "deep/", "zeta", "bin", "masked", "text"}));
    EXPECT_EQ(names(*sim.find_dir("alpha")), (std::vector<std::string>{"b/", "a", "n"}));
    // Whole numbers are stored as their decimal text.
    EXPECT_EQ(sim.find_entry("alpha/a")->value, "42");
    EXPECT_EQ(sim.find_entry("alpha/n")->value, "-1");
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once.
    EXPECT_EQ(sim.find_entry("bin")->value, std::string("\0\xff\x7f", 3));
    EXPECT_EQ(sim.find_entry("bin")->pmask, 6u);
    EXPECT_EQ(sim.find_entry("masked")->value, "v");
    EXPECT_EQ(sim.find_entry("masked")->pmask, 0xffffffffu);
    EXPECT_EQ(sim.find_entry("deep/er/entry")->value, "made on the way");
    // The JSON escape for the accented letter is stored as its two UTF-8 bytes.
    EXPECT_EQ(sim.find_entry("text")->value, "line\nwith \"quotes\" and \xc3\xa9");
}

TEST(ScenarioTree, ReplacesMergesAndRemovesWhatIsThere) {
    ksim::Sim sim;
    // Sets up an entry with a value, a mask and both hooks, so that the checks below can tell a
    // full replacement from a mere change of value.
    ksim::Entry& hooked = sim.put("state", "built");
    hooked.pmask = 3;
    hooked.on_read = [](ksim::Sim&, ksim::Entry&, std::string& out) {
        out = "from the hook";
        return ksim::HookResult::ok();
    };
    hooked.on_write = [](ksim::Sim&, ksim::Entry&, std::string_view) { return ksim::HookResult::refuse(EINVAL); };
    sim.put("card/keep", "k");
    sim.put("card/gone", "g");
    sim.put("was_entry", "e");
    sim.put("was_dir/x", "x");
    // Creates the levels above the entry as well, so removing "devices" later has to take a whole
    // subtree away.
    sim.put("devices/vorn2_bus_0/state", "s");

    ksim::apply_tree(ordered::parse(R"({
        "state": "raw",
        "card": {"added": "a", "gone": null},
        "was_entry": {"now": "a directory"},
        "was_dir": "now an entry",
        "devices": null,
        "never_there": null,
        "nor/this/one": null
    })"),
                     sim);

    ksim::Entry* state = sim.find_entry("state");
    // The pointer is used directly below, so a missing entry has to end the test here.
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->value, "raw");
    // Replacing an entry resets everything about it. If a hook stayed, a read could still answer
    // "from the hook" in spite of the new value.
    EXPECT_EQ(state->pmask, 0u);
    EXPECT_FALSE(state->on_read);
    EXPECT_FALSE(state->on_write);
    // An object given for an existing directory is merged into it: "keep" was not mentioned and
    // stays, "gone" was null and goes, and "added" comes at the end.
    EXPECT_EQ(names(*sim.find_dir("card")), (std::vector<std::string>{"keep", "added"}));
    EXPECT_EQ(sim.find_entry("was_entry/now")->value, "a directory");
    // An entry given where a directory was takes the directory's place, along with its contents.
    EXPECT_EQ(sim.find_dir("was_dir"), nullptr);
    EXPECT_EQ(sim.find_entry("was_dir")->value, "now an entry");
    EXPECT_EQ(sim.find_dir("devices"), nullptr);
    // Removing a path that does not exist is no error, and it must not create the directories
    // leading to it.
    EXPECT_EQ(sim.find_dir("nor"), nullptr);
    // "state" keeps its old position although it was replaced, while the nodes that changed kind
    // are placed behind the existing ones of their new kind.
    EXPECT_EQ(names(sim.root), (std::vector<std::string>{"card/", "was_entry/", "state", "was_dir"}));
}

TEST(ScenarioLoad, TreeAndFaultsComeAfterTheBehaviours) {
    ksim::Sim sim;
    auto faults = ksim::load_scenario_text(R"({
        "tree": {"build_info": "from the tree", "x": {"y": "1"}},
        "faults": [{"path": "/kelvo/build_info", "withhold": true},
                   {"path": "/kelvo/x", "extra_dirs": 3, "nth": 2}]
    })",
                                           "inline", sim);
    EXPECT_EQ(sim.find_entry("build_info")->value, "from the tree");
    // The tree section has the last word, so the entry must not carry a read hook that could
    // answer with something else.
    EXPECT_FALSE(sim.find_entry("build_info")->on_read);
    // Ends the test if a fault is missing, because the lines below index into the list.
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_TRUE(faults[0].withhold);
    EXPECT_EQ(faults[1].extra_dirs, 3u);
    EXPECT_EQ(faults[1].nth, 2u);
    // The error number defaults to EIO, even for a fault that makes nothing fail.
    EXPECT_EQ(faults[1].err, EIO);
}

TEST(ScenarioLoad, TheBuiltInScenarioHasTheDemoNodes) {
    ksim::Sim sim;
    // The loader returns the scenario's faults, so an empty result shows that the built-in
    // scenario has none.
    EXPECT_TRUE(ksim::load_scenario_text(ksim::kDefaultScenario, "(built-in)", sim).empty());
    ASSERT_NE(sim.find_entry("build_info"), nullptr);
    EXPECT_EQ(sim.find_entry("disp_mgr/enable")->value, "1");
    EXPECT_NE(sim.find_dir("devices/vorn2_bus_0"), nullptr);
}

TEST(ScenarioLoad, ErrorsNameTheFileAndTheFaultyKey) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Messages come in two forms. A value of the wrong kind is named by its path, as in
    // faults[0].type, while one that has the right kind but is not allowed is named as "faults"[0]
    // key "nr_bytes". 4294967296 is 2 to the power of 32, one more than 32 bits can hold. For
    // nested tree keys the names are joined by a slash, so "/x" within "d" is reported as "d//x".
    const Case cases[] = {
        {R"({"tree": )", "scenario s.json: [json.exception.parse_error"},
        {R"([1, 2])", "scenario s.json: a scenario is a JSON object"},
        {R"({"tree": []})", "scenario s.json: tree: must be an object"},
        {R"({"tree": {"a//b": "1"}})", "\"tree\" key \"a//b\": a name is not empty"},
        {R"({"tree": {"d": {"/x": "1"}}})", "\"tree\" key \"d//x\": a name is not empty"},
        {R"({"tree": {"x": true}})", "\"tree\" key \"x\": an entry's value is a string or a whole number"},
        {R"({"tree": {"d": {"x": 1.5}}})", "\"tree\" key \"d/x\": an entry's value is a string"},
        {R"({"tree": {"x": {"hex": "abc"}}})", "\"tree\" key \"x\": \"hex\" needs an even number"},
        {R"({"tree": {"x": {"hex": "zz"}}})", "\"tree\" key \"x\": \"hex\" holds a character"},
        {R"({"tree": {"x": {"value": "v", "hex": "00"}}})", "\"tree\" key \"x\": give \"value\" or \"hex\""},
        {R"({"tree": {"x": {"value": "v", "pmask": -1}}})", "\"tree\" key \"x\": \"pmask\" is a whole number"},
        {R"({"faults": {}})", "faults: must be an array"},
        {R"({"faults": [7]})", "\"faults\"[0]: every fault is an object"},
        {R"({"faults": [{"withhold": true}]})", "\"faults\"[0] key \"path\": is missing"},
        {R"({"faults": [{"path": "build_info", "withhold": true}]})", "\"faults\"[0] key \"path\": must be /kelvo or"},
        {R"({"faults": [{"path": "/kelvo/a"}]})", "\"faults\"[0]: has no effect"},
        {R"({"faults": [{"path": "/kelvo/a", "fail": "close"}]})",
         "\"faults\"[0] key \"fail\": must be \"write\" or \"read\""},
        {R"({"faults": [{"path": "/kelvo/a", "type": 3, "errno": "EIO"}]})",
         "\"faults\"[0] key \"errno\": needs \"fail\""},
        {R"({"faults": [{"path": "/kelvo/a", "fail": "read", "errno": "EWHAT"}]})",
         "\"faults\"[0] key \"errno\": unknown name"},
        {R"({"faults": [{"path": "/kelvo/a", "type": -1}]})", "faults[0].type: must be a whole number of 0 or more"},
        {R"({"faults": [{"path": "/kelvo/a", "nr_bytes": 4294967296}]})",
         "\"faults\"[0] key \"nr_bytes\": must be a whole number"},
        {R"({"faults": [{"path": "/kelvo/a", "oversize": true, "nth": 0}]})",
         "\"faults\"[0] key \"nth\": counts requests from 1"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty Sim, so a load that was refused partway cannot affect the
        // next one.
        ksim::Sim sim;
        try {
            ksim::load_scenario_text(c.text, "s.json", sim);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            std::string msg = e.what();
            // rfind with position 0 can match only at the very start, which makes this a test for
            // the prefix.
            EXPECT_EQ(msg.rfind("scenario s.json: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.message), std::string::npos) << c.text << "\n -> " << msg;
        }
    }
}

TEST(ScenarioLoad, ValuesAreLimitedToOneMessage) {
    ksim::Sim sim;
    // 64000 bytes is also the most that one request or read response carries, so a longer value
    // could not be sent whole. The nested braces build a JSON object with one key.
    ksim::apply_tree(ordered{{"max", std::string(64000, 'm')}}, sim);
    EXPECT_EQ(sim.find_entry("max")->value.size(), 64000u);
    EXPECT_THROW(ksim::apply_tree(ordered{{"over", std::string(64001, 'o')}}, sim), std::runtime_error);
}

TEST(ScenarioLoad, AFileThatCannotBeReadIsNamed) {
    ksim::Sim sim;
    try {
        ksim::load_scenario_file("/nonexistent/s.json", sim);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The reason at the end is the system's own text for a missing file.
        EXPECT_EQ(std::string(e.what()), "scenario /nonexistent/s.json: cannot be read: No such file or directory");
    }
}

}  // namespace

namespace {

// The loader reads the file without recursion: keys keep the file's order,
// and a key given twice keeps its first place and takes its last value, as
// before; nesting beyond the loader's limit is refused.
TEST(ScenarioLoad, KeysKeepTheirOrderAndNestingIsBounded) {
    ksim::Sim sim;
    ksim::load_scenario_text(R"({"tree": {"t": {"z": "1", "a": {"y": "2", "b": "3"}, "y": "5", "z": "4"}}})", "s.json",
                             sim);
    // "z" is given first and last but appears once, ahead of "y", and keeps the later value 4. The
    // "y" inside "a" is a separate entry and does not count as a repeat.
    EXPECT_EQ(names(*sim.find_dir("t")), (std::vector<std::string>{"a/", "z", "y"}));
    EXPECT_EQ(sim.find_entry("t/z")->value, "4");
    EXPECT_EQ(names(*sim.find_dir("t/a")), (std::vector<std::string>{"y", "b"}));

    // Returns an empty text when the load succeeds. Both returns build a std::string because a
    // lambda without a stated return type needs them to agree.
    auto refusal = [](const std::string& text) {
        ksim::Sim sim;
        try {
            ksim::load_scenario_text(text, "s.json", sim);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // The document's object and 255 arrays: at the limit, read (then refused
    // for its unknown key); one more is not read.
    const std::string at_limit =
        std::string(ksim::kMaxScenarioDepth - 1, '[') + std::string(ksim::kMaxScenarioDepth - 1, ']');
    // The object is level 1 and the 255 arrays reach level 256. Keys are checked only after the
    // text has been read, so the complaint about the key shows that the nesting was accepted.
    EXPECT_EQ(refusal(R"({"x": )" + at_limit + "}"), "scenario s.json: x: unknown key");
    // One more bracket makes 257 levels, and the refusal now concerns the depth, before the
    // unknown key is looked at.
    EXPECT_EQ(refusal(R"({"x": [)" + at_limit + "]}"), "scenario s.json: values are nested deeper than 256 levels");
}

}  // namespace
