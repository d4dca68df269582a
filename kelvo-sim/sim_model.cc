/*
 * Builds the shared model of cards, VMs, sessions and displays from a scenario's JSON and works
 * out counter values over time. load_model() walks the sections; for each VM it parses the
 * sessions with their displays, then numbers them in a separate pass, since a session's default
 * number depends on the one before. Optional keys left out take defaults.
 */
#include "sim_model.h"

#include <cmath>
#include <set>
#include <stdexcept>

namespace ksim {

std::uint64_t Counter::at(double t) const {
    double from = 0;
    std::uint64_t base = start;
    if (reset_at >= 0 && t >= reset_at) {
        from = reset_at;
        base = 0;
    }
    // Only whole steps count: start 100 and rate 2.5 give 107 at t = 3. With reset_at 10 the
    // counter reads 5 at t = 12, from the 2 seconds since the reset.
    double advanced = std::floor(rate * (t - from));
    // Converting a negative double to an unsigned type is undefined, so a negative product holds
    // the counter at its base.
    if (advanced < 0) advanced = 0;
    return base + static_cast<std::uint64_t>(advanced);
}

Counter parse_counter(const nlohmann::json& j) {
    // JSON null matches no branch below and leaves a counter fixed at 0.
    Counter c;
    if (j.is_number()) {
        c.start = j.get<std::uint64_t>();
    } else if (j.is_object()) {
        c.start = j.value("start", std::uint64_t{0});
        c.rate = j.value("rate", 0.0);
        c.reset_at = j.value("reset_at", -1.0);
    } else if (!j.is_null()) {
        throw std::runtime_error("a counter is a number or {\"start\", \"rate\", \"reset_at\"}");
    }
    return c;
}

namespace {

Display parse_display(const nlohmann::json& j) {
    Display d;
    // A null slot yields an offline display with id 0, so the displays after it keep their slot
    // positions.
    if (j.is_null()) return d;
    d.id = j.value("id", 0u);
    d.width = j.value("width", 0u);
    d.height = j.value("height", 0u);
    d.online = j.value("online", false);
    if (j.contains("pixels")) d.pixels = parse_counter(j["pixels"]);
    if (j.contains("updates")) d.updates = parse_counter(j["updates"]);
    return d;
}

Session parse_session(const nlohmann::json& j, std::size_t index) {
    Session s;
    // number_sessions() reads "number" from this copy later.
    s.raw = j;
    s.name = j.value("name", "session" + std::to_string(index));
    s.state = j.value("state", 1u);
    s.version = j.value("version", 0u);
    s.open = j.value("open", true);
    if (j.contains("displays")) {
        const auto& ds = j["displays"];
        // The session holds a fixed array of four displays, so the size must be checked before the
        // loop writes by index.
        if (!ds.is_array() || ds.size() > 4)
            throw std::runtime_error("session \"" + s.name + "\": displays is an array of at most 4 slots");
        for (std::size_t k = 0; k < ds.size(); ++k) s.displays[k] = parse_display(ds[k]);
    }
    return s;
}

// Session numbers: a session's "number", or one more than the previous
// session's; unique within the VM and at most 9999 (four digits).
void number_sessions(Vm& vm) {
    const std::string where = "VM \"" + vm.name + "\"";
    std::set<std::uint64_t> used;
    // Three sessions with no number, 5 and no number get 0, 5 and 6; a fourth asking for 6 is then
    // refused. A session after 9999 needs its own number, as the default would be 10000.
    std::uint64_t next = 0;
    for (Session& s : vm.sessions) {
        std::uint64_t number = next;
        if (s.raw.is_object() && s.raw.contains("number")) {
            const nlohmann::json& n = s.raw["number"];
            if (n.is_boolean()) {
                number = n.get<bool>() ? 1 : 0;
            } else if (n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0)) {
                number = n.get<std::uint64_t>();
            } else {
                throw std::runtime_error(where + " session \"" + s.name + "\": \"number\" is a number of 0 or more");
            }
        }
        if (number > 9999 || !used.insert(number).second)
            throw std::runtime_error(where + ": session \"" + s.name +
                                     "\": \"number\" is unique within the VM and at most 9999");
        s.number = static_cast<std::uint32_t>(number);
        next = number + 1;
    }
}

}  // namespace

void load_model(const nlohmann::json& scenario, Model& model) {
    // Starts from an empty model; an exception further down leaves it partly filled.
    model = Model{};
    if (scenario.contains("driver")) model.driver = scenario["driver"];
    if (scenario.contains("cards")) {
        for (const auto& j : scenario["cards"]) {
            Card c;
            c.raw = j;
            if (!j.contains("bus")) throw std::runtime_error("every card needs its \"bus\" number");
            c.bus = j["bus"].get<int>();
            model.cards.push_back(std::move(c));
        }
    }
    if (scenario.contains("vms")) {
        std::uint32_t next_id = 1;
        for (const auto& j : scenario["vms"]) {
            Vm v;
            v.raw = j;
            if (!j.contains("name")) throw std::runtime_error("every VM needs its \"name\"");
            v.name = j["name"].get<std::string>();
            v.dir_name = j.value("dir_name", "VMINFO-(" + v.name + ")");
            // Ids count on from the previous VM: no id, 10 and no id give 1, 10 and 11.
            v.vmid = j.value("id", next_id);
            next_id = v.vmid + 1;
            v.gmi_state = j.value("gmi_state", 1u);
            if (j.contains("sessions")) {
                std::size_t i = 0;
                for (const auto& s : j["sessions"]) v.sessions.push_back(parse_session(s, i++));
            }
            // Needs all sessions of the VM in place, and must run before the move below hands v
            // over.
            number_sessions(v);
            model.vms.push_back(std::move(v));
        }
    }
}

}  // namespace ksim
