// The resolution list reader in-process, against the fake driver: the
// capacity check, what a failure leaves in the caller's array, and the
// entries a text yields.
#include <gtest/gtest.h>

#include <string>

#include "fake_driver.h"
#include "resolution.h"

namespace {

constexpr sVORN_APP_RES kUntouched = {77, 77};

struct Reader {
    fake::Driver driver;
    fake::LogCapture log;
    sVORN_APP app{};
    sVORN_APP_RES res[VORN_APP_MAX_RES + 1];
    UINT32 count = VORN_APP_MAX_RES;

    Reader() {
        app.hndl = driver.handle();
        for (auto& r : res) r = kUntouched;
    }
    INT32 read() { return get_max_resolution_list(&app, res, &count); }
};

TEST(ResolutionList, CapacityBelowFiveIsRefusedWithoutARequest) {
    Reader r;
    r.count = 4;
    EXPECT_EQ(r.read(), VORN_ERR_GENERAL);
    EXPECT_EQ(r.count, 4u);
    EXPECT_TRUE(r.driver.requests().empty());
    EXPECT_EQ(r.log.text(), "(TS) <ERROR> resolution.cc:LINE rv=(-5001)  Invalid number of entries (require 5)\n");
}

TEST(ResolutionList, FailureLeavesTheCallersArrayAlone) {
    // An empty text is a failure, not a list of none.
    Reader r;
    r.driver.answer(fake::read_answer(""));
    EXPECT_EQ(r.read(), VORN_ERR_GENERAL);
    EXPECT_EQ(r.count, 5u);
    EXPECT_EQ(r.res[0].width, kUntouched.width);
    ASSERT_EQ(r.driver.requests().size(), 1u);
    EXPECT_EQ(r.driver.requests()[0].path(), "/kelvo/max_resolution");
}

TEST(ResolutionList, EntriesInTextOrderAtMostFive) {
    struct Case {
        const char* text;
        UINT32 count;
        UINT32 last_width;  // of the last entry filled
    } cases[] = {
        {"1920 1200\n", 1, 1920},
        {"1 2\n3 4\n5 6\n7 8\n9 10\n11 12\n13 14\n", 5, 9},
        {"  640\t480 \n800 600", 2, 800},
        {"wide\n800 600\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reader r;
        r.driver.answer(fake::read_answer(c.text));
        EXPECT_EQ(r.read(), 0);
        EXPECT_EQ(r.count, c.count);
        if (c.count > 0) {
            EXPECT_EQ(r.res[c.count - 1].width, c.last_width);
        }
        // Nothing beyond the entries filled is written.
        EXPECT_EQ(r.res[c.count].width, kUntouched.width);
        EXPECT_EQ(r.res[VORN_APP_MAX_RES].width, kUntouched.width);
    }
}

}  // namespace
