// Takes one snapshot of the driver tree (kelvo/snapshot.h) and prints it,
// one record per line, for the end-to-end tests.
//
//   snapshot_print [--deadline-ms N] [--no-dma] [--no-channels]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kelvo/snapshot.h"
#include "vorn_log.h"

namespace {

// Turns the arguments into SnapshotLimits, opens the driver, fills one Snapshot, closes the driver
// and then prints from the Snapshot alone. Each card, VM and session builds its line from several
// printf calls, so the helpers return or append text without a line end. The exit status is 2 for
// an unknown argument and 1 when the driver cannot be opened. An incomplete or timed-out snapshot
// still ends with 0 and shows in the flags of the first line.
const char* state_name(kelvo::ReadState s) {
    switch (s) {
        case kelvo::ReadState::ok: return "ok";
        case kelvo::ReadState::unreadable: return "unreadable";
        case kelvo::ReadState::invalid: return "invalid";
        case kelvo::ReadState::not_read: return "not_read";
    }
    return "?";
}

// An absent value becomes "-", which keeps it apart from a value that was read as 0.
template <typename T>
std::string opt(const std::optional<T>& v) {
    if (!v) return "-";
    // The branch must be constexpr: std::to_string takes no std::string, so a plain if would not
    // compile for that type.
    if constexpr (std::is_same_v<T, std::string>)
        return *v;
    else
        return std::to_string(*v);
}

// Continues the caller's line: starts with a space and leaves the line end to the caller. An
// offline channel prints a word, so five zeros mean one that is online with nothing counted.
void print_channel(const char* name, const kelvo::ChannelCounters& c) {
    if (!c.online) {
        std::printf(" %s=offline", name);
        return;
    }
    std::printf(" %s=%llu/%llu/%llu/%llu/%llu", name, static_cast<unsigned long long>(c.tx_pkts),
                static_cast<unsigned long long>(c.tx_bytes), static_cast<unsigned long long>(c.tx_stalls),
                static_cast<unsigned long long>(c.rx_pkts), static_cast<unsigned long long>(c.rx_bytes));
}

}  // namespace

int main(int argc, char** argv) {
    kelvo::SnapshotLimits limits;
    for (int i = 1; i < argc; ++i) {
        // As the last argument, with no number after it, --deadline-ms falls through to the
        // unknown-argument branch and ends with 2.
        if (std::strcmp(argv[i], "--deadline-ms") == 0 && i + 1 < argc) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            // The limit is a point on the monotonic clock, not a duration: at 5 s, "--deadline-ms
            // 1500" gives 6500000000. The cast widens tv_sec before the multiplication, and ++i
            // consumes the number.
            limits.deadline_ns =
                static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + std::atoll(argv[++i]) * 1000000;
        } else if (std::strcmp(argv[i], "--no-dma") == 0) {
            limits.dma_engines = false;
        } else if (std::strcmp(argv[i], "--no-channels") == 0) {
            limits.channels = false;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    vorn_log_init();
    hVORN_USIF_DESCR hndl = nullptr;
    if (vorn_usif_user_open(&hndl) != 0) return 1;
    kelvo::Snapshot s;
    kelvo::read_snapshot(hndl, limits, s);
    vorn_usif_user_close(hndl);

    std::printf("snapshot complete=%d timed_out=%d failed_reads=%u\n", s.complete, s.timed_out, s.failed_reads);
    const kelvo::DriverReading& d = s.driver;
    std::printf("driver read=%d build=%s display_manager=%s portrait=%s resolution=%sx%s max_displays=%s\n", d.read,
                d.build_info.c_str(), opt(d.display_manager_enabled).c_str(), opt(d.portrait_mode).c_str(),
                opt(d.max_resolution_width).c_str(), opt(d.max_resolution_height).c_str(), opt(d.max_displays).c_str());
    for (const kelvo::CardReading& c : s.cards) {
        std::printf("card %u read=%s part_info=%s part_number=%s fw=%s serial=%s state=%s", c.card,
                    state_name(c.state_read), c.part_info.c_str(), opt(c.part_number).c_str(), c.fw_build_info.c_str(),
                    opt(c.serial_number).c_str(), opt(c.state).c_str());
        if (c.have_stats)
            std::printf(" util=%u kpps=%u cpu_c=%s board_c=%s", c.device_utilization, c.image_pipeline_kpps,
                        opt(c.cpu_temperature_celsius).c_str(), opt(c.board_temperature_celsius).c_str());
        std::printf(" lanes=%s required=%s\n", opt(c.pcie_lanes).c_str(), opt(kelvo::lanes_required(c)).c_str());
        for (const kelvo::DmaEngineCounters& e : c.dma_engines) {
            std::printf("  engine %s %u/%u %s", e.kind.c_str(), e.function, e.engine, state_name(e.state));
            for (const auto& [name, value] : e.counters)
                std::printf(" %s=%llu", name, static_cast<unsigned long long>(value));
            std::printf("\n");
        }
    }
    for (const kelvo::VmReading& vm : s.vms) {
        // A session count that is not valid is still printed, with a mark, as in
        // "nr_sessions=40(refused)".
        std::printf("vm %s name=%s gmi_state=%s nr_sessions=%s%s offloaded=%u", vm.dir_name.c_str(),
                    vm.name_read ? vm.name.c_str() : "-", opt(vm.gmi_state).c_str(), opt(vm.nr_sessions).c_str(),
                    vm.nr_sessions_valid ? "" : "(refused)", vm.displays_offloaded);
        print_channel("img", vm.img);
        print_channel("data", vm.data);
        std::printf("\n");
        for (const kelvo::SessionReading& ss : vm.sessions) {
            std::printf("  session %u %s%s active=%d enabled=%d version=%s", ss.number, ss.name.c_str(),
                        ss.name_read ? "" : "(node)", ss.active, ss.enabled, opt(ss.vsmbus_version).c_str());
            // Slots with a zero width or height are left out, so the slot number is printed with
            // each display: "[1]1920x1080*" is slot 1, online.
            for (const kelvo::DisplayReading& dr : ss.displays)
                if (dr.width != 0 && dr.height != 0)
                    std::printf(" [%u]%ux%u%s", dr.slot, dr.width, dr.height, dr.online ? "*" : "");
            std::printf("\n");
        }
    }
    return 0;
}
