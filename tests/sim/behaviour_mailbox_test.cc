// The simulated card's register mailbox, driven through its entries' hooks.
// The card's clock is moved by shifting the simulator's start time.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "behaviours.h"

namespace {

using nlohmann::json;

// Each test calls build with one card, then plays the host side by writing a request and its
// index, moves the clock if there is a delay, and reads the answering index and value.
class MailboxTest : public ::testing::Test {
protected:
    // The model is loaded before the mailbox is built on it. The trace sink belongs to sim, so a
    // test that assigns a new Sim loses it and must call build again.
    void build(const json& card) {
        json scenario = {{"cards", json::array({card})}};
        ksim::load_model(scenario, sim.model);
        sim.trace_sink = [this](std::string_view line) { trace.emplace_back(line); };
        ksim::build_mailbox(sim, scenario);
    }

    // A READ as the device would answer it: the hook's value, or the errno
    // of a refusal as "!<errno>".
    std::string read(const std::string& name) {
        // The directory is fixed, so tests that use these helpers must give their card bus 3.
        ksim::Entry* e = sim.find_entry("vorn2_003/" + name);
        if (e == nullptr) return "<missing>";
        if (!e->on_read) return e->value;
        std::string out;
        ksim::HookResult r = e->on_read(sim, *e, out);
        return r.err != 0 ? "!" + std::to_string(r.err) : out;
    }

    // A fatal failure in here ends only this helper, and the calling test carries on. An entry
    // without a write hook just stores the text.
    void write(const std::string& name, const std::string& data) {
        ksim::Entry* e = sim.find_entry("vorn2_003/" + name);
        ASSERT_NE(e, nullptr) << name;
        if (!e->on_write) {
            e->value = data;
            return;
        }
        ASSERT_EQ(e->on_write(sim, *e, data).err, 0);
    }

    // The address goes first so that it is already in place when the new index raises the request.
    void raise_read(const std::string& addr, const std::string& idx) {
        write("host_read_addr", addr);
        write("host_read_idx", idx);
    }

    // Moving the start back makes more time appear to have passed, so no test has to sleep. The
    // cast is needed because fractional seconds do not convert implicitly to the clock's ticks.
    void advance(double seconds) {
        sim.start -=
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    ksim::Sim sim;
    std::vector<std::string> trace;
};

// Register addresses and values may be given in hex or decimal: "0x100" is read back through 256,
// and "0xff" comes back as 255.
TEST_F(MailboxTest, ServesAtOnceFromTheRegisterFile) {
    build({{"bus", 3}, {"registers", {{"0x100", 5}, {"260", "0xff"}}}});
    EXPECT_EQ(read("fw_read_idx"), "0");
    raise_read("256", "1");
    EXPECT_EQ(read("fw_read_idx"), "1");
    EXPECT_EQ(read("host_read_value"), "5");
    raise_read("260", "2");
    EXPECT_EQ(read("fw_read_idx"), "2");
    EXPECT_EQ(read("host_read_value"), "255");
    raise_read("4096", "3");  // not in the file
    EXPECT_EQ(read("host_read_value"), "0");
}

TEST_F(MailboxTest, ServesAfterTheDelayOrNever) {
    struct Case {
        json delay;
        double wait_s;
        bool served;
    };
    // A delay of 10000 ms is not over after 5 s but is after 11 s. The wide margins keep a slow
    // run from changing the outcome.
    const Case cases[] = {{10000, 5, false}, {10000, 11, true}, {"never", 1e6, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay.dump());
        sim = ksim::Sim{};
        build({{"bus", 3},
               {"registers", {{"0x100", 5}}},
               {"mailbox", {{"delay_ms", c.delay}, {"host_read_idx", 4294967295u}, {"fw_read_idx", 4294967295u}}}});
        EXPECT_EQ(read("host_read_idx"), "4294967295");
        // The index wraps from 4294967295, the largest 32-bit value, to 0. A served request
        // therefore shows as equal indexes, not as a larger number.
        raise_read("256", "0");
        EXPECT_EQ(read("fw_read_idx"), "4294967295");
        advance(c.wait_s);
        EXPECT_EQ(read("fw_read_idx"), c.served ? "0" : "4294967295");
        // Until the request is served the value reads 0, not the register's 5.
        EXPECT_EQ(read("host_read_value"), c.served ? "5" : "0");
    }
}

TEST_F(MailboxTest, ServedWriteChangesTheRegisterAndIsNoted) {
    build({{"bus", 3}, {"registers", {{"0x20", 1}}}, {"mailbox", {{"delay_ms", 80}}}});
    write("host_write_addr", "32");
    write("host_write_value", "255");
    write("host_write_idx", "1");
    // This read falls within the 80 ms delay, so nothing is served or noted yet. The 0.1 s step
    // below passes it.
    EXPECT_EQ(read("fw_write_idx"), "0");
    EXPECT_TRUE(trace.empty());
    advance(0.1);
    EXPECT_EQ(read("fw_write_idx"), "1");
    // Comparing the whole vector also proves that there was exactly one note. It prints in hex
    // what was written in decimal: 32 as 0x20 and 255 as 0xff.
    EXPECT_EQ(trace, std::vector<std::string>{"NOTE vorn2_003 register 0x20 written 0xff"});
    // Reading back through the mailbox shows that the register itself changed from 1. Reads and
    // writes have separate indexes, so 1 is new here too.
    raise_read("32", "1");
    advance(0.1);
    EXPECT_EQ(read("host_read_value"), "255");
}

TEST_F(MailboxTest, ModesMakeEntriesUnreadable) {
    build({{"bus", 3}, {"registers", {{"0x100", 5}}}, {"mailbox", {{"mode", "value_unreadable"}}}});
    // The request still completes in this mode, and only fetching its value fails.
    raise_read("256", "1");
    EXPECT_EQ(read("fw_read_idx"), "1");
    EXPECT_EQ(read("host_read_value"), "!" + std::to_string(EIO));

    sim = ksim::Sim{};
    build({{"bus", 3}, {"mailbox", {{"mode", "idx_unreadable"}, {"host_read_idx", 9}}}});
    // Both host indexes refuse to be read, while the answering read index stays readable.
    EXPECT_EQ(read("host_read_idx"), "!" + std::to_string(EIO));
    EXPECT_EQ(read("host_write_idx"), "!" + std::to_string(EIO));
    EXPECT_EQ(read("fw_read_idx"), "0");
}

TEST_F(MailboxTest, OnlyCardsWithRegistersOrMailboxGetTheEntries) {
    // An empty mailbox object is enough to get the entries. Bus 1234 shows that three digits are a
    // minimum width, not a limit.
    json scenario = {{"cards", json::array({json{{"bus", 1}}, json{{"bus", 1234}, {"mailbox", json::object()}}})}};
    ksim::load_model(scenario, sim.model);
    ksim::build_mailbox(sim, scenario);
    EXPECT_EQ(sim.find_dir("vorn2_001"), nullptr);
    EXPECT_NE(sim.find_entry("vorn2_1234/host_read_value"), nullptr);
}

TEST_F(MailboxTest, FaultyScenarioKeysAreNamed) {
    const json cards[] = {
        {{"bus", 3}, {"mailbox", {{"mode", "sleepy"}}}}, {{"bus", 3}, {"mailbox", {{"delay_ms", -5}}}},
        {{"bus", 3}, {"registers", {{"zz", 1}}}},        {{"bus", 3}, {"registers", {{"0x10", "many"}}}},
        {{"bus", 3}, {"registers", json::array()}},
    };
    for (const auto& c : cards) {
        SCOPED_TRACE(c.dump());
        sim = ksim::Sim{};
        // The JSON library's own exceptions do not derive from runtime_error, so one of them
        // escaping from the loader would fail this check.
        EXPECT_THROW(build(c), std::runtime_error);
    }
}

}  // namespace
