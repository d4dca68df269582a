// Runs of kelvo-exporter inside kelvo-sim for the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"

namespace kelvo_test {

inline std::string source_path(const std::string& rel) { return std::string(KELVO_SOURCE_DIR) + "/" + rel; }

inline std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string temp_dir() {
    char tmpl[] = "/tmp/kelvo-exporter-e2e-XXXXXX";
    return mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
}

// A child process with its output in a file; ended (SIGTERM, then SIGKILL)
// when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& output) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    pid_t pid() const { return pid_; }
    // Exit status (or 128 + signal); -1 when it did not end within the bound.
    int wait(std::chrono::seconds bound = std::chrono::seconds(120)) {
        if (pid_ <= 0) return status_;
        auto end = std::chrono::steady_clock::now() + bound;
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        if (wait(std::chrono::seconds(10)) == -1) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            wait();
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// kelvo-sim run [sim options] -- kelvo-exporter ARGS.
inline std::vector<std::string> sim_exporter(const std::vector<std::string>& sim_opts,
                                             const std::vector<std::string>& args) {
    std::vector<std::string> v{KELVO_SIM_BIN, "run"};
    v.insert(v.end(), sim_opts.begin(), sim_opts.end());
    v.emplace_back("--");
    v.emplace_back(KELVO_EXPORTER_BIN);
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

// Waits until the port answers HTTP (or the child ended); false then.
inline bool wait_for_http(int port, Child& child) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        int fd = connect_to(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        int st = 0;
        if (waitpid(child.pid(), &st, WNOHANG) == child.pid()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The exporter serving HTTP in front of the simulator on a free port.
struct Served {
    Served(std::vector<std::string> sim_opts, std::vector<std::string> args = {}) : port(free_port()), dir(temp_dir()) {
        args.insert(args.begin(), {"--listen", "127.0.0.1:" + std::to_string(port)});
        child = std::make_unique<Child>(sim_exporter(sim_opts, args), dir + "/output.txt");
        up = wait_for_http(port, *child);
    }
    std::string metrics(const std::string& headers = "") { return body_of(http_get(port, "/metrics", headers)); }
    int port;
    std::string dir;
    std::unique_ptr<Child> child;
    bool up = false;
};

// The value of the sample line that starts with `series ` ("" when none).
inline std::string sample(const std::string& exposition, const std::string& series) {
    std::string key = "\n" + series + " ";
    auto p = ("\n" + exposition).find(key);
    if (p == std::string::npos) return "";
    p += key.size() - 1;
    return exposition.substr(p, exposition.find('\n', p) - p);
}

inline std::string demo() { return source_path("scenarios/demo.json"); }

// A scenario file beside the run: the demo with extra top-level members.
inline std::string demo_with(const std::string& dir, const std::string& extra) {
    std::string d = slurp(demo());
    d.insert(d.rfind('}'), "," + extra);
    std::string path = dir + "/scenario.json";
    std::ofstream(path) << d;
    return path;
}

// promtool check metrics on the text; its findings, empty when clean.
inline std::string promtool_findings(const std::string& dir, const std::string& text) {
    std::ofstream(dir + "/check.prom") << text;
    std::string cmd = "promtool check metrics < " + dir + "/check.prom > " + dir + "/check.out 2>&1";
    int rc = std::system(cmd.c_str());
    std::string out = slurp(dir + "/check.out");
    return rc == 0 ? out : "status " + std::to_string(rc) + ": " + out;
}

// One write of the textfile under the scenario; the run's status.
inline int write_once(const std::vector<std::string>& sim_opts, const std::string& path, const std::string& dir) {
    Child c(sim_exporter(sim_opts, {"--textfile", path, "--once"}), dir + "/output.txt");
    return c.wait();
}

}  // namespace kelvo_test
