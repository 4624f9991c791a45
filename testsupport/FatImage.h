#pragma once

// A FAT volume image file read and changed in place, for tests that damage a volume made by
// mkfs.vfat and mtools the way cards are damaged. The boot sector's geometry is read once,
// when the image is opened, and kept: a test may bend the boot sector and still find the
// FATs, the root and the clusters where the volume had them.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace KvTest {

class FatImage {
public:
    explicit FatImage(const std::string& path);

    // The file opened and its boot sector gives a cluster size.
    bool good() const;

    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t length);
    // Writes and flushes, so that another reader of the file sees the bytes at once.
    void write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
    // Little-endian numbers of 2 and 4 bytes at a byte offset of the file.
    std::uint32_t readWord(std::uint64_t offset);
    std::uint32_t readDword(std::uint64_t offset);
    void writeWord(std::uint64_t offset, std::uint32_t value);
    void writeDword(std::uint64_t offset, std::uint32_t value);

    // A field of `length` bytes of the boot sector, and of its FAT32 backup the same way (as a
    // tool that rewrote both would leave it), so that the backup does not give the fault away.
    void writeBootField(std::uint64_t offset, std::uint32_t value, std::size_t length);
    // The whole boot sector, and its FAT32 backup the same.
    void writeBootSectors(const std::vector<std::uint8_t>& sector);

    std::uint64_t clusterOffset(std::uint32_t cluster) const;
    std::uint32_t clusterSize() const;
    std::uint32_t clusterCount();

    // The first FAT copy's entry for cluster n; setFatEntry writes every copy.
    std::uint32_t fatEntry(std::uint32_t n);
    void setFatEntry(std::uint32_t n, std::uint32_t value);
    bool endOfChain(std::uint32_t value) const;
    // The clusters of a chain, from its first.
    std::vector<std::uint32_t> chain(std::uint32_t first);

    // Where each 32-byte entry of a folder lies: the root (0) or a folder's first cluster.
    std::vector<std::uint64_t> entriesOf(std::uint32_t folderCluster);
    // The short entry whose 11 name bytes are these (the first one not compared when it is
    // '?', for deleted entries); 0 when there is none.
    std::uint64_t findEntry(std::uint32_t folderCluster, const std::string& name11);
    std::uint32_t firstCluster(std::uint64_t entryAt);
    void setFirstCluster(std::uint64_t entryAt, std::uint32_t cluster);
    // The first cluster of a folder below the root ("MISC", "DCIM/100CAMERA"); 0 when absent.
    std::uint32_t folder(const std::string& path);
    // The names ("IMG_0008.JPG") of the live short entries in the sector at the byte offset.
    std::vector<std::string> liveNamesIn(std::uint64_t offset);

    // Little-endian numbers of 2 and 4 bytes in a buffer.
    static std::uint32_t word(const std::vector<std::uint8_t>& b, std::size_t at);
    static std::uint32_t dword(const std::vector<std::uint8_t>& b, std::size_t at);

    // As the boot sector gave them when the image was opened; fatBits is 12, 16 or 32.
    std::uint32_t sectorsPerCluster = 0, reserved = 0, fats = 0, rootEntries = 0, fatSectors = 0, rootCluster = 0;
    std::uint32_t rootStart = 0, dataStart = 0, fatBits = 0;

private:
    void writeBootBytes(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);

    std::fstream m_file;
    // The FAT32 boot sector's backup sector; 0 when there is none.
    std::uint32_t m_backupBootSector = 0;
};

} // namespace KvTest
