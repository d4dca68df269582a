// The interface's state between refreshes: what is shown (the last reading
// with values, its rows and histories) and what the keys set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "frame.h"
#include "reader.h"
#include "sparkline.h"
#include "status_line.h"

namespace ktop {

struct KeyState {
    bool paused = false;
    bool help = false;
    SortKey sort = SortKey::name;
    std::string filter;
    bool editing = false;                // the filter is being typed
    std::string edit;                    // what was typed so far
    std::optional<std::uint32_t> focus;  // the focused card
    std::string selected;                // key of the VM under the cursor
    std::size_t scroll = 0;              // first VM line shown
    std::set<std::string> expanded;
    bool quit = false;
};

struct ViewState {
    std::uint64_t seq = 0;            // the last reading taken
    bool have_values = false;         // a reading with values was shown
    bool driver = true;               // the last reading found a driver
    bool timed_out = false;           // the last reading was cut short
    bool late = false;                // a reading is taking longer than allowed
    std::int64_t interval_ns = 0;     // between the two readings of the rates
    std::string time_text;            // wall-clock time of the reading shown
    std::string host;                 // the host's name, for the header
    Reading shown;                    // its records
    std::optional<Reading> baseline;  // the last complete reading, for rates
    Frame frame;
    std::map<std::string, History> history;
    std::string log_line;              // the last log line of the reading
    std::optional<LogLine> log_event;  // and as data, when the log facility gave it
    bool stale() const { return timed_out || late || !driver; }
};

// Takes a new reading into the view: rows, rates over the measured interval
// and histories; a reading cut short keeps the last values (marked stale).
void take_reading(ViewState& view, Reading&& reading, const std::string& time_text);

// The history keys of a card's DMA rates and a VM's busiest channel.
std::string card_history_key(std::uint32_t card, bool tx);
std::string vm_history_key(const std::string& vm_key);

// The VMs shown, filtered and sorted.
std::vector<const VmRow*> visible_vms(const ViewState& view, const KeyState& keys);

// Applies one key (curses key code); `page` is the number of VM lines shown.
void handle_key(KeyState& keys, const ViewState& view, int key, std::size_t page);

}  // namespace ktop
