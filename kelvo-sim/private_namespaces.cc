#include "private_namespaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "fuse_device.h"

namespace ksim {

namespace {

constexpr const char* kDevice = VORN_USIF_CHDEV_PATH;  // "/dev/kelvo"

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

[[noreturn]] void fail_errno(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void say(const std::string& text) {
    std::string line = "kelvo-sim: " + text + "\n";
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
}

// A mount point field of /proc/self/mountinfo, with its \ooo escapes undone.
std::string unescape_mount_field(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                char c = s[i + k];
                if (c < '0' || c > '7') ok = false;
                v = v * 8 + (c - '0');
            }
            if (ok) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The mounts on top of /dev's own file system ("pts", "shm", ...), names
// relative to /dev; mounts nested in another one come along with it.
std::vector<std::string> dev_submounts() {
    std::ifstream in("/proc/self/mountinfo");
    std::vector<std::string> subs;
    for (std::string line; std::getline(in, line);) {
        std::size_t pos = 0;
        for (int field = 0; field < 4 && pos != std::string::npos; ++field) pos = line.find(' ', pos + 1);
        if (pos == std::string::npos) continue;
        std::size_t end = line.find(' ', pos + 1);
        std::string mp = unescape_mount_field(line.substr(pos + 1, end - pos - 1));
        if (mp.rfind("/dev/", 0) != 0 || mp == kDevice) continue;
        subs.push_back(mp.substr(5));
    }
    std::sort(subs.begin(), subs.end());
    subs.erase(std::unique(subs.begin(), subs.end()), subs.end());
    std::vector<std::string> top;
    for (const auto& s : subs)
        if (top.empty() || s.rfind(top.back() + "/", 0) != 0) top.push_back(s);
    return top;
}

// Under an overlay the device nodes of the machine's /dev, seen from a user
// namespace, cannot be opened (its mounts are "nodev"), so there /dev is a
// tmpfs holding a bind mount of each of the real /dev's nodes instead;
// symbolic links are copied.
void bind_dev_nodes(int real_dev, const std::string& lower) {
    int fd = dup(real_dev);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) fail_errno("cannot list /dev");
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && "/dev/" + name != kDevice) names.push_back(name);
    }
    closedir(d);
    for (const auto& name : names) {
        struct stat st;
        if (fstatat(real_dev, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string from = lower + "/" + name, to = "/dev/" + name;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlinkat(real_dev, name.c_str(), target, sizeof target - 1);
            if (n < 0) continue;
            target[n] = '\0';
            if (symlink(target, to.c_str()) != 0) fail_errno("cannot copy the link " + to);
            continue;
        }
        if (S_ISDIR(st.st_mode) ? mkdir(to.c_str(), 0755) != 0 : mknod(to.c_str(), S_IFREG | 0600, 0) != 0)
            fail_errno("cannot create " + to);
        // A node this user may not even look at is left as an empty stand-in.
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 && errno != EACCES &&
            errno != EPERM)
            fail_errno("cannot bind " + to);
    }
}

// Covers /dev with a tmpfs holding an overlay's upper layer over the real
// /dev (or, in a user namespace, the real /dev's nodes bound one by one), so
// that /dev/kelvo can be removed and created without touching the machine's
// own /dev.
void setup_dev(bool with_device, bool user_namespace, unsigned device_mode) {
    Fd real_dev(open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (real_dev.fd < 0) fail_errno("cannot open /dev");
    const std::vector<std::string> subs = dev_submounts();
    const std::string lower = "/proc/self/fd/" + std::to_string(real_dev.fd);

    if (mount("kelvo-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755,size=4m") != 0)
        fail_errno("cannot mount a tmpfs over /dev");
    if (user_namespace) {
        bind_dev_nodes(real_dev.fd, lower);
    } else {
        if (mkdir("/dev/upper", 0755) != 0 || mkdir("/dev/work", 0755) != 0)
            fail_errno("cannot create the overlay's directories");
        const std::string opts = "lowerdir=" + lower + ",upperdir=/dev/upper,workdir=/dev/work";
        if (mount("kelvo-dev", "/dev", "overlay", 0, opts.c_str()) != 0)
            fail_errno("cannot mount the overlay over /dev");
        // Bound from the descriptor's path as it is: canonicalising it would
        // resolve to the covered /dev.
        for (const auto& s : subs) {
            const std::string from = lower + "/" + s, to = "/dev/" + s;
            if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                fail_errno("cannot bind /dev/" + s + " back");
        }
    }
    if (unlink(kDevice) != 0 && errno != ENOENT) {
        if (errno != EISDIR || rmdir(kDevice) != 0) fail_errno(std::string("cannot remove ") + kDevice);
    }
    if (with_device) {
        Fd f(open(kDevice, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
        if (f.fd < 0) fail_errno(std::string("cannot create ") + kDevice);
        if (fchmod(f.fd, device_mode) != 0) fail_errno(std::string("cannot set the mode of ") + kDevice);
    }
}

// One LIST of the root, to know the device answers before the command runs.
// The device's attributes are fetched first: until then the kernel gives the
// mount's root the owner 0, which a user namespace of an ordinary user does
// not map, and an inode of an unmapped owner cannot be opened for writing
// (EACCES, before the device is asked).
void self_check() {
    struct stat st {};
    if (stat(kDevice, &st) != 0) fail_errno(std::string("cannot read the attributes of ") + kDevice);
    Fd f(open(kDevice, O_RDWR | O_CLOEXEC));
    if (f.fd < 0) fail_errno(std::string("cannot open ") + kDevice);
    const std::string req = wire::request(VORN_USIF_SYS_REQ_TYPE_LIST, VORN_USIF_ROOT);
    if (write(f.fd, req.data(), req.size()) != static_cast<ssize_t>(req.size()))
        fail_errno("the device refuses the start-up request");
    pollfd p{f.fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) throw std::runtime_error("the device does not answer");
    auto buf = std::make_unique<std::uint8_t[]>(kMaxResponse);
    ssize_t n = read(f.fd, buf.get(), kMaxResponse);
    if (n < static_cast<ssize_t>(kListHeader) || wire::get_u32(buf.get()) != VORN_USIF_SYS_REQ_TYPE_LIST)
        throw std::runtime_error("the device answers the start-up request wrongly");
}

int status_of(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return kSimFailure;
}

timespec after(double seconds) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    double whole;
    double frac = std::modf(seconds, &whole);
    t.tv_sec += static_cast<time_t>(whole);
    t.tv_nsec += static_cast<long>(frac * 1e9);
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Time left until the deadline, at least 0.
timespec left_until(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (ns < 0) ns = 0;
    return {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
}

// Waits for the command, reaping every other process of the namespace on
// the way; with stop_after, interrupts it when the time is up and kills it
// two seconds later.
int wait_command(pid_t cmd, double stop_after, const sigset_t& chld) {
    int stage = stop_after > 0 ? 0 : 2;
    timespec deadline = stage == 0 ? after(stop_after) : timespec{};
    for (;;) {
        int st;
        pid_t w;
        while ((w = waitpid(-1, &st, WNOHANG)) > 0)
            if (w == cmd) return status_of(st);
        if (w < 0 && errno == ECHILD) return kSimFailure;
        if (stage == 2) {
            sigwaitinfo(&chld, nullptr);
            continue;
        }
        timespec left = left_until(deadline);
        if (sigtimedwait(&chld, nullptr, &left) < 0 && errno == EAGAIN) {
            kill(cmd, stage == 0 ? SIGINT : SIGKILL);
            ++stage;
            if (stage == 1) deadline = after(2);
        }
    }
}

void unblock_all() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The first process of the namespaces.
int namespace_init(const RunOptions& opt, Server& server, int parent_alive, bool user_namespace) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd p{parent_alive, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) return kSimFailure;  // the outer process is already gone

    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    try {
        if (unshare(CLONE_NEWNS) != 0) fail_errno("cannot create a private mount namespace");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail_errno("cannot make the mounts private");
        setup_dev(!opt.absent, user_namespace, opt.device_mode);
        // The namespace's own processes, as its PID numbers name them.
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            fail_errno("cannot mount /proc for the PID namespace");
        if (!opt.absent) {
            int ready[2];
            if (pipe2(ready, O_CLOEXEC) != 0) fail_errno("pipe");
            const pid_t self = getpid();
            pid_t daemon = fork();
            if (daemon < 0) fail_errno("fork");
            if (daemon == 0) {
                unblock_all();
                // An interrupt from the terminal is for the command, which may
                // still have requests to make.
                signal(SIGINT, SIG_IGN);
                signal(SIGQUIT, SIG_IGN);
                close(ready[0]);
                try {
                    FuseDevice dev(server, kDevice, self, opt.device_mode);
                    FuseDevice::set_control_file(opt.control);
                    ssize_t ignored = write(ready[1], "1", 1);
                    (void)ignored;
                    close(ready[1]);
                    dev.serve();
                } catch (const std::exception& e) {
                    say(e.what());
                }
                _exit(0);
            }
            close(ready[1]);
            char byte;
            ssize_t n;
            do n = read(ready[0], &byte, 1);
            while (n < 0 && errno == EINTR);
            close(ready[0]);
            if (n != 1) throw std::runtime_error("the device could not be started");
            self_check();
        }
    } catch (const std::exception& e) {
        say(e.what());
        return kSimFailure;
    }

    pid_t cmd = fork();
    if (cmd < 0) {
        say(std::string("fork: ") + std::strerror(errno));
        return kSimFailure;
    }
    if (cmd == 0) {
        unblock_all();
        std::vector<char*> argv;
        for (const auto& a : opt.command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        int err = errno;
        say("cannot run " + opt.command[0] + ": " + std::strerror(err));
        _exit(err == ENOENT ? 127 : 126);
    }
    return wait_command(cmd, opt.stop_after, chld);
}

bool write_file(const char* path, const std::string& text) {
    Fd f(open(path, O_WRONLY | O_CLOEXEC));
    return f.fd >= 0 && write(f.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// For an ordinary user: a user namespace of its own, in which it may make
// the mounts, with its own user and group mapped to themselves (the command
// runs as that user, without privileges). Says which of the two things an
// unprivileged run needs is missing; 0 when both are there.
int enter_user_namespace(bool needs_fuse) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    bool missing = false;
    if (needs_fuse && access("/dev/fuse", R_OK | W_OK) != 0) {
        say(std::string("/dev/fuse is not usable (") + std::strerror(errno) +
            "): an ordinary user needs read and write access to it (and the fuse kernel module)");
        missing = true;
    }
    if (unshare(CLONE_NEWUSER) != 0) {
        say(std::string("unprivileged user namespaces are not allowed on this machine (") + std::strerror(errno) +
            "): an ordinary user needs them to run kelvo-sim");
        return kSimFailure;
    }
    if (missing) return kSimFailure;
    if (!write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
        say(std::string("cannot map the user into its user namespace: ") + std::strerror(errno));
        return kSimFailure;
    }
    return 0;
}

}  // namespace

int run_in_private_namespaces(const RunOptions& opt, Server& server) {
    const bool root = geteuid() == 0;
    if (!root) {
        if (int err = enter_user_namespace(!opt.absent)) return err;
    } else if (!opt.absent && access("/dev/fuse", R_OK | W_OK) != 0) {
        say(std::string("/dev/fuse is not available (") + std::strerror(errno) +
            "): the simulated device needs the fuse kernel module and root");
        return kSimFailure;
    }
    if (unshare(CLONE_NEWPID) != 0) {
        say(std::string("cannot create private namespaces (") + std::strerror(errno) +
            "): kelvo-sim run needs root (CAP_SYS_ADMIN)");
        return kSimFailure;
    }
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) {
        say(std::string("pipe: ") + std::strerror(errno));
        return kSimFailure;
    }
    std::fflush(nullptr);
    pid_t init = fork();
    if (init < 0) {
        say(std::string("fork: ") + std::strerror(errno));
        return kSimFailure;
    }
    if (init == 0) {
        close(alive[1]);
        _exit(namespace_init(opt, server, alive[0], !root));
    }
    close(alive[0]);
    // Like system(): an interrupt from the terminal is the command's to handle.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int st = 0;
    while (waitpid(init, &st, 0) < 0 && errno == EINTR) {}
    close(alive[1]);
    return status_of(st);
}

}  // namespace ksim
