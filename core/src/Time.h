#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace Utils {

// A point in time: microseconds since 1970-01-01 00:00:00 UTC.
using Time = std::uint64_t;

// A calendar record. Month is 0..11, weekday 0 = Sunday.
struct BrokenDownTime {
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    std::int32_t millisecond = 0;
    std::int32_t weekday = 0;

    bool operator==(const BrokenDownTime&) const = default;
};

// Offset between the 1601 epoch of 100-ns file-time ticks and 1970, in ticks.
inline constexpr std::uint64_t kFileTimeEpochOffset = 116444736000000000ULL;

// The current UTC time.
Time getTimeMicroseconds();
void getTimeMicroseconds(Time& out);

// Milliseconds of a monotonic clock, for time-outs and pacing (never goes backwards).
std::uint64_t getMonotonicMilliseconds();

// 100-ns ticks since 1601-01-01 to a Time; ticks before 1970 give 0.
Time fileTimeToTime(std::uint64_t ticks);

// Calendar records of a time; all fields 0 when the C library cannot convert.
BrokenDownTime toLocalBrokenDownTime(Time time);
BrokenDownTime toUTCBrokenDownTime(Time time);

// The time of a local calendar record. Daylight saving is decided by the C library for
// that date. Returns false (out unchanged) when the record cannot be represented.
bool fromLocalBrokenDownTime(const BrokenDownTime& record, Time& out);

// "YYYY/MM/DD " (with date) "HH:MM:SS" then ".mmm" (with milliseconds).
std::string formatBrokenDownTime(const BrokenDownTime& record, bool withDate, bool withMilliseconds);
std::string formatTime(Time time, bool withDate, bool withMilliseconds);

// "Sun, 7 Mar 2010 09:05:02 +0100", in local time with the zone offset in force then.
std::string formatRfc822Time(Time time);

// Thin forms of the C library's 64-bit conversions (false/-1 on failure).
std::int64_t mkTime64(std::tm& record);
bool localTime64(std::int64_t seconds, std::tm& out);
bool gmTime64(std::int64_t seconds, std::tm& out);

void sleepMilliseconds(std::uint32_t milliseconds);

} // namespace Utils
