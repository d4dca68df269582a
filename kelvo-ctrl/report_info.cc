// Device and driver summary: the driver's build and display settings, every
// card the driver lists with its identification, temperatures, utilisation
// and PCIe lane warning, and the counts of the VM summary. The reader fills
// the records of report_visitor.h; the text view prints them at once.
#include "report_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json_records.h"
#include "kelvo/device_list.h"
#include "kelvo/driver_tree.h"
#include "kelvo/text_num.h"
#include "report_vm.h"
#include "resolution.h"
#include "vorn_log.h"

namespace {

using reading::CardField;
using reading::CardRecord;
using reading::DriverField;
using reading::DriverRecord;
using reading::State;

// Allocated once for the process. text_buf is shared by the build
// information, the display manager's state and each card's statistics.
char g_text_buf[VORN_USIF_VALUE_BUF_LEN];
// Separate from the shared text buffer because a card record points to its part information and
// firmware build text until card_end, while the statistics are read into the shared one. The next
// card overwrites both.
char g_part_info_buf[VORN_USIF_VALUE_BUF_LEN];
char g_fw_build_buf[VORN_USIF_VALUE_BUF_LEN];
// Filled by list_devices and then read by index in read_cards, so a new listing must not start
// while the cards are being walked.
reading::DeviceList g_devices;

// A text read can report failure while its code is still 0. Mapping that 0 to VORN_ERR_GENERAL
// keeps the failure from being returned as success.
INT32 failure_code(INT32 rv) { return rv != 0 ? rv : VORN_ERR_GENERAL; }

// The driver section; false when it ended the report.
bool read_driver_section(reading::Ctx& ctx, const reading::Visitor& vis, INT32& result) {
    // The record lives only for this call, and the visitor sees it after each value is read. A
    // view has to use or copy what it needs inside the callback.
    DriverRecord d;
    INT32 rv = 0;
    if (!reading::read_text(ctx, driver_tree::ROOT, "build_info", g_text_buf, VORN_USIF_MAXDATALEN, rv, d.build_info)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read 'build_info'!\n");
        result = failure_code(rv);
        return false;
    }
    // Points into the shared buffer, so the visitor must be called before the next read replaces
    // the text.
    d.build_info_text = g_text_buf;
    vis.driver_field(d, DriverField::build_info);

    if (!reading::read_text(ctx, driver_tree::DISP_MGR, "enable", g_text_buf, VORN_USIF_MAXDATALEN, rv,
                            d.display_manager)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read 'disp_mgr/enable'!\n");
        result = failure_code(rv);
        return false;
    }
    d.build_info_text = "";  // text_buf now holds the display manager's state
    d.display_manager_enabled = display_manager_on(g_text_buf);
    vis.driver_field(d, DriverField::display_manager);

    UINT32 portrait = 0;
    rv = reading::read_word32(ctx, driver_tree::ROOT, "portrait_mode", &portrait);
    d.portrait_mode = reading::state_of(rv);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read Portrait Mode\n");
        result = rv;
        return false;
    }
    d.portrait_mode_enabled = portrait != 0;
    vis.driver_field(d, DriverField::portrait_mode);

    sVORN_APP_RES res[VORN_APP_MAX_RES] = {};
    // Capacity on the way in, number of entries filled on the way out.
    UINT32 nr_res = VORN_APP_MAX_RES;
    rv = read_max_resolution_list(ctx, res, &nr_res);
    if (rv != 0) {
        d.max_resolution = State::unreadable;
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read max. display resolution\n");
        result = rv;
        return false;
    }
    d.max_resolution = nr_res == 0 ? State::invalid : State::ok;  // no line in force
    // The last entry of the list is the one reported: with three entries it is res[2]. An empty
    // list would make the index wrap below zero, hence the test.
    if (nr_res != 0) {
        d.max_resolution_width = res[nr_res - 1].width;
        d.max_resolution_height = res[nr_res - 1].height;
    }
    // Reported even when the list was empty. That case doesn't end the section: the text says
    // "unknown" and the JSON gives null with the state.
    vis.driver_field(d, DriverField::max_resolution);

    rv = reading::read_word32(ctx, driver_tree::DISP_MGR, "max_disps", &d.max_displays_value);
    d.max_displays = reading::state_of(rv);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read number of displays supported\n");
        result = rv;
        return false;
    }
    vis.driver_field(d, DriverField::max_displays);
    return true;
}

// Reads nine numbers in the order of the table below, each scan moving the position on. A text
// starting "35 1200 4" gives device_utilization 35, pipe_kpps 1200 and avg_q_delay 4. Text after
// the ninth number is ignored. On a missing number the earlier fields stay filled, so the caller
// must mark the whole set invalid.
bool parse_device_stats(const char* text, reading::DeviceStats& st) {
    UINT32* fields[] = {&st.device_utilization, &st.pipe_kpps,         &st.avg_q_delay,
                        &st.slice_rate,         &st.ipc_loop_rate,     &st.cpu_utilization,
                        &st.cpu_temperature,    &st.board_temperature, &st.device_util_dominant_factor_id};
    const char* pos = text;
    for (UINT32* f : fields)
        if (!scan_u32(pos, *f)) return false;
    return true;
}

// One card of the device section, up to the first failure, which is logged;
// c.result is 0 or the failure's code. With identity_only the reading ends
// after the card's state.
void read_card(reading::Ctx& ctx, const reading::Visitor& vis, const reading::ListedDevice& listed, CardRecord& c,
               bool identity_only) {
    const int dev = listed.card;
    // Without a number there is no card directory to read from. The directory name is what
    // identifies the entry in the log and in the JSON.
    if (!listed.parsed) {
        c.card_number = State::invalid;
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Cannot parse device entry (%s)\n", c.dir_name);
        c.result = VORN_ERR_GENERAL;
        return;
    }
    c.card_number = State::ok;
    c.card = dev;
    const driver_tree::Node card = driver_tree::card(dev);
    const char* node = card.c_str();

    INT32 rv = 0;
    if (!reading::read_text(ctx, node, "fw_part_info", g_part_info_buf, VORN_USIF_MAXDATALEN, rv, c.part_info)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_part_info'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    c.part_info_text = g_part_info_buf;
    // The state is recorded before the code is tested, so that card_end can tell a failed read
    // from one that was not reached.
    rv = reading::read_word32(ctx, node, "fw_part_number", &c.part_number_value);
    c.part_number = reading::state_of(rv);
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_part_number'!\n", dev);
        c.result = rv;
        return;
    }
    if (!reading::read_text(ctx, node, "fw_build_info", g_fw_build_buf, VORN_USIF_MAXDATALEN, rv, c.fw_build_info)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'fw_build_info'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    c.fw_build_info_text = g_fw_build_buf;
    // The one read here whose failure doesn't end the card: the text is emptied, the state keeps
    // the failure, and c.result stays 0. The views then show the serial number as unknown.
    if (!reading::read_text(ctx, node, "serial_number", c.serial_number_text, reading::SHORT_TEXT_CAP, rv,
                            c.serial_number))
        c.serial_number_text[0] = '\0';
    if (!reading::read_text(ctx, node, "state", c.state_text, reading::SHORT_TEXT_CAP, rv, c.state)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'state'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    // Called once all identity values have been tried, so the text view never prints a half-filled
    // heading. A card that failed earlier reaches a view only through card_end.
    vis.card_field(c, CardField::identity);
    // Leaves the statistics and the lane count in their initial state, and c.result at 0, so a
    // short reading counts as a success.
    if (identity_only) return;

    if (!reading::read_text(ctx, node, "raw_stats", g_text_buf, VORN_USIF_MAXDATALEN, rv, c.stats)) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'raw_stats'!\n", dev);
        c.result = failure_code(rv);
        return;
    }
    // The read itself succeeded, so the state is changed from ok to invalid here; otherwise
    // card_end would present partly scanned numbers as good values.
    if (!parse_device_stats(g_text_buf, c.stats_values)) {
        c.stats = State::invalid;
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Failed to parse raw_stats for device (%s)!\n", node);
        c.result = VORN_ERR_GENERAL;
        return;
    }
    vis.card_field(c, CardField::stats);

    rv = reading::read_word32(ctx, node, "pci_lane_count", &c.pcie_lanes_value);
    c.pcie_lanes = reading::state_of(rv);
    if (rv != 0) {
        // No lane count known: no warning rather than one naming a made-up number.
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot read device (%d) 'pci_lane_count'!\n", dev);
        c.result = rv;
        return;
    }
    // Reported for every lane count that was read; the view decides through lane_warning whether
    // there is anything to print.
    vis.card_field(c, CardField::pcie_lanes);
}

const char* enabled_text(bool on) { return on ? "ENABLED" : "DISABLED"; }

// Expects a record for which lane_warning holds. The first two lines are printed for each such
// card, the rest only when the card is also disabled for its lanes.
void print_lane_warning(const CardRecord& c) {
    const int lane_count = static_cast<int>(c.pcie_lanes_value);
    fputs("        ****** !!! WARNING !!! ******\n", stdout);
    printf("        ****** This device has only (%d) PCIe lanes negotiated!\n", lane_count);
    if (!c.disabled_for_lanes()) return;
    printf("        ****** This device has been disabled because only (%d) PCIe lanes\n", lane_count);
    fputs("        ****** are available.\n", stdout);
    // Only the part number PART_GEN2_X4 gets the Gen-2 x4 advice; any other number gets the Gen-1
    // x8 text.
    if (c.part_number_value == reading::PART_GEN2_X4)
        fputs("        ****** This ZOLT6100 card must be inserted into a PCIe Gen-2 x4 or higher slot.\n", stdout);
    else
        fputs("        ****** This ZOLT6100 card must be inserted into a PCIe Gen-1 x8 or higher slot.\n", stdout);
    fputs("        ****** Please consult your server documentation to identify a suitable slot.\n", stdout);
}

// The text of the device summary.
struct InfoText {
    // Prints each value as soon as it is read, so the lines before a failure have already gone
    // out. This view has no card_end and the JSON view no card_field: a view supplies just the
    // callbacks it needs.
    static void driver_field(const DriverRecord& d, DriverField f) {
        switch (f) {
            case DriverField::build_info:
                printf("\n ZOLT6100 Driver Information:\n   - %s\n", d.build_info_text);
                break;
            case DriverField::display_manager:
                printf("   - Display Manager is (%s)\n", enabled_text(d.display_manager_enabled));
                break;
            case DriverField::portrait_mode:
                printf("   - Display Portrait Mode is (%s)\n", enabled_text(d.portrait_mode_enabled));
                break;
            case DriverField::max_resolution:
                // The only driver value that can arrive here without being ok, since a failed read
                // ends the section before its callback.
                if (d.max_resolution != State::ok)
                    fputs("   - Maximum Resolution Supported: unknown\n", stdout);
                else
                    printf("   - Maximum Resolution Supported: %u x %u\n", d.max_resolution_width,
                           d.max_resolution_height);
                break;
            case DriverField::max_displays:
                printf("   - Number of displays supported: %u\n", d.max_displays_value);
                break;
        }
    }
    static void cards_begin(UINT32 nr) {
        fputs("\n ZOLT6100 Device Summary:\n", stdout);
        // The count is that of the listed directories, taken before any card is read, so it
        // includes cards that fail later. Both 0 and 1 use the singular.
        printf("   (%d) ZOLT6100 device%s present\n", static_cast<int>(nr), nr <= 1 ? "" : "s");
    }
    static void card_field(const CardRecord& c, CardField f) {
        switch (f) {
            case CardField::identity:
                printf("     -- %s (Bus %d) (%s)\n", c.part_info_text, c.card, c.state_text);
                printf("        ++ Serial Number (%s)\n",
                       c.serial_number == State::ok ? c.serial_number_text : "unknown/invalid");
                printf("        ++ %s\n", c.fw_build_info_text);
                break;
            case CardField::stats:
                // The temperature line is left out for a card without sensors, while the
                // utilisation line is printed in either case.
                if (c.has_temperatures())
                    printf("        ++ CPU Temperature (%uc), Ambient/Board Temperature (%uc)\n",
                           c.stats_values.cpu_temperature, c.stats_values.board_temperature);
                printf("        ++ Device Util (%u), Image Pipeline (%u) Kpps \n", c.stats_values.device_utilization,
                       c.stats_values.pipe_kpps);
                break;
            case CardField::pcie_lanes:
                if (c.lane_warning()) print_lane_warning(c);
                break;
        }
    }
    static void vm_summary(const reading::VmSummary& s) {
        fputs("\n Virtual Machine Summary:\n", stdout);
        // Unlike the device line, 0 takes the plural here: "(0) Virtual Machines Found".
        printf("  -- (%d) Virtual Machine%s Found\n", static_cast<int>(s.total_vms), s.total_vms == 1 ? "" : "s");
        printf("  -- (%d) Kelvo Session%s Found\n", static_cast<int>(s.sessions), s.sessions == 1 ? "" : "s");
        printf("  -- (%d) Kelvo Display%s Offloaded\n", static_cast<int>(s.displays_offloaded),
               s.displays_offloaded == 1 ? "" : "s");
    }
};

// The device summary as the JSON document: "driver", "cards" and
// "vm_summary". Each value is put as it is read; what the reading did not
// reach is null with its state.
struct InfoJson {
    // Creates the object before the first read, so driver_field and finish find it even if that
    // read fails. An instance must therefore exist before either is used.
    InfoJson() { json_put(json_root(), "driver", json_object()); }
    // Looks the object up on each use, so no reference to it is held while the root gains "cards"
    // and "vm_summary".
    static JsonValue& driver_obj() { return json_root()["driver"]; }
    static void driver_field(const DriverRecord& d, DriverField f) {
        JsonValue& driver = driver_obj();
        switch (f) {
            case DriverField::build_info: json_put_text(driver, "build_info", d.build_info_text); break;
            case DriverField::display_manager:
                json_put_bool(driver, "display_manager_enabled", d.display_manager_enabled);
                break;
            case DriverField::portrait_mode:
                json_put_bool(driver, "portrait_mode_enabled", d.portrait_mode_enabled);
                break;
            case DriverField::max_resolution:
                if (d.max_resolution == State::ok) {
                    JsonValue r = json_object();
                    json_put_u32(r, "width", d.max_resolution_width);
                    json_put_u32(r, "height", d.max_resolution_height);
                    // The cast moves r into the document; r must not be used afterwards.
                    json_put(driver, "max_resolution", static_cast<JsonValue&&>(r));
                } else {
                    json_put_null(driver, "max_resolution");
                    json_put_state(driver, "max_resolution", d.max_resolution);
                }
                break;
            case DriverField::max_displays: json_put_u32(driver, "max_displays", d.max_displays_value); break;
        }
    }
    // Runs only after the device listing succeeded. No devices gives an empty array, a failed
    // listing gives no "cards" member, and card_end relies on the array being there.
    static void cards_begin(UINT32 /*nr_cards*/) { json_put(json_root(), "cards", json_array()); }
    // Builds the whole object in one go after the card's reading has ended, failed or not. The
    // state stored with each value decides between the value and null, so a card that stopped
    // halfway still has the same value members.
    static void card_end(const CardRecord& c) {
        JsonValue j = json_object();
        if (c.card_number == State::ok)
            json_put_i64(j, "card", c.card);
        else
            json_put_null(j, "card");
        if (c.card_number != State::ok) json_put_text(j, "directory", c.dir_name);
        json_put_read_text(j, "part_info", c.part_info, c.part_info_text);
        json_put_read_u32(j, "part_number", c.part_number, c.part_number_value);
        json_put_read_text(j, "fw_build_info", c.fw_build_info, c.fw_build_info_text);
        // The text's "unknown/invalid" serial number.
        const State serial = c.serial_number == State::unreadable ? State::invalid : c.serial_number;
        json_put_read_text(j, "serial_number", serial, c.serial_number_text);
        json_put_read_text(j, "state", c.state, c.state_text);
        // One state covers all these numbers because they come from a single text that is accepted
        // or rejected as a whole.
        const reading::DeviceStats& st = c.stats_values;
        json_put_read_u32(j, "device_utilization", c.stats, st.device_utilization);
        json_put_read_u32(j, "image_pipeline_kpps", c.stats, st.pipe_kpps);
        json_put_read_u32(j, "avg_queue_delay", c.stats, st.avg_q_delay);
        json_put_read_u32(j, "slice_rate", c.stats, st.slice_rate);
        json_put_read_u32(j, "ipc_loop_rate", c.stats, st.ipc_loop_rate);
        json_put_read_u32(j, "cpu_utilization", c.stats, st.cpu_utilization);
        // A part without temperature sensors shows none.
        const State temps = c.stats == State::ok && !c.has_temperatures() ? State::invalid : c.stats;
        // Both temperatures share one state. Good statistics from a card without sensors become
        // invalid; a state such as not_read passes through unchanged.
        json_put_read_u32(j, "cpu_temperature_celsius", temps, st.cpu_temperature);
        json_put_read_u32(j, "board_temperature_celsius", temps, st.board_temperature);
        json_put_read_u32(j, "device_util_dominant_factor_id", c.stats, st.device_util_dominant_factor_id);
        json_put_read_u32(j, "pcie_lanes", c.pcie_lanes, c.pcie_lanes_value);
        // Empty when no requirement is known for the card. The null then carries a reason instead
        // of a read state, as this value is derived and not read.
        if (const std::optional<UINT32> required = c.pcie_lanes_required()) {
            json_put_u32(j, "pcie_lanes_required", *required);
        } else {
            json_put_null(j, "pcie_lanes_required");
            json_put_reason(j, "pcie_lanes_required", "part_number_unknown");
        }
        json_put_bool(j, "lane_warning", c.lane_warning());
        json_put_bool(j, "disabled_for_lanes", c.disabled_for_lanes());
        // The card's own code, which can differ from the command's result, since that keeps only
        // the first failure.
        json_put_code(j, c.result);
        json_push(json_root()["cards"], static_cast<JsonValue&&>(j));
    }
    static void vm_summary(const reading::VmSummary& s) {
        JsonValue j = json_object();
        // After a failed listing the counters would look like real counts of zero, so the keys are
        // written with the listing's state instead.
        if (s.listing == State::ok) {
            json_put_u32(j, "virtual_machines", s.total_vms);
            json_put_u32(j, "kelvo_sessions", s.sessions);
            json_put_u32(j, "displays_offloaded", s.displays_offloaded);
        } else {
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
            // Members already written are left alone. If the section ended at the portrait mode,
            // build_info and display_manager_enabled keep their values and the other three become
            // null. The u32 helper serves for all types here because no value is written.
            if (!driver.HasMember(key)) json_put_read_u32(driver, key, State::not_read, 0);
        }
    }
};

// Lists "devices" into g_devices; false (after its ERROR line, rv set) when
// that failed.
bool list_devices(reading::Ctx& ctx, UINT32& nr_dirs, INT32& rv) {
    rv = reading::list_devices(ctx, g_devices);
    nr_dirs = g_devices.nr_dirs;
    if (rv != 0) {
        VORN_LOG(VORN_LOG_LVL_ERROR, rv, "Cannot get directory listing!\n");
        return false;
    }
    return true;
}

// Every listed card; returns 0 or the first card's failure code.
INT32 read_cards(reading::Ctx& ctx, const reading::Visitor& vis, UINT32 nr_dirs, bool identity_only) {
    INT32 result = 0;
    // Stops between cards once the context is marked as stopped; a failed card alone doesn't end
    // the loop.
    for (UINT32 i = 0; i < nr_dirs && !ctx.stopped; ++i) {
        const reading::ListedDevice listed = reading::listed_device(g_devices, i);
        // A fresh record for each card, so no state, text pointer or code carries over from the
        // previous one.
        CardRecord c;
        // Points into listed, which lasts for this pass only; views must not keep the pointer
        // after card_end.
        c.dir_name = listed.name.text;
        read_card(ctx, vis, listed, c, identity_only);
        vis.card_end(c);
        // Keeps the first failure: cards ending with 0, 5 and 7 give 5.
        if (c.result != 0 && result == 0) result = c.result;
    }
    return result;
}

}  // namespace

// Reads the driver section, then the cards, then the VMs, passing each value to the visitor. A
// failure in the driver section or the device listing ends the report at once; a failed card
// doesn't keep the VMs from being read.
INT32 read_info(reading::Ctx& ctx, const reading::Visitor& vis, reading::VmSummary& vms) {
    INT32 result = 0;
    // Cleared first, so the caller gets an empty summary and not old counts when the report ends
    // early.
    vms = reading::VmSummary{};
    if (!read_driver_section(ctx, vis, result)) return result;

    UINT32 nr_dirs = 0;
    INT32 rv = 0;
    if (!list_devices(ctx, nr_dirs, rv)) return rv;
    vis.cards_begin(nr_dirs);
    result = read_cards(ctx, vis, nr_dirs, false);

    if (!ctx.stopped) {
        rv = read_vms(ctx, vis, vms);
        // A card's failure came first and keeps its place as the result; the VM code is used only
        // if the cards were all read.
        if (rv != 0 && result == 0) result = rv;
    }
    // Called even when the VM reading failed or was skipped; the listing state in the record tells
    // a view which it was.
    vis.vm_summary(vms);
    return result;
}

INT32 output_info(sVORN_APP* app) {
    reading::Ctx ctx = reading::unbounded(app->hndl);
    reading::VmSummary vms;
    INT32 rc = 0;
    if (app->json != 0) {
        // Constructed before read_info, because its constructor creates the "driver" object that
        // the callbacks fill.
        InfoJson json;
        rc = read_info(ctx, reading::visitor_for(json), vms);
        // Has to follow the reading: it fills in whatever is still absent, whether or not
        // read_info succeeded.
        InfoJson::finish();
    } else {
        InfoText view;
        rc = read_info(ctx, reading::visitor_for(view), vms);
    }
    // Done for both views and also after a failure, with whatever counts read_info left in vms.
    store_vm_summary(app, vms);
    return rc;
}

namespace {

// The cards handed to read_devices' callback.
struct DeviceLines {
    void (*each)(const DeviceLine& card, void* ctx);
    void* ctx;
    void card_end(const CardRecord& c) const {
        // A failed card has already been logged by read_card, and its code still reaches the
        // caller through read_cards, so it is just not handed on.
        if (c.result != 0) return;
        const DeviceLine line{c.card,
                              c.state_text,
                              c.part_info_text,
                              c.part_number_value,
                              c.serial_number == State::ok ? c.serial_number_text : "unknown/invalid",
                              c.serial_number == State::ok};
        // The texts in line point into the card record and the shared buffers. They hold only
        // during this call, so a callback that wants to keep them must copy them.
        each(line, ctx);
    }
};

}  // namespace

// Calls each once for every card whose identity could be read. A non-zero return doesn't mean that
// no card was delivered: with three cards and the second failing, the first and third still arrive
// and the second's code is returned.
INT32 read_devices(sVORN_APP* app, void (*each)(const DeviceLine& card, void* ctx), void* ctx) {
    reading::Ctx rctx = reading::unbounded(app->hndl);
    UINT32 nr_dirs = 0;
    INT32 rv = 0;
    if (!list_devices(rctx, nr_dirs, rv)) return rv;
    DeviceLines lines{each, ctx};
    // The true asks for identity only, which saves reading the statistics and the lane count that
    // DeviceLine doesn't carry.
    return read_cards(rctx, reading::visitor_for(lines), nr_dirs, true);
}

INT32 show_devices(sVORN_APP* app) {
    if (app->json != 0) {
        // Created before the listing, so the callback can push into it, and "cards" is an empty
        // array even when the listing fails.
        json_put(json_root(), "cards", json_array());
        return read_devices(
            app,
            [](const DeviceLine& card, void*) {
                JsonValue c = json_object();
                json_put_i64(c, "card", card.card);
                json_put_text(c, "state", card.state);
                json_put_text(c, "part_info", card.part_info);
                json_put_u32(c, "part_number", card.part_number);
                // An unknown serial number becomes null with a state, so a reader of the JSON
                // never meets the text view's "unknown/invalid" wording as if it were a number.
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
    // Counts the cards printed. The callback has no captures, as it must convert to a plain
    // function pointer, so the counter travels through ctx.
    UINT32 shown = 0;
    INT32 rc = read_devices(
        app,
        [](const DeviceLine& card, void* ctx) {
            ++*static_cast<UINT32*>(ctx);
            printf("Card %d: %s, %s (part number %u), serial number %s\n", card.card, card.state, card.part_info,
                   card.part_number, card.serial);
        },
        &shown);
    // The result is tested too, since cards that were listed but failed also leave shown at 0.
    // With rc 0 every listed card was printed, so 0 really means an empty list.
    if (rc == 0 && shown == 0) fputs("No ZOLT6100 card is listed by the driver.\n", stdout);
    return rc;
}
