#pragma once

#include "core/src/Time.h"

#include <string>

namespace KVApp {

// The names of the folders the program makes below a save directory for each scan's files:
// the scan's start in local time as "YYYY-MM-DD hh.mm", and "YYYY-MM-DD hh.mm (n)" with n
// from 2 on when that name is taken. Only folders of such a name are the program's own
// below a save directory the user chose: the rest of it is the user's.
class SaveFolderName {
public:
    // The name for the start time; number 1 gives the plain name, 2 and more the "(n)" form.
    static std::string make(const Utils::BrokenDownTime& start, int number);
    // Whether the name has one of the two forms.
    static bool matches(const std::string& name);
};

} // namespace KVApp
