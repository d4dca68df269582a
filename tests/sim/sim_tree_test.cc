// The simulated driver tree: paths, listing order, removal, trace lines.
#include "sim_tree.h"

#include <gtest/gtest.h>

namespace {

// Builds small trees in a bare ksim::Sim. put() and mkdirs() create the missing levels of a path,
// the lookups tell entries from directories, and children stay in the order they were made. A
// second test follows notes and violations to the trace sink.
TEST(SimTree, PathsCreateFindAndKeepListingOrder) {
    ksim::Sim sim;
    ksim::Entry& e = sim.put("vminfo_mgr/VMINFO-(a)/name", "a");
    sim.put("devices/vorn2_bus_3/x", "1");
    sim.mkdirs("devices/vorn2_bus_0");
    EXPECT_EQ(sim.find_entry("vminfo_mgr/VMINFO-(a)/name"), &e);
    EXPECT_EQ(sim.find_entry("/vminfo_mgr//VMINFO-(a)/name"), &e);  // empty levels are skipped
    EXPECT_EQ(sim.find_entry("vminfo_mgr/VMINFO-(a)"), nullptr);    // a directory
    EXPECT_EQ(sim.find_entry(""), nullptr);
    EXPECT_EQ(sim.find_dir(""), &sim.root);
    EXPECT_EQ(sim.find_dir("devices/nothing"), nullptr);

    ksim::Dir* devices = sim.find_dir("devices");
    ASSERT_NE(devices, nullptr);
    ASSERT_EQ(devices->dirs.size(), 2u);
    // Creation order, not name order: vorn2_bus_3 was made first.
    EXPECT_EQ(devices->dirs[0]->name, "vorn2_bus_3");
    EXPECT_EQ(devices->dirs[1]->name, "vorn2_bus_0");

    // Setting an existing entry keeps the node and its place.
    sim.put("devices/vorn2_bus_3/y", "2");
    // The lookup runs against the same node that put() returned, so a reference to an entry
    // outlives a change of its value.
    EXPECT_EQ(&sim.put("devices/vorn2_bus_3/x", "changed"), sim.find_entry("devices/vorn2_bus_3/x"));
    EXPECT_EQ(sim.find_dir("devices/vorn2_bus_3")->entries[0]->value, "changed");

    EXPECT_TRUE(devices->remove_dir("vorn2_bus_3"));
    EXPECT_FALSE(devices->remove_dir("vorn2_bus_3"));
    EXPECT_EQ(sim.find_entry("devices/vorn2_bus_3/x"), nullptr);
    EXPECT_TRUE(sim.find_dir("vminfo_mgr/VMINFO-(a)")->remove_entry("name"));
    EXPECT_EQ(sim.find_entry("vminfo_mgr/VMINFO-(a)/name"), nullptr);
}

TEST(SimTree, NotesAndViolationsGoToTheTrace) {
    ksim::Sim sim;
    // With no sink set, lines are dropped but violations are still counted, so the count ends at 2
    // while only two lines, those sent after the sink was set, are kept.
    sim.note("no trace kept");
    sim.violation("counted anyway");
    EXPECT_EQ(sim.violations, 1u);
    std::vector<std::string> lines;
    sim.trace_sink = [&](std::string_view l) { lines.emplace_back(l); };
    sim.note("mailbox idle");
    sim.violation("bad header");
    EXPECT_EQ(sim.violations, 2u);
    EXPECT_EQ(lines, (std::vector<std::string>{"NOTE mailbox idle", "VIOLATION bad header"}));
}

}  // namespace
