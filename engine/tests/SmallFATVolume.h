#pragma once

// A tiny FAT16 or FAT32 volume written byte by byte, for the scanner's edge cases: one
// reserved sector, FAT copies of one sector each, a one-sector FAT16 root region, clusters
// of one sector. Entries carry valid stamps so that the directory rules accept them.

#include "engine/src/FileSystems/FileSystemInfo.h"
#include "engine/tests/LittleEndianBytes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace KvTest {

class SmallFATVolume {
public:
    static constexpr std::uint32_t kClusters = 120;

    explicit SmallFATVolume(FileSystems::EFileSystemKind kind = FileSystems::fsFAT16, std::uint32_t fats = 1,
                            std::uint32_t reserved = 1)
        : kind(kind), fats(fats), reserved(reserved)
    {
        bytes.assign(sectors() * 512, 0);
        for (std::uint32_t copy = 0; copy < fats; ++copy) {
            setFATEntry(0, kind == FileSystems::fsFAT32 ? 0x0FFFFFF8 : 0xFFF8, copy);
            setFATEntry(1, kind == FileSystems::fsFAT32 ? 0x0FFFFFFF : 0xFFFF, copy);
        }
        if (kind == FileSystems::fsFAT32)
            endChain(2);  // the root directory cluster
    }

    std::uint64_t fatStart(std::uint32_t copy = 0) const { return reserved + copy; }
    std::uint64_t rootSector() const { return reserved + fats; }  // FAT16 only
    std::uint64_t dataSector() const { return reserved + fats + (kind == FileSystems::fsFAT32 ? 0 : 1); }
    std::uint64_t sectors() const { return dataSector() + kClusters; }
    std::uint64_t clusterSector(std::uint32_t cluster) const { return dataSector() + cluster - 2; }
    // Where a directory's entries go: the FAT16 root region or the cluster's sector.
    std::uint64_t rootEntries() const { return kind == FileSystems::fsFAT32 ? clusterSector(2) : rootSector(); }

    FileSystems::FileSystemInfo layout() const
    {
        FileSystems::FileSystemInfo info;
        info.kind = kind;
        info.start = 0;
        info.end = sectors();
        info.score = 1.0f;
        info.relativeDataSector = dataSector();
        info.blockSize = 512;
        info.blockCount = kClusters;
        info.numberOfFATs = fats;
        if (kind == FileSystems::fsFAT32) {
            info.fat32.lengthOfFAT = 512;
            info.fat32.offsetOfFirstFAT = reserved * 512;
            info.fat32.rootDirectoryCluster = 2;
        } else {
            info.fat.lengthOfFAT = 512;
            info.fat.offsetOfFirstFAT = reserved * 512;
            info.fat.offsetOfRootDirectory = static_cast<std::uint32_t>(rootSector() * 512);
            info.fat.lengthOfRootDirectory = 512;
        }
        return info;
    }

    void setFATEntry(std::uint32_t cluster, std::uint32_t value, std::uint32_t copy = 0)
    {
        std::uint8_t* fat = bytes.data() + fatStart(copy) * 512;
        if (kind == FileSystems::fsFAT32)
            put32(fat + 4 * cluster, value);
        else
            put16(fat + 2 * cluster, static_cast<std::uint16_t>(value));
    }
    void endChain(std::uint32_t cluster) { setFATEntry(cluster, kind == FileSystems::fsFAT32 ? 0x0FFFFFFF : 0xFFFF); }
    // Links the clusters in order and ends the chain.
    void chain(const std::vector<std::uint32_t>& clusters)
    {
        for (std::size_t i = 0; i + 1 < clusters.size(); ++i)
            setFATEntry(clusters[i], clusters[i + 1]);
        endChain(clusters.back());
    }

    // name11: the 11 bytes of the 8.3 name, blank padded ("FILE    TXT").
    void entry(std::uint64_t sector, int index, const std::string& name11, std::uint8_t attributes,
               std::uint32_t cluster, std::uint32_t size)
    {
        std::uint8_t* e = bytes.data() + sector * 512 + 32 * index;
        std::memset(e, 0, 32);
        std::memcpy(e, name11.data(), 11);
        e[11] = attributes;
        put16(e + 16, 0x5A21);  // creation date 2025-01-01
        put16(e + 24, 0x5A21);  // write date
        put16(e + 20, static_cast<std::uint16_t>(cluster >> 16));
        put16(e + 26, static_cast<std::uint16_t>(cluster));
        put32(e + 28, size);
    }
    void file(std::uint64_t sector, int index, const std::string& name11, std::uint32_t cluster, std::uint32_t size)
    {
        entry(sector, index, name11, 0x20, cluster, size);
    }
    void directory(std::uint64_t sector, int index, const std::string& name11, std::uint32_t cluster)
    {
        entry(sector, index, name11, 0x10, cluster, 0);
    }
    // "." and ".." at the start of a subdirectory's cluster.
    void dots(std::uint32_t cluster, std::uint32_t parent, std::uint32_t dotCluster = 0)
    {
        directory(clusterSector(cluster), 0, ".          ", dotCluster ? dotCluster : cluster);
        directory(clusterSector(cluster), 1, "..         ", parent);
    }
    // A sector that no directory rule accepts.
    void garbage(std::uint64_t sector)
    {
        for (std::size_t i = 0; i < 512; ++i)
            bytes[sector * 512 + i] = static_cast<std::uint8_t>(i * 7 + 1);
    }

    FileSystems::EFileSystemKind kind;
    std::uint32_t fats;
    std::uint32_t reserved;
    std::vector<std::uint8_t> bytes;
};

} // namespace KvTest
