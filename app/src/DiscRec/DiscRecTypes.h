#pragma once

// The plain types of the disc-recording layer: media states and types, write actions, one
// progress report, and the tables that turn the back end's numbers into them.

#include <cstdint>
#include <string>

namespace Log {
class LogEntry;
}

namespace DiscRec {

// A sector of a data disc; image sizes and free space are counted in these.
inline constexpr std::uint64_t kSectorSize = 2048;

enum EWriteAction : std::int32_t {
    waValidating = 0,
    waFormatting = 1,
    waInitializing = 2,
    waCalibrating = 3,
    waWriting = 4,
    waFinalizing = 5,
    waCompleted = 6,
};

enum EMediaState : std::int32_t {
    msNoMedia = 0,
    msBecomingReady = 1,
    msInvalidMedia = 2,
    msDamagedMedia = 3,
    msUpsideDown = 4,
    msIncompatibleMedia = 5,
    msWriteProtected = 6,
    msSpeedMismatch = 7,
    msBusy = 8,
    msLocked = 9,
    msLoadedNotBlank = 10,
    msLoadedBlank = 11,
    msUnknown = 12,
};

enum EMediaType : std::int32_t {
    mtUnsupported = 0,
    mtCDR = 1,
    mtCDRW = 2,
    mtDVDRAM = 3,
    mtDVDPlusR = 4,
    mtDVDPlusRW = 5,
    mtDVDPlusRDualLayer = 6,
    mtDVDDashR = 7,
    mtDVDDashRW = 8,
    mtDVDDashRDualLayer = 9,
    mtDVDPlusRWDualLayer = 10,
    mtHDDVDR = 11,
    mtHDDVDRAM = 12,
    mtBDR = 13,
    mtBDRE = 14,
};

// One progress report of a write.
struct WriteProgress {
    std::int32_t action = waValidating;
    std::int32_t elapsedTime = 0;
    std::int32_t remainingTime = 0;
    std::int32_t totalTime = 0;
    std::int32_t startLba = 0;
    std::int32_t sectorCount = 0;
    std::int32_t lastReadLba = 0;
    std::int32_t lastWrittenLba = 0;
    std::int32_t totalSystemBuffer = 0;
    std::int32_t usedSystemBuffer = 0;
    std::int32_t freeSystemBuffer = 0;
};

// Text forms; "<Unknown>" for a value outside the enumeration.
const char* getWriteActionName(std::int32_t action);
const char* getMediaStateName(std::int32_t state);
const char* getMediaTypeName(std::int32_t type);
// The media type of a text form ("DVDPlusR"); false for an unknown name.
bool parseMediaTypeName(const std::string& name, EMediaType& type);

// The libburn pseudo-profile of a stdio: drive (a plain file).
inline constexpr std::int32_t kProfileStdioFile = 0xFFFF;
// True for the MMC profiles of media a recorder can write, and for a stdio: file.
bool isWritableProfile(std::int32_t profile);
// The media type of the current MMC profile; Unsupported for read-only or unknown ones.
EMediaType mediaTypeFromProfile(std::int32_t profile);
// A profile that stands for a media type (for pseudo-recorders); 0 for Unsupported.
std::int32_t profileFromMediaType(EMediaType type);
// The media state of a libburn disc status (enum burn_disc_status as its number).
EMediaState mediaStateFromDiscStatus(int discStatus);

// Percent written: (last written - start) * 100 / count, in 64 bits, clamped to 0..100;
// 0 for a count of 0 or less.
std::int32_t progressPercent(const WriteProgress& progress);

// Sectors a file of this many bytes occupies.
inline std::uint64_t sectorsForBytes(std::uint64_t bytes)
{
    return bytes / kSectorSize + (bytes % kSectorSize != 0 ? 1 : 0);
}

// "State <action> Elapsed <n> Remaining <n> StartLBA <n> SectorCount <n> LastReadLBA <n>
// LastWrittenLBA <n> TotalBuffer <n> UsedBuffer <n> FreeBuffer <n>".
std::string describeProgress(const WriteProgress& progress);
Log::LogEntry& operator<<(Log::LogEntry& entry, const WriteProgress& progress);

} // namespace DiscRec
