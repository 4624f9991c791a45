#pragma once

#include "engine/src/FileSystems/FAT/FATCopyJudge.h"
#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"
#include "engine/src/FileSystems/FAT/GuessedExtentProof.h"
#include "engine/src/FileSystems/FileSystemInfo.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

namespace Utils {
class DataView;
}

namespace FileSystems {

class VolumeObjectImpl;

// What one FAT volume is, as its layout and its FAT copies say: its geometry, the sector and
// cluster arithmetic, its sectors, its FAT copies and what they say together of a chain, and
// whether bytes another volume gives one of its files agree with this one's FAT. The scanner
// loads the copies as the walk reaches them; everyone else only asks.
//
// Everything read through it comes from the medium: cluster numbers are checked against the
// volume before use, and no sector past the volume's end is served (the view serves the bytes
// of what follows it).
class FATVolume {
public:
    // The answer of the cluster and sector conversions when there is none.
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    // A boot sector counts its FAT copies in one byte.
    static constexpr std::uint32_t kMaxFATCopies = 255;
    // Clusters all chain walks of a volume may visit: this many per cluster, plus a base.
    static constexpr std::uint64_t kChainBudgetPerCluster = 4;
    static constexpr std::uint64_t kChainBudgetBase = 1u << 20;

    // view: the volume's bytes, its first sector at 0. Both outlive the volume.
    FATVolume(Utils::DataView& view, const FileSystemInfo& layout);

    // Forgets the copies loaded and takes the cluster size and the walk budget from the layout.
    void reset();
    // Reads FAT copy `copy` where the layout puts it (the next one the walk reached).
    void loadCopy(std::uint32_t copy);

    const FileSystemInfo& layout() const { return m_layout; }
    std::uint32_t sectorsPerCluster() const { return m_sectorsPerCluster; }
    std::uint64_t clusterBytes() const { return m_layout.blockSize; }
    // The volume's whole sectors, and its bytes in them.
    std::uint64_t sectors() const;
    std::uint64_t bytes() const;
    // Null for a sector outside the volume or one the view cannot serve.
    const std::uint8_t* readSector(std::uint64_t sector) const;
    // Whether the sector reads as zeros only.
    bool isZeroSector(std::uint64_t sector) const;
    // length bytes at the byte offset from the volume's start, or null.
    const std::uint8_t* bytesAt(std::uint64_t offset, std::uint32_t length) const;
    // Reads the sector as 16 directory entries into summary (see analyzeFATDirectorySector);
    // false, summary untouched, when it cannot be read.
    bool summarize(std::uint64_t sector, FATSectorKind& kind, FATSectorSummary& summary, bool skipInvalid) const;

    // First sector of cluster n (2 <= n <= block count + 1), else kNone.
    std::uint64_t clusterToSector(std::uint64_t cluster) const;
    // The cluster whose first sector is s, else kNone.
    std::uint64_t sectorToCluster(std::uint64_t sector) const;
    // How many clusters a file of that many bytes holds.
    std::uint64_t clustersFor(std::uint64_t bytes) const;
    // The first cluster an entry names; on FAT12 and FAT16 its low word.
    std::uint32_t entryCluster(const FATDirectoryEntry& entry) const;

    std::uint64_t fatStart(std::uint64_t copy) const;
    std::uint64_t fatSectors() const;
    // The copies the layout counts that hold whole sectors, at most kMaxFATCopies.
    std::uint32_t copiesToLoad() const;
    std::uint32_t copiesLoaded() const { return m_copiesLoaded; }
    // What the copies say together. Walking a chain spends the volume's walk budget, so the
    // judge answers from a const volume as well: the budget guards the walk, it is no fact of
    // the volume.
    FATCopyJudge& copies() const { return m_copies; }
    // Some FAT copy of the volume is believed.
    bool anyFATBelieved() const { return m_copies.anyBelieved(); }
    // Whether the FAT shows the directory whose data begin at the byte offset in use.
    bool isFolderInUse(std::uint64_t offset) const;
    // Whether a folder's entries go on past its first sector at the sector: in the rest of
    // its cluster, or in the next cluster of its FAT chain.
    bool folderGoesOnPast(std::uint64_t sector) const;

    // Adds a byte run (from the volume's start) to a file, ending it at the volume's end and
    // joining it to the file's last run where they touch. proven: a run of a chain the FAT
    // proves, which may lie past the end of the medium, up to the end the layout gives.
    void addRun(VolumeObjectImpl& file, std::uint64_t offset, std::uint64_t length, bool proven = false) const;
    // How many of the count clusters from first come before the first one whose first
    // sector reads as directory entries (or cannot be read).
    std::uint64_t clustersBeforeDirectory(std::uint64_t first, std::uint64_t count) const;
    // What a guessed run's own bytes say of it (see GuessedExtentProof), its checks of every
    // byte left to run once its bytes are copied; offset and length in bytes from the
    // volume's start, size the file's.
    GuessedExtentProof::Deferred measureGuessedRun(std::uint64_t offset, std::uint64_t length,
                                                   std::uint64_t size) const;

    // What this volume's FAT says of bytes that another layout gives one of its files.
    enum class ForeignFile : std::uint8_t {
        Agrees,            // a chain begins where the file does and holds exactly its bytes
        OutsideDataArea,   // some of them lie in the reserved, FAT or root area, or past the end
        FreeStart,         // the FAT shows the cluster where the file begins free
        InsideOtherChain,  // the file begins inside another chain
        ChainedOtherwise,  // the chain that begins there holds other bytes, or none the FAT vouches for
    };
    // deviceRuns: the file's bytes as byte runs of the device, in file order, size bytes in
    // all. Asked once the walk is over.
    ForeignFile judgeForeignFile(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& deviceRuns,
                                 std::uint64_t size) const;

    // True where the copies leave some entry undecided (each gives another word and none is
    // weighed sound): a chain that runs through it is followed by none, so a folder's later
    // clusters may be reached by no chain while the copies show them in use.
    bool linksLeftUndecided() const;

private:
    // The clusters the volume holds, plus the two before the first (the chain map's limit).
    std::uint64_t clusterLimit() const;

    Utils::DataView& m_view;
    const FileSystemInfo& m_layout;
    std::uint32_t m_sectorsPerCluster = 0;
    std::uint32_t m_copiesLoaded = 0;
    mutable FATCopyJudge m_copies;
    // Kept from one question to the next, so that asking does not allocate each time.
    mutable FATSectorSummary m_summary;
    mutable std::deque<std::uint32_t> m_chain;
};

} // namespace FileSystems
