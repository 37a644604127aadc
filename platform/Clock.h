// Local clock, day-number date-times and sleeping.
//
// A day-number date-time is a double holding days since 1899-12-30 00:00; the
// fraction is the time of day (for negative values the fraction still counts
// forward from midnight).  Tests replace the clock and the sleep through the
// hooks so that start times and retry waits can be checked without waiting.
#pragma once

#include <cstdint>
#include <functional>

namespace qtx::platform {

struct DateTimeParts {
    std::uint16_t Year = 0, Month = 0, Day = 0;
    std::uint16_t Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// The current local date and time.
DateTimeParts NowParts();
double Now();

// Day-number date-time of a calendar date and time; ERangeError for an
// impossible date (year outside 1..9999, month or day out of range).
double EncodeDateTime(const DateTimeParts& p);
// Calendar date and time of day, to the millisecond (rounded, ties to even).
// ERangeError when the value is not a number or outside years 1..9999.
DateTimeParts DecodeDateTime(double dayNumber);

void SleepMs(std::uint32_t ms);

// Test hooks: an empty function restores the real clock / sleep.
void SetClockHook(std::function<DateTimeParts()> hook);
void SetSleepHook(std::function<void(std::uint32_t)> hook);

}  // namespace qtx::platform
