/*
 * Reads the system clocks and converts between microsecond Time values, calendar records and text.
 * A Time is split into whole seconds, which go through the C library wrappers near the end, and a
 * millisecond part, which is taken from the Time itself because std::tm has no such field.
 * Microseconds below a millisecond do not survive in a record. Local results depend on the C
 * library's time zone setting.
 */
#include "core/src/Time.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace Utils {

namespace {

BrokenDownTime fromTm(const std::tm& tm, Time time)
{
    BrokenDownTime record;
    record.year = tm.tm_year + 1900;
    record.month = tm.tm_mon;
    record.day = tm.tm_mday;
    record.hour = tm.tm_hour;
    record.minute = tm.tm_min;
    record.second = tm.tm_sec;
    // Drops the microseconds, then the whole seconds: 1234567 gives 1234, then 234.
    record.millisecond = static_cast<std::int32_t>((time / 1000) % 1000);
    record.weekday = tm.tm_wday;
    return record;
}

// Indexed by tm_wday and tm_mon, so Sunday and January must stay first; fixed English keeps the
// locale out of the text.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

Time getTimeMicroseconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // Time is unsigned, so a clock set before 1970 would wrap to a huge value without this clamp.
    return micro < 0 ? 0 : static_cast<Time>(micro);
}

void getTimeMicroseconds(Time& out)
{
    out = getTimeMicroseconds();
}

std::uint64_t getMonotonicMilliseconds()
{
    // The starting point of this clock is arbitrary; only differences between two readings mean
    // anything.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

Time fileTimeToTime(std::uint64_t ticks)
{
    if (ticks < kFileTimeEpochOffset)
        return 0;
    // Ten ticks make a microsecond and the remainder is cut off: 25 ticks past the offset give 2.
    return (ticks - kFileTimeEpochOffset) / 10;
}

BrokenDownTime toLocalBrokenDownTime(Time time)
{
    std::tm tm{};
    if (!localTime64(static_cast<std::int64_t>(time / 1000000), tm))
        return {};
    return fromTm(tm, time);
}

BrokenDownTime toUTCBrokenDownTime(Time time)
{
    std::tm tm{};
    if (!gmTime64(static_cast<std::int64_t>(time / 1000000), tm))
        return {};
    return fromTm(tm, time);
}

bool fromLocalBrokenDownTime(const BrokenDownTime& record, Time& out)
{
    std::tm tm{};
    tm.tm_year = record.year - 1900;
    tm.tm_mon = record.month;
    tm.tm_mday = record.day;
    tm.tm_hour = record.hour;
    tm.tm_min = record.minute;
    tm.tm_sec = record.second;
    tm.tm_isdst = -1; // let the time-zone rules decide whether summer time applies
    // mktime normalises out-of-range fields, so 32 January is accepted as 1 February;
    // record.weekday is not used.
    const std::int64_t seconds = mkTime64(tm);
    // -1 is mktime's failure answer; any earlier time cannot be a Time either.
    if (seconds < 0 || record.millisecond < 0 || record.millisecond > 999)
        return false;
    out = (static_cast<Time>(seconds) * 1000 + static_cast<Time>(record.millisecond)) * 1000;
    return true;
}

std::string formatBrokenDownTime(const BrokenDownTime& record, bool withDate, bool withMilliseconds)
{
    // Large enough for extreme field values: 36 characters of date, 35 of time and 12 of
    // milliseconds make 83.
    char buffer[96];
    int length = 0;
    if (withDate)
        length += std::snprintf(buffer + length, sizeof buffer - length, "%04i/%02i/%02i ",
                                record.year, record.month + 1, record.day);
    length += std::snprintf(buffer + length, sizeof buffer - length, "%02i:%02i:%02i",
                            record.hour, record.minute, record.second);
    if (withMilliseconds)
        std::snprintf(buffer + length, sizeof buffer - length, ".%03i", record.millisecond);
    return buffer;
}

std::string formatTime(Time time, bool withDate, bool withMilliseconds)
{
    // A failed conversion yields the all-zero record, which prints with its date as "0000/01/00
    // 00:00:00".
    return formatBrokenDownTime(toLocalBrokenDownTime(time), withDate, withMilliseconds);
}

std::string formatRfc822Time(Time time)
{
    std::tm tm{};
    if (!localTime64(static_cast<std::int64_t>(time / 1000000), tm))
        return {};
    // The offset in force at that date (summer time only when it applies then).
    const long east = tm.tm_gmtoff / 60;
    // The sign is printed separately, so the digits need the absolute value: -210 minutes becomes
    // "-0330".
    const long magnitude = east < 0 ? -east : east;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %i %s %i %02i:%02i:%02i %c%02li%02li",
                  kWeekdays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, east >= 0 ? '+' : '-', magnitude / 60, magnitude % 60);
    return buffer;
}

std::int64_t mkTime64(std::tm& record)
{
    // Also rewrites the caller's record with the normalised fields.
    return static_cast<std::int64_t>(std::mktime(&record));
}

bool localTime64(std::int64_t seconds, std::tm& out)
{
    const std::time_t value = static_cast<std::time_t>(seconds);
    // Fills the caller's record instead of the static one localtime shares between threads.
    return localtime_r(&value, &out) != nullptr;
}

bool gmTime64(std::int64_t seconds, std::tm& out)
{
    const std::time_t value = static_cast<std::time_t>(seconds);
    return gmtime_r(&value, &out) != nullptr;
}

void sleepMilliseconds(std::uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace Utils
