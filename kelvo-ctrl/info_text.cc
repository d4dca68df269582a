// The text of the device and driver summary (I), printed as the reader
// reports each value, and of the list of cards (--show-devices).
#include "info_text.h"

#include <cstdio>

#include "kelvo/read_info.h"

namespace {

using reading::CardField;
using reading::CardRecord;
using reading::DriverField;
using reading::DriverRecord;
using reading::State;

const char* enabled_text(bool on) { return on ? "ENABLED" : "DISABLED"; }

// Called from card_field once lane_warning() holds. The negotiated lane count is always printed;
// the rest depends on whether the card was disabled for its lanes.
void print_lane_warning(const CardRecord& c) {
    const int lane_count = static_cast<int>(c.pcie_lanes_value);
    fputs("        ****** !!! WARNING !!! ******\n", stdout);
    printf("        ****** This device has only (%d) PCIe lanes negotiated!\n", lane_count);
    // A card that still runs on few lanes gets just the two lines above, without the slot advice.
    if (!c.disabled_for_lanes()) return;
    printf("        ****** This device has been disabled because only (%d) PCIe lanes\n", lane_count);
    fputs("        ****** are available.\n", stdout);
    // PART_GEN2_X4 is the one part number with its own slot text; any other value gets the Gen-1
    // x8 line, so a new part with different needs must have a branch here.
    if (c.part_number_value == reading::PART_GEN2_X4)
        fputs("        ****** This ZOLT6100 card must be inserted into a PCIe Gen-2 x4 or higher slot.\n", stdout);
    else
        fputs("        ****** This ZOLT6100 card must be inserted into a PCIe Gen-1 x8 or higher slot.\n", stdout);
    fputs("        ****** Please consult your server documentation to identify a suitable slot.\n", stdout);
}

// The text of the device summary.
struct InfoText {
    // The section heading is printed together with build_info, so that field has to be reported
    // first for the other lines to stand under it. The switch has no default: a field without a
    // case prints nothing.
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
                // Width and height are used only when the state is ok; otherwise the line stays,
                // with "unknown" in their place.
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
    // Zero counts as singular here: nr 0 gives "(0) ZOLT6100 device present", nr 2 gives "(2)
    // ZOLT6100 devices present".
    static void cards_begin(UINT32 nr) {
        fputs("\n ZOLT6100 Device Summary:\n", stdout);
        printf("   (%d) ZOLT6100 device%s present\n", static_cast<int>(nr), nr <= 1 ? "" : "s");
    }
    static void card_field(const CardRecord& c, CardField f) {
        switch (f) {
            case CardField::identity:
                printf("     -- %s (Bus %d) (%s)\n", c.part_info_text, c.card, c.state_text);
                // The serial text is printed only in state ok; any other state gives the fixed
                // words, so the line is never dropped.
                printf("        ++ Serial Number (%s)\n",
                       c.serial_number == State::ok ? c.serial_number_text : "unknown/invalid");
                printf("        ++ %s\n", c.fw_build_info_text);
                break;
            case CardField::stats:
                // Without temperatures this line alone is left out; utilization and pipeline rate
                // are printed either way.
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
    // Only a count of exactly 1 is singular, unlike in cards_begin: 0 sessions gives "(0) Kelvo
    // Sessions Found".
    static void vm_summary(const reading::VmSummary& s) {
        fputs("\n Virtual Machine Summary:\n", stdout);
        printf("  -- (%d) Virtual Machine%s Found\n", static_cast<int>(s.total_vms), s.total_vms == 1 ? "" : "s");
        printf("  -- (%d) Kelvo Session%s Found\n", static_cast<int>(s.sessions), s.sessions == 1 ? "" : "s");
        printf("  -- (%d) Kelvo Display%s Offloaded\n", static_cast<int>(s.displays_offloaded),
               s.displays_offloaded == 1 ? "" : "s");
    }
};

}  // namespace

INT32 print_info(reading::Ctx& ctx, reading::VmSummary& vms) {
    // InfoText holds no data: each line comes from the record handed to the call. Lines go out
    // during the read, so those printed before a failure stay on the output.
    InfoText view;
    return read_info(ctx, reading::visitor_for(view), vms);
}

INT32 print_devices(reading::Ctx& ctx) {
    UINT32 shown = 0;
    // The lambda captures nothing; it reaches the counter through each_ctx, so the cast inside
    // must match the type of shown.
    INT32 rc = read_devices(
        ctx,
        [](const DeviceLine& card, void* each_ctx) {
            ++*static_cast<UINT32*>(each_ctx);
            printf("Card %d: %s, %s (part number %u), serial number %s\n", card.card, card.state, card.part_info,
                   card.part_number, card.serial);
        },
        &shown);
    // Printed only after a successful read, so that a failed one, which may also have shown no
    // card, isn't mistaken for an empty list.
    if (rc == 0 && shown == 0) fputs("No ZOLT6100 card is listed by the driver.\n", stdout);
    return rc;
}
