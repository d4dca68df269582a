/*
 * Hands argument lists to ktop::parse_options through one helper and checks the ParseResult that
 * comes back. Tables of cases cover what is accepted, with the resulting values, and what is
 * refused, with the exact message. The last test checks shortened long names, where the action
 * matters first and the stored value is then spot-checked. No state is shared between cases, since
 * each builds its own argument array.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// Puts the program name in front, so a case lists only what follows it. The pointers in argv point
// into the strings of args, so nothing may be added to args once they are taken. The closing null
// is not counted in the argc that is passed.
ktop::ParseResult parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kelvo-top");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ktop::parse_options(static_cast<int>(args.size()), argv.data());
}

using Action = ktop::ParseResult::Action;

// With no arguments the defaults show: 1000 ms, no card and an empty log name. The card is
// optional so that "-d 0", which selects card 0, differs from no -d at all.
TEST(Options, Accepted) {
    struct Case {
        std::vector<std::string> args;
        std::int64_t interval_ms;
        std::optional<std::uint32_t> card;
        std::string log;
    };
    const Case cases[] = {
        {{}, 1000, std::nullopt, ""},
        {{"-t", "100"}, 100, std::nullopt, ""},
        {{"-t250"}, 250, std::nullopt, ""},
        {{"--interval=2000", "-d", "3"}, 2000, 3u, ""},
        {{"-d", "0", "--log", "/tmp/x.log"}, 1000, 0u, "/tmp/x.log"},
        {{"--device", "4", "--log=l"}, 1000, 4u, "l"},
    };
    for (const Case& c : cases) {
        const auto r = parse(c.args);
        // On a wrong refusal the trace shows the parser's own reason beside the failed action.
        SCOPED_TRACE(r.message);
        ASSERT_EQ(r.action, Action::run);
        EXPECT_EQ(r.options.interval_ms, c.interval_ms);
        EXPECT_EQ(r.options.card, c.card);
        EXPECT_EQ(r.options.log_file, c.log);
    }
}

TEST(Options, Refused) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // 99 and 86400001 lie just outside the accepted range, and 4294967296 is 2^32, one more than a
    // 32-bit card number holds. In "-t -500" the second word is taken as the value of -t, not as
    // another option, so the message is about the interval.
    const Case cases[] = {
        {{"-t", "99"}, "the refresh interval must be a number of milliseconds from 100 to 86400000, not '99'"},
        {{"-t", "0"}, "the refresh interval must be a number of milliseconds from 100 to 86400000, not '0'"},
        {{"-t", "-500"}, "the refresh interval must be a number of milliseconds from 100 to 86400000, not '-500'"},
        {{"-t", "1s"}, "the refresh interval must be a number of milliseconds from 100 to 86400000, not '1s'"},
        {{"-t", "86400001"},
         "the refresh interval must be a number of milliseconds from 100 to 86400000, not '86400001'"},
        {{"-d", "x"}, "the card number must be a whole number, not 'x'"},
        {{"-d", "4294967296"}, "the card number must be a whole number, not '4294967296'"},
        {{"-t"}, "option '-t' needs an argument"},
        {{"--log"}, "option '--log' needs an argument"},
        {{"-x"}, "unknown option '-x'"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"extra"}, "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        const auto r = parse(c.args);
        EXPECT_EQ(r.action, Action::refuse) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(Options, HelpAndVersion) {
    EXPECT_EQ(parse({"--help"}).action, Action::help);
    EXPECT_EQ(parse({"-h"}).action, Action::help);
    EXPECT_EQ(parse({"--version"}).action, Action::version);
    // The 5 is below the minimum of 100, so the refusal comes before --help is reached.
    EXPECT_EQ(parse({"-t", "5", "--help"}).action, Action::refuse);  // in the order given
}

}  // namespace

// The option table drives the parser: every long name is taken by each of
// its unambiguous prefixes, a one-letter name only as a short option, and
// nothing else is an option.
TEST(Options, EveryNameAndPrefixOfTheTable) {
    struct Case {
        std::vector<std::string> args;
        Action action;
    };
    // "--i" is enough because no other long name starts with i. "--interval2" is longer than the
    // name and so no prefix of it, while "-l" and "-v" fail because those names have no short
    // form.
    const Case cases[] = {
        {{"--i", "200"}, Action::run}, {{"--inter=200"}, Action::run},   {{"--de", "1"}, Action::run},
        {{"--l", "x"}, Action::run},   {{"--lo=x"}, Action::run},        {{"--he"}, Action::help},
        {{"--h"}, Action::help},       {{"--v"}, Action::version},       {{"--vers"}, Action::version},
        {{"-d7"}, Action::run},        {{"--t", "200"}, Action::refuse},  // a letter is not a long name
        {{"-l", "x"}, Action::refuse}, {{"-v"}, Action::refuse},         {{"--interval2", "1"}, Action::refuse},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.args).action, c.action) << c.args[0];
    // An action of run does not show that the value arrived, so one shortened name and one value
    // joined to its letter are checked for it.
    EXPECT_EQ(parse({"--i", "200"}).options.interval_ms, 200);
    EXPECT_EQ(parse({"-d7"}).options.card, 7u);
}
