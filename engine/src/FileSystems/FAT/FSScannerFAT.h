#pragma once

#include "engine/src/FileSystems/FAT/ChainSizeFit.h"
#include "engine/src/FileSystems/ExtentSet.h"
#include "engine/src/FileSystems/FAT/FATCopyJudge.h"
#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"
#include "engine/src/FileSystems/FAT/FATExtentProof.h"
#include "engine/src/FileSystems/FAT/FATGeometryJudge.h"
#include "engine/src/FileSystems/FAT/FATTable.h"
#include "engine/src/FileSystems/FAT/FATVolume.h"
#include "engine/src/FileSystems/FAT/FolderContinuations.h"
#include "engine/src/FileSystems/FSScanner.h"
#include "engine/src/FileSystems/FAT/GuessedRuns.h"
#include "engine/src/FileSystems/FAT/LongNameAssembler.h"
#include "engine/src/FileSystems/SectorSize.h"
#include "engine/src/FileSystems/VolumeObjectImpl.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

namespace FileSystems {

// The scanner of a FAT12, FAT16 or FAT32 volume. In the reserved area it loads the FAT
// copies and reads the fixed root directory region; in the data area it reads the
// clusters queued for a visit (every cluster when the data area is scanned, else the
// directories met so far), decodes directories into objects and gives each file its
// byte runs from the FAT. finish links the directories into the volume's tree.
//
// Everything read here comes from the medium: cluster numbers, sizes and chains are
// checked against the volume before use, no directory is read past the format's limit of
// 65,536 entries (a directory cut there is counted and logged), and the tree stays acyclic
// whatever the entries claim. A file never gets more bytes than its chain, or the free
// run its guess may take, can hold. What the walk learns of each file goes to the proof of
// its extent (FATExtentProof), what it sees of links, chains and the root region to the
// geometry judge (FATGeometryJudge).
class FSScannerFAT : public FSScanner {
public:
    // The answer of the cluster and sector conversions when there is none.
    static constexpr std::uint64_t kNone = FATVolume::kNone;
    // A directory holds at most 65,536 entries of 32 bytes: 4,096 sectors.
    static constexpr std::uint64_t kMaxDirectorySectors = 65536 * 32 / kSectorBytes;

    FSScannerFAT(Utils::DataView& volumeView, const FSScannerOptions& options, const FileSystemInfo& layout);
    ~FSScannerFAT() override;

    Utils::Result prepare() override;
    Utils::Result nextPosition(std::uint64_t sector) override;
    Utils::Result finish() override;

    // The volume as its layout and FAT copies say, which the checks after the walk ask too.
    const FATVolume& fat() const { return m_fat; }

    std::uint64_t rootStart = 0;
    std::uint64_t rootLength = 0;
    ExtentSet toVisit;
    ExtentSet visited;
    bool rootDone = false;
    // Directory objects built from directory data, in the order built; null once merged.
    std::deque<std::unique_ptr<VolumeObjectImpl>> directories;

private:
    void reset();
    std::uint64_t volumeEnd(std::uint64_t sector);
    // skipInvalid: the sector is known to belong to a directory, so that a bad entry costs
    // only itself.
    bool summarize(std::uint64_t sector, FATSectorKind& kind, bool skipInvalid = false);

    // Sets the volume in doubt when what the directories and FAT copies show contradicts the
    // layout's geometry and nothing confirms it, or when the live files' chains contradict
    // its cluster size and no directory link confirms it (see FATGeometryJudge).
    void judgeGeometry();
    void processRootDirectory();
    // Reads the directory that begins in the cluster at the sector, if one does, in steps:
    // examine its first sector, accept it as a directory start, follow its FAT chain, read
    // its clusters, keep it (a lost folder when no chain reaches it).
    void processCluster(std::uint64_t sector);
    // What processCluster learns of the cluster it reads.
    struct DirectoryStart {
        std::uint64_t cluster = kNone;
        FATSectorKind kind = fskNotDirectory;
        bool fat32Root = false;
        bool known = false;  // the root cluster, or an entry points here
        bool lost = false;   // read as a lost folder
        // A live entry leads here, but the first sector holds no entries (gone bad).
        bool firstSectorLost = false;
    };
    // How reading one cluster of a directory ended.
    enum class ClusterRead : std::uint8_t {
        Whole,  // every sector read, entries go on
        Ended,  // a sector without entries: the directory ends with this cluster
        Stop,   // unreadable, no directory, or another directory begins: this cluster is not its
    };
    // Takes the cluster off the list and summarises its first sector; true when it holds
    // directory entries.
    bool examineCluster(std::uint64_t sector, DirectoryStart& start);
    // Whether the entries found there are read as a directory (see there).
    bool acceptDirectoryStart(std::uint64_t sector, DirectoryStart& start);
    // The directory's chain into m_chain when the copies agree on a sound one; else false.
    bool followDirectoryChain(std::uint64_t cluster);
    // Notes the clusters of the chain from the index on that lie past the end of the medium
    // (an image that ends before its volume) as the volume's folder sectors past its end.
    void notePastMediumEnd(const std::deque<std::uint32_t>& chain, std::size_t from);
    // The same for the folder a live entry leads to whose first cluster lies there.
    void noteFolderPastMediumEnd(std::uint32_t firstCluster);
    // Collects the directory's entries into m_directoryEntries, cluster by cluster (along
    // the chain, else the clusters that follow).
    void readDirectoryClusters(std::uint64_t sector, const DirectoryStart& start, bool chained,
                               std::uint64_t& clustersWithEntries);
    // Collects one cluster's entries (its first sector at first) into m_clusterEntries.
    ClusterRead readDirectoryCluster(std::uint64_t sector, std::uint64_t first, bool firstKnown, bool chained,
                                     std::uint64_t& sectorsRead);
    // Joins lost folders to the folder they continue (see FolderContinuations).
    void joinLostFolders();
    // Queues the clusters from this one on that no directory read took, to be looked through
    // for the lost folders that continue a cut folder (where the data area is not read).
    void lookForLostFoldersFrom(std::uint64_t cluster);
    // The same over the whole data area, for the folders whose entries a folder sector lost.
    void lookForLostFolders();
    // Builds the directory from the entries read.
    void keepDirectory(std::uint64_t sector, const DirectoryStart& start, std::uint64_t clustersWithEntries);
    // What the flags of an entry read from a directory say of it: it lies in a sector with
    // damaged entries; it lies after its directory's end mark.
    static constexpr std::uint8_t kEntryInDamagedSector = 1;
    static constexpr std::uint8_t kEntryPastEndMark = 2;
    // The entry itself broke a rule and was read mended.
    static constexpr std::uint8_t kEntryMended = 4;
    // It lies in a sector whose only damage is another entry, read mended.
    static constexpr std::uint8_t kEntryBesideMended = 8;
    // flags[i] holds the flags of entries[i].
    void buildDirectory(std::uint64_t sector, const std::vector<FATDirectoryEntry>& entries,
                        const std::vector<std::uint8_t>& flags);
    // Appends the entries of the sector just summarised, with their flags.
    void takeSectorEntries(std::uint64_t sector, std::vector<FATDirectoryEntry>& entries,
                           std::vector<std::uint8_t>& flags);
    // A folder entry that showed a size (mended to none): where its cluster's first sector
    // holds no directory entries, no sector past it does, and the size fits its FAT chain, it
    // is read as the file's entry it was, with that size.
    void readSizedFolderEntry(FATDirectoryEntry& entry, std::uint32_t size);
    // Gives the object the long name when it is whole and made for its short entry.
    static void nameObject(VolumeObjectImpl& object, const FATDirectoryEntry& entry, const LongNameAssembler& names);
    // Makes the entry's object; a file's runs, and what its entry's sector showed, go to the
    // proof (damagedSector: among damaged entries; pastEndMark: after its directory's end mark,
    // so no live file; mended: read mended; besideMended: beside the one mended entry of its
    // sector). A folder a mended entry leads to tells nothing of the geometry.
    std::unique_ptr<VolumeObjectImpl> createObject(const FATDirectoryEntry& entry, const LongNameAssembler& names,
                                                   std::uint64_t containerOffset, bool damagedSector, bool pastEndMark,
                                                   bool mended = false, bool besideMended = false);
    // Gives the file its runs from its chain (or its guess) and answers what the walk learned
    // of the chain, for the proof.
    FATExtentProof::Chain buildRuns(VolumeObjectImpl& file, const FATDirectoryEntry& entry, std::uint32_t firstCluster);

    bool isRootPosition(std::uint64_t offset) const;
    // The byte offset of the folder a directory's ".." names (the root's for cluster 0); kNone
    // without a "..".
    std::uint64_t parentPosition(const VolumeObjectImpl& directory) const;
    // Drops the lost folders whose first cluster a directory of the tree read as its own,
    // with the guesses and first clusters of their entries.
    void dropCopiedLostFolders();

    FATSectorSummary m_summary;
    // The entries being built are a lost folder's.
    bool m_readingLostFolder = false;
    // The guessed files and lost folders, and what their runs must leave alone.
    GuessedRuns m_guessed;
    // What the walk learned of each file, proved at finish.
    FATExtentProof m_proof;
    std::uint32_t m_cutDirectories = 0;
    // Folder sectors read with damaged entries (and entries with a damaged first cluster).
    std::uint32_t m_damagedSectors = 0;
    std::deque<std::uint32_t> m_chain;
    // The directory's chain in m_chain ends at a free entry, not at its end mark.
    bool m_chainEndsLost = false;
    // The entries of the directory being read, kept from one directory to the next so that
    // a scan of many directories does not allocate (and, past a few KiB, map and unmap)
    // their buffers each time.
    std::vector<FATDirectoryEntry> m_directoryEntries;
    std::vector<FATDirectoryEntry> m_clusterEntries;
    // Per entry of the two above: its flags.
    std::vector<std::uint8_t> m_directoryFlags;
    std::vector<std::uint8_t> m_clusterFlags;
    // The directory being read has shown its end mark.
    bool m_pastEndMark = false;
    // First sectors of the directories that entries read so far point at.
    std::unordered_set<std::uint64_t> m_referenced;
    // First sectors of the subdirectories that live entries point at.
    std::unordered_set<std::uint64_t> m_liveLinks;
    // Those that live entries read mended point at: they say nothing of the geometry, but a
    // folder begins there as well.
    std::unordered_set<std::uint64_t> m_mendedLinks;
    // First sectors of directory starts passed over because their "." names another
    // cluster, before any live entry led there.
    std::unordered_set<std::uint64_t> m_wrongDotClusters;
    // The volume's geometry, sectors and FAT copies.
    FATVolume m_fat;
    // Whether the volume lies where its layout says, from what the walk saw.
    FATGeometryJudge m_geometry;
    // The directories read without a FAT chain, for the lost folders that continue them.
    FolderContinuations m_continuations;
    bool m_lastSectorFull = false;
    // A sector of the folder being read, before its end mark, lost its entries.
    bool m_folderSectorLost = false;
    // Where the look for lost folders began (kNone: not begun).
    std::uint64_t m_lostFoldersLookedForFrom = kNone;
};

} // namespace FileSystems
