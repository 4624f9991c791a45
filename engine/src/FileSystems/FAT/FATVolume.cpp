#include "engine/src/FileSystems/FAT/FATVolume.h"

#include "core/src/CheckedArithmetic.h"
#include "core/src/DataView.h"
#include "core/src/SubsetDataView.h"
#include "engine/src/FileSystems/FAT/FATTable.h"
#include "engine/src/FileSystems/SectorSize.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace FileSystems {

using Utils::saturatingAdd;
using Utils::saturatingMultiply;

FATVolume::FATVolume(Utils::DataView& view, const FileSystemInfo& layout) : m_view(view), m_layout(layout) {}

void FATVolume::reset()
{
    m_copiesLoaded = 0;
    m_sectorsPerCluster = m_layout.blockSize / kSectorBytes;
    // Every cluster of a real volume belongs to one chain: walks of a few times the clusters
    // the volume can hold cover any real volume.
    const std::uint64_t clusters = m_sectorsPerCluster == 0
                                       ? 0
                                       : std::min<std::uint64_t>(m_layout.blockCount, sectors() / m_sectorsPerCluster);
    m_copies.reset(saturatingAdd(saturatingMultiply(clusters, kChainBudgetPerCluster), kChainBudgetBase));
}

void FATVolume::loadCopy(std::uint32_t copy)
{
    m_copies.addCopy(copy, std::make_unique<FATTable>(m_view, m_layout, copy), readSector(fatStart(copy)));
    ++m_copiesLoaded;
}

std::uint64_t FATVolume::sectors() const
{
    return m_view.getExtent() / kSectorBytes;
}

std::uint64_t FATVolume::bytes() const
{
    return saturatingMultiply(sectors(), kSectorBytes);
}

const std::uint8_t* FATVolume::readSector(std::uint64_t sector) const
{
    // A volume's view serves bytes past the volume's end (those of what follows it): they
    // are not this volume's.
    if (sector >= sectors())
        return nullptr;
    return m_view.getData(sector * kSectorBytes, kSectorBytes);
}

bool FATVolume::isZeroSector(std::uint64_t sector) const
{
    const std::uint8_t* data = readSector(sector);
    return data && std::all_of(data, data + kSectorBytes, [](std::uint8_t b) { return b == 0; });
}

const std::uint8_t* FATVolume::bytesAt(std::uint64_t offset, std::uint32_t length) const
{
    return m_view.getData(offset, length);
}

bool FATVolume::summarize(std::uint64_t sector, FATSectorKind& kind, FATSectorSummary& summary,
                          bool skipInvalid) const
{
    const std::uint8_t* data = readSector(sector);
    if (!data)
        return false;
    FATDirectoryEntry entries[16];
    std::memcpy(entries, data, sizeof(entries));
    kind = analyzeFATDirectorySector(summary, entries, skipInvalid);
    return true;
}

std::uint64_t FATVolume::clusterToSector(std::uint64_t cluster) const
{
    if (m_sectorsPerCluster == 0 || cluster < 2 || cluster - 2 >= m_layout.blockCount)
        return kNone;
    const std::uint64_t offset = saturatingMultiply(cluster - 2, m_sectorsPerCluster);
    const std::uint64_t sector = saturatingAdd(offset, m_layout.relativeDataSector);
    return sector == kNone ? kNone : sector;
}

std::uint64_t FATVolume::sectorToCluster(std::uint64_t sector) const
{
    if (m_sectorsPerCluster == 0 || sector < m_layout.relativeDataSector)
        return kNone;
    const std::uint64_t offset = sector - m_layout.relativeDataSector;
    if (offset % m_sectorsPerCluster != 0)
        return kNone;
    const std::uint64_t index = offset / m_sectorsPerCluster;
    if (index >= m_layout.blockCount || index > 0xFFFFFFFFull - 2)
        return kNone;
    return index + 2;
}

std::uint64_t FATVolume::clustersFor(std::uint64_t bytes) const
{
    const std::uint64_t size = m_layout.blockSize;
    return size == 0 ? 0 : bytes / size + (bytes % size != 0 ? 1 : 0);
}

std::uint32_t FATVolume::entryCluster(const FATDirectoryEntry& entry) const
{
    // FAT12 and FAT16 keep the high word 0: one damaged there leaves the low word.
    return m_layout.kind == fsFAT32 ? entry.firstCluster() : entry.clusterLow();
}

std::uint64_t FATVolume::fatSectors() const
{
    switch (m_layout.kind) {
    case fsFAT12:
    case fsFAT16:
        return m_layout.fat.lengthOfFAT / kSectorBytes;
    case fsFAT32:
        return m_layout.fat32.lengthOfFAT / kSectorBytes;
    default:
        return 0;
    }
}

std::uint64_t FATVolume::fatStart(std::uint64_t copy) const
{
    std::uint64_t offset = 0;
    switch (m_layout.kind) {
    case fsFAT12:
    case fsFAT16:
        offset = m_layout.fat.offsetOfFirstFAT;
        break;
    case fsFAT32:
        offset = m_layout.fat32.offsetOfFirstFAT;
        break;
    default:
        return 0;
    }
    return saturatingAdd(saturatingMultiply(copy, fatSectors()), offset / kSectorBytes);
}

std::uint32_t FATVolume::copiesToLoad() const
{
    // Copies without a whole sector hold nothing to load.
    if (fatSectors() == 0)
        return 0;
    return std::min(m_layout.numberOfFATs, kMaxFATCopies);
}

bool FATVolume::isFolderInUse(std::uint64_t offset) const
{
    // The fixed root region of FAT12 and FAT16 has no cluster: a FAT as its volume writes it
    // keeps the media mark in its first entry, which a lost (zeroed) one does not.
    const std::uint64_t cluster = sectorToCluster(offset / kSectorBytes);
    return !m_copies.isFree(cluster == kNone ? 0 : static_cast<std::uint32_t>(cluster));
}

bool FATVolume::folderGoesOnPast(std::uint64_t sector) const
{
    const std::uint64_t cluster = sectorToCluster(sector);
    if (cluster == kNone)
        return false;
    // The sectors after the first in its cluster, and the first of the next cluster the FAT
    // chains to it: one that reads as a folder's middle sector, with no damage, shows the
    // folder lies there.
    std::vector<std::uint64_t> following;
    for (std::uint64_t j = 1; j < sectorsPerCluster(); ++j)
        following.push_back(sector + j);
    std::deque<std::uint32_t> chain;
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    const FATCopyJudge::Verdict verdict =
        m_copies.resolveChain(static_cast<std::uint32_t>(cluster), 0, true, chain, walk);
    if ((verdict == FATCopyJudge::Verdict::Agreed || verdict == FATCopyJudge::Verdict::Resolved) && chain.size() > 1)
        if (const std::uint64_t second = clusterToSector(chain[1]); second != kNone)
            following.push_back(second);
    for (const std::uint64_t next : following) {
        FATSectorKind kind = fskNotDirectory;
        if (summarize(next, kind, m_summary, false) && kind == fskDirectory)
            return true;
    }
    return false;
}

void FATVolume::addRun(VolumeObjectImpl& file, std::uint64_t offset, std::uint64_t length, bool proven) const
{
    // Runs end at the volume's end: what lies past it belongs to something else. A chain the
    // FAT proves runs on to the end its layout gives, past the end of a medium (an image)
    // that ends before its volume: those bytes are the file's, and unreadable.
    const std::uint64_t layoutBytes =
        saturatingMultiply(m_layout.end > m_layout.start ? m_layout.end - m_layout.start : 0, kSectorBytes);
    const std::uint64_t volumeBytes = proven ? std::max(bytes(), layoutBytes) : bytes();
    if (offset >= volumeBytes || length == 0)
        return;
    length = std::min(length, volumeBytes - offset);
    if (!file.runs.empty() && file.runs.back().first + file.runs.back().second == offset)
        file.runs.back().second += length;
    else
        file.runs.emplace_back(offset, length);
}

std::uint64_t FATVolume::clustersBeforeDirectory(std::uint64_t first, std::uint64_t count) const
{
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t sector = clusterToSector(first + i);
        FATSectorKind kind = fskNotDirectory;
        if (sector == kNone || !summarize(sector, kind, m_summary, false))
            return i;
        if (kind == fskRootStart || kind == fskSubdirectoryStart)
            return i;
        // A middle sector of a directory names a file or folder: bytes that pass for a
        // long-name part alone are no directory's.
        if (kind == fskDirectory &&
            std::any_of(m_summary.entries.begin(), m_summary.entries.end(), [](const FATDirectoryEntry& entry) {
                return entry.attributes() != FATDirectoryEntry::kAttributeLongName;
            }))
            return i;
    }
    return count;
}

GuessedExtentProof::Deferred FATVolume::measureGuessedRun(std::uint64_t offset, std::uint64_t length,
                                                          std::uint64_t size) const
{
    // The run and one cluster more: a kind that runs on past the file's size into the next
    // bytes shows so.
    const std::uint64_t volumeBytes = bytes();
    if (offset >= volumeBytes)
        return {};
    const std::uint64_t end = std::min(volumeBytes, saturatingAdd(saturatingAdd(offset, length), m_layout.blockSize));
    Utils::SubsetDataView view(m_view, offset, end);
    return GuessedExtentProof::measureStructure(view, size, m_layout.blockSize);
}

FATVolume::ForeignFile FATVolume::judgeForeignFile(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& deviceRuns, std::uint64_t size) const
{
    if (deviceRuns.empty() || size == 0)
        return ForeignFile::Agrees;
    const std::uint64_t begin = saturatingMultiply(m_layout.start, kSectorBytes);
    const std::uint64_t dataBegin =
        saturatingAdd(begin, saturatingMultiply(m_layout.relativeDataSector, kSectorBytes));
    const std::uint64_t end = saturatingAdd(begin, bytes());
    for (const auto& [offset, length] : deviceRuns)
        if (offset < dataBegin || saturatingAdd(offset, length) > end)
            return ForeignFile::OutsideDataArea;
    const std::uint64_t first = deviceRuns.front().first - begin;
    const std::uint64_t cluster = first % kSectorBytes == 0 ? sectorToCluster(first / kSectorBytes) : kNone;
    if (cluster == kNone)
        return ForeignFile::ChainedOtherwise;
    const auto start = static_cast<std::uint32_t>(cluster);
    if (m_copies.isFree(start))
        return ForeignFile::FreeStart;
    // Only the clusters the volume holds can lead into it.
    if (!m_copies.isChainHead(start, clusterLimit()))
        return ForeignFile::InsideOtherChain;
    std::pair<FATChainStatus, FATChainLength> walk{fcsOutOfRange, fclShort};
    using Verdict = FATCopyJudge::Verdict;
    const Verdict verdict = m_copies.resolveChain(start, size, false, m_chain, walk);
    if ((verdict != Verdict::Agreed && verdict != Verdict::Resolved) || walk.first != fcsEndOfChain ||
        walk.second != fclExact)
        return ForeignFile::ChainedOtherwise;
    // The chain's bytes, as many as the file's size, against the file's.
    std::uint64_t left = size;
    std::size_t run = 0;
    std::uint64_t intoRun = 0;
    for (const std::uint32_t link : m_chain) {
        const std::uint64_t sector = clusterToSector(link);
        if (sector == kNone)
            return ForeignFile::ChainedOtherwise;
        std::uint64_t at = begin + sector * kSectorBytes;
        std::uint64_t take = std::min<std::uint64_t>(left, m_layout.blockSize);
        left -= take;
        while (take != 0) {
            if (run >= deviceRuns.size() || deviceRuns[run].first + intoRun != at)
                return ForeignFile::ChainedOtherwise;
            const std::uint64_t step = std::min(take, deviceRuns[run].second - intoRun);
            at += step;
            take -= step;
            intoRun += step;
            if (intoRun == deviceRuns[run].second) {
                ++run;
                intoRun = 0;
            }
        }
    }
    return left == 0 ? ForeignFile::Agrees : ForeignFile::ChainedOtherwise;
}

std::uint64_t FATVolume::clusterLimit() const
{
    const std::uint64_t clusters =
        std::min(m_layout.blockCount, (sectors() - m_layout.relativeDataSector) / m_sectorsPerCluster);
    return clusters + 2;
}

bool FATVolume::linksLeftUndecided() const
{
    if (m_sectorsPerCluster == 0 || m_layout.relativeDataSector >= sectors())
        return false;
    return m_copies.anyUndecidedLink(clusterLimit());
}

} // namespace FileSystems
