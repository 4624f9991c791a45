#pragma once

#include "engine/src/FileSystems/ExtentSet.h"
#include "engine/src/FileSystems/FATDirectoryEntries.h"
#include "engine/src/FileSystems/FATTable.h"
#include "engine/src/FileSystems/FSScanner.h"
#include "engine/src/FileSystems/LongNameAssembler.h"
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
// run its guess may take, can hold; files whose bytes may be another's are marked doubtful.
class FSScannerFAT : public FSScanner {
public:
    // The answer of the cluster and sector conversions when there is none.
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    // A directory holds at most 65,536 entries of 32 bytes: 4,096 sectors.
    static constexpr std::uint64_t kMaxDirectorySectors = 65536 * 32 / kSectorBytes;
    // A boot sector counts its FAT copies in one byte.
    static constexpr std::uint32_t kMaxFATCopies = 255;
    // Clusters all chain walks of a volume may visit: this many per cluster, plus a base.
    static constexpr std::uint64_t kChainBudgetPerCluster = 4;
    static constexpr std::uint64_t kChainBudgetBase = 1u << 20;
    // FAT copies whose chains are set against each other (the first ones of a volume).
    static constexpr std::size_t kMaxComparedCopies = 4;

    FSScannerFAT(Utils::DataView& volumeView, const FSScannerOptions& options, const FileSystemInfo& layout);
    ~FSScannerFAT() override;

    Utils::Result prepare() override;
    Utils::Result nextPosition(std::uint64_t sector) override;
    Utils::Result finish() override;

    // First sector of cluster n (2 <= n <= block count + 1), else kNone.
    std::uint64_t clusterToSector(std::uint64_t cluster) const;
    // The cluster whose first sector is s, else kNone.
    std::uint64_t sectorToCluster(std::uint64_t sector) const;
    std::uint64_t getFATStart(std::uint64_t copy) const;
    std::uint64_t getFATSectors() const;

    std::uint64_t rootStart = 0;
    std::uint64_t rootLength = 0;
    ExtentSet toVisit;
    ExtentSet visited;
    bool rootDone = false;
    std::uint32_t fatCopiesLoaded = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::vector<std::unique_ptr<FATTable>> fatTables;
    // The copies that were read but not believed: their chains are still set against the
    // others', entry by entry, where the copies differ.
    std::vector<std::unique_ptr<FATTable>> doubtedFATTables;
    // Directory objects built from directory data, in the order built; null once merged.
    std::deque<std::unique_ptr<VolumeObjectImpl>> directories;

private:
    void reset();
    std::uint64_t volumeSectors();
    std::uint64_t volumeEnd(std::uint64_t sector);
    std::uint32_t fatCopiesToLoad() const;
    // Null for a sector outside the volume or one the view cannot serve.
    const std::uint8_t* readSector(std::uint64_t sector);
    // skipInvalid: the sector is known to belong to a directory, so that a bad entry costs
    // only itself.
    bool summarize(std::uint64_t sector, FATSectorKind& kind, bool skipInvalid = false);

    void loadFATTable(std::uint32_t copy);
    void processRootDirectory();
    void processCluster(std::uint64_t sector);
    // What the FAT copies together say of one chain.
    enum class ChainVerdict : std::uint8_t {
        NoCopy,    // no copy answers (none loaded, or the walk budget is spent)
        Agreed,    // every copy that answers walks the same chain, or only one believed copy answers
        Resolved,  // the copies differ, and the walk of exactly one of them is sound
        Disputed,  // the copies differ, and none or more than one of their walks is sound
    };
    // Walks the chain of firstCluster in every copy that answers: the believed ones, and,
    // when there are two or more copies, the ones the census does not believe. A walk is
    // sound when it ends in an end-of-chain mark (directories: or comes back on itself) and,
    // for a file, holds as many clusters as its size needs. chain and result are the chain
    // to go by: the agreed one, the one sound walk, or (disputed) the first believed copy's
    // walk, else the first copy's.
    ChainVerdict resolveChain(std::uint32_t firstCluster, std::uint64_t fileSize, bool directory,
                              std::deque<std::uint32_t>& chain, std::pair<FATChainStatus, FATChainLength>& result);
    // Files whose runs come from chains the copies vouch for, checked at finish for clusters
    // that two of them claim.
    void markCrossLinkedFiles();
    void buildDirectory(std::uint64_t sector, const std::vector<FATDirectoryEntry>& entries);
    std::unique_ptr<VolumeObjectImpl> createObject(const FATDirectoryEntry& entry, const LongNameAssembler& names,
                                                   std::uint64_t containerOffset);
    void buildRuns(VolumeObjectImpl& file, const FATDirectoryEntry& entry);
    void addRun(VolumeObjectImpl& file, std::uint64_t offset, std::uint64_t length);
    // Gives the files whose clusters the FAT does not name their contiguous runs, once every
    // directory has been read (see Guess).
    void placeGuesses();

    bool isRootPosition(std::uint64_t offset) const;
    // True when no FAT copy is believed, or the first believed one shows the cluster free.
    bool isFreeCluster(std::uint32_t cluster);
    // Drops the lost folders whose first cluster a directory of the tree read as its own,
    // with the guesses and first clusters of their entries.
    void dropCopiedLostFolders();

    // A file whose clusters are guessed: a deleted file whose first cluster the FAT shows
    // free, or any file when no FAT copy answers. Its data are taken to lie contiguous from
    // its first cluster, over at most `clusters` clusters (the free run the FAT shows; none
    // known: kNone), never over the first cluster of another entry's data, a cluster that
    // holds a directory's entries, or clusters guessed for a file met before. A size that claims more is not believed: the file is
    // cut there and reported as such.
    struct Guess {
        VolumeObjectImpl* file;
        std::uint32_t firstCluster;
        std::uint64_t clusters;
    };

    // A directory cluster that holds no "." entry (a later cluster of a directory, or one
    // whose first cluster is gone), read when no FAT chain can say whose it is. Its entries
    // become a folder of their own, named after its position: their folder is unknown.
    struct LostFolder {
        VolumeObjectImpl* directory;
        std::uint64_t cluster;
        std::uint64_t clusters;  // from there up to the last one that held entries
        // The range of m_starts its entries added.
        std::size_t startsBegin;
        std::size_t startsEnd;
    };

    FATSectorSummary m_summary;
    std::vector<LostFolder> m_lostFolders;
    // The entries being built are a lost folder's.
    bool m_readingLostFolder = false;
    // Clusters read as directory data, by any directory (lost folders included); and those
    // read by directories that begin with "." or are the root.
    ExtentSet m_directoryClusters;
    ExtentSet m_linkedClusters;
    std::vector<Guess> m_guesses;
    // The first clusters of every file and directory entry read (duplicates kept).
    std::vector<std::uint32_t> m_starts;
    // A sector of the root directory region held no directory entries: the region, and with
    // it the data area behind it, lies elsewhere than the layout says.
    bool m_rootContradicted = false;
    // A FAT copy was read but not believed.
    bool m_fatRejected = false;
    std::uint32_t m_cutDirectories = 0;
    std::deque<std::uint32_t> m_chain;
    // The entries of the directory being read, kept from one directory to the next so that
    // a scan of many directories does not allocate (and, past a few KiB, map and unmap)
    // their buffers each time.
    std::vector<FATDirectoryEntry> m_directoryEntries;
    std::vector<FATDirectoryEntry> m_clusterEntries;
    std::deque<std::uint32_t> m_otherChain;
    std::vector<std::deque<std::uint32_t>> m_soundChains;
    // Files whose runs follow a chain nothing casts doubt on.
    std::vector<VolumeObjectImpl*> m_chainedFiles;
    // First sectors of the directories that entries read so far point at.
    std::unordered_set<std::uint64_t> m_referenced;
    std::uint64_t m_chainBudget = 0;
};

} // namespace FileSystems
