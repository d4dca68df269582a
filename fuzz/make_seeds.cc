// Writes the seed corpora of the fuzz targets from simulator scenarios:
//
//   fuzz_make_seeds OUT_DIR SCENARIO.json...
//
// For each scenario the simulated driver tree is built and read entry by
// entry (through the behaviours, so counters and documents are what a run
// would see). From it come: the tree documents of the command target, one
// per command; the counter texts; READ and LIST responses as the driver
// encodes them; and the collector documents of every card that has
// collectors. The register tool's requests are the protocol's own
// examples. Files go to OUT_DIR/<target>/<scenario>-<what>.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "protocol.h"
#include "scenario.h"
#include "sim_tree.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Every entry of the tree with the value a READ returns now, and every
// empty directory; in listing order.
void walk(ksim::Sim& sim, ksim::Dir& dir, const std::string& prefix, fuzzdev::Tree& out) {
    if (dir.dirs.empty() && dir.entries.empty() && !prefix.empty()) out.entries.emplace_back(prefix + "/", "");
    for (auto& d : dir.dirs) walk(sim, *d, prefix.empty() ? d->name : prefix + "/" + d->name, out);
    for (auto& e : dir.entries) {
        std::string value = e->value;
        if (e->on_read && e->on_read(sim, *e, value).err != 0) continue;  // a refused read: no entry
        out.entries.emplace_back(prefix.empty() ? e->name : prefix + "/" + e->name, value);
    }
}

// A collector document as the firmware delivers it: trigger, then read
// until it is not empty.
std::string exchange(ksim::Sim& sim, const std::string& dmi, const char* trigger, const char* read) {
    ksim::Entry* t = sim.find_entry(dmi + "/" + trigger);
    ksim::Entry* r = sim.find_entry(dmi + "/" + read);
    if (t == nullptr || r == nullptr || !t->on_write || !r->on_read) return {};
    if (t->on_write(sim, *t, "0").err != 0) return {};
    std::string doc;
    for (int i = 0; i < 20 && doc.empty(); ++i)
        if (r->on_read(sim, *r, doc).err != 0) return {};
    return doc;
}

std::string response(std::uint8_t op, std::uint8_t sel1, std::uint8_t sel2, const std::uint8_t* msg, std::size_t len) {
    std::string s{static_cast<char>(op), static_cast<char>(sel1), static_cast<char>(sel2)};
    s.append(reinterpret_cast<const char*>(msg), len);
    return s;
}

void seeds_of(const fs::path& out, const fs::path& scenario) {
    ksim::Sim sim;
    ksim::load_scenario_file(scenario.string(), sim);
    const std::string base = scenario.stem().string();
    fuzzdev::Tree tree;
    walk(sim, sim.root, "", tree);

    // The command target: the whole tree, with the context a run would
    // have for the scenario's first card, VM and second session.
    fuzzdev::Tree settings;
    if (!sim.model.cards.empty()) {
        const int bus = sim.model.cards.front().bus;
        settings.set("?dev", std::to_string(bus));
        // The first gfun engine the card has, by its global number.
        char node[32];
        for (int g = 0; g < 128; ++g) {
            std::snprintf(node, sizeof node, "vorn2_%03d/gfun_%02d/dma_%02d", bus, g >> 5, g & 31);
            if (sim.find_dir(node) == nullptr) continue;
            settings.set("?gdma", std::to_string(g));
            break;
        }
    }
    if (!sim.model.vms.empty()) {
        const ksim::Vm& vm = sim.model.vms.front();
        settings.set("?vm", vm.name);
        if (vm.sessions.size() > 1) settings.set("?session", vm.sessions[1].name);
    }
    for (const char* cmd :
         {"I", "V", "res", "O", "Ovm", "props", "stats", "l", "thresh", "fwlog", "offload", "flash"}) {
        fuzzdev::Tree t = settings;
        t.set("?cmd", cmd);
        if (std::string_view(cmd) == "flash") t.set("?image", std::string(2048, '\x5a') + "tail");
        t.entries.insert(t.entries.end(), tree.entries.begin(), tree.entries.end());
        write_file(out / "commands", base + "-" + cmd, fuzzdev::format_tree(t));
    }

    // Counter texts, and responses as the driver encodes them.
    std::vector<std::uint8_t> msg(ksim::kMaxResponse);
    int n = 0;
    for (const auto& [path, value] : tree.entries) {
        std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        if (name == "raw_stats" || name == "raw_disps" || name == "max_resolution" || name == "vm_properties" ||
            name == "list_properties")
            write_file(out / "text_num", base + "-" + std::to_string(n++), value);
    }
    ksim::Request req;
    req.type = VORN_USIF_SYS_REQ_TYPE_READ;
    if (const ksim::Entry* e = sim.find_entry("build_info")) {
        std::size_t len = ksim::encode_read(msg.data(), req, e->value);
        write_file(out / "usif_response", base + "-read", response(0, 4, 0, msg.data(), len));
        write_file(out / "usif_response", base + "-word32", response(3, 0, 0, msg.data(), len));
    }
    req.type = VORN_USIF_SYS_REQ_TYPE_WRITE;
    std::size_t wlen = ksim::encode_write(msg.data(), req);
    write_file(out / "usif_response", base + "-write", response(2, 2, 0, msg.data(), wlen));
    req.type = VORN_USIF_SYS_REQ_TYPE_LIST;
    for (const char* dir : {"", "devices", "vminfo_mgr"}) {
        const ksim::Dir* d = *dir ? sim.find_dir(dir) : &sim.root;
        if (d == nullptr) continue;
        std::size_t len = ksim::encode_list(msg.data(), req, *d);
        write_file(out / "usif_response", base + "-list-" + (*dir ? dir : "root"),
                   response(1, 52, 26, msg.data(), len));
    }

    // Collector documents: metadata length, metadata, data snapshot.
    for (const ksim::Card& card : sim.model.cards) {
        char dmi[32];
        std::snprintf(dmi, sizeof dmi, "vorn2_%03d/dmi", card.bus);
        std::string md = exchange(sim, dmi, "stats_meta_data_refresh_request", "stats_read_meta_data");
        if (md.empty()) continue;
        std::string data = exchange(sim, dmi, "stats_data_refresh_request", "stats_read_data");
        std::string seed{static_cast<char>(md.size() & 0xff), static_cast<char>(md.size() >> 8)};
        seed += md;
        seed += data;
        write_file(out / "collector_docs", base + "-card" + std::to_string(card.bus), seed);
    }
}

// The register tool's requests: settings byte, the value the card reads,
// then requests separated by 0x1e.
void emu_seeds(const fs::path& out) {
    const std::string value("\x05\x00\x00\x00", 4);
    const struct {
        const char* name;
        char settings;
        std::string requests;
    } seeds[] = {
        {"read-two", 0, "pm 0x100 0x2\r\n"},
        {"read-ten", 0, "pm 0x100 0x10"},
        {"read-nothing", 0, "pm 0x100 0x0\n"},
        {"read-too-many", 0, "pm 0x0 0x2049"},
        {"read-count-no-prefix", 0, "pm 0x100 16"},
        {"read-no-value", 2, "pm 0xfffffffc 0x3"},
        {"write", 0, "w 0x20 0xff\r\n"},
        {"write-refused", 1, "w 0x20 0xff"},
        {"write-no-value", 0, "w 0x20"},
        {"owner", 0, "l alice\r\n\x1eo\r\n"},
        {"owner-empty", 0, "o"},
        {"reset", 0, "s\r\n"},
        {"unknown", 0, "x"},
    };
    for (const auto& s : seeds)
        write_file(out / "emu_request", s.name, std::string(1, s.settings) + value + s.requests);
}

// The scenario loader's seeds: each scenario file as it is, and nesting at
// and beyond the loader's limit.
void scenario_seeds(const fs::path& out, int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        write_file(out / "scenario", fs::path(argv[i]).stem().string(), text.str());
    }
    auto nested = [](const std::string& open, const std::string& inner, const std::string& close, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        s += inner;
        for (int i = 0; i < n; ++i) s += close;
        return s;
    };
    write_file(out / "scenario", "nested_dirs", nested("{\"d\": ", "{\"e\": \"1\"}", "}", 8));
    write_file(out / "scenario", "too_deep", nested("{\"a\": ", "1", "}", 300));
    write_file(out / "scenario", "arrays", nested("[", "1", "]", 40));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " OUT_DIR SCENARIO.json...\n";
        return 2;
    }
    const fs::path out = argv[1];
    try {
        for (int i = 2; i < argc; ++i) seeds_of(out, argv[i]);
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
    emu_seeds(out);
    scenario_seeds(out, argc, argv);
    return 0;
}
