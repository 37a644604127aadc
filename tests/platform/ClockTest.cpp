/*
 * Checks the conversion between calendar fields and day numbers, and the hooks that stand in for
 * the clock and the sleep. Day 0 is 1899-12-30; the whole part of a value counts days and the
 * fraction gives the time of day. Tables and a generated spread of dates go through EncodeDateTime
 * and DecodeDateTime and are compared exactly, field by field. The clock tests install hooks that
 * would outlast the test body, so each of them starts with a HookReset that takes them out again.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <ostream>
#include <tuple>
#include <vector>

#include "platform/Numeric.h"

namespace qtx::platform {

// EXPECT_EQ finds this through the namespace of its arguments, so it stands outside the unnamed
// namespace below, as does PrintTo.
bool operator==(const DateTimeParts& a, const DateTimeParts& b) {
    return std::tie(a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second, a.MSec) ==
           std::tie(b.Year, b.Month, b.Day, b.Hour, b.Minute, b.Second, b.MSec);
}

void PrintTo(const DateTimeParts& p, std::ostream* os) {
    char buf[64];
    // Fields are printed as they are, so an impossible date such as month 13 still shows up
    // readably in a failure message.
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second, p.MSec);
    *os << buf;
}

namespace {

DateTimeParts At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    DateTimeParts p;
    p.Year = static_cast<std::uint16_t>(y);
    p.Month = static_cast<std::uint16_t>(mo);
    p.Day = static_cast<std::uint16_t>(d);
    p.Hour = static_cast<std::uint16_t>(h);
    p.Minute = static_cast<std::uint16_t>(mi);
    p.Second = static_cast<std::uint16_t>(s);
    p.MSec = static_cast<std::uint16_t>(ms);
    return p;
}

struct KnownValue {
    double day;
    DateTimeParts parts;
};

// Values that encode and decode exactly into each other.
const KnownValue Exact[] = {
    {0.0, At(1899, 12, 30)},          {1.5, At(1899, 12, 31, 12)},
    {-1.25, At(1899, 12, 29, 6)},     {45000.5, At(2023, 3, 15, 12)},
    {36585.0, At(2000, 2, 29)},       {45351.75, At(2024, 2, 29, 18)},
    {-109512.25, At(1600, 2, 29, 6)}, {-693593.0, At(1, 1, 1)},
    {-693593.5, At(1, 1, 1, 12)},     {2.0 + 0.25 + 0.125, At(1900, 1, 1, 9)},
};

TEST(DateTime, KnownValuesEncodeAndDecode) {
    for (const auto& [day, parts] : Exact) {
        SCOPED_TRACE(day);
        // No tolerance is needed: the times in the table are halves, quarters and eighths of a
        // day, which a double holds exactly.
        EXPECT_EQ(EncodeDateTime(parts), day);
        EXPECT_EQ(DecodeDateTime(day), parts);
    }
}

TEST(DateTime, DecodeRoundsToTheMillisecondWithTiesToEven) {
    // One millisecond is 1/86400000 of a day, so 1/2048 day is 42187.5 ms and goes to the even
    // 42188, while 3/2048 is 126562.5 ms and goes down to 126562. A time that rounds to a full day
    // must carry into the date, as in the fifth row.
    const KnownValue cases[] = {
        {1.0 / 2048, At(1899, 12, 30, 0, 0, 42, 188)},   // 42187.5 ms
        {3.0 / 2048, At(1899, 12, 30, 0, 2, 6, 562)},    // 126562.5 ms
        {-1.0 / 2048, At(1899, 12, 30, 0, 0, 42, 188)},  // before day 0 the time still counts forward
        {-0.5, At(1899, 12, 30, 12)},
        {1.0 - 0.4 / 86400000.0, At(1899, 12, 31)},  // rounds up into the next day
        {-1.0 - 0.4 / 86400000.0, At(1899, 12, 29)},
        {2958465.0 + 86399999.0 / 86400000.0, At(9999, 12, 31, 23, 59, 59, 999)},
    };
    for (const auto& [day, parts] : cases) {
        SCOPED_TRACE(day);
        EXPECT_EQ(DecodeDateTime(day), parts);
    }
}

TEST(DateTime, RoundTripsAcrossTheCalendar) {
    // A deterministic spread of dates and times over years 1..9999.
    std::uint32_t seed = 12345;
    // The multiplication wraps in 32 bits, so every run draws the same numbers. The low 8 bits are
    // dropped because they repeat with short periods in a generator of this kind.
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 20000; ++i) {
        const int y = 1 + static_cast<int>(next(9999));
        const int mo = 1 + static_cast<int>(next(12));
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The day is drawn from the real length of the month, so EncodeDateTime accepts every
        // generated date.
        const int dim[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const DateTimeParts p =
            At(y, mo, 1 + static_cast<int>(next(static_cast<std::uint32_t>(dim[mo - 1]))), static_cast<int>(next(24)),
               static_cast<int>(next(60)), static_cast<int>(next(60)), static_cast<int>(next(1000)));
        const double day = EncodeDateTime(p);
        // Near year 9999 neighbouring doubles lie about 0.04 ms apart, so rounding to the
        // millisecond still recovers the exact fields.
        ASSERT_EQ(DecodeDateTime(day), p) << day;
    }
    // Consecutive days are consecutive day numbers, leap days included.
    double previous = EncodeDateTime(At(1899, 2, 28));
    for (const DateTimeParts& p : {At(1899, 3, 1), At(1899, 3, 2)}) {
        EXPECT_EQ(EncodeDateTime(p), previous + 1);
        previous = EncodeDateTime(p);
    }
    // 2000 is divisible by 400 and has a February 29, so the distance is 2; 1900 and 2100 are
    // divisible by 100 only, so it is 1.
    EXPECT_EQ(EncodeDateTime(At(2000, 3, 1)) - EncodeDateTime(At(2000, 2, 28)), 2);
    EXPECT_EQ(EncodeDateTime(At(1900, 3, 1)) - EncodeDateTime(At(1900, 2, 28)), 1);
    EXPECT_EQ(EncodeDateTime(At(2100, 3, 1)) - EncodeDateTime(At(2100, 2, 28)), 1);
}

TEST(DateTime, ImpossibleDatesAreRangeFailures) {
    // Each row breaks one limit and keeps the other fields valid, so a missing check shows up as
    // its own failing row.
    const DateTimeParts bad[] = {
        At(0, 1, 1),
        At(10000, 1, 1),
        At(2023, 0, 1),
        At(2023, 13, 1),
        At(2023, 1, 0),
        At(2023, 1, 32),
        At(2023, 4, 31),
        At(2023, 2, 29),
        At(1900, 2, 29),
        At(2100, 2, 29),
        At(2023, 1, 1, 24),
        At(2023, 1, 1, 0, 60),
        At(2023, 1, 1, 0, 0, 60),
        At(2023, 1, 1, 0, 0, 0, 1000),
    };
    for (const DateTimeParts& p : bad) {
        SCOPED_TRACE(::testing::PrintToString(p));
        EXPECT_THROW(EncodeDateTime(p), ERangeError);
    }
}

TEST(DateTime, ValuesOutsideTheCalendarAreRangeFailures) {
    // NaN fails every comparison, and 9.3e18 lies just above the largest 64-bit integer, so the
    // range has to be checked before any conversion to an integer. The last value is still above
    // -693594, but its time rounds to a full day and carries out of the calendar.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          1e300,
                          -1e300,
                          9.3e18,
                          3.0e6,
                          2958466.0,  // 10000-01-01
                          -693594.0,  // 0000-12-31
                          -693593.9999999999};
    for (double d : bad) {
        SCOPED_TRACE(d);
        EXPECT_THROW(DecodeDateTime(d), ERangeError);
    }
}

// Restores the real clock and sleep however a test ends.
struct HookReset {
    // An empty function brings back the real clock or sleep. Both are reset whichever one the test
    // replaced.
    ~HookReset() {
        SetClockHook({});
        SetSleepHook({});
    }
};

TEST(Clock, HookReplacesTheClockUntilReset) {
    HookReset reset;
    const DateTimeParts fixed = At(2021, 6, 30, 23, 59, 58, 500);
    SetClockHook([&] { return fixed; });
    EXPECT_EQ(NowParts(), fixed);
    EXPECT_EQ(Now(), EncodeDateTime(fixed));

    SetClockHook({});
    std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    // tm_year counts from 1900 and tm_mon from 0. A leap second may give tm_sec 60, which
    // EncodeDateTime refuses, hence the cap at 59.
    const double expected = EncodeDateTime(
        At(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec));
    // Five seconds, as a fraction of a day, cover the missing milliseconds and the time that
    // passes between the two clock readings.
    EXPECT_NEAR(Now(), expected, 5.0 / 86400);
    const DateTimeParts real = NowParts();
    EXPECT_LE(real.MSec, 999);
    EXPECT_NO_THROW(EncodeDateTime(real));
}

TEST(Clock, SleepHookReceivesTheWaitsUntilReset) {
    HookReset reset;
    std::vector<std::uint32_t> waits;
    SetSleepHook([&](std::uint32_t ms) { waits.push_back(ms); });
    const auto start = std::chrono::steady_clock::now();
    SleepMs(60000);
    SleepMs(0);
    // A real wait would take 60 seconds, so staying below 30 shows that the hook ran in place of
    // the sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{60000, 0}));

    SetSleepHook({});
    const auto before = std::chrono::steady_clock::now();
    SleepMs(5);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(5));
    // The count is still 2, so the real sleep of 5 ms did not reach the old hook.
    EXPECT_EQ(waits.size(), 2u);
}

}  // namespace
}  // namespace qtx::platform
