/*
 * Measures how far the volumes and partitions described at the start of a medium reach beyond its
 * byte count. The measure method filters each layout the scan finds through volumePastEnd, and
 * reads the partition table only when no layout begins at sector 0. It keeps the largest excess,
 * not a sum, since the excesses all count from the same medium end. Sector arithmetic saturates,
 * so a huge damaged field cannot wrap round to a small end.
 */
#include "engine/src/MediumShortfall.h"

#include "core/src/CheckedArithmetic.h"
#include "core/src/DataView.h"
#include "engine/src/FileSystemScan.h"
#include "engine/src/FileSystems/AnalyzerMBRPartitionScheme.h"
#include "engine/src/FileSystems/ComponentExtendedBootRecord.h"
#include "engine/src/FileSystems/ComponentMasterBootRecord.h"
#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace KV {

namespace {

using FileSystems::kSectorBytes;

constexpr std::size_t kTableOffset = 446;
constexpr std::size_t kEntrySize = 16;
// The partition type of a protective MBR, which stands for a GPT table.
constexpr std::uint32_t kProtectiveType = 0xEE;

std::uint64_t sectorsToBytes(std::uint64_t sectors)
{
    return Utils::saturatingMultiply(sectors, static_cast<std::uint64_t>(kSectorBytes));
}

// How many entries the layout's first FAT copy holds.
std::uint64_t fatEntries(const FileSystems::FileSystemInfo& layout)
{
    switch (layout.kind) {
    case FileSystems::fsFAT12:
        // FAT12 packs an entry into 12 bits, so a FAT of 512 bytes holds 4096 / 12 = 341 whole
        // entries. The length is widened first so that the multiplication by 8 cannot overflow 32
        // bits.
        return std::uint64_t{layout.fat.lengthOfFAT} * 8 / 12;
    case FileSystems::fsFAT16:
        return std::uint64_t{layout.fat.lengthOfFAT} / 2;
    case FileSystems::fsFAT32:
        return layout.fat32.lengthOfFAT / 4;
    default:
        // With no entries, volumePastEnd always answers 0 for another kind, since it asks for at
        // least two.
        return 0;
    }
}

} // namespace

std::uint64_t MediumShortfall::layoutPastEnd(const FileSystems::FileSystemInfo& layout, std::uint64_t mediumBytes)
{
    const std::uint64_t end = sectorsToBytes(layout.end);
    // Compared before subtracting, because the unsigned difference would wrap for a volume that
    // fits.
    return end > mediumBytes ? end - mediumBytes : 0;
}

// For example, a FAT16 of 2048 bytes has 1024 entries: 1000 clusters need 1002 and pass, while a
// count doubled to 2000 needs 2002 and yields 0.
std::uint64_t MediumShortfall::volumePastEnd(const FileSystems::FileSystemInfo& layout, std::uint64_t mediumBytes)
{
    // Clusters 0 and 1 have entries but no data.
    if (fatEntries(layout) < Utils::saturatingAdd(layout.blockCount, 2))
        return 0;
    return layoutPastEnd(layout, mediumBytes);
}

std::uint64_t MediumShortfall::partitionsEnd(Utils::DataView& view)
{
    const std::uint8_t* data = view.getData(0, kSectorBytes);
    if (!data)
        return 0;
    std::array<std::uint8_t, kSectorBytes> sector{};
    // The analyzer gets this copy along with the view, so its input stays put whatever it reads
    // through the view.
    std::memcpy(sector.data(), data, sector.size());
    // Every entry's status is one a table gives, or the sector is none (boot code, or a
    // volume's first sector of another kind).
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint8_t status = sector[kTableOffset + i * kEntrySize];
        if (status != 0x00 && status != 0x80)
            return 0;
    }
    FileSystems::AnalyzerMBRPartitionScheme analyzer;
    const std::unique_ptr<FileSystems::Component> component = analyzer.analyze(sector.data(), 0, view);
    if (!component || component->getKind() != FileSystems::ctMasterBootRecord)
        return 0;
    const auto& mbr = static_cast<const FileSystems::ComponentMasterBootRecord&>(*component);
    std::uint64_t end = 0;
    // Start and count are sectors: a partition at 2048 with 8192 sectors ends at 10240, exclusive.
    // Empty entries and the protective type do not move the end.
    for (const FileSystems::PartitionEntry& partition : mbr.partitions)
        if (partition.type != 0 && partition.type != kProtectiveType && partition.count != 0)
            end = std::max(end, Utils::saturatingAdd(partition.start, partition.count));
    for (const std::unique_ptr<FileSystems::Component>& child : mbr.children) {
        // The kind check is what makes the static_cast below valid.
        if (child->getKind() != FileSystems::ctExtendedBootRecord)
            continue;
        const auto& ebr = static_cast<const FileSystems::ComponentExtendedBootRecord&>(*child);
        if (ebr.partitionType != 0 && ebr.partitionExtent.length != 0)
            end = std::max(end, ebr.partitionExtent.end());
    }
    return sectorsToBytes(end);
}

std::uint64_t MediumShortfall::measure(Utils::DataView& view, std::uint64_t mediumBytes)
{
    std::vector<FileSystems::FileSystemInfo> layouts;
    // A failed scan may leave some layouts behind; they are dropped, and the partition table alone
    // then decides.
    if (FileSystemScan::firstSectorLayouts(view, layouts) != Utils::resOK)
        layouts.clear();
    std::uint64_t past = 0;
    bool volumeAtStart = false;
    for (const FileSystems::FileSystemInfo& layout : layouts) {
        volumeAtStart = volumeAtStart || layout.start == 0;
        past = std::max(past, volumePastEnd(layout, mediumBytes));
    }
    // A FAT boot sector at sector 0 is read as one, whatever its boot code holds where a
    // partition table would lie.
    if (!volumeAtStart) {
        const std::uint64_t end = partitionsEnd(view);
        past = std::max(past, end > mediumBytes ? end - mediumBytes : 0);
    }
    return past;
}

} // namespace KV
