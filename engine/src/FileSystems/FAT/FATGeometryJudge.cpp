#include "engine/src/FileSystems/FAT/FATGeometryJudge.h"

#include "core/src/LogEntry.h"
#include "engine/src/FileSystems/FAT/FATTableSectors.h"
#include "engine/src/FileSystems/FAT/FATVolume.h"
#include "engine/src/FileSystems/SectorSize.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"
#include "recognition/src/Checks/FileStartCheck.h"

#include <algorithm>
#include <cstring>

namespace FileSystems {

namespace {

// The judge weighs the scanner's walk, and logs as the scanner.
constexpr const char* kLogTag = "FSScannerFAT";
constexpr std::uint64_t kNone = FATVolume::kNone;

} // namespace

void FATGeometryJudge::clear()
{
    m_root = RootRegion{};
    m_liveChains.clear();
    m_dataStartConfirmed = false;
}

bool FATGeometryJudge::summarize(std::uint64_t sector, FATSectorKind& kind, bool skipInvalid)
{
    return m_volume.summarize(sector, kind, m_summary, skipInvalid);
}

std::uint32_t FATGeometryJudge::contradictions(const std::unordered_set<std::uint64_t>& liveLinks)
{
    // The geometry is tried where it says the directories lie: a live entry of a subdirectory
    // names a cluster, and the sector the geometry gives for it must begin with a "." that
    // names that same cluster. A single one that does confirms the geometry: under a wrong
    // cluster size or data start no "." names the cluster it was reached as.
    std::uint32_t confirmed = 0;
    const std::uint32_t misplaced = misplacedFATCopies();
    const bool foldedFolder = dataStartFolderHoldsAnotherFolder(liveLinks);
    std::uint32_t contradicted = misplaced + (foldedFolder ? 1 : 0);
    std::uint32_t tried = 0;
    for (const std::uint64_t sector : liveLinks) {
        if (confirmed != 0 || ++tried > kMaxGeometryLinks)
            break;
        // Cluster 2 lies at the data start whatever the cluster size: it tells nothing of it,
        // but a folder missing there puts the data start elsewhere.
        const std::uint64_t cluster = m_volume.sectorToCluster(sector);
        if (cluster == kNone || cluster < 2)
            continue;
        // Read as the directory the entry says it is: a few damaged entries there neither
        // confirm nor contradict, and a "." they destroyed leaves the link untried.
        FATSectorKind kind = fskNotDirectory;
        if (!summarize(sector, kind, true))
            continue;
        if (kind != fskNotDirectory && m_summary.dotIndex == -1 && (m_summary.damagedSlots & 1u) != 0)
            continue;
        // A first sector gone bad (zeroed, or bytes of no meaning) while the folder's next
        // sectors hold its entries leaves the link untried too.
        if ((kind == fskEmpty || kind == fskNotDirectory) && m_volume.folderGoesOnPast(sector))
            continue;
        if (cluster == 2 && (kind == fskEmpty || kind == fskNotDirectory) && !dataStartFolderNearby(sector))
            continue;
        if (!isSelfPlaced(sector, kind))
            ++contradicted;
        else if (cluster != 2)
            ++confirmed;
    }
    // Where the data area begins, a folder at cluster 2 confirms too (whatever the cluster
    // size): asked where the root region holds stray sectors, and where no link confirms
    // the geometry.
    m_dataStartConfirmed = confirmed != 0;
    if (!m_dataStartConfirmed && (m_root.straySectors != 0 || contradicted != 0 || m_root.garbled))
        m_dataStartConfirmed = dataStartFolderPlaced(liveLinks) || fat32DataStartPlaced();
    // The chains speak of the cluster size only, not of the data start: they weigh only where
    // no link confirms the geometry, and do not outweigh a link against it. With the data
    // start confirmed apart, chains that fit the cluster size best confirm the whole geometry:
    // the links against it then lead to folder sectors gone bad (zeroed or garbled), which
    // cost their own entries only.
    if (confirmed == 0 && m_dataStartConfirmed && contradicted != 0 && misplaced == 0 && !foldedFolder &&
        ChainSizeFit::bestSize(m_liveChains, ChainSizeFit::kSmallestCluster, ChainSizeFit::kLargestCluster) ==
            m_volume.layout().blockSize) {
        KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << m_volume.layout().start << ": " << contradicted
                                       << " of its directory links lead to sectors that are no folder's start; "
                                       << "its data start and the chains of its live files confirm its geometry";
        confirmed = 1;
    }
    const std::uint32_t againstChains =
        confirmed == 0 ? ChainSizeFit::contradictingChains(m_liveChains, m_volume.layout().blockSize) : 0;
    m_liveChains.clear();
    if (againstChains != 0) {
        KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << m_volume.layout().start << ": the cluster chains of "
                                       << againstChains << " of its live files do not end where their "
                                       << "sizes say under its cluster size of " << m_volume.layout().blockSize
                                       << " bytes, none fits it";
        contradicted += againstChains;
    }
    return confirmed != 0 ? 0 : contradicted;
}

bool FATGeometryJudge::beginsTable(std::uint64_t sector) const
{
    const std::uint8_t* data = m_volume.readSector(sector);
    const EFileSystemKind kind = m_volume.layout().kind;
    return data && beginsFATTable(kind == fsFAT32 ? 32 : kind == fsFAT16 ? 16 : 12, data);
}

std::uint32_t FATGeometryJudge::misplacedFATCopies()
{
    // Every copy begins with the media byte (0xF0 or above), then its kind's pattern of end
    // marks (beginsTable). A copy the geometry puts a sector off lies beside such a start:
    // the sector after a wiped-looking place begins a table (reserved sectors or the FAT size
    // one short), or the sector before it does (one long: there the previous copy or the
    // reserved sectors end, which never begin a table unless a copy is one sector long). A
    // sector of zeros between no table starts, a wiped table, says nothing of the place.
    const std::uint32_t copies = std::min(m_volume.copiesLoaded(), m_volume.copiesToLoad());
    std::vector<std::uint32_t> placed;
    std::vector<std::uint32_t> suspect;
    std::uint32_t misplaced = 0;
    for (std::uint32_t copy = 0; copy < copies; ++copy) {
        const std::uint64_t start = m_volume.fatStart(copy);
        const bool checkBefore = start != 0 && (copy == 0 || m_volume.fatSectors() > 1);
        const bool tableBefore = checkBefore && beginsTable(start - 1);
        if (beginsTable(start) && !tableBefore) {
            placed.push_back(copy);
        } else if (tableBefore || beginsTable(start + 1)) {
            KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << m_volume.layout().start << ": FAT copy " << copy
                                           << " begins a sector off the place its geometry gives";
            ++misplaced;
        } else if (m_volume.readSector(start) && !m_volume.isZeroSector(start)) {
            suspect.push_back(copy);
        }
    }
    // A copy whose first sector alone went bad holds in its next sectors what a copy that
    // begins in place holds there: it lies where the layout says. One the geometry misplaces
    // holds them shifted: its first sector is the table's middle, or what follows the table.
    // A sector gone bad in either copy among those compared (zeros, garbage) costs nothing
    // where most of them are alike, one of those telling (more than one word repeated: zeros
    // lie in many a table's tail and in many a data area), and none holds a table's entries
    // differently.
    const std::uint64_t compared = std::min<std::uint64_t>(m_volume.fatSectors(), kComparedFATSectors + 1);
    const EFileSystemKind kind = m_volume.layout().kind;
    const unsigned bits = kind == fsFAT32 ? 32 : kind == fsFAT16 ? 16 : 12;
    const std::uint64_t clusterEnd = m_volume.layout().blockCount + 2;
    for (const std::uint32_t copy : suspect) {
        const bool sameAsPlaced = compared > 1 && std::any_of(placed.begin(), placed.end(), [&](std::uint32_t other) {
                                      std::uint64_t alike = 0;
                                      bool telling = false;
                                      for (std::uint64_t j = 1; j < compared; ++j) {
                                          std::uint8_t bytes[kSectorBytes];
                                          const std::uint8_t* mine = m_volume.readSector(m_volume.fatStart(copy) + j);
                                          if (mine)
                                              std::memcpy(bytes, mine, kSectorBytes);
                                          const std::uint8_t* theirs = m_volume.readSector(m_volume.fatStart(other) + j);
                                          const FATSectorPair pair =
                                              compareFATSectors(bits, mine ? bytes : nullptr, theirs, j, clusterEnd);
                                          if (pair == FATSectorPair::Differ)
                                              return false;
                                          if (pair != FATSectorPair::Alike)
                                              continue;
                                          ++alike;
                                          for (std::size_t b = 2; b < kSectorBytes && !telling; b += 2)
                                              telling = bytes[b] != bytes[0] || bytes[b + 1] != bytes[1];
                                      }
                                      return alike == compared - 1 || (alike * 2 >= compared - 1 && telling);
                                  });
        if (sameAsPlaced)
            KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << m_volume.layout().start << ": FAT copy " << copy
                                           << " holds no table's first sector, but its next sectors match another "
                                           << "copy's: its first sector went bad";
        else
            ++misplaced;
    }
    return misplaced;
}

bool FATGeometryJudge::dataStartFolderPlaced(const std::unordered_set<std::uint64_t>& liveLinks)
{
    const std::uint64_t second = m_volume.clusterToSector(2);
    FATSectorKind kind = fskNotDirectory;
    if (second == kNone || !summarize(second, kind, true) || !isSelfPlaced(second, kind))
        return false;
    // A live entry leads there; or its ".." names the root, as the first folder made on a
    // card does, whose entry a root sector gone bad may have taken.
    const bool topFolder = m_summary.dotDotIndex >= 0 &&
                           m_volume.entryCluster(m_summary.entries[static_cast<std::size_t>(m_summary.dotDotIndex)]) == 0;
    return liveLinks.count(second) != 0 || topFolder;
}

bool FATGeometryJudge::fat32DataStartPlaced()
{
    // A FAT32 data area begins right after the FAT copies: every copy beginning where the
    // geometry puts it (the media byte and two bytes 0xFF) places the reserved sectors and
    // the table's length, and the sector after the last copy, the data start, holding the
    // root's directory (at cluster 2) shows that no copy was left out of the count.
    if (m_volume.layout().kind != fsFAT32 || m_volume.copiesLoaded() < 2 || m_volume.copiesLoaded() < m_volume.copiesToLoad())
        return false;
    for (std::uint32_t copy = 0; copy < m_volume.copiesLoaded(); ++copy) {
        const std::uint8_t* data = m_volume.readSector(m_volume.fatStart(copy));
        if (!data || data[0] < 0xF0 || data[1] != 0xFF || data[2] != 0xFF)
            return false;
    }
    const std::uint64_t root = m_volume.clusterToSector(m_volume.layout().fat32.rootDirectoryCluster);
    FATSectorKind kind = fskNotDirectory;
    return m_volume.layout().fat32.rootDirectoryCluster == 2 && root != kNone && summarize(root, kind, true) &&
           (kind == fskDirectory || kind == fskRootStart);
}

bool FATGeometryJudge::dataStartFolderHoldsAnotherFolder(const std::unordered_set<std::uint64_t>& liveLinks)
{
    // Cluster 2 lies at the data start whatever the cluster size, so a folder there (the
    // first folder made on a card, or a FAT32 root) says nothing of the size by its place.
    // Its cluster does: under a cluster size too large it takes in the clusters after it,
    // and the folder made next (its first subfolder, as a camera's DCIM holds 100CAMERA)
    // then begins inside it, with a "." that puts it on a cluster boundary of a smaller size.
    const std::uint64_t sector = m_volume.clusterToSector(2);
    const bool reached = liveLinks.count(sector) != 0 ||
                         (m_volume.layout().kind == fsFAT32 && m_volume.layout().fat32.rootDirectoryCluster == 2);
    if (sector == kNone || !reached)
        return false;
    for (std::uint64_t j = 1; j < m_volume.sectorsPerCluster(); ++j) {
        FATSectorKind kind = fskNotDirectory;
        if (!summarize(sector + j, kind))
            return false;
        if (kind != fskSubdirectoryStart || m_summary.dotIndex < 0)
            continue;
        const std::uint64_t dot = m_volume.entryCluster(m_summary.entries[static_cast<std::size_t>(m_summary.dotIndex)]);
        const std::uint64_t bytes = j * kSectorBytes;
        if (dot < 3 || bytes % (dot - 2) != 0)
            continue;
        const std::uint64_t size = bytes / (dot - 2);
        if (size >= kSectorBytes && size <= kMaxClusterBytes && (size & (size - 1)) == 0)
            return true;
    }
    return false;
}

bool FATGeometryJudge::dataStartFolderNearby(std::uint64_t sector)
{
    for (std::uint64_t distance = 1; distance <= kDataStartSearch; ++distance) {
        for (const bool later : {true, false}) {
            if (!later && distance > sector)
                continue;
            const std::uint64_t at = later ? sector + distance : sector - distance;
            FATSectorKind kind = fskNotDirectory;
            if (!summarize(at, kind, true) || kind != fskSubdirectoryStart || m_summary.dotIndex < 0)
                continue;
            if (m_volume.entryCluster(m_summary.entries[static_cast<std::size_t>(m_summary.dotIndex)]) == 2)
                return true;
        }
    }
    return false;
}

bool FATGeometryJudge::isSelfPlaced(std::uint64_t sector, FATSectorKind kind) const
{
    // A damaged ".." leaves the "." alone to tell; an entry that shows the label bit beside
    // them is one odd entry.
    if ((kind != fskSubdirectoryStart && kind != fskDirectory && kind != fskRootStart) || m_summary.dotIndex < 0)
        return false;
    const std::uint64_t cluster = m_volume.sectorToCluster(sector);
    return cluster != kNone && m_volume.entryCluster(m_summary.entries[static_cast<std::size_t>(m_summary.dotIndex)]) == cluster;
}

bool FATGeometryJudge::filesBeginAsNamed(const std::deque<std::unique_ptr<VolumeObjectImpl>>& directories) const
{
    std::uint32_t judged = 0;
    for (const auto& directory : directories) {
        if (!directory)
            continue;
        for (const auto& child : directory->children) {
            if (!child->isFile || child->deleted || child->size == 0 || child->runs.empty() ||
                !FileStartCheck::judges(child->name))
                continue;
            if (++judged > kMaxJudgedFiles)
                return true;
            const std::uint64_t length = std::min<std::uint64_t>(child->size, FileStartCheck::kBytes);
            const std::uint8_t* first = m_volume.bytesAt(child->runs.front().first, static_cast<std::uint32_t>(length));
            if (!first || FileStartCheck::contradicts(child->name, first, static_cast<std::size_t>(length)))
                return false;
        }
    }
    return judged != 0;
}

bool FATGeometryJudge::rootRegionContradicts(const std::deque<std::unique_ptr<VolumeObjectImpl>>& directories)
{
    const std::uint64_t start = m_volume.layout().start;
    // Bytes after the root's end mark belong to no live entry: they question where the data
    // area begins only where they run on to the region's end, or fill more of it than the
    // root's own entries do, as the data area's own would where a root too wide runs into it.
    // Root sectors without entries that outnumber those with entries show a region that is
    // no root directory's, unless a folder confirmed where the data area begins: then they
    // are root sectors gone bad, which cost their own entries.
    if (m_root.garbled && !m_dataStartConfirmed)
        m_root.contradicted = true;
    else if (m_root.garbled)
        KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << start << ": root sectors hold no entries, but "
                                       << "a folder confirms where the data area begins: they went bad";
    const bool strayLikeData = m_root.strayTail || m_root.straySectors > m_root.entrySectors;
    if (!m_root.contradicted && m_root.straySectors != 0 && strayLikeData && !m_dataStartConfirmed &&
        !filesBeginAsNamed(directories)) {
        KV_LOG(kLogTag, Log::kWarning) << "Volume at sector " << start << ": " << m_root.straySectors
                                       << " sectors after the root's end mark hold no entries, and nothing confirms "
                                       << "where the data area begins";
        m_root.contradicted = true;
    }
    return m_root.contradicted;
}

} // namespace FileSystems
