// One reading of /dev/kelvo written twice: by the exporter's own text writer
// and by prometheus-cpp's serializer, for the tests that hold them against
// each other. exposition_pair OWN ORACLE
#include <cstdio>
#include <fstream>

#include "kelvo/snapshot_source.h"
#include "metrics.h"
#include "snapshot_checks.h"
#include "vorn_log.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: exposition_pair OWN ORACLE\n", stderr);
        return 2;
    }
    vorn_log_init();
    vorn_log_set_output_file(stderr);
    kelvo::DeviceSource driver;
    kelvo::CheckedSource source(driver);  // as the exporter reads
    kelvo::Snapshot snap;
    if (!source.read(kelvo::SnapshotLimits{}, snap)) return 1;
    kelvo::ScrapeOutcome outcome{true, 0.2718281828459045, 3, 1797836593.480431, 15};
    std::ofstream(argv[1]) << kelvo::render_exposition(snap, outcome);
    std::ofstream(argv[2]) << kelvo::exposition_text(kelvo::scrape_families(snap, outcome));
    return 0;
}
