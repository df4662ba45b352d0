// DOS version, clock ticks and local time.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

using namespace plat;

TEST(DosVersion, DefaultOverrideRestore) {
    EXPECT_EQ(dos_version(), 622);
    set_dos_version(330);
    EXPECT_EQ(dos_version(), 330);
    set_dos_version(0);
    EXPECT_EQ(dos_version(), 622);
}

TEST(Clock, TicksRunAtBiosRate) {
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t k0 = clock_ticks();
    wait_ticks(9);  // about half a second
    const uint32_t k1 = clock_ticks();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Generous upper bounds: other processes may delay the wake-up.
    EXPECT_GE(k1 - k0, 9u);
    EXPECT_LE(k1 - k0, 20u);
    EXPECT_GE(secs, 8 / 18.2065);
    EXPECT_LT(secs, 20 / 18.2065);
    EXPECT_NEAR((k1 - k0) / secs, 18.2065, 2.5);
    wait_ticks(0);
}

TEST(Clock, LocalNowIsTheSystemsLocalTime) {
    time_t before = time(nullptr);
    DateTime d = local_now();
    time_t after = time(nullptr);
    // Both readings within the same minute fix every field but the second.
    struct tm tm;
    localtime_r(&before, &tm);
    if (tm.tm_min != localtime_r(&after, &tm)->tm_min) GTEST_SKIP() << "minute changed while reading";
    EXPECT_EQ(d.year, tm.tm_year + 1900);
    EXPECT_EQ(d.month, tm.tm_mon + 1);
    EXPECT_EQ(d.day, tm.tm_mday);
    EXPECT_EQ(d.weekday, tm.tm_wday);
    EXPECT_EQ(d.hour, tm.tm_hour);
    EXPECT_EQ(d.minute, tm.tm_min);
    EXPECT_GE(d.hundredths, 0);
    EXPECT_LE(d.hundredths, 99);
}

}  // namespace
