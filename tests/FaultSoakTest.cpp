// The short fault soak: one cycle of normal service, dropped connections,
// garbage, ignored pings and no server, then normal service again (about 40 s
// of real time). The long one is bench/run soak MINUTES.
#include "FaultSoak.h"

#include <gtest/gtest.h>

TEST(FaultSoakTest, EveryDeliveredAlertIsShownAndTheClientAlwaysComesBack)
{
    TFaultSoakOptions options;
    options.DurationMs = 0; // one cycle
    const TFaultSoakResult result = RunFaultSoak(options);
    EXPECT_TRUE(result.Problems.isEmpty()) << result.Problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(result.AlertsLost, 0);
    EXPECT_EQ(result.StatusFaults, 0);
    EXPECT_EQ(result.LoginsWithoutSessionId, 0);
    EXPECT_GT(result.AlertsDelivered, 0);
    // Five servers with logins, and the drop and garbage servers each cut the
    // client off more than once: many more reconnects than servers.
    EXPECT_GE(result.Reconnects, 7);
}
