// The manuals: kelvo-ctrl's (its OPTIONS section generated from the option
// table) and every page under man/ pass mandoc's checks with nothing to
// report, and kelvo-ctrl's names every option of the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_util.h"
#include "kelvo/option_table.h"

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

// The page as plain text, wide enough that no list item is broken.
std::string page_text() {
    auto r = e2e::run_command({"/usr/bin/mandoc", "-T", "ascii", "-O", "width=400", generated_page()});
    EXPECT_EQ(r.status, 0) << r.err;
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
    return text;
}

TEST(Manual, NamesEveryOptionOfTheTable) {
    const std::string text = page_text();
    for (const char* section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
        EXPECT_THAT(text, ::testing::HasSubstr("\n" + std::string(section) + "\n")) << section;
    }
    for (const OptionRow& s : kOptionRows) {
        const std::string name = (std::string(s.name).size() == 1 ? "-" : "--") + std::string(s.name);
        EXPECT_THAT(text, ::testing::ContainsRegex("(^|[ ,\n])" + name + "([ ,\n\\[]|$)")) << name;
        if (s.primary) {
            EXPECT_THAT(text, ::testing::HasSubstr(std::string(s.help).substr(0, 20))) << name;
        }
    }
}

}  // namespace

namespace {

// EXIT STATUS holds the README's tables: every command of them, with its
// statuses.
TEST(Manual, ExitStatusHoldsTheReadmeTables) {
    const std::string text = page_text();
    const std::string section = text.substr(text.find("\nEXIT STATUS\n"));
    std::ifstream readme(KELVO_SOURCE_DIR "/README.md");
    bool in_section = false;
    int rows = 0;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## Exit statuses";
        if (!in_section || line.rfind("| ", 0) != 0 || line.rfind("| Command ", 0) == 0) continue;
        std::string command = line.substr(2, line.find(" |", 2) - 2);
        std::erase(command, '`');
        EXPECT_THAT(section, ::testing::HasSubstr("     " + command + "\n")) << command;
        ++rows;
    }
    EXPECT_GT(rows, 20);
}

}  // namespace
