// Request handling as the device file sees it: responses, refusals,
// violations, the trace, and injected faults.
#include "server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "usif_messages.h"

namespace {

using simtest::request;
using simtest::u32_at;

// Drives the simulator's server in process: handle() takes a request message and leaves the answer
// in a Pending, and take_response() gets it out as a read() would. The fixture holds one tree, one
// trace and one Pending, so requests in a test share state and a read sees what an earlier write
// stored. A failure shows up either as the errno of the write or as that of the read. Fault tests
// put a new server, built from JSON rules, over the same tree.
constexpr std::uint32_t READ = VORN_USIF_SYS_REQ_TYPE_READ;
constexpr std::uint32_t WRITE = VORN_USIF_SYS_REQ_TYPE_WRITE;
constexpr std::uint32_t LIST = VORN_USIF_SYS_REQ_TYPE_LIST;
// One byte above the largest response, so a response over the limit can be told from one exactly
// at it.
constexpr std::size_t kToolRead = ksim::kMaxResponse + 1;  // what the tool asks for

// A withheld response has both errors 0 and no bytes; a refused request has write_err set and no
// bytes.
struct Answer {
    int write_err = 0;  // errno of the request's write()
    int read_err = 0;   // errno of the response's read()
    std::string bytes;  // what the read returned
};

class ServerTest : public ::testing::Test {
public:
    ServerTest() {
        // The line is a view, so it is copied into the trace instead of being kept as it is.
        sim.trace_sink = [this](std::string_view line) { trace.emplace_back(line); };
        // The tests count on this tree: the root has two directories, disp_mgr made before
        // devices, and one entry, whose text is 12 bytes long.
        sim.put("build_info", "ZOLT6100 1.2");
        sim.put("disp_mgr/enable", "1");
        sim.mkdirs("devices/vorn2_bus_0");
    }

    // Only the server is replaced. The tree, the trace and the Pending stay, while the count that
    // "nth" goes by starts again.
    void with_faults(const std::string& json) {
        server = std::make_unique<ksim::Server>(sim, ksim::parse_faults(nlohmann::json::parse(json)));
    }

    // The read is made even when the write was refused, so that a test can check that no response
    // was left behind.
    Answer exchange(const std::vector<std::uint8_t>& msg, std::size_t read_size = kToolRead, bool untraced = false) {
        Answer a;
        a.write_err = server->handle(msg, pending, untraced);
        ksim::ReadOut out = ksim::take_response(pending, read_size);
        a.read_err = out.err;
        a.bytes.assign(reinterpret_cast<const char*>(pending.buf.get()), out.len);
        // out.pad counts further bytes that are supplied as zeros instead of being copied from the
        // buffer, so the answer's size is len plus pad.
        a.bytes.append(out.pad, '\0');
        return a;
    }

    // The answer must hold at least off + 4 bytes. Offset 0 is the type, 4 the request's id, 8 the
    // body length; in a listing 12 and 16 are the numbers of directories and entries. It is static
    // so that the captureless lambdas of the fault cases can call it.
    static std::uint32_t field(const Answer& a, std::size_t off) {
        return u32_at(reinterpret_cast<const std::uint8_t*>(a.bytes.data()), off);
    }

    ksim::Sim sim;
    std::vector<std::string> trace;
    // The initializer uses sim, so sim has to be declared before it.
    std::unique_ptr<ksim::Server> server = std::make_unique<ksim::Server>(sim, std::vector<ksim::Fault>{});
    ksim::Pending pending;
};

TEST_F(ServerTest, ReadWriteAndListAnswerFromTheTree) {
    Answer a = exchange(request(READ, "/kelvo/build_info", "", 41));
    ASSERT_EQ(a.write_err, 0);
    // A 12-byte header, then the 12 bytes of the value with no terminating zero.
    ASSERT_EQ(a.bytes.size(), 12u + 12);
    EXPECT_EQ(field(a, 0), READ);
    EXPECT_EQ(field(a, 4), 41u);
    EXPECT_EQ(field(a, 8), 12u);
    EXPECT_EQ(a.bytes.substr(12), "ZOLT6100 1.2");

    a = exchange(request(WRITE, "/kelvo/disp_mgr/enable", "0"));
    ASSERT_EQ(a.write_err, 0);
    // The response to a write is the header alone.
    EXPECT_EQ(a.bytes.size(), 12u);
    EXPECT_EQ(field(a, 0), WRITE);
    EXPECT_EQ(sim.find_entry("disp_mgr/enable")->value, "0");

    // Empty levels are skipped, as in the write with the directory "/".
    a = exchange(request(WRITE, "/kelvo//build_info", "new"));
    ASSERT_EQ(a.write_err, 0);
    EXPECT_EQ(sim.find_entry("build_info")->value, "new");

    a = exchange(request(LIST, "/kelvo"));
    ASSERT_EQ(a.write_err, 0);
    EXPECT_EQ(field(a, 12), 2u);
    EXPECT_EQ(field(a, 16), 1u);
    // The records start at byte 20, directories first and in the order they were made, so disp_mgr
    // comes before devices.
    EXPECT_EQ(simtest::name_at(reinterpret_cast<const std::uint8_t*>(a.bytes.data()), 20), "disp_mgr");

    // A line gives the type, the path as it was sent, doubled slash included, and the data length;
    // a write adds its data in quotes.
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "READ /kelvo/build_info 0",
                         "WRITE /kelvo/disp_mgr/enable 1 \"0\"",
                         "WRITE /kelvo//build_info 3 \"new\"",
                         "LIST /kelvo 0",
                     }));
}

TEST_F(ServerTest, MissingNodesFailTheWriteWithEnoentButAreTraced) {
    struct Case {
        std::uint32_t type;
        const char* path;
    };
    const Case cases[] = {
        {READ, "/kelvo/nothing"},
        {WRITE, "/kelvo/nothing"},
        {READ, "/kelvo/disp_mgr"},  // a directory is not an entry
        {READ, "/kelvo"},
        {LIST, "/kelvo/build_info"},  // nor an entry a directory
        {LIST, "/kelvo/devices/vorn2_bus_1"},
    };
    for (const auto& c : cases) {
        trace.clear();
        // Only the write carries data, since a READ with data is a violation and would give EINVAL
        // instead of ENOENT.
        Answer a = exchange(request(c.type, c.path, c.type == WRITE ? "1" : ""));
        EXPECT_EQ(a.write_err, ENOENT) << c.path;
        EXPECT_TRUE(a.bytes.empty()) << c.path;
        EXPECT_EQ(trace.size(), 1u) << c.path;
    }
    // Unlike sim.put(), a write request does not create the entry it names.
    EXPECT_EQ(sim.find_entry("nothing"), nullptr);
}

// A violation puts its own line in the trace in place of the usual request line, so two bad
// requests leave exactly two lines.
TEST_F(ServerTest, ViolationsAreRecordedAndRefusedWithEinval) {
    Answer a = exchange(request(READ, "/kelvo/build_info", "x"));
    EXPECT_EQ(a.write_err, EINVAL);
    EXPECT_TRUE(a.bytes.empty());
    a = exchange(request(READ, "/proc/x"));
    EXPECT_EQ(a.write_err, EINVAL);
    EXPECT_EQ(sim.violations, 2u);
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0], "VIOLATION READ request with nr_bytes 1 (must be 0)");
    EXPECT_EQ(trace[1], "VIOLATION path \"/proc/x\" is not /kelvo or under /kelvo/");
}

TEST_F(ServerTest, HooksComputeReadsAndMayRefuseWrites) {
    ksim::Entry& e = sim.put("state", "stored");
    // The read hook fills out and leaves the stored value alone; what it puts in out becomes the
    // body of the response.
    e.on_read = [](ksim::Sim&, ksim::Entry& self, std::string& out) {
        out = "computed from " + self.value;
        return ksim::HookResult::ok();
    };
    // With a write hook in place the hook itself has to store the data. The errno it refuses with
    // becomes the errno of the write().
    e.on_write = [](ksim::Sim&, ksim::Entry& self, std::string_view data) {
        if (data != "on" && data != "off") return ksim::HookResult::refuse(EINVAL);
        self.value.assign(data);
        return ksim::HookResult::ok();
    };
    EXPECT_EQ(exchange(request(READ, "/kelvo/state")).bytes.substr(12), "computed from stored");
    EXPECT_EQ(exchange(request(WRITE, "/kelvo/state", "bogus")).write_err, EINVAL);
    EXPECT_EQ(e.value, "stored");
    EXPECT_EQ(exchange(request(WRITE, "/kelvo/state", "on")).write_err, 0);
    EXPECT_EQ(exchange(request(READ, "/kelvo/state")).bytes.substr(12), "computed from on");
}

// One Pending holds one response at most. The second request overwrites the first one's 24 bytes,
// so the read gets 13: the header and "1".
TEST_F(ServerTest, EachResponseIsReadOnceAndANewRequestReplacesAnUnreadOne) {
    ASSERT_EQ(server->handle(request(READ, "/kelvo/build_info"), pending), 0);
    EXPECT_TRUE(ksim::readable(pending));
    ASSERT_EQ(server->handle(request(READ, "/kelvo/disp_mgr/enable"), pending), 0);
    ksim::ReadOut out = ksim::take_response(pending, kToolRead);
    EXPECT_EQ(out.len, 13u);
    EXPECT_EQ(pending.buf[12], '1');
    EXPECT_FALSE(ksim::readable(pending));
    // Reading again with nothing pending is no error; it returns 0 bytes.
    out = ksim::take_response(pending, kToolRead);
    EXPECT_EQ(out.err, 0);
    EXPECT_EQ(out.len, 0u);

    // A short read gets the response's first bytes; the rest is gone.
    Answer a = exchange(request(READ, "/kelvo/build_info"), 5);
    EXPECT_EQ(a.bytes.size(), 5u);
    EXPECT_FALSE(ksim::readable(pending));
}

TEST_F(ServerTest, TheSelfCheckIsNeitherTracedNorFaulted) {
    with_faults(R"([{"path": "/kelvo", "withhold": true, "nth": 1}])");
    // The untraced request is answered in full although the fault would withhold the first one, so
    // it does not use up the fault's count.
    Answer a = exchange(request(LIST, "/kelvo"), kToolRead, /*untraced=*/true);
    EXPECT_EQ(field(a, 0), LIST);
    EXPECT_TRUE(trace.empty());
    // The fault's first request is the first traced one.
    ASSERT_EQ(server->handle(request(LIST, "/kelvo"), pending), 0);
    EXPECT_FALSE(ksim::readable(pending));
    EXPECT_EQ(trace.size(), 1u);
}

TEST_F(ServerTest, FaultsChangeTheAnswerToTheirPathOnly) {
    struct Case {
        const char* fault;
        std::vector<std::uint8_t> msg;
        // The check gets the fixture as well, to look at the tree and at the Pending behind the
        // answer.
        std::function<void(const Answer&, ServerTest&)> check;
    };
    const Case cases[] = {
        {R"({"withhold": true})", request(WRITE, "/kelvo/build_info", "kept"),
         [](const Answer& a, ServerTest& t) {
             EXPECT_EQ(a.write_err, 0);
             EXPECT_TRUE(a.bytes.empty());
             EXPECT_TRUE(t.pending.withheld);
             EXPECT_EQ(t.sim.find_entry("build_info")->value, "kept");  // carried out
         }},
        {R"({"type": 3})", request(READ, "/kelvo/build_info"),
         [](const Answer& a, ServerTest&) {
             // Only the type in the header is changed; length and body are those of the real
             // answer.
             EXPECT_EQ(field(a, 0), 3u);
             EXPECT_EQ(field(a, 8), 12u);
             EXPECT_EQ(a.bytes.substr(12), "ZOLT6100 1.2");
         }},
        {R"({"nr_bytes": 64001})", request(READ, "/kelvo/build_info"),
         [](const Answer& a, ServerTest&) {
             EXPECT_EQ(field(a, 0), READ);
             EXPECT_EQ(field(a, 8), 64001u);
             EXPECT_EQ(a.bytes.size(), 24u);  // the body stays the real one
         }},
        {R"({"fail": "write"})", request(WRITE, "/kelvo/build_info", "lost"),
         [](const Answer& a, ServerTest& t) {
             // EIO is the errno of a "fail" fault that names none. The next cases give it by name
             // and by number.
             EXPECT_EQ(a.write_err, EIO);
             EXPECT_TRUE(a.bytes.empty());
             EXPECT_EQ(t.sim.find_entry("build_info")->value, "ZOLT6100 1.2");  // no effect
         }},
        {R"({"fail": "write", "errno": "EBUSY"})", request(READ, "/kelvo/build_info"),
         [](const Answer& a, ServerTest&) { EXPECT_EQ(a.write_err, EBUSY); }},
        {R"({"fail": "read", "errno": 71})", request(WRITE, "/kelvo/build_info", "done"),
         [](const Answer& a, ServerTest& t) {
             // The request has been carried out by then; only fetching its response fails.
             EXPECT_EQ(a.write_err, 0);
             EXPECT_EQ(a.read_err, 71);
             EXPECT_EQ(t.sim.find_entry("build_info")->value, "done");
         }},
        {R"({"oversize": true})", request(READ, "/kelvo/build_info"),
         [](const Answer& a, ServerTest&) {
             // The read is filled to the last byte. The real header and text come first, and the
             // header still says 12.
             ASSERT_EQ(a.bytes.size(), kToolRead);
             EXPECT_EQ(field(a, 8), 12u);
             EXPECT_EQ(a.bytes.substr(12, 12), "ZOLT6100 1.2");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Some cases overwrite this value, so it is put back before each one; the read cases count
        // on its 12 bytes.
        sim.put("build_info", "ZOLT6100 1.2");
        nlohmann::json f = nlohmann::json::parse(c.fault);
        // The path is added here so that each fault applies to build_info alone.
        f["path"] = "/kelvo/build_info";
        with_faults("[" + f.dump() + "]");
        c.check(exchange(c.msg), *this);
        // Other paths are answered as usual.
        Answer other = exchange(request(READ, "/kelvo/disp_mgr/enable"));
        EXPECT_EQ(other.write_err, 0);
        EXPECT_EQ(other.read_err, 0);
        EXPECT_EQ(other.bytes.size(), 13u);
        EXPECT_EQ(field(other, 0), READ);
    }
}

TEST_F(ServerTest, GeneratedListingRecordsAndTheNthRequest) {
    with_faults(R"([{"path": "/kelvo/devices", "extra_dirs": 17, "extra_entries": 129},
                    {"path": "/kelvo/build_info", "nth": 2, "type": 5},
                    {"path": "/kelvo/build_info", "nth": 2, "nr_bytes": 70000}])");
    Answer a = exchange(request(LIST, "/kelvo/devices"));
    // 17 generated directories and the real vorn2_bus_0 make 18. The 129 entries are all
    // generated.
    EXPECT_EQ(field(a, 12), 18u);
    EXPECT_EQ(field(a, 16), 129u);
    // 20 bytes of header and counts, 64 a directory and 68 an entry: 20 + 1152 + 8772 = 9944.
    EXPECT_EQ(a.bytes.size(), 20u + 18 * 64 + 129 * 68);

    // Both faults name the second request, and both act on it: type 5 and size 70000 arrive
    // together. The listing before does not count, as "nth" counts requests to the fault's own
    // path.
    std::vector<std::uint32_t> types, sizes;
    for (int i = 0; i < 3; ++i) {
        a = exchange(request(READ, "/kelvo/build_info"));
        types.push_back(field(a, 0));
        sizes.push_back(field(a, 8));
    }
    EXPECT_EQ(types, (std::vector<std::uint32_t>{0, 5, 0}));
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{12, 70000, 12}));
}

TEST_F(ServerTest, ADelayedResponseBecomesReadableOnlyAfterItsDelay) {
    with_faults(R"([{"path": "*", "delay_ms": 80}, {"path": "/kelvo/build_info", "nth": 2, "delay_ms": 0}])");
    // Taken before the request, so the difference is at least 80 ms however long handle() takes.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(server->handle(request(READ, "/kelvo/disp_mgr/enable"), pending), 0);
    const auto at = pending.ready_at;
    EXPECT_GE(at - before, std::chrono::milliseconds(80));
    // The time is passed in instead of slept through, which lets the test check one microsecond
    // before the deadline and the deadline itself.
    EXPECT_FALSE(ksim::readable(pending, at - std::chrono::microseconds(1)));
    EXPECT_TRUE(ksim::delayed(pending, at - std::chrono::microseconds(1)));
    // Read too early: nothing yet, and the response is still there after.
    EXPECT_EQ(ksim::take_response(pending, kToolRead, at - std::chrono::microseconds(1)).len, 0u);
    EXPECT_TRUE(ksim::readable(pending, at));
    EXPECT_EQ(ksim::take_response(pending, kToolRead, at).len, 13u);
    EXPECT_EQ(pending.buf[12], '1');

    // "*" matches every path; a later fault's value overrides.
    ASSERT_EQ(server->handle(request(READ, "/kelvo/build_info"), pending), 0);
    // For the first read of build_info only the "*" fault applies, so it has the 80 ms delay. The
    // second read also meets the "nth" fault, whose 0 makes it readable at once.
    EXPECT_FALSE(ksim::readable(pending, before));
    ASSERT_EQ(server->handle(request(READ, "/kelvo/build_info"), pending), 0);
    EXPECT_TRUE(ksim::readable(pending));
}

}  // namespace
