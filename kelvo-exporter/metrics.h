// The metric families of one scrape: the exporter's own, then those of the
// driver, its cards, VMs, sessions and displays, built from one snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <prometheus/metric_family.h>

#include "kelvo/snapshot.h"

namespace kelvo {

// How the scrape that produced a snapshot went.
struct ScrapeOutcome {
    bool up = false;                 // the driver answered this scrape
    double duration_seconds = 0;     // time spent reading
    std::uint64_t errors_total = 0;  // scrapes so far that ended early or met a failed read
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

}  // namespace kelvo
