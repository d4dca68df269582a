/*
 * Runs the control binary under the simulator and hands back its exit status, output and request
 * trace for end-to-end tests. run_ctrl turns a SimRun into a simulator command line, and
 * run_command forks it, feeds its stdin and collects both output streams until they close or the
 * time runs out. The trace travels through a temporary file named on that command line, which is
 * read back and deleted once the command has ended. requests then filters that trace down to the
 * exchanges.
 */
#include "e2e_util.h"

#include "../common/test_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace e2e {

const char* ctrl_bin() { return KELVO_CTRL_BIN; }
const char* sim_bin() { return KELVO_SIM_BIN; }

std::string scenario_path(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    return std::string(KELVO_SCENARIOS_DIR) + "/" + name;
}

// mkstemp serves only to pick a unique stem: its file is removed at once and the tagged name is
// returned without being created, so whoever writes that file must also delete it.
std::string temp_path(const char* tag) {
    char tmpl[] = "/tmp/kelvo-e2e-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    std::remove(tmpl);
    return std::string(tmpl) + "-" + tag;
}

// A file that cannot be opened yields an empty string, so a run that left no trace file ends with
// an empty trace.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunResult run_command(const std::vector<std::string>& argv, const std::string& stdin_data, int timeout_s) {
    RunResult r;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these ends out of commands started by other threads; the dup2 copies on
    // 0, 1 and 2 do not inherit the flag and survive the exec.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        r.err = "pipe failed";
        return r;
    }
    // Tests run commands from several threads at once: the child may only
    // make async-signal-safe calls until it execs (an allocation could wait
    // forever on a lock another thread held at the fork, and the child would
    // keep every pipe of the other runs open).
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    static const char kExecFailed[] = "e2e: execv failed\n";
    pid_t pid = fork();
    if (pid == 0) {
        // As from a shell: this process ignores SIGPIPE, the command must not.
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        execv(args[0], args.data());
        ssize_t ignored = write(2, kExecFailed, sizeof kExecFailed - 1);
        (void)ignored;
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    // While the parent held the write ends open, its reads would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A command may exit without reading its input; the write below then fails instead of ending
    // the test process.
    signal(SIGPIPE, SIG_IGN);
    if (!stdin_data.empty()) {
        ssize_t ignored = write(in_pipe[1], stdin_data.data(), stdin_data.size());
        (void)ignored;
    }
    close(in_pipe[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    // Ends when both streams reach end of file, not when the command exits: a descendant still
    // holding one keeps the loop going until the deadline.
    while (open_fds > 0) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    // Follows the shell's convention: exit code 3 gives 3, while a run killed at the deadline by
    // SIGKILL (9) gives 137.
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.status = 128 + WTERMSIG(st);
    if (killed) r.err += "\n[e2e: killed after " + std::to_string(timeout_s) + " s]\n";
    return r;
}

RunResult run_ctrl(const SimRun& run) {
    std::vector<std::string> argv = {sim_bin(), "run"};
    std::string scenario_tmp;
    if (!run.scenario_json.empty()) {
        scenario_tmp = temp_path("scenario.json");
        std::ofstream(scenario_tmp) << run.scenario_json;
        argv.insert(argv.end(), {"--scenario", scenario_tmp});
    } else if (!run.scenario_file.empty()) {
        argv.insert(argv.end(), {"--scenario", scenario_path(run.scenario_file)});
    }
    std::string trace_tmp = temp_path("trace.txt");
    argv.insert(argv.end(), {"--trace", trace_tmp});
    if (run.absent) argv.push_back("--absent");
    argv.insert(argv.end(), run.extra_sim_args.begin(), run.extra_sim_args.end());
    argv.push_back("--");
    // With sh -c, the arguments after the script become its positional parameters: the script sees
    // the control binary as $0 and run.args as "$@".
    if (!run.shell.empty()) argv.insert(argv.end(), {"/bin/sh", "-c", run.shell});
    argv.push_back(ctrl_bin());
    argv.insert(argv.end(), run.args.begin(), run.args.end());

    RunResult r = run_command(argv, run.stdin_data, run.timeout_s);
    std::istringstream tr(slurp(trace_tmp));
    for (std::string line; std::getline(tr, line);) r.trace.push_back(line);
    std::remove(trace_tmp.c_str());
    if (!scenario_tmp.empty()) std::remove(scenario_tmp.c_str());
    return r;
}

std::string normalize_log(const std::string& text) { return test_text::normalize_log(text); }

std::string hex_diff(const std::string& expected, const std::string& actual) {
    return test_text::hex_diff(expected, actual);
}

std::vector<std::string> requests(const RunResult& r) {
    std::vector<std::string> v;
    for (const auto& l : r.trace)
        if (l.rfind("READ ", 0) == 0 || l.rfind("WRITE ", 0) == 0 || l.rfind("LIST ", 0) == 0) v.push_back(l);
    return v;
}

}  // namespace e2e
