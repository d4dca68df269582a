// The driver tree's node paths and the reading of a listing record's name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelvo/driver_tree.h"

namespace {

using driver_tree::Node;

TEST(DriverTree, NodePaths) {
    // Kept as a node of its own because the builders below it take their parent as an argument and
    // append to its path.
    const Node sess = driver_tree::session("vm1", 7);
    struct Case {
        Node node;
        const char* path;
    };
    // Numbers are padded to a least width, not cut to it: card 3 gives 003, -1 gives -01 because
    // the sign takes one place, and 1234 keeps its four digits. An ifun engine repeats the
    // function's number in its own name, so (2, 3) ends in ifun_03/ifdma_03, while a gfun engine
    // has a number of its own.
    const std::vector<Case> cases = {
        {driver_tree::card(3), "vorn2_003"},
        {driver_tree::card(-1), "vorn2_-01"},  // no card chosen: a directory the driver does not have
        {driver_tree::card(1234), "vorn2_1234"},
        {driver_tree::card_dmi(1), "vorn2_001/dmi"},
        {driver_tree::ifun_engine(2, 3), "vorn2_002/ifun_03/ifdma_03"},
        {driver_tree::gfun_engine(2, 3, 31), "vorn2_002/gfun_03/dma_31"},
        {driver_tree::vm_dir("vm1"), "vminfo_mgr/VMINFO-(vm1)"},
        {driver_tree::vm_dir_listed("VMINFO-(vm1)"), "vminfo_mgr/VMINFO-(vm1)"},
        {driver_tree::gmi("vm1"), "vminfo_mgr/VMINFO-(vm1)/GMI-vm1"},
        {driver_tree::gmi_in(driver_tree::vm_dir_listed("VMINFO-(x)"), "vm1"), "vminfo_mgr/VMINFO-(x)/GMI-vm1"},
        {sess, "vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_0007"},
        {driver_tree::session("vm1", 1023), "vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_1023"},
        {driver_tree::session_ifun_proto(sess), "vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_0007/ifun_proto"},
        {driver_tree::session_vsmbus(sess), "vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_0007/vsmbus"},
        {driver_tree::session_channel(sess, "img"), "vminfo_mgr/VMINFO-(vm1)/GMI-vm1/GMI-vm1-sess_0007/vsmbus/img"},
        {driver_tree::disp_mgr_session(12, 3), "disp_mgr/DISP_MGR-12-3"},
        {driver_tree::property_node(nullptr), ""},
        {driver_tree::property_node("vm1"), "vminfo_mgr/VMINFO-(vm1)"},
        {driver_tree::child("a/b", "c"), "a/b/c"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.node.c_str(), c.path);
}

// The text before the first VM name has 19 characters, so 236 of its 300 letters fit and the cut
// falls there. The levels appended afterwards must leave the full path as it is.
TEST(DriverTree, LongNamesAreCutAt255CharactersAtEveryLevel) {
    const std::string vm(300, 'v');
    const std::string whole = "vminfo_mgr/VMINFO-(" + vm + ")/GMI-" + vm + "/GMI-" + vm + "-sess_0000/vsmbus/img";
    const Node node = driver_tree::session_channel(driver_tree::session(vm.c_str(), 0), "img");
    EXPECT_EQ(std::string(node.c_str()), whole.substr(0, 255));
}

TEST(DriverTree, ListedNameOfAFullFieldIsTerminated) {
    // Exactly 64 bytes with no terminator, as a record holds a name of full length; the text
    // returned therefore needs room for a 65th byte.
    char field[64];
    std::memset(field, 'n', sizeof field);
    EXPECT_EQ(std::string(driver_tree::field_name(field).text), std::string(64, 'n'));
    // The 16 bytes are the 11 of the name, a zero and "junk"; the literal's own terminator is not
    // copied and the rest of the field still holds 'n'. The name must end at the first zero.
    std::memcpy(field, "vorn2_bus_4\0junk", 16);
    EXPECT_STREQ(driver_tree::field_name(field).text, "vorn2_bus_4");
}

// The prefix must be followed by a digit; what comes after the digits is ignored, so
// "vorn2_bus_5x" is card 5.
TEST(DriverTree, BusDirectoryNames) {
    struct Case {
        const char* name;
        bool ok;
        int card;
    };
    const std::vector<Case> cases = {
        {"vorn2_bus_0", true, 0}, {"vorn2_bus_17", true, 17}, {"vorn2_bus_5x", true, 5},
        {"vorn2_bus_", false, 0}, {"vorn2_000", false, 0},    {"", false, 0},
    };
    for (const auto& c : cases) {
        int card = 0;
        EXPECT_EQ(driver_tree::parse_bus_dir_name(c.name, card), c.ok) << c.name;
        // The card number is compared after a success only, so this test sets no rule for its
        // value when a name is refused.
        if (c.ok) {
            EXPECT_EQ(card, c.card) << c.name;
        }
    }
}

}  // namespace
