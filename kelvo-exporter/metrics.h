// The metric families of one scrape: the exporter's own, then those of the
// driver, its cards, VMs, sessions and displays, built from one snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <prometheus/metric_family.h>

#include "kelvo/snapshot.h"

namespace kelvo {

// What a reading reads and the exposition shows (--[no-]collector.NAME):
// sessions: kelvo_session_*, kelvo_vm_sessions; displays: kelvo_display_*,
// kelvo_vm_displays_offloaded; engines: kelvo_card_{ifun,gfun}_dma_*;
// channels: kelvo_vm_channel_*.
struct Collectors {
    bool sessions = true;
    bool displays = true;
    bool engines = true;
    bool channels = true;
};

// How the scrape that produced a snapshot went.
struct ScrapeOutcome {
    bool up = false;                       // the driver answered this scrape
    double duration_seconds = 0;           // time spent reading
    std::uint64_t errors_total = 0;        // scrapes so far that failed (see kelvo_scrape_errors_total)
    double reading_timestamp_seconds = 0;  // when the reading began, seconds since the epoch; 0: no reading
    double interval_seconds = 0;           // the textfile mode's time between readings; 0: none
    Collectors collectors{};
};

// The card states a state set lists; any other state text is shown through
// kelvo_card_state_text_info.
inline constexpr const char* kCardStates[] = {"OUT_OF_SERVICE", "INITIALIZING", "IN_SERVICE", "ERROR_QUIESCE",
                                              "ERROR_WAIT"};

// The whole exposition: families with no sample are left out. Label values
// taken from the driver are made valid UTF-8.
std::vector<prometheus::MetricFamily> scrape_families(const Snapshot& snap, const ScrapeOutcome& outcome);

}  // namespace kelvo

namespace kelvo {

// The text exposition format of the families, by prometheus-cpp's serializer.
std::string exposition_text(const std::vector<prometheus::MetricFamily>& families);

// The exposition of a snapshot, as exposition_text(scrape_families(...))
// would write it. size_hint: room reserved for the text up front (the size
// of the reading's last one; the text grows beyond it if it must).
std::string render_exposition(const Snapshot& snap, const ScrapeOutcome& outcome, std::size_t size_hint = 0);

}  // namespace kelvo
