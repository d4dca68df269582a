// kelvo-exporter's command line: accepted and refused forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace kelvo {
namespace {

// Feeds argument lists to parse_options and checks either the resulting options or the exact error
// text. The program name goes in front before any pointer is taken, since the insertion moves the
// strings, and the closing null pointer is not counted in argc. The pointers refer to the local
// copy of the arguments, which lasts until the call returns.
bool parse(std::vector<std::string> args, ExporterOptions& opt, std::string& error) {
    args.insert(args.begin(), "kelvo-exporter");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(args.size()), argv.data(), opt, error);
}

TEST(ExporterOptions, Accepted) {
    ExporterOptions opt;
    std::string error;
    ASSERT_TRUE(parse({}, opt, error)) << error;
    // With no arguments the defaults show: one loopback address, 15 seconds between writes and 5
    // seconds for a scrape.
    EXPECT_EQ(opt.listen, std::vector<std::string>{"127.0.0.1:9561"});
    EXPECT_EQ(opt.interval.count(), 15000);
    EXPECT_EQ(opt.scrape_timeout.count(), 5000);

    // Starting from fresh options keeps values of the previous command line out of the next check.
    opt = {};
    // A value may follow as its own argument or after "=". Seconds may have a fraction and are
    // kept as milliseconds, so 2.5 becomes 2500.
    ASSERT_TRUE(parse({"--listen", "[::1]:9100", "--scrape-timeout=2.5"}, opt, error)) << error;
    EXPECT_EQ(opt.listen, std::vector<std::string>{"[::1]:9100"});
    EXPECT_EQ(opt.scrape_timeout.count(), 2500);

    opt = {};
    // "--text" and "--int" are abbreviations of --textfile and --interval.
    ASSERT_TRUE(parse({"--text", "/tmp/k.prom", "--int", "0.5"}, opt, error)) << error;
    EXPECT_EQ(opt.textfile, "/tmp/k.prom");
    EXPECT_EQ(opt.interval.count(), 500);

    opt = {};
    ASSERT_TRUE(parse({"--textfile=k.prom", "--once"}, opt, error)) << error;
    EXPECT_TRUE(opt.once);
}

TEST(ExporterOptions, Refused) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The messages quote the value as given. Trailing characters after a number are refused
    // ("9561s", "5s"), as is an IPv6 address without its brackets ("::1:9561").
    const Case cases[] = {
        {{"--listen", "127.0.0.1:1", "--textfile", "x.prom"}, "--listen and --textfile cannot be given together"},
        {{"--once"}, "--once needs --textfile"},
        {{"--interval", "3"}, "--interval needs --textfile"},
        {{"--textfile", "x.prom", "--once", "--interval", "3"}, "--interval and --once cannot be given together"},
        {{"--listen", "9561"}, "--listen needs ADDR:PORT (a port from 1 to 65535), not \"9561\""},
        {{"--listen", "127.0.0.1:70000"}, "--listen needs ADDR:PORT (a port from 1 to 65535), not \"127.0.0.1:70000\""},
        {{"--listen", "127.0.0.1:9561s"}, "--listen needs ADDR:PORT (a port from 1 to 65535), not \"127.0.0.1:9561s\""},
        {{"--listen", "::1:9561"}, "--listen needs ADDR:PORT (a port from 1 to 65535), not \"::1:9561\""},
        {{"--scrape-timeout", "0"}, "--scrape-timeout needs a number of seconds from 0.001 to 86400, not \"0\""},
        {{"--textfile", "x", "--interval", "5s"},
         "--interval needs a number of seconds from 0.001 to 86400, not \"5s\""},
        {{"--textfile", "dir/"}, "--textfile needs a file name, not \"dir/\""},
        {{"--listen"}, "option --listen needs a value"},
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"extra"}, "unexpected argument \"extra\""},
    };
    for (const Case& k : cases) {
        ExporterOptions opt;
        std::string error;
        EXPECT_FALSE(parse(k.args, opt, error)) << k.message;
        EXPECT_EQ(error, k.message);
    }
}

}  // namespace
}  // namespace kelvo
