/*
 * Forks a simulator run with the register server inside it, then follows the server through /proc
 * so that a test can talk to it while it lives. The constructor polls until the server process is
 * found among the simulator's descendants and holds the listening socket, and records an error
 * text if that fails. Stopping interrupts the server, reaps the simulator and waits for the port.
 * The output and trace go to temporary files, which stay readable until the object is destroyed.
 * The waits poll in short steps against a deadline.
 */
#include "emu_util.h"

#include "e2e_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace emu_test {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds of the waits for the server; generous for the sanitizer build.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kSettleLimit = std::chrono::seconds(30);
constexpr auto kStep = std::chrono::milliseconds(10);

using e2e::slurp;
using e2e::temp_path;

std::string link_target(const std::string& path) {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length. A link that
    // cannot be read gives an empty string.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

pid_t parent_of(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // "pid (comm) state ppid ...": the name may hold blanks, so start after ")".
    size_t close_paren = stat.rfind(')');
    // The -1 also ends the walk in descends_from, which goes on only while pid is above 1.
    if (close_paren == std::string::npos) return -1;
    // For "42 (a b) S 7 ..." the rest is " S 7 ...", which gives state S and parent 7.
    std::istringstream rest(stat.substr(close_paren + 1));
    char state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// Climbs the parent chain for at most 16 steps, so a shell or other process between the two does
// not matter. A process does not count as its own descendant.
bool descends_from(pid_t pid, pid_t ancestor) {
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
        pid = parent_of(pid);
        if (pid == ancestor) return true;
    }
    return false;
}

// The kelvo-ctrl process started under the given kelvo-sim run, or -1.
pid_t find_ctrl(pid_t sim_pid) {
    // The exe link in /proc holds a resolved path, so the wanted path is resolved too; a symlink
    // in it would otherwise never match.
    char* real = realpath(e2e::ctrl_bin(), nullptr);
    std::string want = real ? real : e2e::ctrl_bin();
    std::free(real);
    pid_t found = -1;
    DIR* d = opendir("/proc");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Only names made wholly of digits are processes; "self" parses as 0 and is skipped.
        if (pid <= 0 || *end != '\0') continue;
        if (link_target("/proc/" + std::string(e->d_name) + "/exe") != want) continue;
        // The same binary may be running under another simulator, so the path alone does not
        // identify this run's server.
        if (descends_from(static_cast<pid_t>(pid), sim_pid)) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(d);
    return found;
}

// The inodes of the sockets listening on the loopback port.
std::vector<std::string> listening_inodes(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::vector<std::string> inodes;
    std::istringstream tcp(slurp("/proc/net/tcp"));
    std::string line;
    std::getline(tcp, line);  // header
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::vector<std::string> col;
        for (std::string w; f >> w;) col.push_back(w);
        // Column 1 is the local address, column 3 the state (0A is LISTEN) and column 9 the inode;
        // shorter lines are passed over.
        if (col.size() > 9 && col[1] == local && col[3] == "0A") inodes.push_back(col[9]);
    }
    return inodes;
}

bool owns_socket(pid_t pid, const std::vector<std::string>& inodes) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    bool owns = false;
    while (dirent* e = readdir(d)) {
        std::string target = link_target(dir + "/" + e->d_name);
        for (const auto& inode : inodes)
            if (target == "socket:[" + inode + "]") owns = true;
    }
    closedir(d);
    return owns;
}

}  // namespace

PortLock::PortLock() {
    // A flock belongs to the open file description, which a forked child shares. Without O_CLOEXEC
    // the server would keep the lock held after this process closes its descriptor.
    fd_ = open("/tmp/kelvo-emu-tool-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
}

PortLock::~PortLock() {
    // Closing drops the lock. The file stays, because after a removal another process could lock a
    // new file of the same name while a waiter still holds the old one.
    if (fd_ >= 0) close(fd_);
}

bool wait_port_free(int port) {
    auto deadline = Clock::now() + kSettleLimit;
    for (;;) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Lets bind succeed while old connections linger in TIME_WAIT; a socket still listening on
        // the port makes it fail all the same.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free_now = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (free_now) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(kStep);
    }
}

// The script closes descriptor 0 and then replaces the shell with the tool. Otherwise the script
// is empty, which means no shell at all. The explicit std::string picks the other constructor, not
// the deleted one.
EmuServer::EmuServer(const std::string& scenario_json, bool stdin_closed)
    : EmuServer(scenario_json, std::string(stdin_closed ? "exec 0<&-; exec \"$0\" \"$@\"" : "")) {}

EmuServer::EmuServer(const std::string& scenario_json, const std::string& shell) {
    scenario_path_ = temp_path("scenario.json");
    trace_path_ = temp_path("trace.txt");
    out_path_ = temp_path("out.txt");
    err_path_ = temp_path("err.txt");
    std::ofstream(scenario_path_) << scenario_json;

    // A safety net: a test that never stops its server does not leave it
    // running past the test's own time limit.
    std::vector<std::string> argv = {e2e::sim_bin(), "run", "--scenario", scenario_path_, "--trace", trace_path_,
                                     "--stop-after", "280", "--"};
    if (!shell.empty()) argv.insert(argv.end(), {"/bin/sh", "-c", shell});
    // After "sh -c script" the first word becomes "$0" and the others "$@", so the tool and its
    // options must come last.
    argv.insert(argv.end(), {e2e::ctrl_bin(), "-d", "3", "-E"});

    // The child makes only async-signal-safe calls until it execs.
    std::vector<char*> args;
    // The pointers lead into the strings of argv, which must not change from here until the exec.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    sim_pid_ = fork();
    if (sim_pid_ == 0) {
        signal(SIGPIPE, SIG_DFL);  // the test process ignores it; the server must not inherit that
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    if (sim_pid_ < 0) {
        start_error_ = "fork failed";
        return;
    }

    auto deadline = Clock::now() + kStartLimit;
    for (;;) {
        int st = 0;
        if (waitpid(sim_pid_, &st, WNOHANG) == sim_pid_) {
            // The child has been reaped here, so stop_quietly must not signal or wait for that pid
            // again.
            stopped_ = true;
            // A death by signal is reported the way a shell does: SIGKILL (9) gives 137.
            sim_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            start_error_ =
                "the run ended before the server listened; out:\n" + slurp(out_path_) + "\nerr:\n" + slurp(err_path_);
            return;
        }
        if (ctrl_pid_ < 0) ctrl_pid_ = find_ctrl(sim_pid_);
        // Checking the owner of the socket keeps another process on the same port from passing for
        // this server.
        if (ctrl_pid_ > 0 && owns_socket(ctrl_pid_, listening_inodes(kPort))) return;
        if (Clock::now() > deadline) {
            start_error_ = "the server did not listen in time";
            return;
        }
        std::this_thread::sleep_for(kStep);
    }
}

EmuServer::~EmuServer() {
    // The run must end first, since it may still be writing to these files.
    stop_quietly();
    for (const auto* p : {&scenario_path_, &trace_path_, &out_path_, &err_path_}) std::remove(p->c_str());
}

std::string EmuServer::out_so_far() const { return slurp(out_path_); }
std::string EmuServer::err_so_far() const { return slurp(err_path_); }

bool EmuServer::wait_for_err(const std::string& text) const {
    auto deadline = Clock::now() + kSettleLimit;
    while (err_so_far().find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(kStep);
    }
    return true;
}

int EmuServer::open_fds() const {
    if (ctrl_pid_ <= 0) return -1;
    std::string dir = "/proc/" + std::to_string(ctrl_pid_) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    // Skips "." and "..". The descriptor opened here belongs to the test process, so it does not
    // add to the server's count.
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

int EmuServer::wait_open_fds(int n) const {
    auto deadline = Clock::now() + kSettleLimit;
    int now = open_fds();
    while (now != n && Clock::now() < deadline) {
        std::this_thread::sleep_for(kStep);
        now = open_fds();
    }
    // After a timeout this is the differing count, so the caller can show it in a failed check.
    return now;
}

void EmuServer::stop_quietly() {
    // Makes a second call harmless, as when the destructor follows stop(), and covers a failed
    // fork.
    if (stopped_ || sim_pid_ <= 0) return;
    stopped_ = true;
    // The signal goes to the server, while the loop below waits for the simulator around it. If
    // the server was never found, nothing is signalled and the deadline decides.
    if (ctrl_pid_ > 0) kill(ctrl_pid_, SIGINT);
    auto deadline = Clock::now() + kSettleLimit;
    int st = 0;
    while (waitpid(sim_pid_, &st, WNOHANG) != sim_pid_) {
        if (Clock::now() > deadline) {
            kill(sim_pid_, SIGKILL);
            // This wait may block, because SIGKILL cannot be ignored; it fills st for the status
            // below.
            waitpid(sim_pid_, &st, 0);
            break;
        }
        std::this_thread::sleep_for(kStep);
    }
    sim_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    wait_port_free(kPort);
}

e2e::RunResult EmuServer::stop() {
    stop_quietly();
    e2e::RunResult r;
    r.status = sim_status_;
    // Read only after the run has ended, so the files hold the whole output.
    r.out = slurp(out_path_);
    r.err = slurp(err_path_);
    std::istringstream tr(slurp(trace_path_));
    for (std::string line; std::getline(tr, line);) r.trace.push_back(line);
    return r;
}

}  // namespace emu_test
