/*
 * Checks FAT boot sector values and works out two of them from the volume itself where the boot
 * sector may be wrong. The number of FAT copies is raised by comparing sectors of the view with
 * the first copy, and the total size is bounded by what a FAT can count and what the view holds.
 * Sums and products that could overflow mostly saturate, so extreme values end in a failed read or
 * a limit.
 */
#include "engine/src/FileSystems/FAT/FATBootSectorChecks.h"

#include "core/src/CheckedArithmetic.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace FileSystems {

namespace {

// A boot sector counts its FAT copies in one byte.
constexpr std::uint32_t kMostFATCopies = 255;
// The sectors of a further copy compared with the first copy's, at most.
constexpr std::uint64_t kComparedSectors = 8;

// A copy of sector n of the view into bytes; false when the view cannot serve it.
bool copySector(Utils::DataView& view, std::uint64_t n, std::array<std::uint8_t, kSectorBytes>& bytes)
{
    // Beyond this the byte offset would wrap and read some unrelated sector.
    if (n > std::numeric_limits<std::uint64_t>::max() / kSectorBytes)
        return false;
    const std::uint8_t* data = view.getData(n * kSectorBytes, kSectorBytes);
    if (!data)
        return false;
    std::memcpy(bytes.data(), data, kSectorBytes);
    return true;
}

} // namespace

bool isFATSectorSize(std::uint32_t bytesPerSector)
{
    return bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 || bytesPerSector == 4096;
}

bool isFATClusterFactor(std::uint32_t sectorsPerCluster)
{
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4 and
    // fails.
    return sectorsPerCluster != 0 && sectorsPerCluster <= 128 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

std::uint32_t countFATCopies(Utils::DataView& view, std::uint64_t firstFAT, std::uint64_t copyLength,
                             std::uint32_t counted)
{
    std::array<std::uint8_t, kSectorBytes> first{};
    // Unless a table's first bytes are at firstFAT, there is nothing to compare with, and the
    // given count stands.
    if (copyLength == 0 || counted == 0 || !copySector(view, firstFAT, first) || first[0] < 0xF0 || first[1] != 0xFF ||
        first[2] != 0xFF)
        return counted;
    const std::uint64_t compared = std::min(copyLength, kComparedSectors);
    // An unreadable sector counts as a difference, and so does a saturated sector number, which
    // copySector refuses.
    const auto sameAsFirstCopy = [&](std::uint64_t start) {
        std::array<std::uint8_t, kSectorBytes> mine{};
        std::array<std::uint8_t, kSectorBytes> theirs{};
        for (std::uint64_t j = 0; j < compared; ++j)
            if (!copySector(view, Utils::saturatingAdd(start, j), mine) ||
                !copySector(view, Utils::saturatingAdd(firstFAT, j), theirs) || mine != theirs)
                return false;
        return true;
    };
    // With 2 copies counted and a copyLength of 9, the next candidate starts at firstFAT + 18,
    // then at firstFAT + 27; the first mismatch ends the search. The count is never lowered.
    while (counted < kMostFATCopies &&
           sameAsFirstCopy(Utils::saturatingAdd(firstFAT, Utils::saturatingMultiply(copyLength, counted))))
        ++counted;
    return counted;
}

std::uint64_t totalSectorsShown(Utils::DataView& view, std::uint64_t volumeStart, std::uint32_t bytesPerSector,
                                std::uint64_t metadataSectors, std::uint64_t sectorsPerFAT,
                                std::uint32_t sectorsPerCluster, std::uint32_t fatBits)
{
    if (bytesPerSector == 0 || sectorsPerCluster == 0 || fatBits == 0)
        return 0;
    // A FAT12 copy of 9 sectors of 512 bytes has 9 * 512 * 8 / 12 = 3072 entries, which count 3070
    // clusters after the two reserved ones.
    const std::uint64_t entries = Utils::saturatingMultiply(sectorsPerFAT, bytesPerSector) * 8 / fatBits;
    if (entries <= 2)
        return 0;
    const std::uint64_t byFAT =
        Utils::saturatingAdd(metadataSectors, Utils::saturatingMultiply(entries - 2, sectorsPerCluster));
    const std::uint64_t viewBytes = Utils::saturatingMultiply(view.getUnitCount(), view.getUnitSize());
    const std::uint64_t startBytes = Utils::saturatingMultiply(volumeStart, kSectorBytes);
    // A volume that starts at or past the view's end gets 0, as the subtraction would wrap.
    const std::uint64_t byView = viewBytes > startBytes ? (viewBytes - startBytes) / bytesPerSector : 0;
    const std::uint64_t total = std::min(byFAT, byView);
    // The total must leave room for at least one whole cluster behind the metadata.
    return total >= Utils::saturatingAdd(metadataSectors, sectorsPerCluster) ? total : 0;
}

} // namespace FileSystems
