#include "engine/src/FileSystems/LayoutAnalyzerImpl.h"

#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT12Table.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT16Table.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT1XBootSector.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/AnalyzerFAT32Table.h"
#include "engine/src/FileSystems/FAT/AnalyzerFATDirectory.h"
#include "engine/src/FileSystems/AnalyzerMBRPartitionScheme.h"
#include "engine/src/FileSystems/FAT/BootSectorGeometry.h"
#include "engine/src/FileSystems/FAT/RebuiltLayoutFAT.h"
#include "engine/src/FileSystems/CandidateMap.h"
#include "engine/src/FileSystems/ComponentExtendedBootRecord.h"
#include "engine/src/FileSystems/FAT/ComponentFAT32BootSector.h"
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"
#include "engine/src/FileSystems/ComponentMasterBootRecord.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace FileSystems {

namespace {

constexpr const char* kTag = "LayoutAnalyzerImpl";
constexpr std::uint64_t kSector = kSectorBytes;
// A mode-2 step reads at most one chunk of the view, and never more than this many sectors.
constexpr std::uint64_t kMaximumRun = 65536;

constexpr std::uint64_t kDefaults[kLayoutAnalyzerOptionCount] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 512, 512};

std::uint32_t saturated32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

bool isBootSectorKind(EComponentType kind)
{
    return kind == ctFAT12BootSector || kind == ctFAT16BootSector || kind == ctFAT32BootSector;
}

void logPassBegin(int pass)
{
    KV_LOG(kTag, Log::kDebug) << "=========================== Pass " << pass
                              << " Begin ===========================";
}

void logCandidates(const CandidateMap& candidates, int pass)
{
    if (!Log::wouldLog(Log::kDebug))
        return;
    KV_LOG(kTag, Log::kDebug) << "Layout list after pass " << pass << ":";
    for (const auto& entry : candidates)
        entry.second->logWithDirectories();
}

// Whether the table lies in the FAT area of the volume the record describes.
bool inFATArea(const FileSystemInfo& record, const Extent& table)
{
    const bool fat32 = record.kind == fsFAT32;
    const std::uint64_t offset = fat32 ? record.fat32.offsetOfFirstFAT : record.fat.offsetOfFirstFAT;
    const std::uint64_t length = fat32 ? record.fat32.lengthOfFAT : record.fat.lengthOfFAT;
    if (record.kind != fsFAT12 && record.kind != fsFAT16 && !fat32)
        return false;
    const std::uint64_t first = record.start + offset / kSector;
    const std::uint64_t end = first + length / kSector * record.numberOfFATs;
    return table.length != 0 && table.offset >= first && table.end() <= end;
}

// Offers every directory of the list; the ones some candidate took leave it.
void offerDirectories(CandidateMap& candidates, std::vector<const ComponentFATDirectory*>& directories, bool strict)
{
    std::erase_if(directories, [&](const ComponentFATDirectory* directory) {
        return addDirectoryToCandidates(candidates, *directory, strict);
    });
}

} // namespace

LayoutAnalyzerImpl::LayoutAnalyzerImpl(Utils::DataView& view) : Utils::DataViewDelegate(view)
{
    reset();
}

LayoutAnalyzerImpl::~LayoutAnalyzerImpl() = default;

void LayoutAnalyzerImpl::reset()
{
    m_results.clear();
    m_searchSet.clear();
    m_partitionSet.clear();
    m_reservedSet.clear();
    m_claimedSet.clear();
    m_bootSectorSets.clear();
    m_resume.clear();
    m_components.clear();
    m_analyzers.clear();
    m_position = 0;
    m_sectorCount = 0;
    m_state = stIdle;
    m_mode = 0;
    std::copy(std::begin(kDefaults), std::end(kDefaults), m_options.begin());
}

Utils::Result LayoutAnalyzerImpl::setOption(std::uint32_t index, std::uint64_t value)
{
    if (index >= kLayoutAnalyzerOptionCount)
        return Utils::resInvalidParameter;
    m_options[index] = value;
    return Utils::resOK;
}

std::uint64_t LayoutAnalyzerImpl::getOption(std::uint32_t index) const
{
    return index < kLayoutAnalyzerOptionCount ? m_options[index] : 0;
}

std::vector<std::uint32_t> LayoutAnalyzerImpl::enabledBootSectorKinds() const
{
    std::vector<std::uint32_t> kinds;
    if (optionOn(laoFAT12BootSector))
        kinds.push_back(ctFAT12BootSector);
    if (optionOn(laoFAT16BootSector))
        kinds.push_back(ctFAT16BootSector);
    if (optionOn(laoFAT32BootSector))
        kinds.push_back(ctFAT32BootSector);
    return kinds;
}

Utils::Result LayoutAnalyzerImpl::start()
{
    if (m_state != stIdle)
        return Utils::resBusy;
    m_position = 0;
    m_sectorCount = getExtent() / kSector;
    if (m_options[laoMode] > 2)
        return Utils::resInvalidConfiguration;
    m_mode = static_cast<std::uint32_t>(m_options[laoMode]);
    if (m_mode == 2) {
        m_searchSet.add(Extent{0, m_sectorCount});
        // The boot sectors are tried before the partition table: a sector that proves itself
        // a FAT boot sector is not read as a table for bytes of its boot code.
        if (optionOn(laoFAT12BootSector) || optionOn(laoFAT16BootSector))
            m_analyzers.push_back(std::make_unique<AnalyzerFAT1XBootSector>());
        if (optionOn(laoFAT32BootSector))
            m_analyzers.push_back(std::make_unique<AnalyzerFAT32BootSector>());
        if (optionOn(laoMasterBootRecord))
            m_analyzers.push_back(std::make_unique<AnalyzerMBRPartitionScheme>());
        if (optionOn(laoFAT12Table))
            m_analyzers.push_back(std::make_unique<AnalyzerFAT12Table>());
        if (optionOn(laoFAT16Table))
            m_analyzers.push_back(std::make_unique<AnalyzerFAT16Table>());
        if (optionOn(laoFAT32Table))
            m_analyzers.push_back(std::make_unique<AnalyzerFAT32Table>());
        if (optionOn(laoFATDirectory))
            m_analyzers.push_back(std::make_unique<AnalyzerFATDirectory>());
    } else {
        const Extent window = Extent::clamped(0, m_options[laoWindow]);
        m_searchSet.add(window);
        if (optionOn(laoMasterBootRecord))
            m_partitionSet.add(window);
        if (optionOn(laoReserved2))
            m_reservedSet.add(window);
        for (std::uint32_t kind : enabledBootSectorKinds())
            m_bootSectorSets[kind].add(window);
    }
    m_state = stRunning;
    return Utils::resOK;
}

Utils::Result LayoutAnalyzerImpl::step()
{
    if (m_state != stRunning)
        return Utils::resInactive;
    if (m_mode == 2) {
        // Up to the end of the chunk the position lies in, so one step reads one chunk.
        std::uint64_t runEnd = m_position + 1;
        const std::uint32_t chunk = getChunkSize();
        if (chunk >= kSector) {
            // Modular arithmetic also serves a chunk that begins before byte 0.
            const std::uint64_t chunkEnd = (alignToChunk(m_position * kSector) + chunk) / kSector;
            if (chunkEnd > m_position)
                runEnd = std::min(chunkEnd, m_position + kMaximumRun);
        }
        runEnd = std::min(runEnd, m_sectorCount);
        while (m_position < runEnd)
            if (!analyzeSector(m_position))
                ++m_position;
        if (m_position >= m_sectorCount)
            solve();
    } else if (m_position < m_sectorCount) {
        const Extent here{m_position, 1};
        if (m_searchSet.covers(here)) {
            // A sector that proves itself a FAT boot sector is read as one: bytes of its boot
            // code where a partition table would lie make no table of it.
            std::uint32_t flags = 0;
            for (const auto& [kind, set] : m_bootSectorSets)
                if (set.covers(here))
                    flags |= 1u << kind;
            const bool bootSector = flags != 0 && analyzeBootSectorAt(flags, m_position);
            if (!bootSector && m_partitionSet.covers(here))
                analyzePartitionTableAt(m_position);
            ++m_position;
        } else {
            const std::uint64_t next = m_searchSet.nextCovered(m_position);
            m_position = std::min(next, m_sectorCount);
        }
    }
    if (m_position >= m_sectorCount)
        finish();
    return Utils::resOK;
}

void LayoutAnalyzerImpl::finish()
{
    m_state = stFinished;
    if (!Log::wouldLog(Log::kDebug))
        return;
    KV_LOG(kTag, Log::kDebug) << "LayoutAnalyzer result:";
    for (const FileSystemInfo& record : m_results)
        KV_LOG(kTag, Log::kDebug) << "  " << record.description();
    KV_LOG(kTag, Log::kDebug) << "Done";
}

void LayoutAnalyzerImpl::fileComponent(std::uint64_t sector, std::unique_ptr<Component> component)
{
    m_components.emplace(sector, std::move(component));
}

bool LayoutAnalyzerImpl::analyzeSector(std::uint64_t sector)
{
    if (m_claimedSet.covers(Extent{sector, 1}))
        return false;
    const std::uint8_t* bytes = getData(sector * kSector, kSector);
    if (!bytes)
        return false;  // unreadable: skipped
    // The analyzers read further sectors through this view, which may move its buffer.
    std::uint8_t copy[kSector];
    std::memcpy(copy, bytes, kSector);
    bool found = false;
    bool bootSector = false;
    for (const std::unique_ptr<Analyzer>& analyzer : m_analyzers) {
        const auto resume = m_resume.find(analyzer.get());
        if (resume != m_resume.end()) {
            if (sector < resume->second)
                continue;
            m_resume.erase(resume);
        }
        if (bootSector && dynamic_cast<const AnalyzerMBRPartitionScheme*>(analyzer.get()))
            continue;
        std::unique_ptr<Component> component = analyzer->analyze(copy, sector, *this);
        if (!component)
            continue;
        const Extent extent = component->getExtent();
        const std::uint64_t end = extent.length == 0 ? sector + 1 : extent.end();
        while (!component->children.empty()) {
            std::unique_ptr<Component> child = std::move(component->children.back());
            component->children.pop_back();
            if (child->claimsSectors())
                m_claimedSet.add(child->getExtent());
            const std::uint64_t at = child->getExtent().offset;
            fileComponent(at, std::move(child));
        }
        const Component& filed = *component;
        const bool claims = component->claimsSectors();
        fileComponent(sector, std::move(component));
        if (isBootSectorKind(filed.getKind())) {
            addLayoutFromBootSector(filed);
            bootSector = true;
        }
        if (claims) {
            m_position = std::max(end, sector + 1);
            return true;
        }
        m_resume[analyzer.get()] = end;
        found = true;
    }
    if (found) {
        m_position = sector + 1;
        return true;
    }
    return false;
}

bool LayoutAnalyzerImpl::analyzeBootSectorAt(std::uint32_t flags, std::uint64_t sector)
{
    const std::uint8_t* bytes = getData(sector * kSector, kSector);
    if (!bytes)
        return false;
    std::uint8_t copy[kSector];
    std::memcpy(copy, bytes, kSector);
    std::unique_ptr<Component> component;
    if (flags & ((1u << ctFAT12BootSector) | (1u << ctFAT16BootSector))) {
        component = AnalyzerFAT1XBootSector().analyze(copy, sector, *this);
        if (component && !(flags & (1u << component->getKind())))
            component.reset();
    }
    if (!component) {
        if (!(flags & (1u << ctFAT32BootSector)))
            return false;
        component = AnalyzerFAT32BootSector().analyze(copy, sector, *this);
        if (!component)
            return false;
    }
    if (!isBootSectorKind(component->getKind())) {
        KV_LOG(kTag, Log::kError) << "Unhandled component type " << static_cast<std::uint32_t>(component->getKind());
        return false;
    }
    if (component->getKind() == ctFAT32BootSector) {
        // The identical backup inside this volume is never a volume of its own.
        const auto& boot = static_cast<const ComponentFAT32BootSector&>(*component);
        const std::uint64_t backup = boot.backupOffset();
        if (backup != 0 && !boot.couldBeBackup)
            m_searchSet.subtract(Extent::clamped(sector + backup, 1));
    }
    const std::uint64_t end = addLayoutFromBootSector(*component);
    const std::uint64_t follow = m_options[laoFollowWindow];
    if (end != 0 && follow != 0) {
        const Extent behind = Extent::clamped(end, follow);
        m_searchSet.add(behind);
        for (std::uint32_t kind : enabledBootSectorKinds())
            m_bootSectorSets[kind].add(behind);
    }
    return true;
}

bool LayoutAnalyzerImpl::analyzePartitionTableAt(std::uint64_t sector)
{
    const std::uint8_t* bytes = getData(sector * kSector, kSector);
    if (!bytes)
        return false;
    std::uint8_t copy[kSector];
    std::memcpy(copy, bytes, kSector);
    std::unique_ptr<Component> component = AnalyzerMBRPartitionScheme().analyze(copy, sector, *this);
    if (!component)
        return false;
    if (component->getKind() != ctMasterBootRecord) {
        KV_LOG(kTag, Log::kError) << "Unhandled component type " << static_cast<std::uint32_t>(component->getKind());
        return false;
    }
    const std::vector<std::uint32_t> kinds = enabledBootSectorKinds();
    const auto lookAt = [&](std::uint64_t start) {
        if (start > std::numeric_limits<std::uint64_t>::max() - sector)
            return;
        const Extent first{sector + start, 1};
        for (std::uint32_t kind : kinds) {
            m_bootSectorSets[kind].add(first);
            m_searchSet.add(first);
        }
    };
    const auto& mbr = static_cast<const ComponentMasterBootRecord&>(*component);
    for (const PartitionEntry& partition : mbr.partitions)
        if (!AnalyzerMBRPartitionScheme::isExtendedType(partition.type))
            lookAt(partition.start);
    // A protective MBR stands for a GPT partition table, which is not read here: the window
    // search finds none of its volumes. Said at info level, so that a user who sees no files
    // learns why.
    const bool protective = std::any_of(mbr.partitions.begin(), mbr.partitions.end(),
                                        [](const PartitionEntry& partition) { return partition.type == 0xEE; });
    if (protective)
        KV_LOG(kTag, Log::kInfo) << "Sector " << sector << " holds " << kGPTNotice
                                 << " (a protective MBR), which the window search does not read";
    for (const std::unique_ptr<Component>& child : mbr.children) {
        if (child->getKind() != ctExtendedBootRecord)
            continue;
        const auto& ebr = static_cast<const ComponentExtendedBootRecord&>(*child);
        if (ebr.partitionExtent.length != 0 && !AnalyzerMBRPartitionScheme::isExtendedType(ebr.partitionType))
            lookAt(ebr.partitionExtent.offset);
    }
    return true;
}

std::uint64_t LayoutAnalyzerImpl::addLayoutFromBootSector(const Component& bootSector)
{
    const std::optional<BootSectorGeometry> boot = BootSectorGeometry::of(bootSector);
    if (!boot) {
        KV_LOG(kTag, Log::kError) << "Unhandled component type " << static_cast<std::uint32_t>(bootSector.getKind());
        return 0;
    }
    // A volume reached twice (through its boot sector and through its backup) is one record.
    for (const FileSystemInfo& record : m_results)
        if (record.kind == boot->kind && record.start == boot->volumeStart)
            return record.end;
    FileSystemInfo record;
    record.kind = boot->kind;
    record.start = boot->volumeStart;
    record.end = boot->end;
    record.score = 1.0f;
    record.fromBootSector = true;
    record.relativeDataSector = boot->dataStart - boot->volumeStart;
    record.blockSize = boot->clusterSize;
    record.blockCount = boot->clusterCount;
    record.numberOfFATs = boot->numberOfFATs;
    const std::uint64_t fatOffset = (boot->firstFAT - boot->volumeStart) * kSector;
    const std::uint64_t fatLength = boot->sectorsPerFAT * kSector;
    if (boot->kind == fsFAT32) {
        record.fat32.lengthOfFAT = fatLength;
        record.fat32.offsetOfFirstFAT = fatOffset;
        record.fat32.rootDirectoryCluster = boot->rootCluster;
    } else {
        record.fat.lengthOfFAT = saturated32(fatLength);
        record.fat.offsetOfFirstFAT = saturated32(fatOffset);
        record.fat.offsetOfRootDirectory = saturated32((boot->rootDirectory - boot->volumeStart) * kSector);
        record.fat.lengthOfRootDirectory = saturated32(boot->rootDirectorySectors * kSector);
    }
    m_results.push_back(std::move(record));
    return boot->end;
}

// Where the room of a volume whose data area begins at the sector ends at the latest: at the
// next candidate's data start or record's start, else at the device's end.
std::uint64_t LayoutAnalyzerImpl::roomLimit(const CandidateMap& candidates, std::uint64_t dataStart) const
{
    std::uint64_t limit = m_sectorCount;
    const auto next = candidates.upper_bound(dataStart);
    if (next != candidates.end())
        limit = std::min(limit, next->first);
    for (const FileSystemInfo& record : m_results)
        if (record.start > dataStart)
            limit = std::min(limit, record.start);
    return limit;
}

// A rebuilt layout that no directory confirms, lying over one that a boot sector or its own
// directories confirm, reads that volume's sectors with another geometry: the confirmed one
// wins and the other is dropped.
void LayoutAnalyzerImpl::dropContradictedLayouts(std::size_t fromBootSectors)
{
    const auto overlapsConfirmed = [&](const FileSystemInfo& record) {
        for (const FileSystemInfo& other : m_results)
            if (&other != &record && !other.unconfirmed && other.start < record.end && record.start < other.end)
                return true;
        return false;
    };
    std::vector<bool> drop(m_results.size(), false);
    for (std::size_t i = fromBootSectors; i < m_results.size(); ++i) {
        if (m_results[i].unconfirmed && overlapsConfirmed(m_results[i])) {
            drop[i] = true;
            KV_LOG(kTag, Log::kDebug) << "Dropped " << m_results[i].description()
                                      << ": it contradicts a confirmed layout";
        }
    }
    std::vector<FileSystemInfo> kept;
    kept.reserve(m_results.size());
    for (std::size_t i = 0; i < m_results.size(); ++i)
        if (!drop[i])
            kept.push_back(std::move(m_results[i]));
    m_results = std::move(kept);
}

// The subdirectories attached to boot sectors' candidates that nothing confirms. A wrong
// cluster size leaves the data start where it was, so the first subdirectory (at cluster 2)
// fits the boot sector's candidate whatever the size and went to it; paired with the
// directories left over (its own subdirectory at cluster 3 among them), it tells the size.
std::vector<const ComponentFATDirectory*> LayoutAnalyzerImpl::unconfirmedBootDirectories(const CandidateMap& candidates)
{
    std::vector<const ComponentFATDirectory*> lent;
    for (const auto& entry : candidates) {
        const PotentialLayout& boot = *entry.second;
        if (!boot.bootSector || boot.isConfirmed())
            continue;
        for (const ComponentFATDirectory* directory : boot.directories)
            if (directory->selfReference != 0 && std::find(lent.begin(), lent.end(), directory) == lent.end())
                lent.push_back(directory);
    }
    return lent;
}

// A layout rebuilt inside the volume of a boot sector that its directories do not confirm
// (a wrong cluster size leaves the data start where it was) may lack the links that would
// confirm it: the root directory and the first subdirectory, which lie where both put them,
// went to the boot sector's candidate. Their links count for it too.
void LayoutAnalyzerImpl::lendBootDirectories(const CandidateMap& candidates, PotentialLayout& rebuilt)
{
    if (rebuilt.bootSector || rebuilt.fatTable)
        return;
    for (const auto& entry : candidates) {
        const PotentialLayout& boot = *entry.second;
        if (!boot.bootSector || &boot == &rebuilt)
            continue;
        const std::uint64_t bootStart = boot.bootSector->getExtent().offset;
        if (rebuilt.dataStart < bootStart || rebuilt.dataStart >= boot.maxEOF || boot.isConfirmed())
            continue;
        rebuilt.borrowed.insert(rebuilt.borrowed.end(), boot.directories.begin(), boot.directories.end());
    }
}

// Gives a boot sector's record another cluster size, and the clusters its data area then holds.
void LayoutAnalyzerImpl::setClusterSize(FileSystemInfo& boot, std::uint32_t clusterSize)
{
    const std::uint64_t dataStart = boot.start + boot.relativeDataSector;
    boot.blockSize = clusterSize;
    boot.blockCount = boot.end > dataStart ? (boot.end - dataStart) * kSector / clusterSize : 0;
}

// A boot sector with one wrong field (cluster size, reserved sectors, FAT size) gives a
// geometry under which no directory lies where it should. When a rebuilt layout close by
// (its data area begins within the boot sector's reserved, FAT and root area, or at its data
// start) is confirmed by its directories while the boot sector's is not, the rebuilt one is
// the volume's and the boot sector's record is dropped. Where no such layout is found, the
// cluster size its files' chains fit (when another) replaces the boot sector's. Answers how
// many were dropped (all of them lie before the first rebuilt record).
std::size_t LayoutAnalyzerImpl::dropUnconfirmedBootLayouts(const std::vector<bool>& bootConfirmed,
                                                            const std::vector<std::uint32_t>& chainSizes,
                                                            std::vector<bool>& proven)
{
    const std::size_t boots = bootConfirmed.size();
    const auto confirmedNearby = [&](const FileSystemInfo& boot) -> std::size_t {
        const std::uint64_t dataStart = boot.start + boot.relativeDataSector;
        for (std::size_t j = boots; j < m_results.size(); ++j) {
            const FileSystemInfo& rebuilt = m_results[j];
            const std::uint64_t rebuiltData = rebuilt.start + rebuilt.relativeDataSector;
            if (rebuilt.unconfirmed || rebuiltData < boot.start || rebuiltData > dataStart + boot.relativeDataSector)
                continue;
            if (rebuiltData != dataStart || rebuilt.blockSize != boot.blockSize)
                return j;
        }
        return m_results.size();
    };
    std::vector<bool> drop(m_results.size(), false);
    for (std::size_t i = 0; i < boots; ++i) {
        if (bootConfirmed[i])
            continue;
        const std::size_t j = confirmedNearby(m_results[i]);
        if (j == m_results.size() && chainSizes[i] != 0) {
            // No directory link tells the geometry, but the files' chains tell the cluster
            // size: the boot sector's other fields still place its FATs, root and data area.
            FileSystemInfo& boot = m_results[i];
            KV_LOG(kTag, Log::kInfo) << "Cluster size of " << boot.description() << " set to " << chainSizes[i]
                                     << ": the cluster chains of its files fit it";
            setClusterSize(boot, chainSizes[i]);
            continue;
        }
        if (j == m_results.size() || drop[j])
            continue;
        FileSystemInfo& boot = m_results[i];
        const FileSystemInfo& winner = m_results[j];
        const std::uint64_t dataStart = boot.start + boot.relativeDataSector;
        if (winner.start + winner.relativeDataSector == dataStart && winner.kind == boot.kind) {
            // Only the cluster size is wrong: the boot sector's FATs and root directory are
            // still where it says, and the volume is read with the cluster size its
            // directories confirm.
            KV_LOG(kTag, Log::kInfo) << "Cluster size of " << boot.description() << " set to " << winner.blockSize
                                     << ": its directories confirm " << winner.description();
            setClusterSize(boot, winner.blockSize);
            for (const Extent& extent : winner.SR)
                if (winner.start + extent.offset >= boot.start)
                    boot.SR.add(Extent{winner.start + extent.offset - boot.start, extent.length});
            drop[j] = true;
            proven[i] = true;
            continue;
        }
        KV_LOG(kTag, Log::kInfo) << "Dropped " << boot.description() << ": its directories confirm "
                                 << winner.description() << " instead";
        drop[i] = true;
    }
    std::vector<FileSystemInfo> kept;
    std::vector<bool> keptProven;
    kept.reserve(m_results.size());
    std::size_t droppedBoots = 0;
    for (std::size_t i = 0; i < m_results.size(); ++i) {
        if (drop[i]) {
            droppedBoots += i < boots;
            continue;
        }
        kept.push_back(std::move(m_results[i]));
        keptProven.push_back(proven[i]);
    }
    m_results = std::move(kept);
    proven = std::move(keptProven);
    return droppedBoots;
}

// Two volumes over the same sectors are not both real. Where a boot sector and the
// directories that lie where it puts them prove one, a layout rebuilt from directories (and
// tables) alone over its sectors reads them with another geometry: directories of the proven
// volume (a folder whose "." a few bytes damaged, the folder next to it) can fit a smaller
// cluster size as well. It may still be a volume of its own (one the card held before it was
// formatted anew), so it is kept, but nothing it gives is vouched for.
void LayoutAnalyzerImpl::doubtLayoutsOverProvenOnes(std::size_t fromRebuilt, const std::vector<bool>& proven)
{
    for (std::size_t j = fromRebuilt; j < m_results.size(); ++j) {
        FileSystemInfo& rebuilt = m_results[j];
        for (std::size_t i = 0; i < fromRebuilt && i < proven.size(); ++i) {
            const FileSystemInfo& other = m_results[i];
            if (!proven[i] || other.start >= rebuilt.end || rebuilt.start >= other.end)
                continue;
            rebuilt.overlapsProvenVolume = true;
            KV_LOG(kTag, Log::kInfo) << rebuilt.description() << " lies over the sectors of " << other.description()
                                     << ", which its boot sector and directories prove: what it gives is in doubt";
            break;
        }
    }
}

void LayoutAnalyzerImpl::solve()
{
    const bool logging = Log::wouldLog(Log::kDebug);
    if (logging) {
        KV_LOG(kTag, Log::kDebug) << "Component list:";
        for (const auto& entry : m_components)
            KV_LOG(kTag, Log::kDebug) << "  " << entry.second->description();
    }
    CandidateMap candidates;
    std::vector<const ComponentFATDirectory*> directories;

    logPassBegin(1);
    for (const auto& entry : m_components) {
        const Component& component = *entry.second;
        switch (component.getKind()) {
        case ctFAT12BootSector:
        case ctFAT16BootSector:
        case ctFAT32BootSector:
            addCandidatesFromBootSector(candidates, component);
            break;
        case ctFAT12Table:
            addCandidatesFromFAT12Table(candidates, component);
            break;
        case ctFAT16Table:
            addCandidatesFromFAT16Table(candidates, component);
            break;
        case ctFAT32Table:
            addCandidatesFromFAT32Table(candidates, component);
            break;
        case ctFATDirectory:
            directories.push_back(static_cast<const ComponentFATDirectory*>(&component));
            break;
        default:
            break;
        }
    }
    logCandidates(candidates, 1);

    logPassBegin(2);
    attachDirectoriesStrictly(candidates, directories);
    logCandidates(candidates, 2);

    logPassBegin(3);
    if (!directories.empty()) {
        const std::vector<const ComponentFATDirectory*> lent = unconfirmedBootDirectories(candidates);
        std::vector<const ComponentFATDirectory*> pairable = directories;
        pairable.insert(pairable.end(), lent.begin(), lent.end());
        const DirectoryGroups groups = groupDirectoryPairs(pairable);
        std::vector<const ComponentFATDirectory*> paired;
        for (const auto& [key, members] : groups) {
            // Lent directories alone pair only where they were attached: nothing new.
            if (std::all_of(members.begin(), members.end(), [&](const ComponentFATDirectory* member) {
                    return std::find(lent.begin(), lent.end(), member) != lent.end();
                }))
                continue;
            addCandidateFromDirectoryGroup(candidates, key.first, key.second, members);
            paired.insert(paired.end(), members.begin(), members.end());
        }
        std::sort(paired.begin(), paired.end());
        std::erase_if(directories, [&](const ComponentFATDirectory* directory) {
            return std::binary_search(paired.begin(), paired.end(), directory);
        });
    }
    logCandidates(candidates, 3);

    logPassBegin(4);
    offerDirectories(candidates, directories, false);
    logCandidates(candidates, 4);

    logPassBegin(5);
    std::erase_if(candidates, [](const auto& entry) {
        return entry.second->directories.empty() && !entry.second->bootSector;
    });
    logCandidates(candidates, 5);

    logPassBegin(6);
    // The records made so far are those of boot sectors.
    const std::size_t fromBootSectors = m_results.size();
    // Which of them the directories attached to their boot sector's candidate confirm; and
    // for the others, the cluster size their files' chains fit, when it is another.
    std::vector<bool> bootConfirmed(fromBootSectors, false);
    std::vector<std::uint32_t> chainSizes(fromBootSectors, 0);
    for (const auto& entry : candidates) {
        const PotentialLayout& candidate = *entry.second;
        if (!candidate.bootSector)
            continue;
        const bool confirmed = candidate.isConfirmed();
        const std::uint32_t chainSize = confirmed ? 0 : candidate.clusterSizeTheChainsFit(directories);
        for (std::size_t i = 0; i < fromBootSectors; ++i) {
            if (m_results[i].kind != candidate.kind || m_results[i].blockSize != candidate.clusterSize ||
                m_results[i].start + m_results[i].relativeDataSector != candidate.dataStart)
                continue;
            bootConfirmed[i] = bootConfirmed[i] || confirmed;
            if (chainSize != candidate.clusterSize)
                chainSizes[i] = chainSize;
        }
    }
    for (const auto& entry : candidates) {
        PotentialLayout& candidate = *entry.second;
        // A table of a volume found by its boot sector, which the boot sector did not take
        // (one copy of it damaged), only reads that volume's root directory with a wrong
        // data start: no volume of its own. Unless the boot sector's geometry is the one
        // nothing confirms and the table's candidate is confirmed: then the boot sector
        // holds a wrong field, and the table's geometry is the volume's.
        if (!candidate.bootSector && candidate.fatTable) {
            const Extent table = candidate.fatTable->getExtent();
            const bool confirmed = candidate.isConfirmed();
            const auto owner = std::find_if(m_results.begin(), m_results.begin() + static_cast<std::ptrdiff_t>(fromBootSectors),
                                            [&](const FileSystemInfo& record) {
                                                const auto i = static_cast<std::size_t>(&record - m_results.data());
                                                return inFATArea(record, table) && (bootConfirmed[i] || !confirmed);
                                            });
            if (owner != m_results.begin() + static_cast<std::ptrdiff_t>(fromBootSectors)) {
                KV_LOG(kTag, Log::kDebug) << "Dropped " << candidate.description() << ": its table is in the FAT area of "
                                          << owner->description();
                continue;
            }
        }
        const auto match = std::find_if(m_results.begin(), m_results.end(), [&](const FileSystemInfo& record) {
            return record.kind == candidate.kind && record.blockSize == candidate.clusterSize &&
                   record.start + record.relativeDataSector == candidate.dataStart;
        });
        if (match != m_results.end()) {
            candidate.mergeInto(*match);
            continue;
        }
        lendBootDirectories(candidates, candidate);
        candidate.fitKindToRoom(roomLimit(candidates, candidate.dataStart));
        candidate.stretchToRoom(roomLimit(candidates, candidate.dataStart));
        FileSystemInfo record;
        if (candidate.toFileSystemInfo(record))
            m_results.push_back(std::move(record));
        else
            KV_LOG(kTag, Log::kError) << "Could not create FSI from " << candidate.description();
    }
    std::vector<bool> proven(m_results.size(), false);
    std::copy(bootConfirmed.begin(), bootConfirmed.end(), proven.begin());
    const std::size_t droppedBootLayouts = dropUnconfirmedBootLayouts(bootConfirmed, chainSizes, proven);
    doubtLayoutsOverProvenOnes(fromBootSectors - droppedBootLayouts, proven);
    dropContradictedLayouts(fromBootSectors - droppedBootLayouts);

    // Directories no candidate took still belong to the volume they lie in, when they begin
    // on one of its cluster boundaries.
    for (const ComponentFATDirectory* directory : directories) {
        const Extent extent = directory->getExtent();
        for (FileSystemInfo& record : m_results) {
            if (record.blockSize == 0 || extent.offset < record.start || extent.offset >= record.end)
                continue;
            const std::int64_t fromData = static_cast<std::int64_t>(extent.offset - record.start) -
                                          static_cast<std::int64_t>(record.relativeDataSector);
            if (fromData * static_cast<std::int64_t>(kSector) % record.blockSize == 0)
                record.SR.add(Extent{extent.offset - record.start, extent.length});
        }
    }
    // A layout rebuilt from its directories alone takes as its own a FAT copy in front of its
    // data area that shows every one of its directories in use.
    for (FileSystemInfo& record : m_results)
        RebuiltLayoutFAT::attach(record, m_components, *this);
}

} // namespace FileSystems
