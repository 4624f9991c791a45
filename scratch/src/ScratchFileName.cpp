/*
 * Checks length and prefix before the digits, so "KV" followed by 16 characters with a lower-case
 * "a" fails.
 */
#include "scratch/src/ScratchFileName.h"

bool ScratchFileName::matches(const std::string& name)
{
    if (name.size() != 18 || name.compare(0, 2, "KV") != 0)
        return false;
    for (std::size_t i = 2; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}
