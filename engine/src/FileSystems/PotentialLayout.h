#pragma once

#include "engine/src/FileSystems/FAT/ChainSizeFit.h"
#include "engine/src/FileSystems/Component.h"
#include "engine/src/FileSystems/FAT/ComponentFATDirectory.h"
#include "engine/src/FileSystems/EFileSystemKind.h"
#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace FileSystems {

// A candidate FAT volume that the solver builds from boot sectors, FAT tables and directories
// and grows by attaching further components that fit. Sector numbers are absolute 512-byte
// sectors of the analysed view. The components are owned by the layout analyzer, which
// outlives every candidate.
class PotentialLayout {
public:
    // The cluster sizes a FAT volume can have, in bytes.
    static constexpr std::uint32_t kClusterSizes[8] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    // The root directory sizes of FAT12 and FAT16 volumes, in entries: those of the floppy
    // formats (112, 224, 240), of memory cards and mformat (512), and of mkfs.vfat, which
    // widens the root to a whole cluster (1,024 entries for 32 KiB, 2,048 for 64 KiB).
    static constexpr std::uint32_t kRootEntryCounts[10] = {32, 64, 112, 128, 224, 240, 256, 512, 1024, 2048};
    // Sectors of the largest of them.
    static constexpr std::uint64_t kMaxRootSectors = 2048 * 32 / kSectorBytes;
    // Whether a gap of sectors between a FAT and the data area is one of the root sizes.
    static bool isRootSize(std::uint64_t sectors);

    EFileSystemKind kind = fsUnknown;
    // Sector of cluster 2.
    std::uint64_t dataStart = 0;
    std::uint32_t clusterSize = 0;
    // Highest end sector the volume can have, and the lowest the evidence allows.
    std::uint64_t maxEOF = 0;
    std::uint64_t minEOF = 0;
    std::vector<const ComponentFATDirectory*> directories;
    // The directories of a boot sector's candidate that nothing confirms, when this one is
    // rebuilt inside its volume: their links may confirm this geometry (its root directory
    // names this one's subdirectories), though they stay the boot sector's.
    std::vector<const ComponentFATDirectory*> borrowed;
    const Component* fatTable = nullptr;
    const Component* bootSector = nullptr;
    float score = 0.0f;

    // "FS FAT16 DataStart 496 ClusterSize 2048 FATTable present BootSector missing ..."
    void describe(std::ostream& stream) const;
    std::string description() const;
    // The description and one line per attached directory, at debug level.
    void logWithDirectories() const;

    void computeScore();
    // Whether a link between attached directories agrees with this candidate's data start
    // and cluster size: an entry of one directory (a subdirectory entry, or "..") names a
    // cluster, and the directory found there has a "." entry naming that same cluster. A
    // directory's own "." alone confirms nothing: a shifted copy of every "." agrees with a
    // shifted data start. Cluster 2 lies at the data start whatever the cluster size, so only
    // clusters from 3 count. The borrowed directories count as attached ones.
    bool isConfirmed() const;
    // The cluster size the chains of the live files fit, by the attached FAT12 or FAT16
    // table whose copies agree on them (ChainSizeFit::bestSize), among the sizes whose
    // clusters the table can count; 0 when they choose none, or when there is no such table.
    // The files are those of the attached directories and of the others that lie in this
    // candidate's data area (a directory that fits none of the candidates' geometries, as
    // one whose cluster the boot sector's size makes too large, is still this volume's).
    std::uint32_t clusterSizeTheChainsFit(const std::vector<const ComponentFATDirectory*>& others) const;
    // The live files' sizes and chain lengths that clusterSizeTheChainsFit weighs: those whose
    // chains every copy of the attached FAT12 or FAT16 table walks alike.
    std::vector<ChainSizeFit::File> liveChains(const std::vector<const ComponentFATDirectory*>& others) const;
    // Whether the geometry is proven apart, as a link from cluster 3 on proves it together:
    // the data start by an attached folder lying there whose "." names cluster 2, the
    // cluster size by the live files' chains of the attached FAT12 or FAT16 table.
    bool isProvenApart() const;
    // The first sector of a cluster (from 2) under this candidate's geometry.
    std::uint64_t clusterSector(std::uint32_t cluster) const
    {
        return dataStart + std::uint64_t{cluster - 2} * clusterSize / kSectorBytes;
    }
    // Whether the directory fits this candidate's geometry. Outside strict mode a run of
    // directory sectors with neither "." entry nor root flag (a further cluster of some
    // directory) fits only on a cluster boundary of a candidate that already holds a boot
    // sector or a directory with a "." entry or root flag: on its own it is no evidence of a
    // volume.
    bool fitsDirectory(const ComponentFATDirectory& directory, bool strict) const;
    // Attaches the directory when it fits.
    bool tryAddDirectory(const ComponentFATDirectory& directory, bool strict);
    // Attaches the FAT table when it fits and the candidate has none yet.
    bool trySetFATTable(const Component& table);

    // Two subdirectories whose self references and positions agree on one cluster size: that
    // size, and the sector of cluster 2. Within one volume two directories agree only on the
    // volume's own cluster size, 512 bytes included.
    static bool matchDirectoryPair(const ComponentFATDirectory& a, const ComponentFATDirectory& b,
                                   std::uint64_t& dataStart, std::uint32_t& clusterSize);
    // The byte position of cluster 2 that a subdirectory implies for a cluster size; false
    // when it has no usable self reference or cluster 2 would lie before the view's start.
    static bool clusterTwoPosition(const ComponentFATDirectory& directory, std::uint32_t clusterSize,
                                   std::uint64_t& bytePosition);

    // A candidate known by its directories alone is FAT12 when its clusters are few; when the
    // room up to the limit sector (where the next volume or the device ends) holds more
    // clusters than FAT12 can count, it is FAT16 instead.
    void fitKindToRoom(std::uint64_t limit);
    // Fills a layout record; false when the kind or the cluster size is unknown.
    // A candidate rebuilt from directories alone reaches up to the limit (the next volume,
    // or the device's end), within the clusters its kind can count.
    void stretchToRoom(std::uint64_t limit);
    bool toFileSystemInfo(FileSystemInfo& record);
    // Adds the attached directories that lie inside the record to its directory sectors.
    void mergeInto(FileSystemInfo& record) const;

private:
    bool tryAddDirectoryFAT1X(const ComponentFATDirectory& directory, bool strict) const;
    bool tryAddDirectoryFAT32(const ComponentFATDirectory& directory, bool strict) const;
    bool onClusterBoundary(std::uint64_t sector) const;
    bool fitsFurtherCluster(std::uint64_t sector) const;
    void becomeFAT32();
    std::uint64_t highestCluster() const;
};

} // namespace FileSystems
