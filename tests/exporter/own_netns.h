// The test process in a network namespace of its own, with only its loopback
// up: what the exporter, the simulator and Prometheus listen on is seen by
// nothing else on the machine, and ports cannot collide with other runs.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

namespace kelvo_test {

class OwnNetworkNamespace : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) needs root";
        ASSERT_EQ(std::system("ip link set lo up"), 0);
    }
};

}  // namespace kelvo_test
