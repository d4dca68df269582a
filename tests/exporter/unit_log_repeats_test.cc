// Repeated log lines of the readings: written when they first come or come
// back, held back and counted while every reading repeats them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log_repeats.h"
#include "vorn_log.h"

namespace kelvo {
namespace {

std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

TEST(RepeatedLines, WritesNewAndReturningLinesAndCountsTheHeldOnes) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    RepeatedLines lines(out);
    // Each reading's lines, with time stamps that differ from reading to
    // reading; a line may come in pieces.
    const std::vector<std::vector<std::string>> readings = {
        {"(t1) <ERROR> a.cc:1 offline\n", "(t1) <ERROR> b.cc:2 gone\n"},
        {"(t2) <ERROR> a.cc:1 off", "line\n"},
        {"(t3) <ERROR> a.cc:1 offline\n", "(t3) <ERROR> a.cc:1 offline\n", "(t3) <ERROR> a.cc:1 other\n"},
        {},
        {"(t5) <ERROR> a.cc:1 offline\n"},
    };
    for (const auto& reading : readings) {
        for (const std::string& piece : reading) lines.write(piece);
        lines.end_reading();
    }
    EXPECT_EQ(contents(out),
              "(t1) <ERROR> a.cc:1 offline\n"
              "(t1) <ERROR> b.cc:2 gone\n"
              "(t3) <ERROR> a.cc:1 other\n"
              "kelvo-exporter: this line came in 2 more readings, then no longer: <ERROR> a.cc:1 offline\n"
              "(t5) <ERROR> a.cc:1 offline\n");
    std::fclose(out);
}

TEST(RepeatedLines, TakesTheLogFacilitysLinesThroughItsStream) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    RepeatedLines lines(out);
    std::FILE* stream = repeated_lines_stream(lines);
    ASSERT_NE(stream, nullptr);
    vorn_log_set_output_file(stream);
    for (int reading = 0; reading < 3; ++reading) {
        VORN_LOG_ERROR(-5004, "Cannot send USIF request!\n");
        std::fflush(stream);
        lines.end_reading();
    }
    vorn_log_set_output_file(stdout);
    std::fclose(stream);
    std::string text = contents(out);
    EXPECT_EQ(text.find("Cannot send USIF request!"), text.rfind("Cannot send USIF request!")) << text;
    EXPECT_NE(text.find("<ERROR> unit_log_repeats_test.cc:"), std::string::npos) << text;
    std::fclose(out);
}

}  // namespace
}  // namespace kelvo
