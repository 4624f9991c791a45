/*
 * Gathers consecutive directory sectors into one component, starting from a sector that classifies
 * as directory content. The walk appends each plain directory sector's bytes and tracks the
 * highest cluster seen with its file size; it stops at a sector of another kind, an unreadable one
 * or the size limit. Trailing all-zero sectors are then counted separately. m_summary is scratch
 * space shared by every classification, so results are copied into fields before the next sector
 * is read.
 */
#include "engine/src/FileSystems/FAT/AnalyzerFATDirectory.h"

#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"

#include <vector>

namespace FileSystems {

namespace {

FATSectorKind classifyDirectorySector(FATSectorSummary& summary, const std::uint8_t* sector)
{
    std::array<FATDirectoryEntry, 16> entries;
    // Sixteen entries of 32 bytes fill the 512-byte sector exactly.
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::copy(sector + 32 * i, sector + 32 * (i + 1), entries[i].bytes.begin());
    return analyzeFATDirectorySector(summary, entries.data());
}

} // namespace

std::unique_ptr<Component> AnalyzerFATDirectory::analyze(const std::uint8_t* sector, std::uint64_t sectorNumber, Utils::DataView& view)
{
    const FATSectorKind first = classifyDirectorySector(m_summary, sector);
    // Long-name parts alone that no name's could be (a FAT sector's links to clusters
    // 0x0F00-0x0FFF) begin no directory.
    if (first == fskNotDirectory || first == fskEmpty || holdsOnlyStrayLongNameParts(m_summary))
        return nullptr;
    ComponentFATDirectory::Fields fields;
    fields.containsStart = first == fskRootStart || first == fskSubdirectoryStart;
    fields.root = first == fskRootStart;
    // A negative dotIndex means there is no such entry, so it must not be used as an index.
    if (fields.containsStart && m_summary.dotIndex >= 0)
        fields.selfReference = m_summary.entries[static_cast<std::size_t>(m_summary.dotIndex)].firstCluster();
    fields.highCluster = m_summary.highestCluster;
    fields.highClusterSize = m_summary.highestClusterFileSize;
    // The bytes are copied before the walk, because reading another sector may move the view's
    // buffer and leave the sector pointer stale.
    std::vector<std::uint8_t> entries(sector, sector + kSectorSize);

    const auto takeHigher = [&fields, this]() {
        // On equal clusters the earlier sector's file size is kept.
        if (m_summary.highestCluster > fields.highCluster) {
            fields.highCluster = m_summary.highestCluster;
            fields.highClusterSize = m_summary.highestClusterFileSize;
        }
    };
    std::uint64_t p = sectorNumber + 1;
    bool countZeros = true;  // the walk ended on an all-zero or unreadable sector
    while (p - sectorNumber < kMaximumSectors) {
        const std::uint8_t* next = readSector(view, p);
        if (!next)
            break;
        const FATSectorKind kind = classifyDirectorySector(m_summary, next);
        if (kind == fskEmpty)
            break;
        if (kind == fskNotDirectory) {
            countZeros = false;
            break;
        }
        takeHigher();
        if (kind != fskDirectory) {
            countZeros = false;
            break;
        }
        entries.insert(entries.end(), next, next + kSectorSize);
        ++p;
    }
    fields.validCount = static_cast<std::uint32_t>(p - sectorNumber);
    if (countZeros) {
        // Rounds the valid count up to whole blocks, measured from the directory's first sector.
        // With 3 valid sectors the bound is 128 sectors on, so at most 125 zero sectors are
        // counted; with exactly 128 valid sectors the bound is already reached and none are.
        const std::uint64_t bound = sectorNumber + (std::uint64_t{fields.validCount} + kZeroBlock - 1) / kZeroBlock * kZeroBlock;
        while (p < bound) {
            const std::uint8_t* next = readSector(view, p);
            if (!next || classifyDirectorySector(m_summary, next) != fskEmpty)
                break;
            ++p;
        }
        // Stays 0 when the walk ended on an unreadable sector, as the loop above then stops at
        // once.
        fields.zeroCount = static_cast<std::uint32_t>(p - sectorNumber - fields.validCount);
    }
    return std::make_unique<ComponentFATDirectory>(sectorNumber, fields, std::move(entries));
}

} // namespace FileSystems
