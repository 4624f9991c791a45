/*
 * Checks the set of date and time variables made from a microsecond timestamp, in UTC or local
 * time. Expected results come from fixed strings and from the system's date tool, run on the same
 * second. The tool inherits this process's environment, so the tests set the time zone and locale
 * variables in scoped objects and call both sides while those are alive.
 */
#include "testsupport/Prerequisites.h"
#include "settings/src/DateTimeVariables.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace {

using Translation::VariableSet;

constexpr const char* kNames[] = {"Year", "Month", "Day", "Hour", "Minute", "Second",
                                  "WeekDay", "TimeStamp", "Time", "DateLong", "DateShort"};

// Sets TZ (and tells the C library) for the lifetime of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) { m_env.emplace("TZ", zone); ::tzset(); }
    ~ScopedTimeZone()
    {
        // The variable must be restored before tzset reads it again. Left to the member's own
        // destructor, that would happen after this body, and the C library would keep the test's
        // zone.
        m_env.reset();
        ::tzset();
    }

private:
    // Optional so that the destructor can end the override early.
    std::optional<KvTest::ScopedEnv> m_env;
};

// The numeric variables as "date" prints them with "%Y %-m %-d %-H %-M %-S %a %s".
std::string numbers(const VariableSet& set, const std::string& prefix)
{
    std::string out;
    for (const char* name : {"Year", "Month", "Day", "Hour", "Minute", "Second", "WeekDay", "TimeStamp"})
        out += (out.empty() ? "" : " ") + set.find(prefix + name);
    return out;
}

std::string dateTool(const std::vector<std::string>& args)
{
    const auto result = KvTest::runTool("date", args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string out = result.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(DateTimeVariables, TheEpochInUTC)
{
    // LC_ALL takes precedence over LC_TIME, so it is cleared for the setting below to count.
    KvTest::ScopedEnv lcAll("LC_ALL", nullptr);
    KvTest::ScopedEnv lcTime("LC_TIME", "C");
    VariableSet set;
    Translation::setDateTimeVariables(set, "Start", 0, false);
    EXPECT_EQ(set.getVariables().size(), 11u);
    EXPECT_EQ(numbers(set, "Start"), "1970 1 1 0 0 0 Thu 0");
    EXPECT_EQ(set.find("StartTime"), "00:00");
    EXPECT_EQ(set.find("StartDateShort"), "01/01/70");
    EXPECT_EQ(set.find("StartDateLong"), "Thursday, 1 January 1970");
}

TEST(DateTimeVariables, AddKeepsExistingNamesAndSetReplacesThem)
{
    VariableSet set;
    set.set("EndYear", "kept");
    // The timestamp is 365 days in microseconds, that is 31536000 seconds, or 1 January 1971.
    // EndYear exists already and stays "kept" while the other ten names are added, which makes
    // eleven.
    Translation::addDateTimeVariables(set, "End", 86400ull * 1000000 * 365, false);
    EXPECT_EQ(set.find("EndYear"), "kept");
    EXPECT_EQ(set.find("EndMonth"), "1");
    EXPECT_EQ(set.find("EndTimeStamp"), "31536000");
    EXPECT_EQ(set.getVariables().size(), 11u);
    Translation::setDateTimeVariables(set, "End", 86400ull * 1000000 * 365, false);
    EXPECT_EQ(set.find("EndYear"), "1971");
}

TEST(DateTimeVariables, RandomUTCTimesMatchTheDateTool)
{
    KV_REQUIRE_TOOL("date");
    // The fixed seed gives the same times on each run, so a failure can be repeated.
    std::mt19937_64 random(42);
    // 1970-01-01 .. 2100-12-31, plus the ends.
    std::uniform_int_distribution<std::uint64_t> seconds(0, 4133894399ull);
    std::vector<std::uint64_t> times = {0, 4133894399ull, 951782400ull /* 2000-02-29 */};
    for (int i = 0; i < 60; ++i)
        times.push_back(seconds(random));
    for (const std::uint64_t t : times) {
        VariableSet set;
        // The added 999999 microseconds are the largest fraction of a second; rounding instead of
        // cutting would move the result to the next second.
        Translation::setDateTimeVariables(set, "", t * 1000000 + 999999, false);
        EXPECT_EQ(numbers(set, ""), dateTool({"-u", "-d", "@" + std::to_string(t), "+%Y %-m %-d %-H %-M %-S %a %s"}))
            << t;
    }
}

TEST(DateTimeVariables, LocalTimesAroundDaylightSavingChanges)
{
    KV_REQUIRE_TOOL("date");
    ScopedTimeZone zone("Europe/Berlin");
    // 2021-03-28 01:00 UTC (02:00 CET becomes 03:00 CEST) and 2021-10-31 01:00 UTC.
    for (const std::int64_t change : {1616893200ll, 1635642000ll}) {
        // The offsets step across each change. In spring, -1 is 01:59:59 and 0 is 03:00:00. In
        // autumn, -1 is 02:59:59 summer time and 0 is 02:00:00 winter time, so 1799 shows 02:29:59
        // on the hour's second pass.
        for (const std::int64_t offset : {-3601ll, -1ll, 0ll, 1ll, 1799ll, 3600ll}) {
            const std::uint64_t t = static_cast<std::uint64_t>(change + offset);
            VariableSet set;
            Translation::setDateTimeVariables(set, "", t * 1000000, true);
            EXPECT_EQ(numbers(set, ""), dateTool({"-d", "@" + std::to_string(t), "+%Y %-m %-d %-H %-M %-S %a %s"}))
                << t;
        }
    }
}

TEST(DateTimeVariables, FormattedTextsFollowTheUserTimeLocale)
{
    KV_REQUIRE_TOOL("date");
    // In CI the probe is bypassed, so a missing locale shows up as failed assertions and not as a
    // skip.
    if (!KvTest::runningInCI() && std::setlocale(LC_TIME, "de_DE.UTF-8") == nullptr)
        KV_SKIP_OR_FAIL() << "de_DE.UTF-8 is not installed";
    // A successful probe has switched the global locale to German. It goes back to C so that the
    // check near the end starts from a known state.
    std::setlocale(LC_TIME, "C");
    ScopedTimeZone zone("UTC");
    KvTest::ScopedEnv lcAll("LC_ALL", nullptr);
    const std::uint64_t t = 1700000000ull; // Tuesday 2023-11-14 22:13:20 UTC
    VariableSet c;
    VariableSet german;
    {
        KvTest::ScopedEnv lcTime("LC_TIME", "C");
        Translation::setDateTimeVariables(c, "", t * 1000000, true);
        EXPECT_EQ(c.find("DateShort"), dateTool({"-d", "@" + std::to_string(t), "+%x"}));
    }
    {
        KvTest::ScopedEnv lcTime("LC_TIME", "de_DE.UTF-8");
        Translation::setDateTimeVariables(german, "", t * 1000000, true);
        EXPECT_EQ(german.find("DateShort"), dateTool({"-d", "@" + std::to_string(t), "+%x"}));
        EXPECT_EQ(german.find("DateShort"), "14.11.2023");
        EXPECT_EQ(german.find("Time"), "22:13");
        EXPECT_EQ(german.find("DateLong"), "Dienstag, 14 November 2023");
    }
    // The process's global locale plays no part.
    EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C");
    // The numeric set includes WeekDay, so its short day name stays English even though DateLong
    // says "Dienstag".
    EXPECT_EQ(numbers(c, ""), numbers(german, ""));
    EXPECT_EQ(c.find("Time"), "22:13");
}

TEST(DateTimeVariables, SecondsLeaveTheTimeFormat)
{
    struct Case {
        const char* format;
        const char* expected;
    };
    // The separator before %S goes with it, while an AM/PM mark on either side stays: "%I:%M:%S
    // %p" becomes "%I:%M %p". In the row with multi-byte text, the bytes after %S go too but those
    // after %M remain, and a format without seconds is unchanged.
    const std::vector<Case> cases = {
        {"%H:%M:%S", "%H:%M"},
        {"%I:%M:%S %p", "%I:%M %p"},
        {"%H.%M.%S", "%H.%M"},
        {"%p %I:%M:%S", "%p %I:%M"},
        {"%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", "%H\xE6\x99\x82%M\xE5\x88\x86"},
        {"%H:%M", "%H:%M"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Translation::timeFormatWithoutSeconds(c.format), c.expected) << c.format;
}

} // namespace
