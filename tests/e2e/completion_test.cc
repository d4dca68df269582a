// The shell completions generated from the option table, loaded into real
// shells: bash's function called with COMP_WORDS/COMP_CWORD as bash sets them,
// zsh's and fish's scripts loaded and asked to complete. Dynamic values come
// from the tool's JSON output: a stand-in kelvo-ctrl on PATH prints fixed
// documents (and nothing for anything else), the real tool runs inside
// kelvo-sim.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_util.h"
#include "run_helpers.h"

namespace {

const std::string kDir = KELVO_COMPLETIONS_DIR;

// A kelvo-ctrl that answers the four JSON questions of the completions.
const char* const kStandIn = R"(#!/bin/sh
case "$*" in
  "--show-devices --json") echo '{"format_version": [1, 0], "cards": [{"card": 3}, {"card": 4}]}' ;;
  "-V --json") echo '{"vms": [{"name": "vm one", "sessions": [{"name": "s1"}]},
                              {"name": "vm2", "sessions": [{"name": "s2"}, {"name": "s3"}]},
                              {"name": "vm3", "sessions": [{"name": null, "name_state": "single_session"}]}]}' ;;
  "-d 3 -M --json") echo '{"collectors": [{"name": "dma"}, {"name": "ipc"}]}' ;;
  "-d 3 -C --json") echo '{"categories": [{"name": "HOST"}, {"name": "DMA"}]}' ;;
  *) exit 1 ;;
esac
)";

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvo-completion-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/kelvo-ctrl") << kStandIn;
        chmod((dir_ + "/kelvo-ctrl").c_str(), 0755);
        std::ofstream(dir_ + "/image-a.bin") << "x";
        std::ofstream(dir_ + "/image-b.bin") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // What bash's completion function offers for the words (the last one is
    // being completed), one "|"-ended entry each.
    static std::string bash_script(const std::vector<std::string>& words) {
        std::string s = "source " + e2e::shell_quote(kDir + "/kelvo-ctrl") +
                        "\ncomplete -p kelvo-ctrl >/dev/null || exit 3\nCOMP_WORDS=(";
        for (const auto& w : words) s += e2e::shell_quote(w) + " ";
        s += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
             "\n_kelvo_ctrl\nfor w in \"${COMPREPLY[@]}\"; do printf '%s|' \"$w\"; done\n";
        return s;
    }
    e2e::RunResult bash(const std::vector<std::string>& words) const {
        return e2e::run_command({"/usr/bin/env", "PATH=" + dir_ + ":/usr/bin:/bin", "bash", "--norc", "--noprofile",
                                 "-c", bash_script(words)});
    }

    std::string dir_;
};

TEST_F(Completion, BashOffersOptionNamesByPrefix) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"kelvo-ctrl", "--get-m"}, "--get-max-resolution|--get-max-device-util|--get-max-activity-threshold|"},
        {{"kelvo-ctrl", "--get-max-r"}, "--get-max-resolution|"},
        {{"kelvo-ctrl", "-get-max-a"}, "-get-max-activity-threshold|"},  // one dash, as the tool takes it
        {{"kelvo-ctrl", "--li"}, "--list-collectors|--list-all-properties|"},
        {{"kelvo-ctrl", "-d", "3", "--dry"}, "--dry-run|"},
        {{"kelvo-ctrl", "-I", "--js"}, "--json|"},
        {{"kelvo-ctrl", "--nosuch"}, ""},
        {{"kelvo-ctrl", "-t", "-"}, ""},  // the argument of -t, not an option
        {{"kelvo-ctrl", "x"}, ""},
    };
    for (const auto& [words, expected] : cases) {
        SCOPED_TRACE(words.back());
        auto r = bash(words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

TEST_F(Completion, BashValuesFromTheToolsJson) {
    const std::string img = dir_ + "/image-";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"kelvo-ctrl", "-d", ""}, "3|4|"},
        {{"kelvo-ctrl", "--dev", "4"}, "4|"},
        {{"kelvo-ctrl", "--device", "=", ""}, "3|4|"},
        {{"kelvo-ctrl", "-v", ""}, "vm\\ one|vm2|vm3|"},  // inserted quoted
        {{"kelvo-ctrl", "-v", "vm2", "-s", ""}, "s2|s3|"},
        // A VM's only session has no name of its own: nothing to offer.
        {{"kelvo-ctrl", "-v", "vm3", "-s", ""}, ""},
        {{"kelvo-ctrl", "--vm-name", "=", "vm one", "-s", ""}, "s1|"},
        {{"kelvo-ctrl", "-d", "3", "-A", ""}, "dma|ipc|"},
        {{"kelvo-ctrl", "-d", "3", "--deactivate-collector", "i"}, "ipc|"},
        {{"kelvo-ctrl", "-d", "3", "-C", "=", ""}, "HOST|DMA|"},
        {{"kelvo-ctrl", "-d", "3", "-C", "=", "H"}, "HOST|"},
        {{"kelvo-ctrl", "-F", img}, img + "a.bin|" + img + "b.bin|"},
        // Without what a value needs on the line, nothing.
        {{"kelvo-ctrl", "-s", ""}, ""},
        {{"kelvo-ctrl", "-A", ""}, ""},
        {{"kelvo-ctrl", "-C", "=", ""}, ""},
        {{"kelvo-ctrl", "-d", "3", "-C", ""}, ""},  // -C takes its category only after "="
        {{"kelvo-ctrl", "-P", ""}, ""},
    };
    for (const auto& [words, expected] : cases) {
        std::string joined;
        for (const auto& w : words) joined += w + " ";
        SCOPED_TRACE(joined);
        auto r = bash(words);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

// The real tool under kelvo-sim: option names need no driver, values come
// from the driver, and without one nothing is offered.
TEST_F(Completion, BashWithTheRealTool) {
    auto run = [&](bool absent, const std::vector<std::string>& tail) {
        std::vector<std::string> words = {e2e::ctrl_bin()};
        words.insert(words.end(), tail.begin(), tail.end());
        std::vector<std::string> argv = {e2e::sim_bin(), "run", "--scenario", e2e::scenario_path("demo.json")};
        if (absent) argv.emplace_back("--absent");
        for (const char* a : {"--", "/bin/bash", "--norc", "--noprofile", "-c"}) argv.emplace_back(a);
        argv.push_back(bash_script(words));
        return e2e::run_command(argv);
    };
    auto names = run(false, {"--get-max-r"});
    EXPECT_EQ(names.out, "--get-max-resolution|") << names.err;
    for (const std::vector<std::string>& tail :
         std::vector<std::vector<std::string>>{{"-d", ""}, {"-v", ""}, {"-d", "3", "-A", ""}}) {
        auto r = run(true, tail);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "") << tail[0];
    }
}

// The card numbers of the demo scenario, once the tool writes the list of
// cards as JSON.
TEST_F(Completion, BashCardNumbersFromTheRealTool) {
    auto doc = e2e::run_command({e2e::sim_bin(), "run", "--scenario", e2e::scenario_path("demo.json"), "--",
                                 e2e::ctrl_bin(), "--show-devices", "--json"});
    if (doc.out.empty() || doc.out[0] != '{') GTEST_SKIP() << "--show-devices --json writes no document yet";
    auto cards =
        e2e::run_command({e2e::sim_bin(), "run", "--scenario", e2e::scenario_path("demo.json"), "--", "/bin/bash",
                          "--norc", "--noprofile", "-c", bash_script({e2e::ctrl_bin(), "-d", ""})});
    EXPECT_EQ(cards.out, "3|4|") << cards.err;
}

TEST_F(Completion, ZshLoadsItsFunctionAndCompletes) {
    // compadd and _describe stand in for the completion system's own, printing
    // what they were given.
    const std::string script = "fpath=(" + e2e::shell_quote(kDir) +
                               " $fpath)\n"
                               "autoload -Uz compinit && compinit -u -D\n"
                               "[[ $_comps[kelvo-ctrl] == _kelvo-ctrl ]] || exit 3\n"
                               "_describe() { local -a c; c=(\"${(@P)${@[-1]}}\"); print -rl -- \"${c[@]%%:*}\"; }\n"
                               "compadd() { [[ $1 == -a ]] && (( ${#${(P)2}} )) && print -rl -- \"${(@P)2}\"; }\n"
                               "words=(kelvo-ctrl --get-m); CURRENT=2; PREFIX=--get-m; _kelvo-ctrl\n"
                               "print -- ---\n"
                               "words=(kelvo-ctrl -v vm2 -s ''); CURRENT=5; PREFIX=; _kelvo-ctrl\n"
                               "print -- ---\n"
                               "words=(kelvo-ctrl -s ''); CURRENT=3; PREFIX=; _kelvo-ctrl\n";
    auto r = e2e::run_command({"/usr/bin/env", "PATH=" + dir_ + ":/usr/bin:/bin", "zsh", "-f", "-c", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "--get-max-resolution\n--get-max-device-util\n--get-max-activity-threshold\n---\ns2\ns3\n---\n");
}

TEST_F(Completion, FishLoadsItsScriptAndCompletes) {
    const std::string script = "source " + e2e::shell_quote(kDir + "/kelvo-ctrl.fish") +
                               "\ncomplete -C'kelvo-ctrl --get-m' | string replace -r '\\t.*' ''"
                               "\necho ---\ncomplete -C'kelvo-ctrl -d ' | string replace -r '\\t.*' ''"
                               "\necho ---\ncomplete -C'kelvo-ctrl -v vm2 -s ' | string replace -r '\\t.*' ''"
                               "\necho ---\ncomplete -C'kelvo-ctrl -s ' | string replace -r '\\t.*' ''\ntrue\n";
    auto r = e2e::run_command(
        {"/usr/bin/env", "PATH=" + dir_ + ":/usr/bin:/bin", "HOME=" + dir_, "fish", "--no-config", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // fish sorts what it offers.
    EXPECT_EQ(r.out,
              "--get-max-activity-threshold\n--get-max-device-util\n--get-max-resolution\n---\n3\n4\n---\ns2\ns3\n"
              "---\n");
}

}  // namespace

namespace {

// Names a driver could serve that are shell text: each, run as code, would
// create the file "pwned". Those holding a control character are never offered.
struct Hostile {
    const char* name;
    bool offered;
};
const std::vector<Hostile> kHostile = {
    {"$(touch pwned)", true},
    {"`touch pwned`", true},
    {"a;touch pwned", true},
    {"it's \"quoted\"", true},
    {"two words", true},
    {"*", true},
    {"-rf", true},
    {"x\ntouch pwned", false},
    {"esc\x1b[31m", false},
    {"$(touch pwned)$'\\n'", true},
    {"back\\slash ${HOME}", true},
};

// One card whose collectors and one VM whose sessions carry the names, and a
// VM for each name.
std::string hostile_scenario() {
    auto quoted = [](const std::string& s) {
        std::string q = "\"";
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
                q += '\\';
                q += static_cast<char>(c);
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                q += buf;
            } else {
                q += static_cast<char>(c);
            }
        }
        return q + "\"";
    };
    std::string collectors, sessions, vms;
    int id = 1;
    for (const Hostile& h : kHostile) {
        const std::string sep = id == 1 ? "" : ",";
        collectors += sep + R"({"name": )" + quoted(h.name) + R"(, "id": )" + std::to_string(id) +
                      R"(, "type": "EVENT", "events": ["e"]})";
        sessions += sep + R"({"name": )" + quoted(h.name) + R"(, "state": 1, "version": 3})";
        vms += R"(, {"name": )" + quoted(h.name) + R"(, "id": )" + std::to_string(100 + id) + "}";
        ++id;
    }
    return R"({"cards": [{"bus": 3, "collectors": [)" + collectors + R"(]}], "vms": [{"name": "host", "id": 1, )" +
           R"("sessions": [)" + sessions + "]}" + vms + "]}";
}

class HostileCompletion : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvo-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/scenario.json") << hostile_scenario();
    }
    // A shell ended by tmux's kill-server may still be leaving when the test
    // ends: try again for a while rather than fail on its last files.
    void TearDown() override {
        std::error_code ec;
        for (int i = 0; i < 50; ++i) {
            std::filesystem::remove_all(dir_, ec);
            if (!ec) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "cannot remove " << dir_ << ": " << ec.message();
    }

    // The shell runs under kelvo-sim in the test's directory, where a name run
    // as code would leave "pwned".
    e2e::RunResult in_shell(const std::vector<std::string>& shell) const {
        std::vector<std::string> argv = {"/bin/sh", "-c",         "cd \"$0\" && exec \"$@\"", dir_, e2e::sim_bin(),
                                         "run",     "--scenario", dir_ + "/scenario.json",    "--"};
        argv.insert(argv.end(), shell.begin(), shell.end());
        auto r = e2e::run_command(argv);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned")) << "a name ran as code";
        return r;
    }

    std::string dir_;
};

// Every name offered once, whole, as text that bash reads back as that one
// word; none run, none split.
TEST_F(HostileCompletion, BashOffersEachNameQuotedAndRunsNone) {
    const std::string ctrl = e2e::ctrl_bin();
    std::string names;
    for (const Hostile& h : kHostile)
        if (h.offered) names += std::string("1:") + h.name + "|";
    const std::vector<std::tuple<std::string, std::string, std::string>> lines = {
        {"VM names", "COMP_WORDS=(" + ctrl + " -v '')", "1:host|" + names},
        {"sessions", "COMP_WORDS=(" + ctrl + " -v host -s '')", names},
        {"collectors", "COMP_WORDS=(" + ctrl + " -d 3 -A '')", names},
    };
    for (const auto& [what, words, expected] : lines) {
        SCOPED_TRACE(what);
        // Each entry is then read as the shell reads a command line (eval of
        // the inserted text, here in the test's own shell), which must give
        // back one word: the name.
        const std::string script = "source " + e2e::shell_quote(kDir + "/kelvo-ctrl") + "\n" + words +
                                   "\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_kelvo_ctrl\n"
                                   "for w in \"${COMPREPLY[@]}\"; do eval \"p=($w)\"; "
                                   "printf '%s:%s|' \"${#p[@]}\" \"${p[0]}\"; done\n";
        auto r = in_shell({"/bin/bash", "--norc", "--noprofile", "-c", script});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

// What is typed is matched as a plain prefix, after its own quoting: a "*" or
// "$(" matches only names that start with it.
TEST_F(HostileCompletion, BashMatchesThePrefixAsPlainText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'$(t'", "\\$\\(touch\\ pwned\\)|\\$\\(touch\\ pwned\\)\\$\\'\\\\n\\'|"},
        {"\\$\\(touch\\ pwned\\)\\$", "\\$\\(touch\\ pwned\\)\\$\\'\\\\n\\'|"},
        {"\\*", "\\*|"},
        // Within a quote the user opened, the name as that quote needs it.
        {"\"two w", "two words|"},
        {"\"$(", "\\$(touch pwned)|\\$(touch pwned)\\$'\\\\n'|"},
        {"'it", "it'\\''s \"quoted\"|"},
        {"it\\'", "it\\'s\\ \\\"quoted\\\"|"},
        {"-", "-rf|"},
        {"x", ""},
        {"'`'", "\\`touch\\ pwned\\`|"},
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed);
        const std::string script = "source " + e2e::shell_quote(kDir + "/kelvo-ctrl") + "\nCOMP_WORDS=(" +
                                   e2e::ctrl_bin() + " -v " + e2e::shell_quote(typed) +
                                   ")\nCOMP_CWORD=2\n_kelvo_ctrl\n"
                                   "for w in \"${COMPREPLY[@]}\"; do printf '%s|' \"$w\"; done\n";
        auto r = in_shell({"/bin/bash", "--norc", "--noprofile", "-c", script});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

// zsh's compadd quotes what it inserts; the names must reach it whole.
TEST_F(HostileCompletion, ZshGetsEachNameWhole) {
    const std::string script = "fpath=(" + e2e::shell_quote(kDir) +
                               " $fpath)\nautoload -Uz compinit && compinit -u -D\n"
                               "compadd() { [[ $1 == -a ]] && for v in \"${(@P)2}\"; do print -rn -- \"$v|\"; done }\n"
                               "words=(" +
                               e2e::ctrl_bin() +
                               " -v ''); CURRENT=3; PREFIX=; _kelvo-ctrl\nprint\n"
                               "words=(" +
                               e2e::ctrl_bin() + " -d 3 -B ''); CURRENT=5; PREFIX=; _kelvo-ctrl\n";
    std::string names;
    for (const Hostile& h : kHostile)
        if (h.offered) names += std::string(h.name) + "|";
    auto r = in_shell({"/usr/bin/zsh", "-f", "-c", script});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "host|" + names + "\n" + names);
}

TEST_F(HostileCompletion, FishGetsEachNameWhole) {
    const std::string script = "source " + e2e::shell_quote(kDir + "/kelvo-ctrl.fish") + "\ncomplete -C'" +
                               e2e::ctrl_bin() + " -v ' | string replace -r '\\t.*' '' | string join0\n";
    std::vector<std::string> names = {"host"};
    for (const Hostile& h : kHostile)
        if (h.offered) names.emplace_back(h.name);
    auto r = in_shell({"/usr/bin/env", "HOME=" + dir_, "fish", "--no-config", "-c", script});
    EXPECT_EQ(r.err, "");
    std::vector<std::string> offered;  // fish sorts them its own way
    for (size_t at = 0, end; (end = r.out.find('\0', at)) != std::string::npos; at = end + 1)
        offered.push_back(r.out.substr(at, end - at));
    EXPECT_THAT(offered, ::testing::UnorderedElementsAreArray(names));
}

}  // namespace

namespace {

// A real TAB in an interactive bash under tmux: what readline inserts for a
// hostile name, and no file made by it.
TEST_F(HostileCompletion, BashTabInsertsTheQuotedName) {
    const std::string sock = dir_ + "/tmux.sock";
    std::filesystem::create_symlink(e2e::ctrl_bin(), dir_ + "/kelvo-ctrl");
    auto tmux = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/tmux", "-S", sock};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::run_command(argv);
    };
    const std::string shell = "cd " + e2e::shell_quote(dir_) + " && exec " + e2e::shell_quote(e2e::sim_bin()) +
                              " run --scenario scenario.json -- /usr/bin/env -i PATH=" + dir_ +
                              ":/usr/bin:/bin HOME=" + dir_ +
                              " HISTFILE= TERM=xterm LANG=C.UTF-8 PS1='$ ' bash --norc -i";
    ASSERT_EQ(tmux({"-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "10", shell}).status, 0);
    // The last line of the screen once it holds still (and is not `before`).
    auto screen_line = [&](const std::string& before = "") {
        std::string last;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string out = tmux({"capture-pane", "-p"}).out;
            while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
            const std::string line = out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
            if (line == last && !line.empty() && line != before) return line;
            last = line;
        }
        return last;
    };
    tmux({"send-keys", "source " + e2e::shell_quote(kDir + "/kelvo-ctrl"), "Enter"});
    screen_line();
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Two names start so: their common part.
        {"kelvo-ctrl -v \\$\\(t", "$ kelvo-ctrl -v \\$\\(touch\\ pwned\\)"},
        {"kelvo-ctrl -v '$(t", "$ kelvo-ctrl -v '$(touch pwned)"},
        {"kelvo-ctrl -v '`", "$ kelvo-ctrl -v '`touch pwned`'"},
        {"kelvo-ctrl -v two", "$ kelvo-ctrl -v two\\ words"},
        {"kelvo-ctrl -v \"two", "$ kelvo-ctrl -v \"two words\""},
        {"kelvo-ctrl -v 'a;", "$ kelvo-ctrl -v 'a;touch pwned'"},
        {"kelvo-ctrl -v 'it", "$ kelvo-ctrl -v 'it'\\''s \"quoted\"'"},
        // (readline leaves this quote for the user to close)
        {"kelvo-ctrl -v \"it", "$ kelvo-ctrl -v \"it's \\\"quoted\\\""},
    };
    for (const auto& [typed, line] : cases) {
        SCOPED_TRACE(typed);
        tmux({"send-keys", "-l", typed});
        tmux({"send-keys", "Tab"});
        EXPECT_EQ(screen_line("$ " + typed), line);
        tmux({"send-keys", "C-u"});
        tmux({"send-keys", "C-l"});
        screen_line();
    }
    // The inserted line run as it stands: kelvo-ctrl takes the name as the
    // argument of -v, and nothing else runs.
    tmux({"send-keys", "-l", "kelvo-ctrl -v '$(t"});
    tmux({"send-keys", "Tab"});
    tmux({"send-keys", "Enter"});
    screen_line();
    tmux({"kill-server"});
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned")) << "a name ran as code";
}

}  // namespace
