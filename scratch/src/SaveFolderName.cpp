/*
 * Builds a save folder's name from a scan's start and tests whether a given name has that shape.
 * The two must agree on the layout: make prints zero-padded fields, and matches compares them by
 * position with a digit pattern. Only the shape counts, not the calendar, so month 99 passes.
 */
#include "scratch/src/SaveFolderName.h"

#include "core/src/FileSystemUtils.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace KVApp {

namespace {

// Whether text follows the pattern, where '9' stands for any digit and every other
// character for itself.
bool followsSaveFolderPattern(std::string_view text, std::string_view pattern)
{
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

} // namespace

std::string SaveFolderName::make(const Utils::BrokenDownTime& start, int number)
{
    char base[64];
    // The month counts from 0 here, so month 2, day 5, 9:07 ends up as "03-05 09.07".
    std::snprintf(base, sizeof base, "%04i-%02i-%02i %02i.%02i", start.year, start.month + 1, start.day, start.hour,
                  start.minute);
    return Utils::numberedFolderName(base, number);
}

bool SaveFolderName::matches(const std::string& name)
{
    constexpr std::string_view kBase = "9999-99-99 99.99";
    const std::string_view text(name);
    if (text.size() < kBase.size() || !followsSaveFolderPattern(text.substr(0, kBase.size()), kBase))
        return false;
    std::string_view rest = text.substr(kBase.size());
    if (rest.empty())
        return true;
    // " (n)": n a number from 2 on, written without a leading zero.
    if (rest.size() < 4 || rest.substr(0, 2) != " (" || rest.back() != ')')
        return false;
    // Drops " (" and ")": a rest of " (12)" has 5 characters, so 2 are taken from position 2,
    // giving "12".
    const std::string_view number = rest.substr(2, rest.size() - 3);
    if (number.empty() || number.size() > 9 || number[0] == '0' || number == "1")
        return false;
    return followsSaveFolderPattern(number, std::string(number.size(), '9'));
}

} // namespace KVApp
