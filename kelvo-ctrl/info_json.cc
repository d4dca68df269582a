// The device and driver summary (I) as the JSON document, and the list of
// cards (--show-devices) as its "cards".
#include "info_json.h"

#include <optional>

#include "json_records.h"
#include "kelvo/read_info.h"

namespace {

using reading::CardRecord;
using reading::DriverField;
using reading::DriverRecord;
using reading::State;

// The device summary as the JSON document: "driver", "cards" and
// "vm_summary". Each value is put as it is read; what the reading did not
// reach is null with its state.
struct InfoJson {
    // The "driver" object has to exist before the first driver_field call, because driver_obj()
    // looks it up in the root by name. The struct holds no data of its own: all its methods write
    // to the shared json_root(), which is why they can be static.
    InfoJson() { json_put(json_root(), "driver", json_object()); }
    static JsonValue& driver_obj() { return json_root()["driver"]; }
    static void driver_field(const DriverRecord& d, DriverField f) {
        JsonValue& driver = driver_obj();
        // There is no default case, so a new DriverField value needs a case here and its key in
        // finish()'s list; the keys in the two places must match exactly.
        switch (f) {
            case DriverField::build_info: json_put_text(driver, "build_info", d.build_info_text); break;
            case DriverField::display_manager:
                json_put_bool(driver, "display_manager_enabled", d.display_manager_enabled);
                break;
            case DriverField::portrait_mode:
                json_put_bool(driver, "portrait_mode_enabled", d.portrait_mode_enabled);
                break;
            case DriverField::max_resolution:
                // Width and height share one state, so they appear together in a nested object or
                // the whole key is null with that state beside it.
                if (d.max_resolution == State::ok) {
                    JsonValue r = json_object();
                    json_put_u32(r, "width", d.max_resolution_width);
                    json_put_u32(r, "height", d.max_resolution_height);
                    json_put(driver, "max_resolution", static_cast<JsonValue&&>(r));
                } else {
                    json_put_null(driver, "max_resolution");
                    json_put_state(driver, "max_resolution", d.max_resolution);
                }
                break;
            case DriverField::max_displays: json_put_u32(driver, "max_displays", d.max_displays_value); break;
        }
    }
    // The array must be in place before card_end pushes to it. It grows card by card, so the count
    // is not needed.
    static void cards_begin(UINT32 /*nr_cards*/) { json_put(json_root(), "cards", json_array()); }
    static void card_end(const CardRecord& c) {
        JsonValue j = json_object();
        if (c.card_number == State::ok)
            json_put_i64(j, "card", c.card);
        else
            json_put_null(j, "card");
        // Without a card number the directory name is what still identifies the entry.
        if (c.card_number != State::ok) json_put_text(j, "directory", c.dir_name);
        json_put_read_text(j, "part_info", c.part_info, c.part_info_text);
        json_put_read_u32(j, "part_number", c.part_number, c.part_number_value);
        json_put_read_text(j, "fw_build_info", c.fw_build_info, c.fw_build_info_text);
        // The text's "unknown/invalid" serial number.
        const State serial = c.serial_number == State::unreadable ? State::invalid : c.serial_number;
        // Only unreadable is turned into invalid; every other state, ok included, passes through
        // unchanged.
        json_put_read_text(j, "serial_number", serial, c.serial_number_text);
        json_put_read_text(j, "state", c.state, c.state_text);
        const reading::DeviceStats& st = c.stats_values;
        // One state covers the whole block of statistics, so these values are all present or all
        // missing together.
        json_put_read_u32(j, "device_utilization", c.stats, st.device_utilization);
        json_put_read_u32(j, "image_pipeline_kpps", c.stats, st.pipe_kpps);
        json_put_read_u32(j, "avg_queue_delay", c.stats, st.avg_q_delay);
        json_put_read_u32(j, "slice_rate", c.stats, st.slice_rate);
        json_put_read_u32(j, "ipc_loop_rate", c.stats, st.ipc_loop_rate);
        json_put_read_u32(j, "cpu_utilization", c.stats, st.cpu_utilization);
        // A part without temperature sensors shows none.
        const State temps = c.stats == State::ok && !c.has_temperatures() ? State::invalid : c.stats;
        // If the statistics were read but the part has no sensors, temps is invalid while the
        // other statistics stay ok. If the statistics themselves failed, temps keeps that state,
        // so the real cause is shown.
        json_put_read_u32(j, "cpu_temperature_celsius", temps, st.cpu_temperature);
        json_put_read_u32(j, "board_temperature_celsius", temps, st.board_temperature);
        json_put_read_u32(j, "device_util_dominant_factor_id", c.stats, st.device_util_dominant_factor_id);
        json_put_read_u32(j, "pcie_lanes", c.pcie_lanes, c.pcie_lanes_value);
        // The requirement is computed rather than read, so it has no State; an empty optional
        // gives null with a reason instead.
        if (const std::optional<UINT32> required = c.pcie_lanes_required()) {
            json_put_u32(j, "pcie_lanes_required", *required);
        } else {
            json_put_null(j, "pcie_lanes_required");
            json_put_reason(j, "pcie_lanes_required", "part_number_unknown");
        }
        json_put_bool(j, "lane_warning", c.lane_warning());
        json_put_bool(j, "disabled_for_lanes", c.disabled_for_lanes());
        json_put_code(j, c.result);
        // The cast moves j into the array, so this must stay the last use of it.
        json_push(json_root()["cards"], static_cast<JsonValue&&>(j));
    }
    static void vm_summary(const reading::VmSummary& s) {
        JsonValue j = json_object();
        if (s.listing == State::ok) {
            json_put_u32(j, "virtual_machines", s.total_vms);
            json_put_u32(j, "kelvo_sessions", s.sessions);
            json_put_u32(j, "displays_offloaded", s.displays_offloaded);
        } else {
            // The 0 is only a filler: the state is not ok on this path, and a plain 0 would read
            // as a host with no virtual machines.
            for (const char* key : {"virtual_machines", "kelvo_sessions", "displays_offloaded"})
                json_put_read_u32(j, key, s.listing, 0);
        }
        json_put(json_root(), "vm_summary", static_cast<JsonValue&&>(j));
    }
    // After the reading: the driver section, its unread values null.
    static void finish() {
        JsonValue& driver = driver_obj();
        for (const char* key :
             {"build_info", "display_manager_enabled", "portrait_mode_enabled", "max_resolution", "max_displays"}) {
            // Keys already put are left alone, including a max_resolution that is null with its
            // own state. If the reading stopped after build_info, the other four keys become
            // not_read here. The u32 helper also serves the text and boolean keys, since no value
            // is written for this state.
            if (!driver.HasMember(key)) json_put_read_u32(driver, key, State::not_read, 0);
        }
    }
};

}  // namespace

// The InfoJson is constructed before the reading starts, and finish() runs whatever the result, so
// a failed reading still leaves a complete set of driver keys. The reading's result is kept in rc
// and returned unchanged.
INT32 put_info(reading::Ctx& ctx, reading::VmSummary& vms) {
    InfoJson json;
    INT32 rc = read_info(ctx, reading::visitor_for(json), vms);
    InfoJson::finish();
    return rc;
}

INT32 put_devices(reading::Ctx& ctx) {
    // Putting the array first means that a run which finds no cards, or fails early, still has
    // "cards" as an empty array.
    json_put(json_root(), "cards", json_array());
    return read_devices(
        ctx,
        [](const DeviceLine& card, void*) {
            JsonValue c = json_object();
            json_put_i64(c, "card", card.card);
            json_put_text(c, "state", card.state);
            json_put_text(c, "part_info", card.part_info);
            json_put_u32(c, "part_number", card.part_number);
            // DeviceLine carries a flag instead of a State for the serial number, so the null and
            // its state are written out by hand.
            if (card.serial_known) {
                json_put_text(c, "serial_number", card.serial);
            } else {
                json_put_null(c, "serial_number");
                json_put_str(c, "serial_number_state", "invalid");
            }
            json_push(json_root()["cards"], static_cast<JsonValue&&>(c));
        },
        nullptr);
}
