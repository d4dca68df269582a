// Log lines that quote text from the driver: a name holding a line end and a
// well-formed log line, or ESC, stays on its own log line, its control
// characters written as \n, \x1b; the JSON document's messages keep the
// text as it was read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "run_helpers.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A VM directory without its "name" entry: reading the VM fails, and the log
// line names the directory.
const char* const kForging =
    R"({"tree": {"vminfo_mgr": {"VM\n(2026-01-01-00:00:00.000) <CRITICAL> forged.cc:1  forged\u001b[2J\r": {}}}})";

TEST(LogEscape, DriverTextCannotStartALogLineOrReachTheTerminal) {
    auto r = e2e::run_with(kForging, {"-V"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("  Cannot read VM info (vminfo_mgr/VM\\n(2026-01-01-00:00:00.000) <CRITICAL> "
                                 "forged.cc:1  forged\\x1b[2J\\r)!\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("\n(2026-01-01")));
    EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
    EXPECT_THAT(r.out, Not(HasSubstr("\r")));

    // U+009B, the one-character CSI of a UTF-8 terminal; U+00E9 stays as it is.
    auto c1 = e2e::run_with(R"({"tree": {"vminfo_mgr": {"VM\u009b2J\u00e9": {}}}})", {"-V"});
    EXPECT_EQ(c1.status, 1);
    EXPECT_THAT(c1.out, HasSubstr("  Cannot read VM info (vminfo_mgr/VM\\xc2\\x9b2J\xc3\xa9)!\n"));

    auto j = e2e::run_with(kForging, {"-V", "--json"});
    EXPECT_THAT(j.out, HasSubstr(R"(Cannot read VM info (vminfo_mgr/VM\n(2026-01-01-00:00:00.000) <CRITICAL> )"
                                 R"(forged.cc:1  forged\u001B[2J\r)!")"));
}

}  // namespace
