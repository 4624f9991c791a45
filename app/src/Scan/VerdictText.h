#pragma once

#include "recognition/src/FindVerdict.h"

#include <string>

namespace KVApp {

// How the pages tell a find's verdict: one word per state, the same in the strip's mark,
// the Scan page's details, the Save list and the Save page's status line ("checking" while
// its check runs, "damaged" where a check found bytes not its own, "not verified" where no
// check could judge it and nothing else vouches for it; nothing for a whole find), and the
// reason where one is known, translated where the program has words for it.
class VerdictText {
public:
    // The translation key of the verdict's word; null for a whole find.
    static const char* wordKey(const FileInf::FindVerdict& verdict);
    // The translation key of a reason the program has words for; null for another (shown
    // as the program gives it).
    static const char* reasonKey(const char* why);
};

} // namespace KVApp
