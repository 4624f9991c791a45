#pragma once

#include "engine/src/FileSystems/ExtentSet.h"
#include "engine/src/FileSystems/FATDirectoryEntries.h"
#include "engine/src/FileSystems/FATTable.h"
#include "engine/src/FileSystems/FSScanner.h"
#include "engine/src/FileSystems/LongNameAssembler.h"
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
// 65,536 entries, and the tree stays acyclic whatever the entries claim.
class FSScannerFAT : public FSScanner {
public:
    // The answer of the cluster and sector conversions when there is none.
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    // A directory holds at most 65,536 entries of 32 bytes: 4,096 sectors.
    static constexpr std::uint64_t kMaxDirectorySectors = 65536 * 32 / 512;
    // A boot sector counts its FAT copies in one byte.
    static constexpr std::uint32_t kMaxFATCopies = 255;
    // Clusters all chain walks of a volume may visit: this many per cluster, plus a base.
    static constexpr std::uint64_t kChainBudgetPerCluster = 4;
    static constexpr std::uint64_t kChainBudgetBase = 1u << 20;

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
    // How buildRuns turns a chain walk into runs: 1 follows the chain, 2 takes one
    // contiguous run of the file size.
    static int chooseRunMode(FATChainStatus status, FATChainLength length);

    std::uint64_t rootStart = 0;
    std::uint64_t rootLength = 0;
    ExtentSet toVisit;
    ExtentSet visited;
    bool rootDone = false;
    std::uint32_t fatCopiesLoaded = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::vector<std::unique_ptr<FATTable>> fatTables;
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
    bool getChain(std::uint32_t firstCluster, std::deque<std::uint32_t>& chain, std::uint64_t fileSize,
                  std::pair<FATChainStatus, FATChainLength>& result);
    void buildDirectory(std::uint64_t sector, const std::vector<FATDirectoryEntry>& entries);
    std::unique_ptr<VolumeObjectImpl> createObject(const FATDirectoryEntry& entry, const LongNameAssembler& names,
                                                   std::uint64_t containerOffset);
    void buildRuns(VolumeObjectImpl& file, const FATDirectoryEntry& entry);
    void addRun(VolumeObjectImpl& file, std::uint64_t offset, std::uint64_t length);

    bool isRootPosition(std::uint64_t offset) const;

    FATSectorSummary m_summary;
    std::deque<std::uint32_t> m_chain;
    // First sectors of the directories that entries read so far point at.
    std::unordered_set<std::uint64_t> m_referenced;
    std::uint64_t m_chainBudget = 0;
};

} // namespace FileSystems
