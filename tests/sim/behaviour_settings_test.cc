// The simulated settings behaviours, driven in process: property stores,
// flash upload bookkeeping, firmware log levels and offload switches, for
// the requests that the tool itself never makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "sim_tree_access.h"

namespace {

// Looks for the whole line anywhere in the notes, so notes from other steps do not matter.
bool noted(const simtest::Tree& t, const std::string& line) {
    return std::find(t.notes.begin(), t.notes.end(), line) != t.notes.end();
}

// The two sessions hold displays with the same id and size, so only the session number, 0 or 7,
// tells them apart. The VM has its own property store beside the global one.
const char* const kScenario = R"({
  "cards": [{"bus": 3, "fw_log_levels": {"HOST": 2}}],
  "properties": [{"name": "a", "value": 1}],
  "vms": [{"name": "vm1", "id": 5, "properties": [{"name": "q", "value": 70}],
           "sessions": [{"name": "s0", "displays": [{"id": 4, "width": 8, "height": 6}]},
                        {"name": "s1", "number": 7, "displays": [{"id": 4, "width": 8, "height": 6}]}]}]
})";

// The cases share one tree and build on each other, so their order matters. A name with a value
// sets or adds a property, and a name alone removes it, which is why the second "a" is refused.
// 4294967296 is one more than 32 bits can hold.
TEST(SimSettings, PropertyWriteForms) {
    simtest::Tree t(kScenario);
    struct Case {
        const char* data;
        int err;
        const char* after;
    };
    const Case cases[] = {
        {"b 2", 0, "a 1 b 2"},
        {"a 9", 0, "a 9 b 2"},
        {"a", 0, "b 2"},
        {"a", EINVAL, "b 2"},    // no such property any more
        {"b x", EINVAL, "b 2"},  // not a number
        {"b 4294967296", EINVAL, "b 2"},
        {"b 1 2", EINVAL, "b 2"},
        {"", EINVAL, "b 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(t.write("vm_properties", c.data), c.err);
        // The store is read after refusals too, to show that they leave it as it was.
        EXPECT_EQ(t.read("vm_properties"), c.after);
    }
    // None of the writes above reached the VM's own store.
    EXPECT_EQ(t.read("vminfo_mgr/VMINFO-(vm1)/vm_properties"), "q 70");
}

TEST(SimSettings, ResetRestoresEveryStore) {
    simtest::Tree t(kScenario);
    ASSERT_EQ(t.write("vm_properties", "a"), 0);
    ASSERT_EQ(t.write("vm_properties", "n 3"), 0);
    ASSERT_EQ(t.write("vminfo_mgr/VMINFO-(vm1)/vm_properties", "q 1"), 0);
    // The new property is listed as 0x2 although "a", which had 0x1, is already gone: the number
    // is not handed out again. After the reset "a" is back under 0x1.
    EXPECT_EQ(t.read("list_properties"), "0x2 n 3\n");
    // Only 0 triggers the reset. The refused 1 comes first, while there are still changes to lose.
    EXPECT_EQ(t.write("reset_properties", "1"), EINVAL);
    EXPECT_EQ(t.write("reset_properties", "0"), 0);
    EXPECT_EQ(t.read("vm_properties"), "a 1");
    EXPECT_EQ(t.read("list_properties"), "0x1 a 1\n");
    EXPECT_EQ(t.read("vminfo_mgr/VMINFO-(vm1)/vm_properties"), "q 70");
}

// Writing a size to flash_ctrl announces an image, chunks then add up towards it, and writing 0
// completes it. The steps run on one tree, so each starts from what the step before left behind.
TEST(SimSettings, FlashAcceptsOnlyTheAnnouncedSize) {
    simtest::Tree t(kScenario);
    const std::string dmi = "vorn2_003/dmi/";
    // Completing or sending without an announcement is refused.
    EXPECT_EQ(t.write(dmi + "flash_ctrl", "0"), EINVAL);
    EXPECT_EQ(t.write(dmi + "flash_chunk", "x"), EINVAL);

    // Fewer bytes than announced: the completion is refused.
    ASSERT_EQ(t.write(dmi + "flash_ctrl", "4"), 0);
    ASSERT_EQ(t.write(dmi + "flash_chunk", "abc"), 0);
    EXPECT_EQ(t.write(dmi + "flash_ctrl", "0"), EIO);
    EXPECT_TRUE(noted(t, "NOTE flash vorn2_003 image rejected: received 3 of 4 bytes"));

    // More bytes than announced: the chunk is refused.
    ASSERT_EQ(t.write(dmi + "flash_ctrl", "2"), 0);
    EXPECT_EQ(t.write(dmi + "flash_chunk", "abc"), EINVAL);

    // A chunk outside 1 to 2048 bytes breaks the protocol.
    EXPECT_EQ(t.write(dmi + "flash_chunk", std::string(2049, 'x')), EINVAL);
    // The count of 1 comes from the 2049-byte chunk alone. The earlier refusals, including the
    // chunk that overran the announced 2 bytes, are plain errors and not violations.
    EXPECT_EQ(t.sim.violations, 1u);

    // A new announcement starts over; the checksum covers exactly the bytes.
    ASSERT_EQ(t.write(dmi + "flash_ctrl", "1"), 0);
    // The string is built with an explicit length because a literal "\0" would convert to an empty
    // string. The note below reports size 1 and chunks 1, so the earlier chunks are not carried
    // over.
    ASSERT_EQ(t.write(dmi + "flash_chunk", std::string(1, '\0')), 0);
    EXPECT_EQ(t.write(dmi + "flash_ctrl", "0"), 0);
    // FNV-1a 64 of the single byte 0.
    EXPECT_TRUE(noted(t, "NOTE flash vorn2_003 image accepted size 1 chunks 1 fnv1a64 af63bd4c8601b7df"));
}

// HOST starts at level 2. Level 3 is accepted and 4 refused, and so are an unknown name and a
// missing level.
TEST(SimSettings, FirmwareLogLevelWrites) {
    simtest::Tree t(kScenario);
    const std::string e = "vorn2_003/dmi/fw_log_level";
    EXPECT_EQ(t.write(e, "HOST 3"), 0);
    EXPECT_EQ(t.write(e, "NOSUCH 1"), EINVAL);
    EXPECT_EQ(t.write(e, "HOST 4"), EINVAL);
    EXPECT_EQ(t.write(e, "HOST"), EINVAL);
    // The refused writes neither changed HOST nor added NOSUCH to the list.
    EXPECT_EQ(t.read(e), "HOST 3");
}

TEST(SimSettings, OffloadDirectoriesFollowTheSessionNumbers) {
    simtest::Tree t(kScenario);
    // The directory name joins the VM's id, 5, and the session number. The second session is
    // therefore found under 7, not under its list position 1.
    EXPECT_TRUE(t.has("disp_mgr/DISP_MGR-5-0/offload_enable"));
    EXPECT_TRUE(t.has("disp_mgr/DISP_MGR-5-7/offload_disable"));
    EXPECT_EQ(t.write("disp_mgr/DISP_MGR-5-7/offload_enable", "4"), 0);
    // The model is indexed by list position, so sessions[1] is session number 7. Display id 4
    // exists in both sessions, and only the one in the addressed session went online.
    EXPECT_TRUE(t.sim.model.vms[0].sessions[1].displays[0].online);
    EXPECT_FALSE(t.sim.model.vms[0].sessions[0].displays[0].online);
    // Empty slots have no display to switch, whatever their id reads.
    EXPECT_EQ(t.write("disp_mgr/DISP_MGR-5-7/offload_enable", "0"), EINVAL);
    EXPECT_EQ(t.write("disp_mgr/DISP_MGR-5-7/offload_disable", "x"), EINVAL);
}

// Each message must contain enough to find the mistake: the key's path, or for a bad property the
// rule it breaks.
TEST(SimSettings, ScenarioMistakesNameTheirKey) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"properties": {"a": 1}})", "properties: must be an array"},
        {R"({"properties": [{"name": "a b", "value": 1}]})", "must be one word"},
        {R"({"properties": [{"name": "a", "value": 4294967296}]})",
         "property \"a\" value: must be a whole number from 0 to 4294967295"},
        {R"({"settings": {"max_dev_util": true}})", "settings.max_dev_util"},
        {R"({"cards": [{"bus": 1, "fw_log_levels": ["HOST"]}]})", "fw_log_levels"},
        {R"({"cards": [{"bus": 1, "flash": {"fail_chunk": "2"}}]})", "flash.fail_chunk"},
    };
    for (const auto& [scenario, what] : cases) {
        SCOPED_TRACE(scenario);
        try {
            // Building the tree loads the scenario, so the exception is expected from this
            // constructor.
            simtest::Tree t(scenario);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
        }
    }
}

}  // namespace
