/*
 * Converts between the numbers of the drive back end and the program's own media types, states and
 * texts, and formats write progress. Enumeration values index the name tables directly, while
 * profiles and media types are matched by searching a small table in either direction. The
 * functions keep no state and report unknown input through a fallback value instead of an error.
 * The log operator builds on the text form, which in turn uses the action names.
 */
#include "app/src/DiscRec/DiscRecTypes.h"

#include "core/src/LogEntry.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace DiscRec {

namespace {

// Indexed by EMediaState, so the order must follow the enumeration: entry 10 is the text of
// msLoadedNotBlank.
constexpr const char* kStateNames[] = {"NoMedia",          "BecomingReady",  "InvalidMedia",  "DamagedMedia",
                                       "UpsideDown",       "IncompatibleMedia", "WriteProtected", "SpeedMismatch",
                                       "Busy",             "Locked",         "LoadedNotBlank", "LoadedBlank",
                                       "Unknown"};

// Indexed by EMediaType and also searched by parseMediaTypeName, so a changed spelling changes
// which names are accepted as input.
constexpr const char* kTypeNames[] = {"Unsupported", "CDR",       "CDRW",      "DVDRAM",
                                      "DVDPlusR",    "DVDPlusRW", "DVDPlusRDualLayer",
                                      "DVDDashR",    "DVDDashRW", "DVDDashRDualLayer",
                                      "DVDPlusRWDualLayer", "HDDVDR", "HDDVDRAM", "BDR", "BDRE"};

// MMC profiles of writable media: CD-R, CD-RW, DVD-R sequential, DVD-RAM, DVD-RW restricted
// overwrite, DVD-RW sequential, DVD-R DL sequential, DVD-R DL jump, DVD+RW, DVD+R, DDCD-R,
// DDCD-RW, DVD+RW DL, DVD+R DL, BD-R sequential, BD-R random, BD-RE, HD DVD-R, HD DVD-RAM.
constexpr std::int32_t kWritableProfiles[] = {0x09, 0x0A, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x1A, 0x1B,
                                              0x21, 0x22, 0x2A, 0x2B, 0x41, 0x42, 0x43, 0x51, 0x52};

struct ProfileType {
    std::int32_t profile;
    EMediaType type;
};

// Current profile to media type; the first profile of a type is the one a pseudo-recorder
// reports for it.
constexpr ProfileType kProfileTypes[] = {
    {0x09, mtCDR},           {0x0A, mtCDRW},          {0x12, mtDVDRAM},
    {0x1B, mtDVDPlusR},      {0x1A, mtDVDPlusRW},     {0x2B, mtDVDPlusRDualLayer},
    {0x11, mtDVDDashR},      {0x13, mtDVDDashRW},     {0x14, mtDVDDashRW},
    {0x15, mtDVDDashRDualLayer}, {0x16, mtDVDDashRDualLayer}, {0x2A, mtDVDPlusRWDualLayer},
    {0x51, mtHDDVDR},        {0x52, mtHDDVDRAM},      {0x41, mtBDR},
    {0x42, mtBDR},           {0x43, mtBDRE},
};

// N is deduced from the table, so the range check follows its length. With the 13 state names, 12
// gives "Unknown" and 13 gives "<Unknown>".
template <std::size_t N>
const char* nameAt(const char* const (&names)[N], std::int32_t value)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "<Unknown>";
}

} // namespace

const char* getWriteActionName(std::int32_t action)
{
    static constexpr const char* names[] = {"Validating", "Formatting", "Initializing", "Calibrating",
                                            "Writing",    "Finalizing", "Completed"};
    return nameAt(names, action);
}

const char* getMediaStateName(std::int32_t state)
{
    return nameAt(kStateNames, state);
}

const char* getMediaTypeName(std::int32_t type)
{
    return nameAt(kTypeNames, type);
}

bool parseMediaTypeName(const std::string& name, EMediaType& type)
{
    // Starts at 1 so that "Unsupported" is refused as a name. The comparison is exact, case
    // included, and type stays untouched when nothing matches.
    for (std::size_t i = 1; i < std::size(kTypeNames); ++i) {
        if (name == kTypeNames[i]) {
            type = static_cast<EMediaType>(i);
            return true;
        }
    }
    return false;
}

bool isWritableProfile(std::int32_t profile)
{
    // The stdio profile is tested on its own because it is no MMC profile. It has no entry in
    // kProfileTypes either, so mediaTypeFromProfile answers mtUnsupported for it.
    return profile == kProfileStdioFile ||
           std::find(std::begin(kWritableProfiles), std::end(kWritableProfiles), profile) != std::end(kWritableProfiles);
}

EMediaType mediaTypeFromProfile(std::int32_t profile)
{
    for (const ProfileType& entry : kProfileTypes)
        if (entry.profile == profile)
            return entry.type;
    return mtUnsupported;
}

std::int32_t profileFromMediaType(EMediaType type)
{
    // The first match wins, so a round trip can change the profile: 0x14 maps to mtDVDDashRW,
    // which maps back to 0x13.
    for (const ProfileType& entry : kProfileTypes)
        if (entry.type == type)
            return entry.profile;
    return 0;
}

EMediaState mediaStateFromDiscStatus(int discStatus)
{
    // enum burn_disc_status: 0 unready, 1 blank, 2 empty, 3 appendable, 4 full,
    // 5 ungrabbed, 6 unsuitable.
    switch (discStatus) {
    case 0:
        return msBecomingReady;
    case 1:
        return msLoadedBlank;
    case 2:
        return msNoMedia;
    // Appendable and full discs are treated alike, since either one already holds data.
    case 3:
    case 4:
        return msLoadedNotBlank;
    case 6:
        return msIncompatibleMedia;
    // Covers 5 (ungrabbed), where nothing is known about the disc, and numbers outside the
    // enumeration.
    default:
        return msUnknown;
    }
}

std::int32_t progressPercent(const WriteProgress& progress)
{
    if (progress.sectorCount <= 0)
        return 0;
    // Widened before the arithmetic because done * 100 leaves 32 bits once done passes 21,474,836
    // sectors. Start 100, last written 300 and count 400 give 200 * 100 / 400 = 50.
    const std::int64_t done = static_cast<std::int64_t>(progress.lastWrittenLba) - progress.startLba;
    const std::int64_t percent = done * 100 / progress.sectorCount;
    // A last written sector below the start gives a negative percent, which becomes 0.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(percent, 0, 100));
}

std::string describeProgress(const WriteProgress& p)
{
    std::string text;
    text += "State ";
    text += getWriteActionName(p.action);
    // Labels carry their own blanks, so the loop needs no separator logic. totalTime is not part
    // of the text.
    const std::pair<const char*, std::int32_t> fields[] = {
        {" Elapsed ", p.elapsedTime},        {" Remaining ", p.remainingTime},   {" StartLBA ", p.startLba},
        {" SectorCount ", p.sectorCount},    {" LastReadLBA ", p.lastReadLba},  {" LastWrittenLBA ", p.lastWrittenLba},
        {" TotalBuffer ", p.totalSystemBuffer}, {" UsedBuffer ", p.usedSystemBuffer}, {" FreeBuffer ", p.freeSystemBuffer}};
    for (const auto& [label, value] : fields) {
        text += label;
        text += std::to_string(value);
    }
    return text;
}

Log::LogEntry& operator<<(Log::LogEntry& entry, const WriteProgress& progress)
{
    return entry << describeProgress(progress);
}

} // namespace DiscRec
