#pragma once

#include "core/src/Time.h"
#include "settings/src/VariableSet.h"

#include <string>

namespace Translation {

// Stores the eleven calendar variables of the time under prefix + name, replacing existing
// values: Year, Month (1-12), Day, Hour, Minute, Second, WeekDay ("Sun".."Sat"),
// TimeStamp (whole seconds since 1970), and, formatted for the user's LC_TIME locale
// whatever the process's global locale, Time (without seconds), DateLong and DateShort.
// local selects local time instead of UTC.
void setDateTimeVariables(VariableSet& set, const std::string& prefix, Utils::Time time, bool local);
// The same variables, but a name that the set itself already holds keeps its value.
void addDateTimeVariables(VariableSet& set, const std::string& prefix, Utils::Time time, bool local);

// The locale's time format without its seconds (and the separator before them).
std::string timeFormatWithoutSeconds(const std::string& format);

} // namespace Translation
