// The runtime services header compiles on its own; the throughput statistics record
// holds its 23 counters in the order the statistics callback reads them.
#include "vederivi/osclt_services.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(VederiviServicesHeader, ThroughputStatisticsLayout) {
    EXPECT_EQ(sizeof(OSCLTSTATS_sClientThroughputStatisticsType), 23u * 8u);
    EXPECT_EQ(offsetof(OSCLTSTATS_sClientThroughputStatisticsType, TotalTimeInCallback), 5u * 8u);
    EXPECT_EQ(offsetof(OSCLTSTATS_sClientThroughputStatisticsType, WriteCallCount), 9u * 8u);
    EXPECT_EQ(offsetof(OSCLTSTATS_sClientThroughputStatisticsType, ReceiveCallCount), 22u * 8u);
    EXPECT_EQ(IPV4, 0u);
    EXPECT_EQ(IPV6, 1u);
    EXPECT_EQ(VAZE, 2u);
    EXPECT_EQ(OTHER, 9u);
}

}  // namespace
