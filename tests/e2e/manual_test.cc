// The manuals: kelvo-ctrl's (its OPTIONS section generated from the option
// table) and every page under man/ pass mandoc's checks with nothing to
// report, and kelvo-ctrl's names every option of the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_util.h"
#include "option_table.h"

namespace {

std::string generated_page() { return std::string(KELVO_MAN_DIR) + "/kelvo-ctrl.1"; }

TEST(Manual, EveryPagePassesMandocLint) {
    std::vector<std::string> pages = {generated_page()};
    for (const auto& e : std::filesystem::directory_iterator(KELVO_SOURCE_DIR "/man")) {
        if (e.path().extension() == ".1") pages.push_back(e.path().string());
    }
    ASSERT_GE(pages.size(), 2u);
    for (const auto& page : pages) {
        SCOPED_TRACE(page);
        auto r = e2e::run_command({"/usr/bin/mandoc", "-T", "lint", page});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
}

TEST(Manual, NamesEveryOptionOfTheTable) {
    auto r = e2e::run_command({"/usr/bin/mandoc", "-T", "ascii", "-O", "width=200", generated_page()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Bold text comes out overstruck: keep one of each doubled character.
    std::string text;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        if (i + 2 < r.out.size() && r.out[i + 1] == '\b') {
            text += r.out[i + 2];
            i += 2;
        } else {
            text += r.out[i];
        }
    }
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES",
                                "SEE ALSO"}) {
        EXPECT_THAT(text, ::testing::HasSubstr("\n" + std::string(section) + "\n")) << section;
    }
    for (const OptionSpec& s : kOptionSpecs) {
        const std::string name = (std::string(s.name).size() == 1 ? "-" : "--") + std::string(s.name);
        EXPECT_THAT(text, ::testing::ContainsRegex("(^|[ ,\n])" + name + "([ ,\n\\[]|$)")) << name;
        if (s.primary) {
            EXPECT_THAT(text, ::testing::HasSubstr(std::string(s.help).substr(0, 20))) << name;
        }
    }
}

}  // namespace
