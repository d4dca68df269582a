// kelvo-sim: the simulated ZOLT6100 driver. Runs a command in private
// namespaces where "/dev/kelvo" is a device served from a scenario file.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "private_namespaces.h"
#include "scenario.h"
#include "server.h"

namespace {

constexpr const char* kUsage =
    "usage: kelvo-sim run [--scenario FILE] [--trace FILE] [--absent] [--stop-after SECONDS]\n"
    "                     [--device-mode MODE] [--control FILE] -- COMMAND [ARGS...]\n"
    "       kelvo-sim --help\n"
    "\n"
    "Runs COMMAND in private mount and PID namespaces in which /dev/kelvo is the\n"
    "simulated ZOLT6100 driver's device, built from the scenario FILE (default: a\n"
    "built-in tree with build_info, disp_mgr/enable and devices/vorn2_bus_0).\n"
    "Nothing is created in the machine's own /dev; an ordinary user's run takes\n"
    "place in a user namespace of its own where the machine allows it. COMMAND\n"
    "keeps the standard streams, and its exit status is kelvo-sim's (128 + N when\n"
    "it died of signal N).\n"
    "\n"
    "  --scenario FILE      the scenario (JSON, see scenarios/README.md)\n"
    "  --trace FILE         write one line per request received to FILE\n"
    "  --absent             run COMMAND with no /dev/kelvo at all\n"
    "  --stop-after SECONDS send SIGINT to COMMAND after SECONDS (then SIGKILL\n"
    "                       two seconds later)\n"
    "  --device-mode MODE   permissions of /dev/kelvo, in octal (default 0666)\n"
    "  --control FILE       \"removed\" in FILE takes the device away, anything else\n"
    "                       brings it back (a driver restart, mid-run)\n"
    "\n"
    "kelvo-sim's own failures (usage, scenario, privileges, FUSE) exit with 125.\n";

// Prints the message and then the whole usage text to stderr, and returns the failure status so
// that main can report and leave in one return statement.
int usage_error(const std::string& text) {
    std::fprintf(stderr, "kelvo-sim: %s\n%s", text.c_str(), kUsage);
    return ksim::kSimFailure;
}

// "--name VALUE" or "--name=VALUE".
bool option_value(std::vector<std::string_view>& args, std::size_t& i, std::string_view name, std::string& value,
                  bool& missing) {
    // True means that args[i] was this option, even when its value is missing, so the caller must
    // test missing after a true result. On "--name VALUE" i moves onto the value, and the caller's
    // own ++i then steps past it.
    std::string_view a = args[i];
    if (a == name) {
        // The next argument is taken as the value whatever it looks like: in "--trace -- ls" the
        // trace file is named "--".
        if (i + 1 >= args.size()) {
            missing = true;
            return true;
        }
        value = std::string(args[++i]);
        return true;
    }
    // The '=' must come right after the name, so "--tracer=x" is not taken for "--trace".
    // "--trace=" gives an empty value, which main treats like an option that was not given.
    if (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=') {
        value = std::string(a.substr(name.size() + 1));
        return true;
    }
    return false;
}

// The option values that need converting, into opt; what is wrong with one,
// or an empty text.
std::string take_values(const std::string& stop_after, const std::string& device_mode, std::string control,
                        ksim::RunOptions& opt) {
    if (!stop_after.empty()) {
        char* end = nullptr;
        opt.stop_after = std::strtod(stop_after.c_str(), &end);
        // Written as !(x > 0) so that NaN, for which every comparison is false, is refused too;
        // the upper bound refuses "inf". Text that is no number leaves end at its start, where
        // *end is not the terminator.
        if (*end != '\0' || !(opt.stop_after > 0) || opt.stop_after > 1e6)
            return "--stop-after needs a number of seconds above 0";
    }

    if (!device_mode.empty()) {
        char* end = nullptr;
        // strtoul reports an overflow through errno and does not clear it on success, so an older
        // value would look like a failure.
        errno = 0;
        unsigned long mode = std::strtoul(device_mode.c_str(), &end, 8);
        // The first character is checked because strtoul itself accepts leading blanks and a sign.
        // "0668" stops at the 8 and is refused by *end; "1777" is above 0777.
        if (device_mode[0] < '0' || device_mode[0] > '7' || *end != '\0' || errno != 0 || mode > 0777)
            return "--device-mode needs permissions in octal, 0 to 0777";
        opt.device_mode = static_cast<unsigned>(mode);
    }

    if (!control.empty()) {
        // Absolute: the device is served from another working directory.
        char* real = realpath(control.c_str(), nullptr);
        // realpath fails for a file that does not exist yet, which is allowed here since it may be
        // created during the run. A relative "ctl" given in /tmp then becomes "/tmp/ctl"; an
        // absolute path stays as typed.
        if (real == nullptr && control[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd) == nullptr) return "--control: cannot tell the working directory";
            control = std::string(cwd) + "/" + control;
        } else if (real != nullptr) {
            control = real;
        }
        // realpath allocated the result; it is null on the other path, which free accepts.
        std::free(real);
        opt.control = control;
    }

    return {};
}

}  // namespace

// Options, scenario and trace file are dealt with in that order before any process is started, and
// a failure in one of them returns kSimFailure without running the command.
int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("no command given");
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args[0] == "--version") {
        // The flush is checked as well, because a write error on buffered output may only show up
        // there.
        if (std::printf("kelvo-sim %s\n", KELVO_VERSION) < 0 || std::fflush(stdout) != 0) return ksim::kSimFailure;
        return 0;
    }
    if (args[0] != "run") return usage_error("unknown command \"" + std::string(args[0]) + "\"");

    ksim::RunOptions opt;
    std::string scenario, trace, stop_after, device_mode, control;
    std::size_t i = 1;
    // Stops at "--" or at the first word that is no option, leaving i on the command's first word:
    // in "run --absent ls -l" the "-l" belongs to ls. A repeated option keeps its last value.
    for (; i < args.size(); ++i) {
        std::string_view a = args[i];
        bool missing = false;
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--absent") {
            opt.absent = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option_value(args, i, "--scenario", scenario, missing) ||
                   option_value(args, i, "--trace", trace, missing) ||
                   option_value(args, i, "--stop-after", stop_after, missing) ||
                   option_value(args, i, "--device-mode", device_mode, missing) ||
                   option_value(args, i, "--control", control, missing)) {
            if (missing) return usage_error("option " + std::string(a) + " needs a value");
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option \"" + std::string(a) + "\"");
        } else {
            break;
        }
    }
    for (; i < args.size(); ++i) opt.command.emplace_back(args[i]);
    if (opt.command.empty()) return usage_error("no COMMAND to run");
    if (std::string bad = take_values(stop_after, device_mode, control, opt); !bad.empty()) return usage_error(bad);

    ksim::Sim sim;
    std::vector<ksim::Fault> faults;
    try {
        faults = scenario.empty() ? ksim::load_scenario_text(ksim::kDefaultScenario, "(built-in)", sim)
                                  : ksim::load_scenario_file(scenario, sim);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-sim: %s\n", e.what());
        return ksim::kSimFailure;
    }

    int trace_fd = -1;
    if (!trace.empty()) {
        // Opened only once the options and the scenario are known to be good, since O_TRUNC
        // empties an earlier trace. O_CLOEXEC keeps the descriptor from the command, while the
        // device process, forked without an exec, still inherits it.
        trace_fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (trace_fd < 0) {
            std::fprintf(stderr, "kelvo-sim: cannot write the trace file %s: %s\n", trace.c_str(),
                         std::strerror(errno));
            return ksim::kSimFailure;
        }
        // One write per line, so that the file holds every line received.
        sim.trace_sink = [trace_fd](std::string_view line) {
            iovec v[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\n"), 1}};
            // A failed write loses the line but does not disturb the request being served.
            ssize_t ignored = writev(trace_fd, v, 2);
            (void)ignored;
        };
    }

    ksim::Server server(sim, std::move(faults));
    // The device process is a fork and works on its own copy of server and sim, so what requests
    // change there is not seen here afterwards.
    int status = ksim::run_in_private_namespaces(opt, server);
    if (trace_fd >= 0) close(trace_fd);
    // This process has entered a new PID namespace for its children, whose
    // first process has ended by now: exit at once, without the exit-time
    // handlers (a leak checker's, for one) that would need to start another.
    std::fflush(nullptr);
    // _exit does not write out stdio buffers, hence the flush before it. A command that died of
    // SIGINT (2) gives 130 here.
    _exit(status);
}
