/*
 * Splits a time into named text variables: plain numbers, an English weekday and three texts in
 * the user's locale. Both public functions run the same template and differ in the VariableSet
 * method that receives each pair. For the time of day, the locale's format is expanded by
 * timeOfDayFormat, stripped by timeFormatWithoutSeconds and then formatted. The expansion must
 * come first, since seconds inside a composite such as %T could not be cut out.
 */
#include "settings/src/DateTimeVariables.h"

#include <charconv>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <utility>
#include <vector>

namespace Translation {

namespace {

// Indexed by the weekday number with Sunday as 0, and the same in every locale.
constexpr const char* kWeekDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Long date: weekday, day, month name and year, in the locale's words.
constexpr const char* kLongDateFormat = "%A, %-d %B %Y";

template <class Integer>
std::string decimal(Integer value)
{
    // Room for any 64-bit integer, which takes at most 20 characters with its sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// A locale object for the time category of the user's environment (LC_ALL, LC_TIME,
// LANG), independent of the process's global locale; "C" when that locale is missing.
class UserTimeLocale {
public:
    UserTimeLocale()
    {
        // The empty name makes newlocale read the environment. If the fallback fails as well, the
        // handle stays null and format and info return empty texts.
        m_locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        if (!m_locale)
            m_locale = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
    ~UserTimeLocale()
    {
        if (m_locale)
            ::freelocale(m_locale);
    }
    // The destructor frees the handle, so a copy would free it twice.
    UserTimeLocale(const UserTimeLocale&) = delete;
    UserTimeLocale& operator=(const UserTimeLocale&) = delete;

    std::string format(const char* pattern, const std::tm& record) const
    {
        if (!m_locale)
            return {};
        char buffer[256];
        // strftime_l returns 0 when the result does not fit, and the buffer's content is then
        // unspecified. Using the length turns that case into an empty text.
        const std::size_t length = ::strftime_l(buffer, sizeof buffer, pattern, &record, m_locale);
        return std::string(buffer, length);
    }

    std::string info(nl_item item) const
    {
        if (!m_locale)
            return {};
        // The text belongs to the locale object, so it is returned as a copy that outlives it.
        const char* text = ::nl_langinfo_l(item, m_locale);
        return text ? text : "";
    }

private:
    locale_t m_locale = nullptr;
};

// Bytes of multi-byte characters match none of these, so a run such as "分" counts as a word.
bool isAsciiSeparator(char c)
{
    return c == ':' || c == '.' || c == ' ' || c == ',' || c == '-' || c == '\'';
}

// The locale's time-of-day format, composites (%r, %T, %X) replaced by their parts.
std::string timeOfDayFormat(const UserTimeLocale& locale)
{
    std::string format = locale.info(T_FMT);
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        const char conversion = format[++i];
        if (conversion == 'r') {
            const std::string ampm = locale.info(T_FMT_AMPM);
            out += ampm.empty() ? "%I:%M:%S %p" : ampm;
        } else if (conversion == 'T' || conversion == 'X') {
            out += "%H:%M:%S";
        } else {
            // "%%" is copied as a pair too, so its second "%" is not mistaken for the start of a
            // conversion.
            out += '%';
            out += conversion;
        }
    }
    // Also covers a locale that gives no format at all.
    return out.empty() ? "%H:%M:%S" : out;
}

} // namespace

// "%I:%M:%S %p" splits into %I, ":", %M, ":", %S, " " and %p. The second ":" goes with the
// seconds, the blank stays because a separator stood before them, and the result is "%I:%M %p". In
// "%H時%M分%S秒" the "分" is a word and stays, so "秒" goes instead.
std::string timeFormatWithoutSeconds(const std::string& format)
{
    // Split into literal runs and conversions ("%S", "%OS", ...).
    std::vector<std::pair<bool, std::string>> parts; // (is conversion, text)
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] == '%' && i + 1 < format.size()) {
            std::size_t j = i + 1;
            // Flags and modifiers are passed over so that "%-S" or "%OS" becomes one part ending
            // in its conversion letter, which the tests for seconds look at.
            while (j < format.size() && (format[j] == 'E' || format[j] == 'O' || format[j] == '-' ||
                                         format[j] == '_' || format[j] == '0' || format[j] == '^' || format[j] == '#'))
                ++j;
            if (j < format.size())
                ++j;
            parts.emplace_back(true, format.substr(i, j - i));
            i = j;
        } else {
            // Neighbouring literal characters join one run, so two literal parts never stand side
            // by side and a separator is judged as a whole.
            if (parts.empty() || parts.back().first)
                parts.emplace_back(false, std::string());
            parts.back().second += format[i++];
        }
    }
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const auto& [conversion, text] = parts[k];
        const bool seconds = conversion && text.back() == 'S';
        if (seconds)
            continue;
        // The separator in front of the seconds goes with them ("%H:%M:%S" -> "%H:%M");
        // a word after them ("%H時%M分%S秒") goes instead when nothing separates them first.
        const bool beforeSeconds = !conversion && k + 1 < parts.size() && parts[k + 1].first &&
                                   parts[k + 1].second.back() == 'S';
        if (beforeSeconds) {
            bool separator = true;
            for (char c : text)
                separator = separator && isAsciiSeparator(c);
            if (separator)
                continue;
        }
        const bool afterSeconds = !conversion && k > 0 && parts[k - 1].first && parts[k - 1].second.back() == 'S';
        if (afterSeconds) {
            // With k at 1 the format begins with the seconds and parts[0] is that conversion, so
            // nothing separates them in front: "%S:%M" loses its ":" and becomes "%M".
            const auto& before = k >= 2 ? parts[k - 2] : parts[k - 1];
            bool separatorBefore = !before.first;
            for (char c : before.second)
                separatorBefore = separatorBefore && isAsciiSeparator(c);
            if (!separatorBefore) {
                // Drop the seconds' own word; keep what follows a blank (" %p").
                const std::size_t blank = text.find(' ');
                // The blank itself is kept, so "秒 " before %p still leaves a space.
                if (blank != std::string::npos)
                    out += text.substr(blank);
                continue;
            }
        }
        out += text;
    }
    return out;
}

namespace {

template <class Store>
void storeDateTimeVariables(const std::string& prefix, Utils::Time time, bool local, Store store)
{
    const Utils::BrokenDownTime record = local ? Utils::toLocalBrokenDownTime(time) : Utils::toUTCBrokenDownTime(time);
    store("Year", decimal(record.year));
    // record.month counts from 0, so January is stored as "1".
    store("Month", decimal(record.month + 1));
    store("Day", decimal(record.day));
    store("Hour", decimal(record.hour));
    store("Minute", decimal(record.minute));
    store("Second", decimal(record.second));
    // The range check keeps an unexpected weekday from indexing past the table; it gives an empty
    // text.
    store("WeekDay", record.weekday >= 0 && record.weekday <= 6 ? std::string(kWeekDays[record.weekday]) : std::string());
    // time counts millionths of a second, so 1500000 is stored as "1".
    store("TimeStamp", decimal(time / 1000000));

    std::tm tm{};
    const std::int64_t seconds = static_cast<std::int64_t>(time / 1000000);
    // strftime_l needs a std::tm, so the time is converted a second time, with the same choice of
    // local time or UTC as the numbers above.
    const bool converted = local ? Utils::localTime64(seconds, tm) : Utils::gmTime64(seconds, tm);
    const UserTimeLocale locale;
    if (converted) {
        store("Time", locale.format(timeFormatWithoutSeconds(timeOfDayFormat(locale)).c_str(), tm));
        store("DateLong", locale.format(kLongDateFormat, tm));
        store("DateShort", locale.format("%x", tm));
    } else {
        // The names are stored even when the conversion fails, so both paths hand over the same
        // set of variables.
        store("Time", std::string());
        store("DateLong", std::string());
        store("DateShort", std::string());
    }
}

} // namespace

// prefix and name are joined without a separator: "File" gives "FileYear".
void setDateTimeVariables(VariableSet& set, const std::string& prefix, Utils::Time time, bool local)
{
    storeDateTimeVariables(prefix, time, local,
                           [&](const char* name, const std::string& value) { set.set(prefix + name, value); });
}

void addDateTimeVariables(VariableSet& set, const std::string& prefix, Utils::Time time, bool local)
{
    storeDateTimeVariables(prefix, time, local,
                           [&](const char* name, const std::string& value) { set.emplace(prefix + name, value); });
}

} // namespace Translation
