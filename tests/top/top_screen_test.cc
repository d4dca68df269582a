// kelvo-top against the simulated driver, in panes of private tmux servers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tmux_pane.h"

namespace {

using ktop_e2e::sh_quote;
using ktop_e2e::TmuxPane;

std::vector<std::string> lines_of(const std::string& screen) {
    std::vector<std::string> out;
    std::istringstream in(screen);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The first line holding `word` as a whole blank-separated token.
std::vector<std::string> row(const std::string& screen, const std::string& word) {
    for (const auto& l : lines_of(screen)) {
        std::istringstream in(l);
        std::vector<std::string> tokens;
        for (std::string t; in >> t;) tokens.push_back(t);
        for (const auto& t : tokens) {
            if (t == word) return tokens;
        }
    }
    return {};
}

// The row's token `n` after the one that is `word`.
std::string after(const std::vector<std::string>& tokens, const std::string& word, std::size_t n) {
    for (std::size_t i = 0; i + n < tokens.size(); ++i) {
        if (tokens[i] == word) return tokens[i + n];
    }
    return "";
}

bool has(const std::string& screen, const std::string& text) { return screen.find(text) != std::string::npos; }

std::string host_name() {
    char buf[256] = "";
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// A rate shown, other than none and zero.
bool nonzero_rate(const std::string& text) { return !text.empty() && text != "-" && text != "0"; }

int line_index(const std::string& screen, const std::string& word) {
    const auto lines = lines_of(screen);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (has(lines[i], " " + word + " ")) return static_cast<int>(i);
    }
    return -1;
}

// A scenario file: the demo with faults added.
std::string demo_with_faults(const nlohmann::json& faults) {
    nlohmann::json doc = nlohmann::json::parse(e2e::slurp(e2e::scenario_path("demo.json")));
    doc["faults"] = faults;
    const std::string path = e2e::temp_path("scenario.json");
    std::ofstream(path) << doc.dump();
    return path;
}

std::string top_command(const std::string& scenario, const std::string& args, const std::string& sim_opts = "") {
    return sh_quote(e2e::sim_bin()) + " run " + sim_opts +
           (scenario.empty() ? std::string() : " --scenario " + sh_quote(scenario)) + " -- " + sh_quote(KELVO_TOP_BIN) +
           " " + args;
}

// The demo's finance-01 row with both channel rates known.
bool rates_shown(const std::string& screen) {
    const auto fin = row(screen, "finance-01");
    return nonzero_rate(after(fin, "finance-01", 5)) && nonzero_rate(after(fin, "finance-01", 6));
}

TEST(TopScreen, EveryCardAndVmOfTheScenarioWithValuesAndRates) {
    TmuxPane pane(120, 40, top_command(e2e::scenario_path("demo.json"), "-t 200"));
    ASSERT_TRUE(pane.started());
    // A few refreshes: the rates, then three samples in the sparklines.
    pane.wait_for(rates_shown);
    const std::string screen = pane.wait_for([](const std::string& s) {
        const auto fin = row(s, "finance-01");
        return fin.size() > 8 && fin.back().size() >= 9;  // three block glyphs of three bytes each
    });
    SCOPED_TRACE(screen);

    EXPECT_TRUE(has(screen, "ZOLT6100 HYV driver 2.6.1 (build 4417, 2016-04-21)"));
    EXPECT_TRUE(has(screen, "display manager on  portrait off  2560x1600  4 displays  refresh 0.2"));

    const auto card3 = row(screen, "IN_SERVICE");
    ASSERT_GE(card3.size(), 9u);
    EXPECT_EQ(card3[0], "3");
    EXPECT_EQ(std::vector<std::string>(card3.begin() + 2, card3.begin() + 7),
              (std::vector<std::string>{"58C", "41C", "37%", "6.2M", "x8"}));
    EXPECT_TRUE(nonzero_rate(card3[7])) << card3[7];  // DMA received
    EXPECT_TRUE(nonzero_rate(card3[8])) << card3[8];  // and sent

    const auto card4 = row(screen, "OUT_OF_SERVICE!");  // marked: not in service
    ASSERT_GE(card4.size(), 7u);
    EXPECT_EQ(card4[0], "4");
    EXPECT_EQ(std::vector<std::string>(card4.begin() + 2, card4.begin() + 7),
              (std::vector<std::string>{"44C", "36C", "0%", "0", "x4!"}));  // disabled for its lanes

    // name, state, sessions, displays, online, imaging and data channel rates
    const auto fin = row(screen, "finance-01");
    ASSERT_GE(fin.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(fin.begin() + 1, fin.begin() + 6),
              (std::vector<std::string>{"finance-01", "ready", "1", "2", "2"}));
    const auto design = row(screen, "design-02");
    ASSERT_GE(design.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(design.begin() + 1, design.begin() + 6),
              (std::vector<std::string>{"design-02", "ready", "3*", "3", "2"}));  // one session closed
    EXPECT_TRUE(nonzero_rate(design[6])) << design[6];
    EXPECT_EQ(design[7], "-");  // no data channel
    const auto build = row(screen, "build-03");
    ASSERT_GE(build.size(), 3u);
    EXPECT_EQ(build[2], "searching");
    EXPECT_TRUE(has(screen, "3 of 3 VMs  sort: name"));

    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 0);
}

TEST(TopScreen, KeysSortFilterExpandFocusPauseAndQuit) {
    TmuxPane pane(100, 30, top_command(e2e::scenario_path("demo.json"), "-t 300"));
    ASSERT_TRUE(pane.started());
    std::string s = pane.wait_for(rates_shown);
    ASSERT_TRUE(rates_shown(s)) << s;
    EXPECT_LT(line_index(s, "build-03"), line_index(s, "design-02")) << s;
    EXPECT_LT(line_index(s, "design-02"), line_index(s, "finance-01")) << s;

    pane.keys({"s"});
    s = pane.wait_for([](const std::string& x) { return has(x, "sort: rate"); });
    // design-02's imaging channel moves the most bytes; build-03 has no rate.
    EXPECT_LT(line_index(s, "design-02"), line_index(s, "finance-01")) << s;
    EXPECT_LT(line_index(s, "finance-01"), line_index(s, "build-03")) << s;

    pane.keys({"s"});
    s = pane.wait_for([](const std::string& x) { return has(x, "sort: displays"); });
    EXPECT_LT(line_index(s, "finance-01"), line_index(s, "build-03")) << s;

    pane.keys({"/"});
    pane.type("FIN");
    pane.keys({"Enter"});
    s = pane.wait_for([](const std::string& x) { return has(x, "filter: FIN"); });
    EXPECT_TRUE(has(s, "1 of 3 VMs")) << s;
    EXPECT_EQ(line_index(s, "design-02"), -1) << s;
    EXPECT_NE(line_index(s, "finance-01"), -1) << s;

    // A VM's only session is shown by its node name: the reading does not
    // read that session's name.
    pane.keys({"Enter"});
    s = pane.wait_for([](const std::string& x) { return has(x, "GMI-finance-01-sess_0000"); });
    const auto sess = row(s, "GMI-finance-01-sess_0000");
    EXPECT_EQ(sess, (std::vector<std::string>{"sess", "0000", "GMI-finance-01-sess_0000", "enabled", "v3", "active"}))
        << s;
    const auto disp = row(s, "1920x1200");
    ASSERT_GE(disp.size(), 6u) << s;
    EXPECT_EQ(disp[3], "online");
    EXPECT_TRUE(nonzero_rate(disp[5])) << s;  // pixels per second

    pane.keys({"d"});
    s = pane.wait_for([](const std::string& x) { return has(x, "ENGINES OF CARD 3"); });
    EXPECT_TRUE(nonzero_rate(after(row(s, "033"), "033", 2))) << s;  // gfun 033 received
    EXPECT_TRUE(nonzero_rate(after(row(s, "00"), "00", 2))) << s;    // ifun 00 pixels

    pane.keys({"?"});
    s = pane.wait_for([](const std::string& x) { return has(x, "kelvo-top keys"); });
    pane.keys({"x"});
    s = pane.wait_for([](const std::string& x) { return !has(x, "kelvo-top keys"); });
    EXPECT_FALSE(has(s, "kelvo-top keys"));

    pane.keys({"p"});
    s = pane.wait_for([](const std::string& x) { return has(x, "[paused]"); });
    EXPECT_TRUE(has(s, "[paused]")) << s;

    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 0);
}

TEST(TopScreen, RedrawsCleanlyOnResize) {
    TmuxPane pane(120, 40, top_command(e2e::scenario_path("demo.json"), "-t 200"));
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(rates_shown(pane.wait_for(rates_shown)));

    struct Step {
        int w, h;
        bool fits;
    };
    for (const Step& step :
         {Step{80, 24, true}, Step{70, 20, false}, Step{79, 30, false}, Step{100, 30, true}, Step{80, 24, true}}) {
        SCOPED_TRACE(std::to_string(step.w) + "x" + std::to_string(step.h));
        pane.resize(step.w, step.h);
        const std::string small = "this one is " + std::to_string(step.w) + "x" + std::to_string(step.h);
        const std::string s = pane.wait_for([&](const std::string& x) {
            // The view drawn anew: tmux alone would keep the old lines, cut.
            return step.fits ? x.rfind(" kelvo-top  ", 0) == 0 && has(x, " CARD STATE") && rates_shown(x) &&
                                   !has(x, "needs a terminal")
                             : has(x, small);
        });
        const auto lines = lines_of(s);
        if (!step.fits) {
            EXPECT_TRUE(has(s, "kelvo-top needs a terminal of at least 80x24; " + small)) << s;
            EXPECT_FALSE(has(s, "finance-01")) << s;
            continue;
        }
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(step.h)) << s;
        EXPECT_EQ(lines[0].rfind(" kelvo-top  " + host_name() + "  ZOLT6100", 0), 0u) << s;
        // Each part once: nothing left over from the earlier size.
        for (const char* part : {" CARD STATE", " VM ", "finance-01", "IN_SERVICE", "of 3 VMs"}) {
            std::size_t n = 0;
            for (const auto& l : lines) n += has(l, part) ? 1 : 0;
            EXPECT_EQ(n, 1u) << part << "\n" << s;
        }
        for (const auto& l : lines) EXPECT_LE(l.size(), static_cast<std::size_t>(step.w * 3)) << l;
    }
    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 0);
}

TEST(TopScreen, WithheldResponsesKeepTheKeysAndMarkTheValuesStale) {
    // From the third reading on, six readings in a row wait for a response
    // that never comes (each until the client's wait ends).
    nlohmann::json faults = nlohmann::json::array();
    for (int nth = 3; nth <= 8; ++nth)
        faults.push_back({{"path", "/kelvo/build_info"}, {"withhold", true}, {"nth", nth}});
    const std::string scenario = demo_with_faults(faults);
    TmuxPane pane(100, 30, top_command(scenario, "-t 200"));
    ASSERT_TRUE(pane.started());
    const std::string s = pane.wait_for([](const std::string& x) { return has(x, "[stale]"); });
    SCOPED_TRACE(s);
    EXPECT_TRUE(has(s, "[stale]"));
    EXPECT_TRUE(has(s, "driver not answering"));
    EXPECT_TRUE(has(s, "finance-01"));  // the last values stay
    // The quit key is obeyed while a reading still waits for the driver.
    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 0);
    std::filesystem::remove(scenario);
}

TEST(TopScreen, AWedgedDriverFromTheStart) {
    const std::string scenario = demo_with_faults({{{"path", "*"}, {"delay_ms", 600000}}});
    TmuxPane pane(100, 30, top_command(scenario, ""));
    ASSERT_TRUE(pane.started());
    const std::string s = pane.wait_for([](const std::string& x) { return has(x, "driver not answering"); });
    EXPECT_TRUE(has(s, "driver not answering")) << s;
    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 0);
    std::filesystem::remove(scenario);
}

TEST(TopScreen, NoDriverIsSaidAndTriedAgain) {
    TmuxPane pane(100, 30, top_command("", "-t 100", "--absent"));
    ASSERT_TRUE(pane.started());
    const std::string s = pane.wait_for([](const std::string& x) { return has(x, "Trying again every 0.10s"); });
    EXPECT_TRUE(has(s, "No driver: /dev/kelvo cannot be opened. Trying again every 0.10s.")) << s;
    EXPECT_TRUE(has(s, "no driver (cannot open /dev/kelvo): trying again every 0.10s")) << s;
    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 0);
}

TEST(TopScreen, LogLinesGoToTheStatusLineAndTheLogFileOnly) {
    const std::string scenario = demo_with_faults({{{"path", "/kelvo/build_info"}, {"fail", "read"}}});
    const std::string log = e2e::temp_path("top.log");
    TmuxPane pane(120, 30, top_command(scenario, "-t 200 --log " + sh_quote(log)));
    ASSERT_TRUE(pane.started());
    // The status line says what failed and where, in words.
    const std::string s = pane.wait_for([](const std::string& x) { return has(x, "read failed ("); });
    const auto lines = lines_of(s);
    ASSERT_FALSE(lines.empty());
    std::size_t n = 0;
    for (const auto& l : lines) n += has(l, "read failed") ? 1 : 0;
    EXPECT_EQ(n, 1u) << s;  // on the status line, nowhere else
    EXPECT_EQ(lines.back(), " read failed (I/O error): build_info") << s;
    EXPECT_FALSE(has(s, "<ERROR>")) << s;
    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 0);
    const std::string text = e2e::slurp(log);
    // The lines of each failed read, whole and in order: the client's, then
    // the report's, each naming the exchange.
    const auto chardev = text.find("<ERROR> vorn_usif_userspace_chardev.cc:");
    const auto report = text.find("<ERROR> report_info.cc:");
    ASSERT_NE(chardev, std::string::npos) << text;
    EXPECT_LT(chardev, report) << text;
    EXPECT_NE(text.find("Cannot read 'build_info'! [READ /kelvo/build_info]\n", report), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    std::filesystem::remove(log);
    std::filesystem::remove(scenario);
}

// The text of a screen line from display column `col` on (the capture is
// UTF-8; a CJK character takes two columns).
std::string from_column(const std::string& line, std::size_t col) {
    std::mbstate_t st{};
    std::size_t at = 0, used = 0;
    while (at < line.size() && used < col) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, line.data() + at, line.size() - at, &st);
        if (n == 0 || n > line.size() - at) return "";
        const int w = wcwidth(wc);
        used += w > 0 ? static_cast<std::size_t>(w) : 0;
        at += n;
    }
    return line.substr(at);
}

// Names that hold line ends, carriage returns, wide characters and invalid
// UTF-8 each keep their one row, shown visibly, and the columns after them
// stay where the header puts them.
TEST(TopScreen, HostileNamesKeepTheirRowAndTheColumns) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::string wide = "ab\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57";
    nlohmann::json doc = {
        {"cards", {{{"bus", 3}}}},
        {"vms", {{{"name", "i\nnewline"}}, {{"name", "j\rCR"}}, {{"name", wide}}, {{"name", "bad"}}}},
        // The VM's name as the driver returns it: not valid UTF-8.
        {"tree", {{"vminfo_mgr/VMINFO-(bad)/name", {{"hex", "626164fffe"}}}}},
    };
    const std::string path = e2e::temp_path("hostile.json");
    std::ofstream(path) << doc.dump();
    TmuxPane pane(100, 24, top_command(path, "-t 200"));
    ASSERT_TRUE(pane.started());
    const std::string screen =
        pane.wait_for([](const std::string& x) { return has(x, "4 of 4 VMs") && has(x, "j\\rCR"); });
    SCOPED_TRACE(screen);
    const std::string shown[] = {"+ i\\nnewline", "+ j\\rCR",
                                 "+ ab\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57  ready", "+ bad\ufffd\ufffd"};
    const auto lines = lines_of(screen);
    const auto head = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return has(l, " VM "); });
    ASSERT_NE(head, lines.end());
    const std::string state_col = from_column(*head, 23);
    ASSERT_EQ(state_col.rfind("STATE", 0), 0u) << *head;
    ASSERT_EQ(from_column(*head, 35).rfind("SESS", 0), 0u) << *head;
    for (const std::string& name : shown) {
        SCOPED_TRACE(name);
        const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return has(l, name); });
        ASSERT_NE(at, lines.end());
        // The STATE column, then SESS at the header's place.
        const std::string rest = from_column(*at, 23);
        EXPECT_TRUE(rest.rfind("ready ", 0) == 0 || rest.rfind("? ", 0) == 0) << *at;
        const char sess = from_column(*at, 38).c_str()[0];
        EXPECT_TRUE(sess == '-' || (sess >= '0' && sess <= '9')) << *at;
        EXPECT_EQ(from_column(*at, 22).substr(0, 1), " ") << *at;
    }
    // Nothing of a name on a row of its own.
    for (const auto& l : lines) EXPECT_NE(l.rfind("newline", 0), 0u) << l;
    pane.keys({"q"});
    EXPECT_EQ(pane.wait_exit(), 0);
    std::filesystem::remove(path);
}

// A hot card and a closed session on an 80x24 terminal, in colour and on a
// monochrome terminal: the marks are text as well, the host is named, and
// the status line names the path of the failed read in 80 columns.
TEST(TopScreen, MarksTheHostAndTheFailedPathAt80Columns) {
    nlohmann::json doc = nlohmann::json::parse(e2e::slurp(e2e::scenario_path("demo.json")));
    doc["cards"][0]["stats"]["cpu_temperature"] = 92;
    const std::string scenario = e2e::temp_path("hot.json");
    std::ofstream(scenario) << doc.dump();
    for (const bool colour : {true, false}) {
        SCOPED_TRACE(colour ? "colour" : "monochrome");
        const std::string env = colour ? "" : "TERM=xterm-mono ";
        TmuxPane pane(80, 24, env + top_command(scenario, "-t 200"));
        ASSERT_TRUE(pane.started());
        std::string s = pane.wait_for([](const std::string& x) { return has(x, "92C!") && has(x, "read failed"); });
        const auto lines = lines_of(s);
        ASSERT_EQ(lines.size(), 24u) << s;
        EXPECT_EQ(lines[0].rfind(" kelvo-top  " + host_name() + "  ZOLT6100", 0), 0u) << s;
        const auto card3 = row(s, "IN_SERVICE");
        ASSERT_GE(card3.size(), 7u) << s;
        EXPECT_EQ(std::vector<std::string>(card3.begin() + 2, card3.begin() + 7),
                  (std::vector<std::string>{"92C!", "41C", "37%", "6.2M", "x8"}));
        EXPECT_EQ(row(s, "OUT_OF_SERVICE!").at(0), "4") << s;
        EXPECT_EQ(after(row(s, "design-02"), "design-02", 2), "3*") << s;
        // Where the design-02 reading fails: session 0's data channel.
        EXPECT_EQ(lines.back(), " read failed (no such entry): .../GMI-design-02-sess_0000/vsmbus/data/raw_stats") << s;
        EXPECT_LE(lines.back().size(), 80u);

        // Colour as well as the mark: the hot temperature in red (SGR 31),
        // on a monochrome terminal in no colour at all.
        const std::string escaped = pane.capture(true);
        const std::size_t hot = escaped.find("92C!");
        ASSERT_NE(hot, std::string::npos);
        const std::size_t line_start = escaped.rfind('\n', hot);
        EXPECT_EQ(escaped.substr(line_start, hot - line_start).find("31m") != std::string::npos, colour) << escaped;

        // Expanded, design-02 shows its closed session among the others.
        pane.keys({"Down", "Enter"});
        s = pane.wait_for([](const std::string& x) { return has(x, "closed *"); });
        const auto closed = row(s, "closed");
        EXPECT_EQ(closed, (std::vector<std::string>{"sess", "0001", "closed", "*"})) << s;
        EXPECT_LT(line_index(s, "asmith@design-02"), line_index(s, "0001")) << s;
        EXPECT_LT(line_index(s, "0001"), line_index(s, "review@design-02")) << s;
        pane.keys({"q"});
        EXPECT_EQ(pane.wait_exit(), 0);
    }
    std::filesystem::remove(scenario);
}

// The process of kelvo-top under the pane's shell, by walking its children.
pid_t find_top(pid_t parent, int depth = 0) {
    if (depth > 6) return 0;
    std::ifstream comm("/proc/" + std::to_string(parent) + "/comm");
    std::string name;
    if (comm >> name && name == "kelvo-top") return parent;
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t child; children >> child;) {
        if (pid_t found = find_top(child, depth + 1)) return found;
    }
    return 0;
}

TEST(TopScreen, TheTerminalIsRestoredOnSignals) {
    struct Case {
        int sig;  // 0: the interrupt key
        int status;
    };
    for (const Case c : {Case{0, 128 + SIGINT}, Case{SIGTERM, 128 + SIGTERM}, Case{SIGSEGV, 128 + SIGSEGV}}) {
        SCOPED_TRACE(c.sig);
        TmuxPane pane(100, 30, top_command(e2e::scenario_path("demo.json"), "-t 200"));
        ASSERT_TRUE(pane.started());
        ASSERT_TRUE(has(pane.wait_for([](const std::string& x) { return has(x, "finance-01"); }), "finance-01"));
        if (c.sig == 0) {
            pane.keys({"C-c"});
        } else {
            const pid_t top = find_top(pane.pid());
            ASSERT_NE(top, 0);
            kill(top, c.sig);
        }
        EXPECT_EQ(pane.wait_exit(), c.status);
        // The screen of before: the view is gone, the shell's lines are back.
        const std::string s = pane.capture();
        EXPECT_FALSE(has(s, "finance-01")) << s;
    }
}

TEST(TopCommand, InformationAndRefusalsWithoutAScreen) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // the start of standard output
        const char* err;  // the start of standard error
    };
    const Case cases[] = {
        {{"--version"}, 0, "kelvo-top " KELVO_TOP_VERSION "\n", ""},
        {{"--help"}, 0, "Usage: kelvo-top [-t MS] [-d N] [--log FILE]\n", ""},
        {{}, 1, "", "kelvo-top: standard output is not a terminal\n"},
        {{"-d", "3"}, 1, "", "kelvo-top: standard output is not a terminal\n"},
        {{"-t", "99"},
         1,
         "",
         "kelvo-top: the refresh interval must be a number of milliseconds from 100 to 86400000, not '99'\nUsage:"},
        {{"-t", "100", "--nope"}, 1, "", "kelvo-top: unknown option '--nope'\nUsage:"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {KELVO_TOP_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const e2e::RunResult r = e2e::run_command(argv);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        if (c.status != 0) {
            EXPECT_TRUE(r.out.empty());
        }
    }
}

}  // namespace
