/*
 * Converts between calendar parts and day-number doubles, reads the local clock and sleeps. Now
 * passes the parts from NowParts to EncodeDateTime, so a time supplied by a clock hook meets the
 * same range checks as a real one. Both directions number days from year 1 through DayOfEra and
 * shift by DateDelta. The two hooks are process-wide and unlocked, so they are to be set while no
 * other thread reads the clock or sleeps.
 */
#include "platform/Clock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "platform/Numeric.h"

namespace qtx::platform {

namespace {

// A function-local static is built on first use, so a hook can be set even while other globals are
// still being initialised.
std::function<DateTimeParts()>& ClockHook() {
    static std::function<DateTimeParts()> hook;
    return hook;
}
std::function<void(std::uint32_t)>& SleepHook() {
    static std::function<void(std::uint32_t)> hook;
    return hook;
}

constexpr std::int64_t MSecsPerDay = 86'400'000;
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr std::int64_t DateDelta = 693594;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days since 0001-01-01 counted from 1, as the proleptic Gregorian calendar gives.
std::int64_t DayOfEra(int y, int m, int d) {
    std::int64_t days = d;
    for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
    // Only finished years add their leap days here; the one of year y comes in through
    // DaysInMonth. For 1900-01-01 the sum is 1 + 693135 + 474 - 18 + 4 = 693596.
    const std::int64_t py = y - 1;
    return days + py * 365 + py / 4 - py / 100 + py / 400;
}

}  // namespace

DateTimeParts NowParts() {
    if (ClockHook()) return ClockHook()();
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    DateTimeParts p;
    p.Year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    p.Month = static_cast<std::uint16_t>(tm.tm_mon + 1);
    p.Day = static_cast<std::uint16_t>(tm.tm_mday);
    p.Hour = static_cast<std::uint16_t>(tm.tm_hour);
    p.Minute = static_cast<std::uint16_t>(tm.tm_min);
    // A leap second may be reported as 60, which EncodeDateTime would refuse, so it is held at 59.
    p.Second = static_cast<std::uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    p.MSec = static_cast<std::uint16_t>(ms < 0 ? 0 : ms);
    return p;
}

double Now() { return EncodeDateTime(NowParts()); }

double EncodeDateTime(const DateTimeParts& p) {
    // The month must be tested before DaysInMonth runs, because that indexes its table with month
    // - 1.
    if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
        p.Day > DaysInMonth(p.Year, p.Month) || p.Hour > 23 || p.Minute > 59 || p.Second > 59 || p.MSec > 999)
        throw ERangeError("Invalid date or time");
    // 1900-01-01 06:00 gives 693596 - 693594 = 2 and a time of 0.25, so 2.25; 1899-12-29 06:00
    // gives -1 - 0.25 = -1.25.
    const std::int64_t date = DayOfEra(p.Year, p.Month, p.Day) - DateDelta;
    const double time = (((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.MSec) / MSecsPerDay;
    // For dates before 1899-12-30 the time of day still counts forward, so it is
    // subtracted from the negative day number.
    return date < 0 ? static_cast<double>(date) - time : static_cast<double>(date) + time;
}

DateTimeParts DecodeDateTime(double dayNumber) {
    if (!std::isfinite(dayNumber)) throw ERangeError("Invalid date");
    // Day numbers of years 1..9999 lie within about +-3e6; larger values cannot be a date.
    if (std::fabs(dayNumber) > 3.0e6) throw ERangeError("Invalid date");
    // Rounding the whole value before it is split lets a time just short of midnight carry into
    // the day: 0.9999999999 becomes 86400000 ms, which is day 1 at 00:00, not hour 24 of day 0.
    const std::int64_t total = RoundHalfEven<std::int64_t>(static_cast<Extended>(dayNumber) * MSecsPerDay);
    std::int64_t days = total / MSecsPerDay + DateDelta;  // truncates toward zero
    // The sign belongs to the day alone, so the time comes from the magnitude: -1.25 is -108000000
    // ms, day -1 with 21600000 ms left, 06:00 on 1899-12-29.
    std::int64_t msOfDay = (total < 0 ? -total : total) % MSecsPerDay;
    if (days < 1 || days > DayOfEra(9999, 12, 31)) throw ERangeError("Invalid date");

    DateTimeParts p;
    // Year by estimate and correction; the range check above bounds the loop.
    int y = static_cast<int>(days / 366) + 1;
    while (DayOfEra(y + 1, 1, 1) <= days) ++y;
    // The search ends by December at the latest, since days is already known to lie in year y.
    int m = 1;
    while (DayOfEra(y, m, DaysInMonth(y, m)) < days) ++m;
    p.Year = static_cast<std::uint16_t>(y);
    p.Month = static_cast<std::uint16_t>(m);
    p.Day = static_cast<std::uint16_t>(days - DayOfEra(y, m, 1) + 1);
    p.MSec = static_cast<std::uint16_t>(msOfDay % 1000);
    msOfDay /= 1000;
    p.Second = static_cast<std::uint16_t>(msOfDay % 60);
    msOfDay /= 60;
    p.Minute = static_cast<std::uint16_t>(msOfDay % 60);
    p.Hour = static_cast<std::uint16_t>(msOfDay / 60);
    return p;
}

void SleepMs(std::uint32_t ms) {
    if (SleepHook()) {
        SleepHook()(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetClockHook(std::function<DateTimeParts()> hook) { ClockHook() = std::move(hook); }
void SetSleepHook(std::function<void(std::uint32_t)> hook) { SleepHook() = std::move(hook); }

}  // namespace qtx::platform
