/*
 * Compares the time conversions with what the system's date command prints for the same zone and
 * instant, and checks formatting and clocks against fixed values. ZoneScope switches the zone of
 * this process, while runDate names the zone in its own command, so a UTC answer can be had while
 * another zone is in force. The date command must understand -d with @seconds.
 */
#include "core/src/Time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Utils;

namespace {

// Returns the command's output without its final line breaks. If the pipe can't be opened the
// result is empty, and the comparison then fails. Zone and format are placed inside single quotes
// and must not contain one.
std::string runDate(const std::string& zone, std::int64_t seconds, const char* format)
{
    const std::string command = "TZ='" + zone + "' date -d @" + std::to_string(seconds) + " '+" + format + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Sets TZ for the life of the object and afterwards restores the former value, or removes the
// variable if there was none. TZ is shared by the whole process.
class ZoneScope {
public:
    explicit ZoneScope(const std::string& zone)
    {
        // Copied before setenv, which may invalidate the pointer. m_had keeps an empty TZ apart
        // from an unset one.
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        setenv("TZ", zone.c_str(), 1);
        // Makes the C library take up the changed TZ; localtime_r is not required to look at it
        // again.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

// Zones with and without summer time, a half-hour zone and one west of UTC.
const char* const kZones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Adelaide", "Asia/Kolkata"};
// Winter and summer dates, the hour around a spring-forward change, leap day, 2038+.
const std::int64_t kSeconds[] = {0, 1268000702, 1277888400, 1711846799, 1711846800, 1709208000, 2500000000};

} // namespace

TEST(Time, LocalAndUtcRecordsAgreeWithDate)
{
    for (const char* zone : kZones) {
        ZoneScope scope(zone);
        for (const std::int64_t s : kSeconds) {
            const Time t = static_cast<Time>(s) * 1000000 + 123456;
            const auto local = toLocalBrokenDownTime(t);
            char mine[64];
            // Months count from 0 in the record and from 1 in date's output. Weekdays count from
            // Sunday as 0 in both.
            std::snprintf(mine, sizeof mine, "%04d-%02d-%02d %02d:%02d:%02d %d", local.year, local.month + 1, local.day,
                          local.hour, local.minute, local.second, local.weekday);
            EXPECT_EQ(mine, runDate(zone, s, "%Y-%m-%d %H:%M:%S %w")) << zone << " " << s;
            // The 123456 microseconds added above are cut to whole milliseconds.
            EXPECT_EQ(local.millisecond, 123);

            const auto utc = toUTCBrokenDownTime(t);
            std::snprintf(mine, sizeof mine, "%04d-%02d-%02d %02d:%02d:%02d", utc.year, utc.month + 1, utc.day,
                          utc.hour, utc.minute, utc.second);
            EXPECT_EQ(mine, runDate("UTC", s, "%Y-%m-%d %H:%M:%S")) << s;
        }
    }
}

TEST(Time, FromLocalRecordRoundTripsInSummerAndWinter)
{
    for (const char* zone : kZones) {
        ZoneScope scope(zone);
        for (const std::int64_t s : kSeconds) {
            // The record keeps nothing finer than milliseconds, so the fraction is exactly 45 of
            // them; a remainder would be lost on the way back.
            const Time t = static_cast<Time>(s) * 1000000 + 45000;
            const auto record = toLocalBrokenDownTime(t);
            Time back = 0;
            ASSERT_TRUE(fromLocalBrokenDownTime(record, back)) << zone << " " << s;
            EXPECT_EQ(back, t) << zone << " " << s; // summer times are not an hour off
        }
    }
}

TEST(Time, Rfc822AgreesWithDate)
{
    for (const char* zone : kZones) {
        ZoneScope scope(zone);
        for (const std::int64_t s : kSeconds) {
            // date's %-d gives the day without a leading zero, as the RFC 822 form wants.
            EXPECT_EQ(formatRfc822Time(static_cast<Time>(s) * 1000000), runDate(zone, s, "%a, %-d %b %Y %H:%M:%S %z"))
                << zone << " " << s;
        }
    }
}

TEST(Time, FormatsAndMilliseconds)
{
    ZoneScope scope("UTC");
    // Month 2 is March, and the last field is the weekday.
    BrokenDownTime record{2010, 2, 7, 9, 5, 2, 45, 0};
    EXPECT_EQ(formatBrokenDownTime(record, true, true), "2010/03/07 09:05:02.045");
    EXPECT_EQ(formatBrokenDownTime(record, false, true), "09:05:02.045");
    EXPECT_EQ(formatBrokenDownTime(record, true, false), "2010/03/07 09:05:02");
    // 1500 microseconds show as .001: the fraction is cut, not rounded. Rounding the 999999 below
    // would carry into the next second.
    EXPECT_EQ(formatTime(5 * 1000000ULL + 1500, false, true), "00:00:05.001");
    EXPECT_EQ(formatTime(5 * 1000000ULL + 999999, false, true), "00:00:05.999");

    const auto epoch = toUTCBrokenDownTime(0);
    // The epoch fell on a Thursday, weekday 4.
    EXPECT_EQ(epoch, (BrokenDownTime{1970, 0, 1, 0, 0, 0, 0, 4}));
}

TEST(Time, FileTimesAndClock)
{
    EXPECT_EQ(fileTimeToTime(0), 0u);
    // File times count units of 100 nanoseconds, ten to a microsecond, from an earlier epoch that
    // the offset bridges. The 0 above lies before that offset and gives 0.
    EXPECT_EQ(fileTimeToTime(kFileTimeEpochOffset + 10 * 1234567), 1234567u);
    const Time now = getTimeMicroseconds();
    EXPECT_GT(now, 1700000000ULL * 1000000);
    const auto before = getMonotonicMilliseconds();
    sleepMilliseconds(20);
    // A sleep may overrun, so only the lower bound is checked.
    EXPECT_GE(getMonotonicMilliseconds() - before, 20u);
}
