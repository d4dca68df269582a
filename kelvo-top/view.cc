/*
 * Turns readings into the state to be shown and key presses into choices about it. take_reading()
 * rebuilds the frame and carries the histories over, while handle_key() changes only the KeyState
 * and consults the ViewState for the rows and cards that exist. Both the cursor and Enter work on
 * the list from visible_vms(), so they follow the filtered, sorted order. The selected VM is held
 * by key rather than position, so it survives a new frame or another sort order.
 */
#include "view.h"

#include <curses.h>

#include <algorithm>

namespace ktop {

// Card and VM histories share one map; the "card " and "vm " prefixes keep their keys apart, as in
// "card 3 tx".
std::string card_history_key(std::uint32_t card, bool tx) {
    return "card " + std::to_string(card) + (tx ? " tx" : " rx");
}

std::string vm_history_key(const std::string& vm_key) { return "vm " + vm_key; }

void take_reading(ViewState& view, Reading&& reading, const std::string& time_text) {
    view.driver = reading.driver;
    view.late = false;
    if (!reading.driver) return;  // the last values stay, marked stale
    view.timed_out = reading.snapshot.timed_out;
    // A first reading that was cut short is still shown, since there are no older values to keep.
    if (reading.snapshot.timed_out && view.have_values) return;

    // Rates are taken against the last complete reading. After a first reading that was cut short
    // there is no baseline yet, so the next one also gets a null predecessor and interval 0. prev
    // points into view.baseline, which must therefore not be replaced before build_frame() is
    // done.
    const Reading* prev = view.baseline ? &*view.baseline : nullptr;
    const std::int64_t interval = prev != nullptr ? reading.started_ns - prev->started_ns : 0;
    view.frame = build_frame(prev != nullptr ? &prev->snapshot : nullptr, reading.snapshot, interval);
    view.interval_ns = interval;
    view.time_text = time_text;
    view.have_values = true;

    // One sample per rate known at this reading; histories of rows gone are dropped.
    std::map<std::string, History> kept;
    // Moves the row's history into the new map even when the rate is unknown, so a gap in the rate
    // adds no sample but does not lose the earlier ones.
    auto sample = [&](const std::string& key, std::optional<double> v) {
        History h;
        if (auto it = view.history.find(key); it != view.history.end()) h = std::move(it->second);
        if (v) h.push(reading.started_ns, *v);
        kept.emplace(key, std::move(h));
    };
    for (const CardRow& c : view.frame.cards) {
        sample(card_history_key(c.card, false), c.dma_rx);
        sample(card_history_key(c.card, true), c.dma_tx);
    }
    for (const VmRow& v : view.frame.vms) sample(vm_history_key(v.key), v.busiest());
    view.history = std::move(kept);

    // The baseline is a copy and has to be taken before the move below empties the reading.
    if (!reading.snapshot.timed_out) view.baseline = reading;
    view.shown = std::move(reading);
}

// The pointers lead into view.frame.vms and are good only until the next take_reading() replaces
// the frame. The stable sort leaves VMs that compare equal in frame order.
std::vector<const VmRow*> visible_vms(const ViewState& view, const KeyState& keys) {
    std::vector<const VmRow*> out;
    for (const VmRow& v : view.frame.vms) {
        if (name_matches(v.name, keys.filter)) out.push_back(&v);
    }
    std::stable_sort(out.begin(), out.end(),
                     [&](const VmRow* a, const VmRow* b) { return vm_before(*a, *b, keys.sort); });
    return out;
}

namespace {

// The cursor's position among the visible VMs (0 when it is on none).
std::size_t cursor_index(const std::vector<const VmRow*>& vms, const std::string& selected) {
    for (std::size_t i = 0; i < vms.size(); ++i) {
        if (vms[i]->key == selected) return i;
    }
    return 0;
}

// Clamps at both ends instead of wrapping. A selection hidden by the filter counts as position 0,
// so one step down from it lands on the second visible VM.
void move_cursor(KeyState& keys, const std::vector<const VmRow*>& vms, long delta) {
    if (vms.empty()) return;
    const long last = static_cast<long>(vms.size()) - 1;
    const long at = std::clamp(static_cast<long>(cursor_index(vms, keys.selected)) + delta, 0L, last);
    keys.selected = vms[static_cast<std::size_t>(at)]->key;
}

// Cycles from no focus through the cards in frame order and back to no focus. If the focused card
// has left the frame, the cycle restarts at the first card.
void focus_next_card(KeyState& keys, const ViewState& view) {
    const auto& cards = view.frame.cards;
    if (cards.empty()) {
        keys.focus.reset();
        return;
    }
    if (!keys.focus) {
        keys.focus = cards.front().card;
        return;
    }
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (cards[i].card == *keys.focus) {
            if (i + 1 < cards.size())
                keys.focus = cards[i + 1].card;
            else
                keys.focus.reset();
            return;
        }
    }
    keys.focus = cards.front().card;
}

// Typing changes only keys.edit; the filter in force is replaced on Enter, which is why Escape
// needs no undo.
void edit_filter(KeyState& keys, int key) {
    switch (key) {
        case '\n':
        case '\r':
        case KEY_ENTER:
            keys.filter = keys.edit;
            keys.editing = false;
            break;
        case 27:  // Escape: the filter stays as it was
            keys.editing = false;
            break;
        case KEY_BACKSPACE:
        case 127:
        case 8:
            if (!keys.edit.empty()) keys.edit.pop_back();
            break;
        default:
            if (key >= 32 && key < 127 && keys.edit.size() < 64) keys.edit += static_cast<char>(key);
            break;
    }
}

}  // namespace

// The modes are checked in order: while the filter is typed every key belongs to it, so 'q' is
// then a letter and does not quit.
void handle_key(KeyState& keys, const ViewState& view, int key, std::size_t page) {
    if (keys.editing) {
        edit_filter(keys, key);
        return;
    }
    if (keys.help) {
        keys.help = false;  // any key closes the help; q still quits
        if (key != 'q' && key != 'Q') return;
    }
    const auto vms = visible_vms(view, keys);
    // A page of 0 lines still moves the cursor by one.
    const long step = static_cast<long>(std::max<std::size_t>(page, 1));
    switch (key) {
        case 'q':
        case 'Q': keys.quit = true; break;
        case '?':
        case 'h': keys.help = true; break;
        case 'p':
        case 'P': keys.paused = !keys.paused; break;
        case 's':
        case 'S': keys.sort = next_sort_key(keys.sort); break;
        case '/':
            keys.editing = true;
            keys.edit = keys.filter;
            break;
        case 'd':
        case 'D': focus_next_card(keys, view); break;
        case KEY_UP:
        case 'k': move_cursor(keys, vms, -1); break;
        case KEY_DOWN:
        case 'j': move_cursor(keys, vms, 1); break;
        case KEY_PPAGE: move_cursor(keys, vms, -step); break;
        case KEY_NPAGE: move_cursor(keys, vms, step); break;
        case KEY_HOME: move_cursor(keys, vms, -static_cast<long>(vms.size())); break;
        case KEY_END: move_cursor(keys, vms, static_cast<long>(vms.size())); break;
        case '\n':
        case '\r':
        case KEY_ENTER:
            if (!vms.empty()) {
                const std::string& k = vms[cursor_index(vms, keys.selected)]->key;
                // erase() returns 0 when the key was not in the set, so this one line toggles the
                // VM.
                if (!keys.expanded.erase(k)) keys.expanded.insert(k);
            }
            break;
        default: break;
    }
}

}  // namespace ktop
