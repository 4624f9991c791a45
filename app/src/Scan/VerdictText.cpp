/*
 * Maps a verdict's state and its reason text to translation keys, which the caller still has to
 * look up; a null key means that there is no word to show.
 */
#include "app/src/Scan/VerdictText.h"

#include <cstring>

namespace KVApp {

namespace {

// why must equal the reason's text byte for byte: a text reworded elsewhere no longer matches, and
// reasonKey then gives null.
struct KnownReason {
    const char* why;
    const char* key;
};

// The reasons most finds in doubt give, by their text.
constexpr KnownReason kKnownReasons[] = {
    {"its picture data stop decoding; cut where they stop", "Verdict.WhyPictureStops"},
    {"another file begins inside it; cut where it begins", "Verdict.WhyAnotherBegins"},
    {"some of its blocks could not be read", "Verdict.WhyUnreadable"},
    {"its check was stopped before it ended", "Verdict.WhyStopped"},
    {"its data end before the size its entry gives", "Verdict.WhyDataEnd"},
};

} // namespace

const char* VerdictText::wordKey(const FileInf::FindVerdict& verdict)
{
    // Tested first, so a pending verdict reads as checking whatever the later tests would say.
    if (verdict.isPending())
        return "Verdict.Checking";
    if (verdict.isContradicted())
        return "Verdict.Damaged";
    if (verdict.isNotVerified())
        return "Verdict.NotVerified";
    return nullptr;
}

const char* VerdictText::reasonKey(const char* why)
{
    if (!why)
        return nullptr;
    for (const KnownReason& known : kKnownReasons)
        if (std::strcmp(known.why, why) == 0)
            return known.key;
    return nullptr;
}

} // namespace KVApp
