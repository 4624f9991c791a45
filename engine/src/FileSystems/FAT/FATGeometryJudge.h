#pragma once

#include "engine/src/FileSystems/FAT/ChainSizeFit.h"
#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

namespace FileSystems {

class FATVolume;
class VolumeObjectImpl;

// Whether a FAT volume lies where its layout puts it: its cluster size and data start, and
// (FAT12, FAT16) its root region. Fed by what the folder walk saw: the folders live entries
// link to, the chains of the live files, the sectors of the root region; asked once every
// folder is read. The layout is believed unless something contradicts it and nothing
// confirms it: a single folder whose "." names the cluster it was reached as confirms it.
class FATGeometryJudge {
public:
    // A directory holds at most this many links tried against the geometry.
    static constexpr std::uint32_t kMaxGeometryLinks = 1024;
    // The largest cluster a FAT volume can have.
    static constexpr std::uint64_t kMaxClusterBytes = 65536;
    // Live files whose first bytes are judged against their names, at most.
    static constexpr std::uint32_t kMaxJudgedFiles = 32;
    // Sectors either side of the data start searched for the folder a live entry places at
    // cluster 2, where the data start holds no entries.
    static constexpr std::uint64_t kDataStartSearch = 256;
    // FAT sectors compared between copies, past the first.
    static constexpr std::uint64_t kComparedFATSectors = 8;

    // What the walk saw of the fixed root region.
    struct RootRegion {
        // A sector began a subdirectory: the region, and with it the data area behind it, lies
        // elsewhere than the layout says.
        bool contradicted = false;
        // Sectors without entries before its end mark outnumber those with entries: the
        // region is no root's unless the data start is confirmed.
        bool garbled = false;
        // Sectors after its end mark that hold no entries: a sector gone bad tells nothing, a
        // region that runs on into the data area does (see rootRegionContradicts).
        std::uint32_t straySectors = 0;
        // The region's last sector is one of them.
        bool strayTail = false;
        // Sectors that hold entries.
        std::uint32_t entrySectors = 0;
    };

    explicit FATGeometryJudge(const FATVolume& volume) : m_volume(volume) {}

    void clear();
    RootRegion& rootRegion() { return m_root; }
    // A live file read whose chain the copies agree on (its size and chain length).
    void addLiveChain(const ChainSizeFit::File& file) { m_liveChains.push_back(file); }

    // Whether the folders live entries link to (their first sectors), the FAT copies and the
    // live files' chains contradict the cluster size or data start with nothing to confirm
    // them: the count of what contradicts, 0 when the geometry stands. Logs what it weighed.
    std::uint32_t contradictions(const std::unordered_set<std::uint64_t>& liveLinks);
    // Asked after contradictions: whether the root region holds sectors that are no root
    // directory's (its data area lies elsewhere), weighing the live files of the directories
    // read (their first bytes against their names).
    bool rootRegionContradicts(const std::deque<std::unique_ptr<VolumeObjectImpl>>& directories);

private:
    // The FAT copies whose first sector holds something else than a table's first sector,
    // leaving out those whose next sectors match a copy that begins in place.
    std::uint32_t misplacedFATCopies();
    // Whether the volume sector begins a FAT copy of the volume's kind: the media byte and
    // the end marks of entries 0 and 1.
    bool beginsTable(std::uint64_t sector) const;
    // Whether the folder at cluster 2 (a live entry's, or a top folder's) begins with a "."
    // that names it: the data area begins where the geometry says, whatever the cluster size.
    bool dataStartFolderPlaced(const std::unordered_set<std::uint64_t>& liveLinks);
    // Whether a FAT32 volume's copies of the FAT all begin where its geometry puts them and
    // its root, at cluster 2, reads as a directory there.
    bool fat32DataStartPlaced();
    // Whether the folder a live entry (or a FAT32 boot sector) places at cluster 2 holds,
    // past its first sector, a folder whose "." puts it on a boundary of another cluster size.
    bool dataStartFolderHoldsAnotherFolder(const std::unordered_set<std::uint64_t>& liveLinks);
    // Whether a folder whose "." names cluster 2 begins within kDataStartSearch sectors of the
    // sector, the data start the geometry gives: a folder there holds no entries when its
    // first sector went bad, but one found beside it shows the data area elsewhere.
    bool dataStartFolderNearby(std::uint64_t sector);
    // Whether the sector just summarised (as kind) begins a directory whose "." names the
    // cluster the sector starts.
    bool isSelfPlaced(std::uint64_t sector, FATSectorKind kind) const;
    // Whether the live files read whose kind their names tell (photos, videos; the first
    // kMaxJudgedFiles of them) all begin as such files do, and there is one.
    bool filesBeginAsNamed(const std::deque<std::unique_ptr<VolumeObjectImpl>>& directories) const;
    bool summarize(std::uint64_t sector, FATSectorKind& kind, bool skipInvalid = false);

    const FATVolume& m_volume;
    FATSectorSummary m_summary;
    RootRegion m_root;
    std::vector<ChainSizeFit::File> m_liveChains;
    // A directory link confirmed where the data area begins.
    bool m_dataStartConfirmed = false;
};

} // namespace FileSystems
