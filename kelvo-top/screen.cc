/*
 * Paints the whole screen with curses from a ViewState and a KeyState. draw_screen erases, then
 * draws the header, the card table, the engines of a focused card, the VM table, the status line
 * and, last, the help box. The row number passes down through these steps: the card and engine
 * tables return the next free row, and the VMs get what is left above the status line. Drawing
 * also writes to the KeyState, as draw_vms corrects the selection and the scroll position to fit
 * what is visible. init_style must run once curses is up, and its result goes into every
 * draw_screen call.
 */
#include "screen.h"

#include <curses.h>
#include <langinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cell_text.h"
#include "rates.h"
#include "status_line.h"

namespace ktop {

namespace {

// Numbers start at 1 because curses keeps pair 0 for the terminal's default colours.
enum Pair : short { kHeader = 1, kAlert, kStale, kSpark, kSelected, kOk };

struct Attrs {
    attr_t header, alert, stale, spark, selected, ok;
};

// Maps each role to curses attributes, so the drawing code never asks whether there is colour.
// Without it, alerts are bold and underlined and stale marks bold, while spark and ok look like
// plain text.
Attrs attrs(const ScreenStyle& st) {
    if (st.colour)
        return {COLOR_PAIR(kHeader) | A_BOLD, COLOR_PAIR(kAlert) | A_BOLD, COLOR_PAIR(kStale) | A_BOLD,
                COLOR_PAIR(kSpark),           COLOR_PAIR(kSelected),       COLOR_PAIR(kOk)};
    return {A_REVERSE, A_BOLD | A_UNDERLINE, A_BOLD, A_NORMAL, A_REVERSE, A_NORMAL};
}

std::string printf_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* fmt, ...) {
    // Longer results are cut to 511 bytes without notice, which is ample for one screen line but
    // not for free text.
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Text at a place, cut at the screen's edge (`cols` columns, byte = column:
// text from the driver is fitted by cell_text first, and the sparklines are
// sized to fit).
void put(int y, int x, const std::string& text, attr_t a = A_NORMAL) {
    const int cols = COLS;
    if (x >= cols) return;
    attron(a);
    mvaddnstr(y, x, text.c_str(), static_cast<int>(text.size()));
    attroff(a);
}

// A whole line of text that may come from the driver, in an attribute,
// fitted to the width by display cells.
void bar_cells(int y, const std::string& text, attr_t a, bool utf8) {
    put(y, 0, cell_text(text, static_cast<std::size_t>(std::max(COLS, 0)), utf8), a);
}

// A whole line in an attribute, padded to the width.
void bar(int y, const std::string& text, attr_t a) {
    std::string line = text;
    // The padding carries the attribute to the right edge, so a short heading still shows as a
    // full bar.
    if (static_cast<int>(line.size()) < COLS) line.append(static_cast<std::size_t>(COLS) - line.size(), ' ');
    line.resize(static_cast<std::size_t>(COLS));
    put(y, 0, line, a);
}

std::string opt_num(const std::optional<std::uint32_t>& v, const char* suffix) {
    // The suffix goes only with a value: 45 and "C" give "45C", none gives a bare "-".
    return v ? std::to_string(*v) + suffix : std::string("-");
}

std::string on_off(const std::optional<bool>& v) { return v ? (*v ? "on" : "off") : "?"; }

// A narrow terminal can make the room negative; the clamp turns that into no cells before the cast
// to unsigned.
std::size_t spark_cells(int room) { return static_cast<std::size_t>(std::clamp(room, 0, 60)); }

std::string spark(const ViewState& view, const std::string& key, std::size_t cells, bool utf8) {
    auto it = view.history.find(key);
    // A card or VM without history yet is drawn from an empty series.
    return sparkline(it != view.history.end() ? it->second.values() : std::vector<double>{}, cells, utf8);
}

void draw_header(const ViewState& view, const KeyState& keys, const Attrs& at, bool utf8) {
    const auto& d = view.shown.snapshot.driver;
    // The host first: an operator watches many of them.
    std::string left =
        " kelvo-top  " + view.host + "  " + (d.build_info.empty() ? std::string("driver ?") : d.build_info);
    // The time has priority over the driver's text. With 80 columns and a time of 8 characters,
    // this is 9 with its blank, so the left part gets 70 cells and one blank parts them.
    std::string right = view.time_text + " ";
    const std::size_t width = static_cast<std::size_t>(COLS);
    // The driver's text cut by cells, one blank at least before the time.
    std::string line = cell_text(left, width > right.size() + 1 ? width - right.size() - 1 : 0, utf8);
    line += std::string(width > right.size() ? 1 : 0, ' ') + right;
    put(0, 0, line, at.header);

    std::string res = d.max_resolution_width && d.max_resolution_height
                          ? std::to_string(*d.max_resolution_width) + "x" + std::to_string(*d.max_resolution_height)
                          : std::string("?");
    // A rate interval exists only between two readings; until then it shows as "-".
    const std::string measured = view.interval_ns > 0 ? format_interval(view.interval_ns) : std::string("-");
    std::string info = printf_text(" display manager %s  portrait %s  %s  %s displays  refresh %s",
                                   on_off(d.display_manager_enabled).c_str(), on_off(d.portrait_mode).c_str(),
                                   res.c_str(), opt_num(d.max_displays, "").c_str(), measured.c_str());
    // The marks at the right end, the settings cut before them if need be.
    const std::string marks =
        std::string(view.stale() && view.have_values ? " [stale]" : "") + (keys.paused ? " [paused]" : "") + " ";
    // With both marks shown they take 18 characters, so 80 columns leave 62 for the settings, and
    // the marks stay readable however long those get.
    const std::size_t room = width > marks.size() ? width - marks.size() : 0;
    if (info.size() > room) info.resize(room);
    bar(1, "", A_NORMAL);
    put(1, 0, info);
    put(1, static_cast<int>(width - marks.size()), marks, at.stale);
}

// A value that needs attention ends in this mark, besides its colour: it
// shows on a monochrome terminal too.
constexpr const char* kAttention = "!";
// A VM's session count ends in this mark when one of its sessions is closed.
constexpr const char* kClosed = "*";

std::string marked(const std::string& text, bool mark, const char* how = kAttention) {
    return mark ? text + how : text;
}

// Card table. Columns: card, state, temperatures, utilisation, pipeline
// rate, lanes, DMA received and sent with sparklines. A state other than
// IN_SERVICE, a temperature at or above the alert rule's threshold and a
// link the device summary warns about are marked.
int draw_cards(const ViewState& view, int y, int rows, const Attrs& at, const ScreenStyle& st) {
    const auto& cards = view.frame.cards;
    // The fixed columns take 67: 49 up to the lanes and 9 for each of the two rates. The
    // sparklines share the rest, so 100 columns give 16 cells each.
    const std::size_t cells = spark_cells((COLS - 67) / 2);
    // Blanks as wide as a sparkline keep the heading of the sent rate above its column.
    const std::string pad(cells, ' ');
    bar(y++,
        printf_text(" CARD %-15s %4s %4s %4s %6s  %4s %7s %s %7s %s", "STATE", "CPU", "BRD", "UTIL", "PIPE/s", "LANE",
                    "RX B/s", pad.c_str(), "TX B/s", pad.c_str()),
        at.header);
    const std::size_t room = static_cast<std::size_t>(std::max(rows - 1, 1));
    const bool cut = cards.size() > room;
    // When the cards do not all fit, the last row goes to the "more cards" line. With 5 rows and 9
    // cards, the heading leaves 4, so 3 cards are shown and 6 are counted as more.
    const std::size_t shown = cut ? room - 1 : cards.size();
    for (std::size_t i = 0; i < shown; ++i, ++y) {
        const CardRow& c = cards[i];
        // Without statistics the row still appears, with "-" in place of numbers, so that a
        // missing value is not taken for zero.
        const std::string util = c.have_stats ? std::to_string(c.utilization) + "%" : "-";
        // The field counts thousands and format_rate wants units: 1500 becomes 1,500,000 and
        // prints as "1.5M".
        const std::string pipe = c.have_stats ? format_rate(c.pipeline_kpps * 1000.0) : "-";
        put(y, 0, printf_text(" %4u ", c.card));
        // The driver's state text cut by cells, then its mark.
        std::string state = cell_text(c.state, 14, st.utf8);
        // Removes trailing blanks so that the mark stands right after the word. For an all-blank
        // state npos + 1 wraps to 0 and the whole text goes.
        state.erase(state.find_last_not_of(' ') + 1);
        // The state was held to 14 cells and the field has 15, so even a long state keeps its
        // mark.
        put(y, 6, cell_text(marked(state, !c.in_service), 15, st.utf8), c.in_service ? at.ok : at.alert);
        const std::string cpu = c.have_stats ? marked(opt_num(c.cpu_temp, "C"), c.cpu_hot) : "-";
        const std::string brd = c.have_stats ? marked(opt_num(c.board_temp, "C"), c.board_hot) : "-";
        // The blank between columns is drawn by itself, so that an alert's underline covers the
        // value's field and not the gap before it.
        put(y, 21, " ");
        put(y, 22, printf_text("%4s", cpu.c_str()), c.cpu_hot ? at.alert : A_NORMAL);
        put(y, 26, " ");
        put(y, 27, printf_text("%4s", brd.c_str()), c.board_hot ? at.alert : A_NORMAL);
        put(y, 31, printf_text(" %4s %6s ", util.c_str(), pipe.c_str()));
        // "?" marks a count whose part's need is unknown.
        std::string lanes = c.lanes ? "x" + std::to_string(*c.lanes) : "-";
        // Four cases: "x8" when count and need are known, "x8?" when only the count is, "?" when
        // neither is, and "-" when only the need is known.
        if (!c.lanes_required) {
            if (!c.lanes) lanes.clear();
            lanes += '?';
        }
        put(y, 44, printf_text(" %4s", marked(lanes, c.lanes_marked).c_str()), c.lanes_marked ? at.alert : A_NORMAL);
        int x = 49;
        put(y, x, printf_text(" %7s ", format_rate(c.dma_rx).c_str()));
        x += 9;
        // The flag in the history key picks the direction: false for received, true for sent.
        put(y, x, spark(view, card_history_key(c.card, false), cells, st.utf8), at.spark);
        x += static_cast<int>(cells);
        put(y, x, printf_text(" %7s ", format_rate(c.dma_tx).c_str()));
        x += 9;
        put(y, x, spark(view, card_history_key(c.card, true), cells, st.utf8), at.spark);
    }
    if (cut) put(y++, 1, printf_text("... %zu more cards (d focuses each in turn)", cards.size() - shown), A_DIM);
    return y;
}

int draw_engines(const ViewState& view, const KeyState& keys, int y, int rows, const Attrs& at) {
    // The caller must have checked that keys.focus is set, as it is dereferenced here. The card is
    // looked up by number, not by position, so one that has gone from the frame gets a "not
    // present" line instead of another card's engines.
    const CardRow* card = nullptr;
    for (const CardRow& c : view.frame.cards) {
        if (c.card == *keys.focus) card = &c;
    }
    if (card == nullptr) {
        bar(y++, printf_text(" CARD %u: not present", *keys.focus), at.header);
        return y;
    }
    bar(y++, printf_text(" ENGINES OF CARD %u: pixels (px) or bytes received and sent (rx, tx) per second", card->card),
        at.header);
    // Two engines per line.
    const int lines = std::min(rows - 1, static_cast<int>((card->engines.size() + 1) / 2));
    if (card->engines.empty()) put(y++, 1, "no DMA engines");
    // The line count is rounded up and then held to the rows left under the heading: 5 engines
    // need 3 lines, but with 3 rows only 2 lines, hence 4 engines, are drawn.
    for (int l = 0; l < lines; ++l) {
        for (int half = 0; half < 2; ++half) {
            const std::size_t i = static_cast<std::size_t>(l) * 2 + static_cast<std::size_t>(half);
            // An odd number of engines leaves the right half of the last line empty.
            if (i >= card->engines.size()) break;
            const EngineRow& e = card->engines[i];
            std::string text =
                !e.read   ? printf_text(" %-9s %-26s", e.label.c_str(), "unreadable")
                : e.image ? printf_text(" %-9s px %8s/s %14s", e.label.c_str(), format_rate(e.pixels).c_str(), "")
                          : printf_text(" %-9s rx %7s tx %7s     ", e.label.c_str(), format_rate(e.rx_bytes).c_str(),
                                        format_rate(e.tx_bytes).c_str());
            // Each of the three formats is at most 39 columns wide for labels of up to 9
            // characters, so the left half ends before the right one starts at 40.
            put(y, half * 40, text, e.read ? A_NORMAL : at.alert);
        }
        ++y;
    }
    return y;
}

// One screen row of the VM table. vm_lines flattens VMs, sessions and displays into a list of
// these, so scrolling and paging count every row alike. The pointer is borrowed and serves only
// while the frame is drawn.
struct VmLine {
    const VmRow* vm = nullptr;  // the VM's own line; null for its sessions and displays
    std::string text;
    bool alert = false;   // dimmed: a display offline
    bool closed = false;  // a closed session's line
};

// It follows from vm_text's layout: a blank, 21 cells of name, a blank, 11 of state and a blank
// make 35. Change both together, or the repainted count lands beside the original.
constexpr int kSessColumn = 35;  // where a VM line's session count starts

// Used for the line itself and for the repaint in draw_vms, so both show the same text.
std::string sessions_text(const VmRow& v) {
    return marked(opt_num(v.nr_sessions, ""), !v.closed_sessions.empty(), kClosed);
}

std::string vm_text(const ViewState& view, const VmRow& v, bool expanded, std::size_t cells, bool utf8) {
    // The fold sign is part of the 21 cells, which leaves 19 for the name itself.
    const std::string name = (expanded ? "- " : "+ ") + v.name;
    return " " + cell_text(name, 21, utf8) +
           printf_text(" %-11.11s %4s %4u %4u %7s %7s ", v.state.c_str(), sessions_text(v).c_str(), v.displays,
                       v.online, format_rate(v.img).c_str(), format_rate(v.data).c_str()) +
           spark(view, vm_history_key(v.key), cells, utf8);
}

VmLine closed_session_line(std::uint32_t number) {
    return {nullptr, printf_text("     sess %04u %-28s %s", number, "", "closed *"), false, true};
}

std::vector<VmLine> vm_lines(const ViewState& view, const KeyState& keys, const std::vector<const VmRow*>& vms,
                             std::size_t cells, bool utf8) {
    std::vector<VmLine> out;
    for (const VmRow* v : vms) {
        // Expansion is kept by the VM's key, so it stays with the VM when the order or the filter
        // changes.
        const bool expanded = keys.expanded.contains(v->key);
        out.push_back({v, vm_text(view, *v, expanded, cells, utf8), false});
        if (!expanded) continue;
        if (v->sessions.empty() && v->closed_sessions.empty()) out.push_back({nullptr, "     no sessions", false});
        // The closed sessions in number order among the others.
        std::size_t next_closed = 0;
        // Emits the closed sessions numbered below the given one and remembers how far it got.
        // Both lists must be in ascending order. With sessions 2 and 5 and closed ones 1, 3 and 5,
        // it lists 1 before session 2 and 3 before session 5; the closed 5 is left to the check in
        // the loop.
        auto closed_before = [&](std::uint32_t number) {
            for (; next_closed < v->closed_sessions.size() && v->closed_sessions[next_closed] < number; ++next_closed)
                out.push_back(closed_session_line(v->closed_sessions[next_closed]));
        };
        for (const SessionRow& s : v->sessions) {
            closed_before(s.number);
            // A number found in both lists gets one line, not two, and its displays are not
            // listed.
            if (next_closed < v->closed_sessions.size() && v->closed_sessions[next_closed] == s.number) {
                ++next_closed;  // a lone session that is not active: its line says closed
                out.push_back({nullptr,
                               printf_text("     sess %04u ", s.number) + cell_text(s.name, 28, utf8) + " closed *",
                               false, true});
                continue;
            }
            std::string ver = s.version ? "v" + std::to_string(*s.version) : "v?";
            out.push_back({nullptr,
                           printf_text("     sess %04u ", s.number) + cell_text(s.name, 28, utf8) +
                               printf_text(" %-8s %-4s %s", s.enabled ? "enabled" : "disabled", ver.c_str(),
                                           s.active ? "active" : "inactive"),
                           false});
            for (const DisplayRow& d : s.displays) {
                out.push_back({nullptr,
                               printf_text("       display %-3u %5ux%-5u %-8s pixels %7s/s  updates %6s/s", d.id,
                                           d.width, d.height, d.online ? "online" : "offline",
                                           format_rate(d.pixels).c_str(), format_rate(d.updates).c_str()),
                               !d.online});
            }
        }
        // Lists the closed sessions numbered after the last one in v->sessions, or all of them
        // when that list is empty.
        closed_before(UINT32_MAX);
    }
    return out;
}

std::size_t draw_vms(const ViewState& view, KeyState& keys, int y, int bottom, const Attrs& at, const ScreenStyle& st) {
    const auto vms = visible_vms(view, keys);
    // When the selected VM is filtered out or gone, the selection moves to the first visible one.
    // With nothing visible it is left alone, so it still holds once the filter is cleared.
    if (!vms.empty() && std::none_of(vms.begin(), vms.end(), [&](const VmRow* v) { return v->key == keys.selected; }))
        keys.selected = vms.front()->key;
    // The columns before the sparkline take 66, which leaves one free at the right edge: 100
    // columns give 33 cells.
    const std::size_t cells = spark_cells(COLS - 67);
    std::string head = printf_text(" %-21s %-11s %4s %4s %4s %7s %7s %-*s", "VM", "STATE", "SESS", "DISP", "ONL",
                                   "IMG B/s", "DATA B/s", static_cast<int>(cells), "BUSIEST");
    std::string info =
        printf_text(" %zu of %zu VMs  sort: %s", vms.size(), view.frame.vms.size(), sort_key_name(keys.sort));
    if (!keys.filter.empty()) info += "  filter: " + keys.filter;
    put(y++, 0, info);
    bar(y++, head, at.header);

    const auto lines = vm_lines(view, keys, vms, cells, st.utf8);
    // At least one, so that the scroll arithmetic and a caller moving by pages never work with
    // zero.
    const std::size_t page = static_cast<std::size_t>(std::max(1, bottom - y));
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Only a VM's own line can hold the cursor; session and display lines have a null vm. If
        // none matches, the cursor stays at the top.
        if (lines[i].vm != nullptr && lines[i].vm->key == keys.selected) cursor = i;
    }
    if (cursor < keys.scroll) keys.scroll = cursor;
    if (cursor >= keys.scroll + page) keys.scroll = cursor + 1 - page;
    if (keys.scroll + page > lines.size()) keys.scroll = lines.size() > page ? lines.size() - page : 0;
    for (std::size_t i = keys.scroll; i < lines.size() && y < bottom; ++i, ++y) {
        const VmLine& l = lines[i];
        if (l.vm != nullptr && l.vm->key == keys.selected)
            bar(y, l.text, at.selected);
        else
            put(y, 0, l.text, l.closed ? at.stale : l.alert ? A_DIM : A_NORMAL);
        // Paints the session count again over the finished line, because a line is drawn in a
        // single attribute. This comes after the selection bar, so the count stands out on the
        // selected VM too.
        if (l.vm != nullptr && !l.vm->closed_sessions.empty())
            put(y, kSessColumn, printf_text("%4s", sessions_text(*l.vm).c_str()), at.stale);
    }
    if (vms.empty()) put(y, 1, keys.filter.empty() ? "no VMs" : "no VM name holds \"" + keys.filter + "\"");
    return page;
}

void draw_help(const Attrs& at) {
    static const char* const kLines[] = {
        "kelvo-top keys",
        "",
        "  ?          this help (any key closes it)",
        "  q          quit",
        "  Up/Down    move the cursor over the VMs",
        "  PgUp/PgDn  move a page",
        "  Enter      expand or fold the VM: sessions and displays",
        "  s          sort the VMs: name, rate, displays",
        "  /          filter the VMs by name (Enter sets, Esc cancels)",
        "  d          focus the next card: its engines' rates",
        "  p          pause or resume the refresh",
        "",
        "  !  needs attention: a state not IN_SERVICE, too few lanes,",
        "     a temperature at or above the KelvoCardHot alert's",
        "  *  the VM has a closed session (Enter lists it)",
    };
    // Two more than the text, for the top and bottom border.
    const int h = static_cast<int>(std::size(kLines)) + 2;
    // The text starts at column 2 of the box and the right border stands at 63, so a help line may
    // have up to 61 characters.
    const int w = 64;
    const int y0 = std::max(0, (LINES - h) / 2);
    const int x0 = std::max(0, (COLS - w) / 2);
    // The frame goes first, since its blanks cover the tables below and would cover the help text
    // as well.
    for (int i = 0; i < h; ++i) {
        std::string text = i == 0 || i == h - 1 ? std::string(w, '-') : "|" + std::string(w - 2, ' ') + "|";
        put(y0 + i, x0, text, at.header);
    }
    for (int i = 0; i < static_cast<int>(std::size(kLines)); ++i) put(y0 + 1 + i, x0 + 2, kLines[i], at.header);
}

std::string status_text(const ViewState& view, const KeyState& keys, std::int64_t interval_ns) {
    // The order is the priority. An open filter prompt hides everything else because the user is
    // typing into it; then come a driver that does not answer, a missing driver, the last log
    // event or line, and the key hints when there is nothing to report.
    if (keys.editing) return "filter VMs by name: " + keys.edit + "_";
    // A timeout counts only when the driver could be opened; otherwise the next line names the
    // real cause.
    if (view.late || (view.timed_out && view.driver)) return "driver not answering";
    if (!view.driver) return "no driver (cannot open /dev/kelvo): trying again every " + format_interval(interval_ns);
    // What failed and where, in words that fit; the whole line is in --log.
    if (view.log_event) return status_line(*view.log_event, COLS > 1 ? static_cast<std::size_t>(COLS) - 1 : 0);
    if (!view.log_line.empty()) return view.log_line;
    return "? help  q quit  s sort  / filter  d card  p pause";
}

}  // namespace

ScreenStyle init_style() {
    ScreenStyle st;
    // The codeset follows the locale set by the program; without a setlocale call the "C" locale
    // applies and st.utf8 becomes false.
    const char* codeset = nl_langinfo(CODESET);
    st.utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    if (has_colors() && start_color() == OK) {
        // Must come before the pairs below, as it is what allows -1, the terminal's own
        // background, in init_pair.
        use_default_colors();
        init_pair(kHeader, COLOR_BLACK, COLOR_CYAN);
        init_pair(kAlert, COLOR_RED, -1);
        init_pair(kStale, COLOR_YELLOW, -1);
        init_pair(kSpark, COLOR_GREEN, -1);
        init_pair(kSelected, COLOR_BLACK, COLOR_WHITE);
        init_pair(kOk, COLOR_GREEN, -1);
        st.colour = true;
    }
    return st;
}

std::size_t draw_screen(const ViewState& view, KeyState& keys, std::int64_t interval_ns, const ScreenStyle& style) {
    // Clears only curses' own copy; the terminal changes at refresh(), in one go, so the redraw
    // does not flicker.
    erase();
    const Attrs at = attrs(style);
    // The layout further down relies on this minimum, for instance where draw_header subtracts the
    // length of its marks from an unsigned width.
    if (COLS < kMinColumns || LINES < kMinRows) {
        put(0, 0,
            printf_text("kelvo-top needs a terminal of at least %dx%d; this one is %dx%d.", kMinColumns, kMinRows, COLS,
                        LINES));
        put(1, 0, "q quits.");
        refresh();
        return 1;
    }
    const int bottom = LINES - 1;  // the status line
    draw_header(view, keys, at, style.utf8);
    int y = 2;
    std::size_t page = 1;
    // Until there are values the tables stay away, and the message tells a first reading under way
    // from a driver that cannot be opened.
    if (!view.have_values) {
        put(y + 1, 2,
            view.driver
                ? std::string("reading the driver...")
                : "No driver: /dev/kelvo cannot be opened. Trying again every " + format_interval(interval_ns) + ".",
            view.driver ? A_NORMAL : at.alert);
    } else {
        // The cards take at most a third of the screen, the engines of a
        // focused card another part, the VMs the rest.
        const int card_rows = std::min(static_cast<int>(view.frame.cards.size()) + 1, std::max(3, (bottom - y) / 3));
        // On 24 rows the tables have 21, so the cards get at most 7: with 10 cards that is the
        // heading, 5 cards and the line counting the other 5. Two cards take just 3 rows.
        y = draw_cards(view, y, card_rows, at, style);
        // At least two rows, for the heading and one line of engines; the test also meets
        // draw_engines' need for a set focus.
        if (keys.focus) y = draw_engines(view, keys, y, std::max(2, (bottom - y) / 3), at);
        page = draw_vms(view, keys, y, bottom, at, style);
    }
    // Fitted by cells, as the text can hold a log line or a filter the user typed.
    bar_cells(bottom, " " + status_text(view, keys, interval_ns), view.stale() ? at.stale | A_REVERSE : A_REVERSE,
              style.utf8);
    // Drawn last so that it lies over the tables, which keep being drawn beneath it.
    if (keys.help) draw_help(at);
    refresh();
    return page;
}

}  // namespace ktop
