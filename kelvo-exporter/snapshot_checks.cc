/*
 * Logs the failed exchanges of a reading and removes repeated cards and VMs from it in place,
 * judging each entry against a set of those already seen.
 */
#include "snapshot_checks.h"

#include <algorithm>
#include <set>
#include <string>

#include "vorn_log.h"

namespace kelvo {

void log_failed_exchanges(const Snapshot& snap) {
    for (const FailedExchange& f : snap.failed)
        VORN_LOG(VORN_LOG_LVL_ERROR, f.rc, "Cannot %s (%s)!\n", f.listing ? "list" : "read", f.path.c_str());
}

void drop_duplicates(Snapshot& snap) {
    std::set<std::uint32_t> cards;
    std::erase_if(snap.cards, [&](const CardReading& c) {
        // The insertion succeeds only for a number not seen yet: cards 0, 1, 0 become 0, 1 with
        // one duplicate counted.
        if (cards.insert(c.card).second) return false;
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "Card (%u) is listed more than once: only its first listing is shown!\n",
                 static_cast<unsigned>(c.card));
        ++snap.duplicates;
        return true;
    });
    std::set<std::string> vms;
    std::erase_if(snap.vms, [&](const VmReading& vm) {
        // A VM whose name is unread or empty goes by its directory name, so two such VMs are not
        // taken for one.
        const std::string& name = vm.name_read && !vm.name.empty() ? vm.name : vm.dir_name;
        if (vms.insert(name).second) return false;
        VORN_LOG(VORN_LOG_LVL_ERROR, 0, "VM (%s) is listed more than once (%s): only its first listing is shown!\n",
                 name.c_str(), vm.dir_name.c_str());
        ++snap.duplicates;
        return true;
    });
}

}  // namespace kelvo
