// The simulator's scenario loader on any text: as a whole scenario and as
// the value of its "tree" (the part that nests directories). Whatever the
// input, loading ends with a scenario or a refusal, never a crash, and
// nesting of any depth is refused rather than followed.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "scenario.h"
#include "sim_tree.h"

namespace {

void load(const std::string& text) {
    ksim::Sim sim;
    try {
        (void)ksim::load_scenario_text(text, "fuzz.json", sim);
    } catch (const std::exception&) {
        // A refusal: kelvo-sim says why and ends with 125.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    load(text);
    load("{\"tree\": " + text + "}");
    return 0;
}
