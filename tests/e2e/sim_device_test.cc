// The simulated device itself, driven byte by byte through /dev/kelvo, and
// the namespaces `kelvo-sim run` sets up around a command.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "e2e_util.h"
#include "usif_wire.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Two lowercase digits for each byte, high half first: 'Z' (0x5a) becomes "5a". The cast matters
// where char is signed, since a byte of 0x80 or more would otherwise give a negative index into
// the digits.
std::string hex(std::string_view bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string u32(std::uint32_t v) { return hex(wire::u32(v)); }

// A name record field of the given size, zero-padded.
std::string field(const std::string& name, std::size_t size = 64) { return hex(wire::text_field_bytes(name, size)); }

// mkstemp picks a unique name and creates the file; the rename then adds the tag, giving a name
// like /tmp/kelvo-simdev-XXXXXX-scenario.json with the X's replaced. Tests match that ending in
// error messages. With empty text the file still exists, empty. The caller removes it.
std::string temp_file(const std::string& tag, const std::string& text) {
    char tmpl[] = "/tmp/kelvo-simdev-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    std::string path = std::string(tmpl) + "-" + tag;
    std::rename(tmpl, path.c_str());
    if (!text.empty()) std::ofstream(path) << text;
    return path;
}

// kelvo-sim run [--scenario] --trace [options] -- command...
e2e::RunResult run_sim(const std::string& scenario_json, const std::vector<std::string>& command,
                       const std::vector<std::string>& options = {}, const std::string& stdin_data = "") {
    std::vector<std::string> argv = {e2e::sim_bin(), "run"};
    std::string scenario;
    if (!scenario_json.empty()) {
        scenario = temp_file("scenario.json", scenario_json);
        argv.insert(argv.end(), {"--scenario", scenario});
    }
    // The trace file exists before the run, so a run that logs nothing yields an empty trace. The
    // "--" pushed below ends kelvo-sim's own options, which keeps options of the command, such as
    // -I, from being taken as its own.
    std::string trace = temp_file("trace.txt", "");
    argv.insert(argv.end(), {"--trace", trace});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    e2e::RunResult r = e2e::run_command(argv, stdin_data, 60);
    // The trace is read only once the command has ended, and before its file is removed.
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) r.trace.push_back(line);
    std::remove(trace.c_str());
    if (!scenario.empty()) std::remove(scenario.c_str());
    return r;
}

// Splits on newlines without keeping them. A final newline adds no empty element, so a test can
// count the output lines exactly, while an empty line in the middle is kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// usif_probe's steps under a scenario; its output lines.
std::vector<std::string> probe(const std::string& scenario_json, std::vector<std::string> steps,
                               e2e::RunResult* result = nullptr) {
    // The steps are taken by value so that the program's path can be put in front of them. A
    // failed status is reported but doesn't stop the test, so tests that index the lines check
    // their number first.
    steps.insert(steps.begin(), USIF_PROBE_BIN);
    e2e::RunResult r = run_sim(scenario_json, steps);
    EXPECT_EQ(r.status, 0) << r.err;
    if (result) *result = r;
    return lines(r.out);
}

// Two plain entries, and a directory "d" holding one subdirectory and one entry with a pmask, so
// that a listing has both kinds of record to show.
constexpr const char* kTree = R"({"tree": {
    "build_info": "B1",
    "x": "old",
    "d": {"sub": {}, "e": {"value": "v", "pmask": 7}}
}})";

// A req step gives the descriptor, the type (0 read, 1 write, 2 list), a number that the response
// echoes, the path and the data in hex. So 305419896 comes back as 0x12345678. A request is a
// 268-byte header plus its data: writing "abc" takes 271 bytes. A response has a 12-byte header,
// so the two bytes of "B1" are read as 14.
TEST(SimDevice, AnswersEachRequestTypeByteForByte) {
    e2e::RunResult r;
    auto out = probe(kTree, {"open",  "req", "0", "0", "305419896", "/kelvo/build_info", "",         "read", "0",
                             "64013", "req", "0", "1", "7",         "/kelvo/x",          hex("abc"), "read", "0",
                             "64013", "req", "0", "0", "0",         "/kelvo/x",          "",         "read", "0",
                             "64013", "req", "0", "2", "0",         "/kelvo/d",          "",         "read", "0",
                             "64013"},
                     &r);
    // The header holds type 2, the echoed 0 and the payload size. The payload is two counts (8
    // bytes), one 64-byte directory name, and one entry of a 64-byte name and a 4-byte pmask: 8 +
    // 64 + 68 = 140. With the 12-byte header that makes the 152 bytes read below.
    const std::string list = u32(2) + u32(0) + u32(8 + 64 + 68) + u32(1) + u32(1) + field("sub") + field("e") + u32(7);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "open 0",
                       "write 0 268",
                       "read 0 14 " + u32(0) + u32(0x12345678) + u32(2) + hex("B1"),
                       "write 0 271",
                       "read 0 12 " + u32(1) + u32(7) + u32(0),
                       "write 0 268",
                       "read 0 15 " + u32(0) + u32(0) + u32(3) + hex("abc"),
                       "write 0 268",
                       "read 0 152 " + list,
                   }));
    EXPECT_EQ(r.trace, (std::vector<std::string>{
                           "READ /kelvo/build_info 0",
                           "WRITE /kelvo/x 3 \"abc\"",
                           "READ /kelvo/x 0",
                           "LIST /kelvo/d 0",
                       }));
}

// Both requests are written before either response is read, and the second descriptor is read
// first. A response kept per device instead of per open would hand "B1" to the wrong reader.
// Descriptor 0 polls as readable only after its own request.
TEST(SimDevice, EachOpenIsAConnectionWithItsOwnResponse) {
    auto out =
        probe(kTree, {"open", "open", "poll", "0",    "0", "req",      "0",    "0",    "0",   "/kelvo/build_info",
                      "",     "req",  "1",    "0",    "0", "/kelvo/x", "",     "poll", "0",   "0",
                      "read", "1",    "100",  "read", "0", "100",      "read", "0",    "100", "seek",
                      "0"});
    EXPECT_EQ(out, (std::vector<std::string>{
                       "open 0",
                       "open 1",
                       "poll 0 OUT",
                       "write 0 268",
                       "write 1 268",
                       "poll 0 IN OUT",
                       "read 1 15 " + u32(0) + u32(0) + u32(3) + hex("old"),
                       "read 0 14 " + u32(0) + u32(0) + u32(2) + hex("B1"),
                       "read 0 0 ",  // nothing pending: end of file at once
                       "seek 0 0",
                   }));
}

// A request that is too short or names a path outside /kelvo fails with EINVAL; a missing node, or
// a listing of something that is not a directory, fails with ENOENT. The last poll shows only OUT,
// so none of the four left a response behind.
TEST(SimDevice, ViolationsAndMissingNodesFailTheWrite) {
    e2e::RunResult r;
    auto out =
        probe(kTree, {"open", "write", "0", "00000000",       "req", "0",   "0", "0", "/etc/passwd", "",         "req",
                      "0",    "0",     "0", "/kelvo/missing", "",    "req", "0", "2", "0",           "/kelvo/x", "",
                      "poll", "0",     "0"},
              &r);
    EXPECT_EQ(out, (std::vector<std::string>{"open 0", "write 0 -1 EINVAL", "write 0 -1 EINVAL", "write 0 -1 ENOENT",
                                             "write 0 -1 ENOENT", "poll 0 OUT"}));
    // Malformed requests are logged as VIOLATION with the reason. Well-formed ones are logged like
    // any other request, even when the node does not exist.
    EXPECT_EQ(r.trace, (std::vector<std::string>{
                           "VIOLATION request of 4 bytes is shorter than the 268-byte header",
                           "VIOLATION path \"/etc/passwd\" is not /kelvo or under /kelvo/",
                           "READ /kelvo/missing 0",
                           "LIST /kelvo/x 0",
                       }));
}

// Each fault is bound to one path and all five requests use the same descriptor, so this also
// shows that a withheld or failed response does not block the next request.
TEST(SimDevice, FaultsReachTheDeviceFile) {
    auto out = probe(R"({"tree": {"a": "A", "b": "B", "c": "C", "d": "D", "e": "E"},
                         "faults": [{"path": "/kelvo/a", "withhold": true},
                                    {"path": "/kelvo/b", "fail": "read"},
                                    {"path": "/kelvo/c", "fail": "write", "errno": "EBUSY"},
                                    {"path": "/kelvo/d", "oversize": true},
                                    {"path": "/kelvo/e", "type": 3, "nr_bytes": 64001}]})",
                     {"open", "req", "0",    "0",   "0",        "/kelvo/a", "",     "poll",     "0",  "0",
                      "read", "0",   "100",  "req", "0",        "0",        "0",    "/kelvo/b", "",   "poll",
                      "0",    "0",   "read", "0",   "100",      "req",      "0",    "0",        "0",  "/kelvo/c",
                      "",     "req", "0",    "0",   "0",        "/kelvo/d", "",     "read",     "0",  "64013",
                      "req",  "0",   "0",    "0",   "/kelvo/e", "",         "read", "0",        "100"});
    // The checks below index into the output, so a wrong number of lines has to end the test here.
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[2], "poll 0 OUT");  // withheld: never readable
    EXPECT_EQ(out[3], "read 0 0 ");
    // A failing read is signalled as readable; the error comes out of the read itself, unlike the
    // EBUSY fault, which already fails the write.
    EXPECT_EQ(out[5], "poll 0 IN OUT");
    EXPECT_EQ(out[6], "read 0 -1 EIO");
    EXPECT_EQ(out[7], "write 0 -1 EBUSY");
    // The header still announces one byte, but 64001 follow it: "D" and 64000 zero bytes, each two
    // digits in hex. With the 12-byte header that is 64013.
    EXPECT_EQ(out[9], "read 0 64013 " + u32(0) + u32(0) + u32(1) + hex("D") + std::string(2 * 64000, '0'));
    // Here only the header is altered: it claims type 3 and 64001 bytes, while the data is still
    // the single "E", so 13 bytes are read.
    EXPECT_EQ(out[11], "read 0 13 " + u32(3) + u32(0) + u32(64001) + hex("E"));
}

// Only the path of descriptor 0 is delayed. The early read returns no data and does not use up the
// response, which the read after the wait still gets in full. The 300 ms leave room for the steps
// before the wait to run while the response is held back.
TEST(SimDevice, ADelayedResponseWakesItsPollWhenReady) {
    auto out = probe(R"({"tree": {"a": "A", "b": "B"},
                         "faults": [{"path": "/kelvo/a", "delay_ms": 300}]})",
                     {"open", "open", "req",      "0",    "0",    "0",     "/kelvo/a", "",     "req", "1",
                      "0",    "0",    "/kelvo/b", "",     "poll", "0",     "0",        "read", "0",   "100",
                      "poll", "1",    "0",        "wait", "0",    "20000", "read",     "0",    "100"});
    EXPECT_EQ(out, (std::vector<std::string>{
                       "open 0",
                       "open 1",
                       "write 0 268",
                       "write 1 268",
                       "poll 0 OUT",  // not yet
                       "read 0 0 ",
                       "poll 1 IN OUT",  // other paths are not held back
                       "wait 0 IN",
                       "read 0 13 " + u32(0) + u32(0) + u32(1) + hex("A"),
                   }));
}

// The scenario text is left without its closing brace so that the slow run can append a fault for
// every path, while the quick run just closes it. Checking the quick status against 0 first keeps
// two runs that fail alike from passing as equal.
TEST(SimDevice, ASlowDriverAnswersTheToolAsAQuickOne) {
    const std::string scenario = R"({"driver": {"build_info": "B"}, "cards": [{"bus": 3, "serial": "S3"}, {"bus": 5}])";
    e2e::RunResult slow =
        run_sim(scenario + R"(, "faults": [{"path": "*", "delay_ms": 30}]})", {e2e::ctrl_bin(), "-I"});
    e2e::RunResult quick = run_sim(scenario + "}", {e2e::ctrl_bin(), "-I"});
    EXPECT_EQ(quick.status, 0);
    EXPECT_EQ(slow.status, quick.status);
    EXPECT_EQ(e2e::normalize_log(slow.out), e2e::normalize_log(quick.out));
    EXPECT_EQ(slow.trace, quick.trace);
}

// The response begins with type 2, a listing. Only its first 20 bytes are asked for, so the test
// checks that data arrived after the wake-up and leaves the rest of the listing alone.
TEST(SimDevice, APollWaitingForAResponseIsWoken) {
    auto out = probe(kTree, {"open", "pollwrite", "0", "read", "0", "20"});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], "pollwrite 0 IN");
    EXPECT_THAT(out[2], StartsWith("read 0 20 " + u32(2)));
}

// With 64000 data bytes the request is 64000 + 268 = 64268 bytes and the response 64000 + 12 =
// 64012. The fill byte 5a is 'Z', which is printable, so the trace can be compared as plain text.
TEST(SimDevice, TheLargestRequestAndResponseTravelWhole) {
    e2e::RunResult r;
    auto out = probe(kTree,
                     {"open", "fill", "0", "1", "0", "/kelvo/x", "64000", "5a", "req", "0", "0", "0", "/kelvo/x", "",
                      "read", "0", "64013"},
                     &r);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1], "write 0 64268");
    EXPECT_EQ(out[3], "read 0 64012 " + u32(0) + u32(0) + u32(64000) + hex(std::string(64000, 'Z')));
    ASSERT_EQ(r.trace.size(), 2u);
    EXPECT_EQ(r.trace[0], "WRITE /kelvo/x 64000 \"" + std::string(64000, 'Z') + "\"");
}

// The command's own status is passed on, a death by signal becomes 128 plus the signal number
// (SIGTERM, 15, gives 143), and a command that can't be started gives 127. The first case also
// shows that the two output streams are not mixed.
TEST(SimRun, PassesStreamsAndExitStatusThrough) {
    struct Case {
        std::vector<std::string> command;
        std::string stdin_data;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "cat; echo err >&2; exit 7"}, "in and out\n", 7, "in and out\n", "err\n"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, "", 128 + SIGTERM, "", ""},
        {{"/nonexistent/cmd"}, "", 127, "", "kelvo-sim: cannot run /nonexistent/cmd: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        e2e::RunResult r = run_sim("", c.command, {}, c.stdin_data);
        EXPECT_EQ(r.status, c.status) << c.command[0];
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A plain sleep dies of the interrupt, giving 128 + 2 = 130. In the second run the shell ignores
// SIGINT and its child inherits that, so only the kill can end it, giving 128 + 9 = 137. The two
// runs also cover both spellings of the option, with a space and with "=".
TEST(SimRun, StopAfterInterruptsThenKills) {
    e2e::RunResult r = run_sim("", {"/bin/sleep", "1000"}, {"--stop-after", "0.2"});
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    r = run_sim("", {"/bin/sh", "-c", "trap '' INT; /bin/sleep 1000"}, {"--stop-after=0.2"});
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
}

// A set, because readdir promises no order and the listings taken before and after a run must
// compare equal. It is empty if /dev can't be opened.
std::set<std::string> host_dev() {
    std::set<std::string> names;
    if (DIR* d = opendir("/dev")) {
        while (dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(SimRun, WorksInPrivateDevAndLeavesTheHostsAlone) {
    const std::set<std::string> before = host_dev();
    // A device that was there already would make the checks below meaningless, so the test stops
    // at once.
    ASSERT_EQ(before.count("kelvo"), 0u) << "the machine has a /dev/kelvo of its own";

    // The steps are chained with &&, so "inside" is printed only if each one holds. The marker
    // file is created in the /dev that the command sees; if that were the machine's, the
    // comparison at the end of the test would find it.
    e2e::RunResult r = run_sim("", {"/bin/sh", "-c",
                                    "test -f /dev/kelvo && test -c /dev/null && mountpoint -q /dev/pts && "
                                    "mountpoint -q /dev/shm && mountpoint -q /dev/kelvo && "
                                    "touch /dev/kelvo-e2e-marker && echo inside"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "inside\n");

    r = run_sim("", {"/bin/ls", "/dev/kelvo"}, {"--absent"});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("No such file or directory"));
    EXPECT_TRUE(r.trace.empty());

    EXPECT_EQ(host_dev(), before);
}

// Two FIFOs force the overlap without any sleeping. The first run reads its value, announces
// itself on a_ready and then waits on b_done, which keeps its device up. The second run starts its
// command's work only after a_ready and releases the first when it is done.
TEST(SimRun, SeveralRunsAtOnceEachHaveTheirOwnDevice) {
    // temp_file is used only for its unique names: the regular files must go before mkfifo can
    // take their place. Both FIFOs are asserted before the thread starts, since leaving the test
    // with a joinable std::thread would terminate the program.
    const std::string a_ready = temp_file("a_ready", ""), b_done = temp_file("b_done", "");
    std::remove(a_ready.c_str());
    std::remove(b_done.c_str());
    ASSERT_EQ(mkfifo(a_ready.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(b_done.c_str(), 0600), 0);
    const std::string read_build_info = std::string(USIF_PROBE_BIN) + " open req 0 0 0 /kelvo/build_info '' read 0 100";

    e2e::RunResult a;
    std::thread first([&] {
        a = run_sim(R"({"tree": {"build_info": "A"}})",
                    {"/bin/sh", "-c", read_build_info + " && echo > " + a_ready + " && read x < " + b_done});
    });
    // The second run starts its device while the first one's still serves.
    e2e::RunResult b =
        run_sim(R"({"tree": {"build_info": "B"}})",
                {"/bin/sh", "-c", "read x < " + a_ready + " && " + read_build_info + " && echo > " + b_done});
    // The thread writes its result into a, so it has to be joined before a is looked at.
    first.join();
    std::remove(a_ready.c_str());
    std::remove(b_done.c_str());
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    // The size word 1 and the value are matched together, up to the end of the line, so each run
    // must have answered from its own tree.
    EXPECT_THAT(a.out, HasSubstr(u32(1) + hex("A") + "\n"));
    EXPECT_THAT(b.out, HasSubstr(u32(1) + hex("B") + "\n"));
}

// Returns the whole st_mode, file type included, so callers mask out the bits they need. A failed
// stat gives 0, which looks the same as having no permissions at all.
mode_t stat_mode(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? st.st_mode : 0;
}

// Starts the command with user and group 65534 and no supplementary groups, since a group left
// over from root could still grant access. Changing the user this way needs the test itself to run
// with that privilege.
e2e::RunResult run_as_nobody(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return e2e::run_command(argv);
}

// Whether this kernel lets an ordinary user create a user namespace.
bool unprivileged_user_namespaces() {
    return run_as_nobody({"/usr/bin/unshare", "--user", "--map-current-user", "/bin/true"}).status == 0;
}

// setpriv comes after the "--", so kelvo-sim sets the device up as root and only the tool runs as
// the other user. Mode 0600 shuts that user out, while root still gets in with the same mode. With
// 0606 the bits for others let user 65534 read and write.
TEST(SimRun, TheDevicesModeKeepsOtherUsersOut) {
    // As on a real host where the device is root's alone.
    e2e::RunResult r = e2e::run_command({e2e::sim_bin(), "run", "--device-mode", "0600", "--", "/usr/bin/setpriv",
                                         "--reuid=65534", "--regid=65534", "--clear-groups", e2e::ctrl_bin(), "-I"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("Cannot open USIF interface!"));
    // Root itself, and others where the mode lets them.
    const std::string demo = e2e::scenario_path("demo.json");
    r = e2e::run_command(
        {e2e::sim_bin(), "run", "--scenario", demo, "--device-mode", "0600", "--", e2e::ctrl_bin(), "-I"});
    EXPECT_EQ(r.status, 0);
    r = e2e::run_command({e2e::sim_bin(), "run", "--scenario", demo, "--device-mode=0606", "--", "/usr/bin/setpriv",
                          "--reuid=65534", "--regid=65534", "--clear-groups", e2e::ctrl_bin(), "-I"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("ZOLT6100 Driver Information:"));
}

// An ordinary user, in a mount namespace of the test's own where /dev/fuse
// is a 0666 node bound over the machine's (whose own /dev stays as it is).
TEST(SimRun, AnOrdinaryUserRunsTheDemo) {
    if (!unprivileged_user_namespaces())
        GTEST_SKIP() << "this kernel does not let ordinary users create user namespaces";
    char dir_tmpl[] = "/tmp/kelvo-fuse-XXXXXX";
    ASSERT_NE(mkdtemp(dir_tmpl), nullptr);
    const std::string dir = dir_tmpl;
    // The && chain makes a failed mknod or mount end the script with an error instead of running
    // the demo on the wrong node. unshare's private propagation keeps the bind mount from showing
    // outside, and it goes away with the namespace once the script's processes end.
    const std::string script = "mknod -m 0666 " + dir + "/fuse c 10 229 && mount --bind " + dir +
                               "/fuse /dev/fuse && exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                               e2e::sim_bin() + " run --scenario " + e2e::scenario_path("demo.json") + " -- " +
                               e2e::ctrl_bin() + " -I";
    e2e::RunResult r =
        e2e::run_command({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script});
    // The same demo run as root is the reference: the ordinary user's output must match it after
    // normalize_log.
    e2e::RunResult as_root = e2e::run_command(
        {e2e::sim_bin(), "run", "--scenario", e2e::scenario_path("demo.json"), "--", e2e::ctrl_bin(), "-I"});
    // The node has to be removed first, as rmdir only takes an empty directory.
    std::remove((dir + "/fuse").c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::normalize_log(r.out), e2e::normalize_log(as_root.out));
    // The mask drops the file type. The check expects the machine's node to have mode 0600, so the
    // 0666 of the bound node would show up here if it had leaked out.
    EXPECT_EQ(stat_mode("/dev/fuse") & 07777, 0600u) << "the machine's own /dev/fuse was changed";
}

TEST(SimRun, AnOrdinaryUserGetsPrivateNamespacesOfItsOwn) {
    if (!unprivileged_user_namespaces())
        GTEST_SKIP() << "this kernel does not let ordinary users create user namespaces";
    // No device needed: the namespaces alone, /dev as the machine's, as that user.
    e2e::RunResult r = run_as_nobody({e2e::sim_bin(), "run", "--absent", "--", "/bin/sh", "-c",
                                      "id -u; echo x > /dev/null && echo null; test -e /dev/kelvo || echo absent"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "65534\nnull\nabsent\n");
}

// The message gives the full way to the bad key, list indexes included, as in cards[1].serail. The
// empty output shows that the scenario is checked before the command starts: otherwise echo would
// have printed "never".
TEST(SimRun, MistypedScenariosAreRefusedWith125NamingFileAndKey) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"drvier": {"build_info": "x"}})", "drvier: unknown key"},
        {R"({"cards": [{"bus": 0}, {"bus": 1, "serail": "ZT61"}]})", "cards[1].serail: unknown key"},
        {R"({"vms": [{"name": "vm1", "sessions": [{"name": "s", "displyas": []}]}]})",
         "vms[0].sessions[0].displyas: unknown key"},
        {R"({"cards": [{"bus": 0, "collectors": [{"name": "c", "id": 1, "actve": false}]}]})",
         "cards[0].collectors[0].actve: unknown key"},
        {R"({"faults": [{"path": "/kelvo/build_info", "witthold": true}]})", "faults[0].witthold: unknown key"},
        {R"({"cards": [{"bus": "3"}]})", "cards[0].bus: must be a whole number of 0 or more"},
    };
    for (const auto& [scenario, message] : cases) {
        const std::string file = temp_file("mistyped.json", scenario);
        e2e::RunResult r = e2e::run_command({e2e::sim_bin(), "run", "--scenario", file, "--", "/bin/echo", "never"});
        EXPECT_EQ(r.status, 125) << scenario;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kelvo-sim: scenario " + file + ": " + message + "\n");
    }
}

// Whatever the file, the loader ends with 125 and a message: nesting that
// would exhaust a recursive reader's stack, and tree paths longer than the
// driver's 255 bytes (named in the message).
TEST(SimRun, HostileScenariosEndWith125AndAMessage) {
    // Puts n openings before n closings with nothing between them. That is valid for arrays, but
    // an object key needs a value, so the first case inserts a "1" after its 10000 openings of 6
    // characters each.
    auto nested = [](const std::string& open, const std::string& close, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        for (int i = 0; i < n; ++i) s += close;
        return s;
    };
    // /kelvo/ and 124 levels "d/" to the entry "e": 256 bytes.
    std::string deep_dirs, deep_path;
    for (int i = 0; i < 124; ++i) {
        deep_dirs += "{\"d\": ";
        deep_path += "d/";
    }
    deep_dirs += "{\"e\": \"1\"}" + std::string(124, '}');
    // /kelvo/ takes 7 bytes, so 249 more make 256, one over the limit, in a single name instead of
    // many levels.
    const std::string long_name(249, 'n');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"tree": )" + nested(R"({"a": )", "}", 10000).insert(10000 * 6, "1") + "}",
         "values are nested deeper than 256 levels"},
        {R"({"cards": [{"bus": 0, "x": )" + nested("[", "]", 100000) + "}]}",
         "values are nested deeper than 256 levels"},
        {R"({"tree": {")" + long_name + R"(": "1"}})", "\"tree\" key \"" + long_name + "\": its path /kelvo/" +
                                                           long_name + " is longer than the driver's 255 bytes (256)"},
        {R"({"tree": )" + deep_dirs + "}", "\"tree\" key \"" + deep_path + "e\": its path /kelvo/" + deep_path +
                                               "e is longer than the driver's 255 bytes (256)"},
    };
    for (const auto& [scenario, message] : cases) {
        // Some messages contain a path of about 250 bytes, so only the start is used to label the
        // case.
        SCOPED_TRACE(message.substr(0, 60));
        const std::string file = temp_file("hostile.json", scenario);
        e2e::RunResult r = e2e::run_command({e2e::sim_bin(), "run", "--scenario", file, "--", "/bin/echo", "never"});
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, ::testing::StartsWith("kelvo-sim: scenario " + file + ": "));
        EXPECT_THAT(r.err, ::testing::HasSubstr(message));
    }
    // A path of 255 bytes is the driver's own limit, and is served.
    const std::string file = temp_file("longest.json", R"({"tree": {")" + std::string(246, 'n') + R"(/e": "ok"}})");
    // The name has 246 bytes and "/e" adds 2; with the 7 of /kelvo/ that is exactly 255, one less
    // than the refused paths above.
    e2e::RunResult r = e2e::run_command(
        {e2e::sim_bin(), "run", "--scenario", file, "--", e2e::ctrl_bin(), "-c", std::string(246, 'n') + "/e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
}

// Loading is linear in the file's size (docs/benchmarks.md); here, that a
// scenario of 20,000 cards is whole.
TEST(SimRun, ScenarioOfTwentyThousandCardsIsWhole) {
    std::string cards;
    // The separator goes before each card but the first, since JSON allows no trailing comma.
    // Buses run from 0 to 19999, so reading vorn2_19999 below reaches the last card and would fail
    // if the list were cut short.
    for (int i = 0; i < 20000; ++i) cards += (i ? ", " : "") + std::string(R"({"bus": )") + std::to_string(i) + "}";
    const std::string file = temp_file("cards.json", R"({"cards": [)" + cards + "]}");
    e2e::RunResult r =
        e2e::run_command({e2e::sim_bin(), "run", "--scenario", file, "--", e2e::ctrl_bin(), "-c", "vorn2_19999/state"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "IN_SERVICE\n");
}

// Status 125 marks a failure of kelvo-sim itself, as opposed to the command's own status or the
// 127 for a command that can't be started. Each case checks the message as well, because the
// status alone doesn't tell the causes apart.
TEST(SimRun, OwnFailuresExitWith125AndSayWhy) {
    e2e::RunResult r = run_sim(R"({"tree": {"x": true}})", {"/bin/echo", "never"});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.out, "");
    // The file name has a random middle part, so its start and its ending are matched separately.
    EXPECT_THAT(r.err, StartsWith("kelvo-sim: scenario /tmp/"));
    EXPECT_THAT(r.err,
                HasSubstr("scenario.json: \"tree\" key \"x\": an entry's value is a string or a whole number\n"));

    r = e2e::run_command({e2e::sim_bin(), "run", "--scenario", "/nonexistent.json", "--", "/bin/true"});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, "kelvo-sim: scenario /nonexistent.json: cannot be read: No such file or directory\n");

    // An ordinary user without access to /dev/fuse (here it is root's alone).
    if (access("/dev/fuse", W_OK) == 0 && (stat_mode("/dev/fuse") & 0006) == 0) {
        // Reached only where this process can write to /dev/fuse and others have neither read nor
        // write permission; elsewhere the ordinary user would not be refused for this reason.
        r = run_as_nobody({e2e::sim_bin(), "run", "--", "/bin/true"});
        EXPECT_EQ(r.status, 125);
        EXPECT_THAT(r.err, HasSubstr("kelvo-sim: /dev/fuse is not usable (Permission denied): an ordinary user "
                                     "needs read and write access to it"));
    }

    // 0800 looks like a mode, but 8 is not an octal digit.
    r = e2e::run_command({e2e::sim_bin(), "run", "--device-mode", "0800", "--", "/bin/true"});
    EXPECT_EQ(r.status, 125);
    EXPECT_THAT(r.err, HasSubstr("--device-mode needs permissions in octal, 0 to 0777"));
    r = e2e::run_command({e2e::sim_bin(), "run", "--stop-after", "soon", "--", "/bin/true"});
    EXPECT_EQ(r.status, 125);
    EXPECT_THAT(r.err, HasSubstr("--stop-after needs a number of seconds above 0"));
    r = e2e::run_command({e2e::sim_bin(), "run"});
    EXPECT_EQ(r.status, 125);
    EXPECT_THAT(r.err, HasSubstr("no COMMAND to run"));

    // Asking for help is no failure: the usage text goes to standard output with status 0.
    r = e2e::run_command({e2e::sim_bin(), "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out,
                StartsWith("usage: kelvo-sim run [--scenario FILE] [--trace FILE] [--absent] [--stop-after SECONDS]"));
}

}  // namespace
