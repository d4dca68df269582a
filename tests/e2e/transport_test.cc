// The tool's transport against the simulated device: time-outs, invalid
// and oversized responses, failed writes and reads, listings that overflow,
// the largest values, and the exact requests sent.
#include <gtest/gtest.h>

#include <thread>

#include "e2e_util.h"

namespace {

// Runs the tool against a simulated device described in JSON and compares its exit status, its
// normalised log text and the traced requests with what is expected. The fault tests share the
// small tree from with_fault and differ in the fault they inject; the two tables pair each fault
// with the complete log it must cause. Every call of ctrl gets its own scenario, so nothing
// written in one run is expected in the next.
e2e::RunResult ctrl(const std::string& scenario_json, std::vector<std::string> args) {
    e2e::SimRun run;
    run.scenario_json = scenario_json;
    run.args = std::move(args);
    return e2e::run_ctrl(run);
}

// The fault text is pasted unescaped as the only element of the array, so it must be one complete
// JSON object.
std::string with_fault(const std::string& fault) {
    return R"({"tree": {"build_info": "B", "disp_mgr": {"enable": "1"}, "devices": {"vorn2_bus_0": {}}},
               "faults": [)" +
           fault + "]}";
}

// Closes the log of a request that could not be written. It is a plain pointer, so a row that
// joins it to a literal has to make one side a std::string first.
constexpr const char* kSendFailed = "(TS) <ERROR> vorn_usif_userspace.cc:LINE rv=(-5004)  Cannot send USIF request!\n";

struct Case {
    const char* name;
    std::string fault;
    std::string out;  // normalised log lines
};

TEST(Transport, AFailedReadExchangeIsLoggedAndEndsWithStatus1) {
    // The first row breaks two fields at once and expects two lines, so a bad type must not hide a
    // bad size. Its 64001 is one above the longest value that the 64000-byte test sends. The type
    // 4294967295 is logged as -1 because it is shown as a signed 32-bit number.
    const Case cases[] = {
        {"invalid type and nr_bytes", R"({"path": "/kelvo/build_info", "type": 3, "nr_bytes": 64001})",
         "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Invalid response received!  type=(3)\n"
         "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Invalid response received!  nr_bytes=(64001)\n"},
        {"invalid type alone", R"({"path": "/kelvo/build_info", "type": 4294967295})",
         "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Invalid response received!  type=(-1)\n"},
        {"failed read", R"({"path": "/kelvo/build_info", "fail": "read"})",
         "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  USIF response too large! (-1) bytes!\n"},
        {"oversized response", R"({"path": "/kelvo/build_info", "oversize": true})",
         "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  USIF response too large! (64013) bytes!\n"},
        {"failed write", R"({"path": "/kelvo/build_info", "fail": "write", "errno": "EBUSY"})",
         std::string("(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Could not write (268) bytes to chdev! (-1)\n") +
             kSendFailed},
    };
    for (const auto& c : cases) {
        e2e::RunResult r = ctrl(with_fault(c.fault), {"-c", "/build_info"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(e2e::normalize_log(r.out), c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        // Exactly one request in the trace means that the tool does not try again after a failure.
        // The request is there even when the fault makes the write itself fail.
        EXPECT_EQ(e2e::requests(r), std::vector<std::string>{"READ /kelvo/build_info 0"}) << c.name;
    }
}

TEST(Transport, AFailedWriteExchangeIsLoggedAndEndsWithStatus1) {
    const std::string cannot_write = "(TS) <ERROR> frontend.cc:LINE  Cannot write (1) to (/disp_mgr/enable)\n";
    // A write logs more than a read: a failed receive adds a line with its own code, -5001 for an
    // invalid response and -5004 for a failed read, and the front end's line ends every row. The
    // request is 269 bytes against 268 for a read, as it carries the one data byte "1".
    const Case cases[] = {
        {"invalid type", R"({"path": "/kelvo/disp_mgr/enable", "type": 3})",
         "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Invalid response received!  type=(3)\n"
         "(TS) <ERROR> vorn_usif_userspace.cc:LINE rv=(-5001)  Cannot receive USIF response!\n" +
             cannot_write},
        {"failed write", R"({"path": "/kelvo/disp_mgr/enable", "fail": "write"})",
         "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Could not write (269) bytes to chdev! (-1)\n" +
             std::string(kSendFailed) + cannot_write},
        {"failed read", R"({"path": "/kelvo/disp_mgr/enable", "fail": "read"})",
         "(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  USIF response too large! (-1) bytes!\n"
         "(TS) <ERROR> vorn_usif_userspace.cc:LINE rv=(-5004)  Cannot receive USIF response!\n" +
             cannot_write},
    };
    for (const auto& c : cases) {
        e2e::RunResult r = ctrl(with_fault(c.fault), {"-w", "/disp_mgr/enable", "1"});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(e2e::normalize_log(r.out), c.out) << c.name;
        EXPECT_EQ(e2e::requests(r), std::vector<std::string>{"WRITE /kelvo/disp_mgr/enable 1 \"1\""}) << c.name;
    }
}

TEST(Transport, AWithheldResponseTimesOut) {
    // Both runs wait out the tool's 2 seconds at the same time.
    e2e::RunResult read, write;
    // Each thread fills only its own result, and the join comes before the first check, so no
    // result is examined while it is still being written.
    std::thread t([&] {
        read = ctrl(with_fault(R"({"path": "/kelvo/build_info", "withhold": true})"), {"-c", "/build_info"});
    });
    write =
        ctrl(with_fault(R"({"path": "/kelvo/disp_mgr/enable", "withhold": true})"), {"-w", "/disp_mgr/enable", "1"});
    t.join();

    // A read reports the time-out with no line of its own.
    EXPECT_EQ(read.status, 1);
    EXPECT_EQ(read.out, "");
    EXPECT_EQ(e2e::requests(read), std::vector<std::string>{"READ /kelvo/build_info 0"});

    EXPECT_EQ(write.status, 1);
    EXPECT_EQ(e2e::normalize_log(write.out),
              "(TS) <ERROR> vorn_usif_userspace.cc:LINE rv=(-5002)  Cannot receive USIF response!\n"
              "(TS) <ERROR> frontend.cc:LINE  Cannot write (1) to (/disp_mgr/enable)\n");
}

// The fault names a path that is never requested and so plays no part; the failure comes from the
// entry missing in the tree. The log is the same as for an injected write failure, so the device
// refuses the request at the write, before there is a response to read.
TEST(Transport, AMissingEntryFailsTheSend) {
    e2e::RunResult r = ctrl(with_fault(R"({"path": "/kelvo/x", "type": 3})"), {"-c", "devices/nothing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        e2e::normalize_log(r.out),
        std::string("(TS) <ERROR> vorn_usif_userspace_chardev.cc:LINE  Could not write (268) bytes to chdev! (-1)\n") +
            kSendFailed);
    EXPECT_EQ(e2e::requests(r), std::vector<std::string>{"READ /kelvo/devices/nothing 0"});
}

// Counts both sides of the limit: 1 + 15 = 16 directories fit, 1 + 16 = 17 do not.
TEST(Transport, TheDeviceListHoldsAtMost16Directories) {
    // vorn2_bus_0 and the generated ones.
    e2e::RunResult r =
        ctrl(with_fault(R"({"path": "/kelvo/devices", "extra_dirs": 15})"), {"-d", "0", "-c", "/build_info"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "B\n");

    r = ctrl(with_fault(R"({"path": "/kelvo/devices", "extra_dirs": 16})"), {"-d", "0", "-c", "/build_info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(e2e::normalize_log(r.out),
              "(TS) <INFO> vorn_usif_userspace.cc:LINE  Not enough room to return all directories!\n"
              "(TS) <ERROR> frontend.cc:LINE rv=(-5001)  Cannot get directory listing!\n");
    EXPECT_NE(r.err.find("Invalid device number specified!\n"), std::string::npos) << r.err;
    // The listing is the only request: once the device number is rejected, the read of build_info
    // is not sent.
    EXPECT_EQ(e2e::requests(r), std::vector<std::string>{"LIST /kelvo/devices 0"});
}

TEST(Transport, A64000ByteValueTravelsWholeBothWays) {
    std::string value;
    // A repeating alphabet makes a lost or shifted block visible, and letters need no escaping in
    // the JSON or in the trace. As 64000 is not a multiple of 26, the value ends in "n", not "z".
    for (int i = 0; i < 64000; ++i) value += static_cast<char>('a' + i % 26);

    e2e::RunResult r = ctrl(R"({"tree": {"big": ""}})", {"-w", "/big", value});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(e2e::requests(r), std::vector<std::string>{"WRITE /kelvo/big 64000 \"" + value + "\""});

    r = ctrl(R"({"tree": {"big": ")" + value + R"("}})", {"-c", "/big"});
    EXPECT_EQ(r.status, 0);
    // Compares inside EXPECT_TRUE so that a failure prints a difference cut to 2000 characters and
    // not two strings of 64000.
    EXPECT_TRUE(r.out == value + "\n") << e2e::hex_diff(value + "\n", r.out).substr(0, 2000);
}

TEST(Transport, TheTraceHoldsTheRequestsAsSent) {
    // A write to the directory "/" keeps both slashes; a read drops one.
    const std::string value = "tab\there \"q\" back\\slash \xc3\xa9";
    e2e::RunResult r = ctrl(R"({"tree": {"build_info": "B"}})", {"-w", "//build_info", value});
    EXPECT_EQ(r.status, 0) << r.out;
    // The length counts the raw bytes, not the escaped text: the tab, each quote and the backslash
    // are one byte each and the last letter is two, which makes 26.
    EXPECT_EQ(e2e::requests(r), std::vector<std::string>{
                                    "WRITE /kelvo//build_info 26 \"tab\\there \\\"q\\\" back\\\\slash \\xc3\\xa9\""});
    r = ctrl(R"({"tree": {"build_info": "B"}})", {"-c", "//build_info"});
    // Still "B" after the write above, because this run starts from a fresh tree.
    EXPECT_EQ(r.out, "B\n");
    EXPECT_EQ(e2e::requests(r), std::vector<std::string>{"READ /kelvo/build_info 0"});
}

}  // namespace
