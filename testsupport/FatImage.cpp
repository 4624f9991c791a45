/*
 * Reads and edits the structures of a FAT12, FAT16 or FAT32 image in place: boot sector, FAT
 * entries, folder entries and cluster chains. The constructor works out the layout once from the
 * boot sector, and the other methods turn cluster and entry numbers into byte offsets with it.
 * Later writes to the boot sector do not refresh that layout, so a test can damage a field and
 * still find its way around the image. Folder entries are handed around as byte offsets, and
 * folders as their first cluster, with 0 for the root.
 */
#include "testsupport/FatImage.h"

#include <algorithm>
#include <sstream>

namespace KvTest {

FatImage::FatImage(const std::string& path) : m_file(path, std::ios::in | std::ios::out | std::ios::binary)
{
    // If the file did not open, read gives zeros; sectorsPerCluster is then 0, which good()
    // reports.
    const std::vector<std::uint8_t> boot = read(0, 512);
    sectorsPerCluster = boot[13];
    reserved = word(boot, 14);
    fats = boot[16];
    rootEntries = word(boot, 17);
    fatSectors = word(boot, 22);
    std::uint32_t total = word(boot, 19);
    if (total == 0)
        total = dword(boot, 32);
    // A zero 16-bit FAT size marks the FAT32 layout, which keeps the size and the root's first
    // cluster in fields of its own.
    if (fatSectors == 0) {
        fatSectors = dword(boot, 36);
        rootCluster = dword(boot, 44);
    }
    rootStart = reserved + fats * fatSectors;
    // Rounds the root folder up to whole sectors. With 1 reserved sector, 2 FATs of 9 sectors and
    // 224 root entries, rootStart is 19 and dataStart 19 + 14 = 33; a total of 2880 at one sector
    // per cluster then leaves 2847 clusters, below 4085 and so FAT12.
    dataStart = rootStart + (rootEntries * 32 + 511) / 512;
    const std::uint32_t clusters = sectorsPerCluster ? (total - dataStart) / sectorsPerCluster : 0;
    fatBits = rootEntries == 0 ? 32 : clusters < 4085 ? 12 : 16;
    // The backup lies among the reserved sectors or nowhere.
    const std::uint32_t backup = fatBits == 32 ? word(boot, 50) : 0;
    m_backupBootSector = backup < reserved ? backup : 0;
}

bool FatImage::good() const
{
    return m_file.good() && sectorsPerCluster != 0;
}

std::vector<std::uint8_t> FatImage::read(std::uint64_t offset, std::size_t length)
{
    // Bytes that cannot be read stay zero, and the stream's failure shows in good().
    std::vector<std::uint8_t> bytes(length);
    m_file.seekg(static_cast<std::streamoff>(offset));
    m_file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bytes;
}

void FatImage::write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    m_file.seekp(static_cast<std::streamoff>(offset));
    m_file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushed at once so that whoever opens the file by its path sees the change.
    m_file.flush();
}

std::uint32_t FatImage::readWord(std::uint64_t offset)
{
    return word(read(offset, 2), 0);
}

std::uint32_t FatImage::readDword(std::uint64_t offset)
{
    return dword(read(offset, 4), 0);
}

void FatImage::writeWord(std::uint64_t offset, std::uint32_t value)
{
    write(offset, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

void FatImage::writeDword(std::uint64_t offset, std::uint32_t value)
{
    write(offset, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

void FatImage::writeBootField(std::uint64_t offset, std::uint32_t value, std::size_t length)
{
    // Lowest byte first: 0x1234 with length 2 becomes 34 12. The length may be 4 at most, the
    // width of the value.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    writeBootBytes(offset, bytes);
}

void FatImage::writeBootSectors(const std::vector<std::uint8_t>& sector)
{
    writeBootBytes(0, sector);
}

void FatImage::writeBootBytes(std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    write(offset, bytes);
    if (m_backupBootSector != 0)
        write(std::uint64_t{m_backupBootSector} * 512 + offset, bytes);
}

std::uint64_t FatImage::clusterOffset(std::uint32_t cluster) const
{
    // Data clusters are numbered from 2, so cluster 2 lies at dataStart itself; smaller numbers
    // have no place here and would wrap around.
    return (std::uint64_t{dataStart} + std::uint64_t{cluster - 2} * sectorsPerCluster) * 512;
}

std::uint32_t FatImage::clusterSize() const
{
    return sectorsPerCluster * 512;
}

std::uint32_t FatImage::clusterCount()
{
    // The total is read afresh, so a changed boot field counts here, while dataStart and the
    // cluster size stay as first read. The highest valid cluster number is this count plus 1.
    const std::vector<std::uint8_t> boot = read(0, 512);
    const std::uint32_t total = word(boot, 19) != 0 ? word(boot, 19) : dword(boot, 32);
    return (total - dataStart) / sectorsPerCluster;
}

std::uint32_t FatImage::fatEntry(std::uint32_t n)
{
    const std::uint64_t fat = std::uint64_t{reserved} * 512;
    if (fatBits == 12) {
        // Two 12-bit entries share three bytes. Entry 5 starts at byte 5 * 3 / 2 = 7: the upper
        // half of byte 7 is its lowest digit and byte 8 the other two, so C? AB reads as 0xABC.
        const std::vector<std::uint8_t> b = read(fat + n * 3 / 2, 2);
        return n % 2 == 0 ? (b[0] | (b[1] & 0x0F) << 8) : (b[0] >> 4 | b[1] << 4);
    }
    if (fatBits == 16)
        return readWord(fat + n * 2);
    return readDword(fat + n * 4) & 0x0FFFFFFF;
}

void FatImage::setFatEntry(std::uint32_t n, std::uint32_t value)
{
    // Every FAT copy gets the value so that they stay alike, whereas fatEntry reads only the
    // first. In FAT12 the half byte that belongs to the neighbouring entry is put back unchanged.
    for (std::uint32_t copy = 0; copy < fats; ++copy) {
        const std::uint64_t fat = (std::uint64_t{reserved} + std::uint64_t{copy} * fatSectors) * 512;
        if (fatBits == 12) {
            std::vector<std::uint8_t> b = read(fat + n * 3 / 2, 2);
            if (n % 2 == 0) {
                b[0] = static_cast<std::uint8_t>(value);
                b[1] = static_cast<std::uint8_t>((b[1] & 0xF0) | (value >> 8 & 0x0F));
            } else {
                b[0] = static_cast<std::uint8_t>((b[0] & 0x0F) | (value & 0x0F) << 4);
                b[1] = static_cast<std::uint8_t>(value >> 4);
            }
            write(fat + n * 3 / 2, b);
        } else if (fatBits == 16) {
            writeWord(fat + n * 2, value);
        } else {
            // The top four bits are kept, as FAT32 reserves them.
            const std::uint32_t kept = readDword(fat + n * 4) & 0xF0000000;
            writeDword(fat + n * 4, kept | (value & 0x0FFFFFFF));
        }
    }
}

bool FatImage::endOfChain(std::uint32_t value) const
{
    // Values below 2 (free or reserved) end a chain too, as no data cluster has such a number.
    return value >= (fatBits == 12 ? 0xFF8u : fatBits == 16 ? 0xFFF8u : 0x0FFFFFF8u) || value < 2;
}

std::vector<std::uint32_t> FatImage::chain(std::uint32_t first)
{
    std::vector<std::uint32_t> clusters;
    // The limit ends the walk when a damaged chain runs in a circle.
    for (std::uint32_t c = first; !endOfChain(c) && clusters.size() < 1000000; c = fatEntry(c))
        clusters.push_back(c);
    return clusters;
}

std::vector<std::uint64_t> FatImage::entriesOf(std::uint32_t folderCluster)
{
    std::vector<std::uint64_t> entries;
    // On FAT12 and FAT16 the root is a fixed area outside the clusters; on FAT32 it is a chain
    // like other folders. Unused and deleted slots are listed too.
    if (folderCluster == 0 && fatBits != 32) {
        for (std::uint32_t i = 0; i < rootEntries; ++i)
            entries.push_back(std::uint64_t{rootStart} * 512 + i * 32);
        return entries;
    }
    for (std::uint32_t c : chain(folderCluster == 0 ? rootCluster : folderCluster))
        for (std::uint32_t i = 0; i < clusterSize() / 32; ++i)
            entries.push_back(clusterOffset(c) + i * 32);
    return entries;
}

// name11 is the name as stored: 11 characters, padded with blanks and without a dot, such as
// "IMG_0001JPG". A leading "?" looks for a deleted entry, whose first byte has become 0xE5. 0
// means not found, which is no real entry's offset, since the boot sector lies there.
std::uint64_t FatImage::findEntry(std::uint32_t folderCluster, const std::string& name11)
{
    for (std::uint64_t at : entriesOf(folderCluster)) {
        const std::vector<std::uint8_t> entry = read(at, 32);
        if (entry[11] == 0x0F)
            continue;
        if ((name11[0] == '?' ? entry[0] == 0xE5 : entry[0] == static_cast<std::uint8_t>(name11[0])) &&
            std::equal(name11.begin() + 1, name11.end(), entry.begin() + 1))
            return at;
    }
    return 0;
}

std::uint32_t FatImage::firstCluster(std::uint64_t entryAt)
{
    const std::vector<std::uint8_t> entry = read(entryAt, 32);
    return word(entry, 26) | (fatBits == 32 ? word(entry, 20) << 16 : 0);
}

void FatImage::setFirstCluster(std::uint64_t entryAt, std::uint32_t cluster)
{
    // writeWord keeps the low 16 bits, so cluster 0x12345 puts 0x2345 here and 1 into the high
    // word at 20, which only FAT32 uses.
    writeWord(entryAt + 26, cluster);
    if (fatBits == 32)
        writeWord(entryAt + 20, cluster >> 16);
}

std::uint32_t FatImage::folder(const std::string& path)
{
    std::uint32_t cluster = 0;
    std::istringstream names(path);
    for (std::string name; std::getline(names, name, '/');) {
        // Pads "DCIM" to the stored 11 characters. A name with an extension must come already in
        // that form, as a dot is not converted.
        name.resize(11, ' ');
        const std::uint64_t at = findEntry(cluster, name);
        if (at == 0)
            return 0;
        cluster = firstCluster(at);
    }
    return cluster;
}

std::vector<std::string> FatImage::liveNamesIn(std::uint64_t offset)
{
    std::vector<std::string> names;
    const std::vector<std::uint8_t> sector = read(offset, 512);
    for (std::size_t at = 0; at < 512; at += 32) {
        const std::uint8_t first = sector[at];
        // Passes over free and deleted slots, the "." and ".." entries, long-name parts and volume
        // labels. A free slot does not end the scan, so all 16 slots are looked at.
        if (first == 0 || first == 0xE5 || first == '.' || sector[at + 11] == 0x0F || (sector[at + 11] & 0x08) != 0)
            continue;
        std::string base(sector.begin() + static_cast<std::ptrdiff_t>(at),
                         sector.begin() + static_cast<std::ptrdiff_t>(at) + 8);
        std::string extension(sector.begin() + static_cast<std::ptrdiff_t>(at) + 8,
                              sector.begin() + static_cast<std::ptrdiff_t>(at) + 11);
        // For an all-blank field find_last_not_of gives npos, and npos + 1 is 0, so the whole text
        // is erased and no dot is added.
        base.erase(base.find_last_not_of(' ') + 1);
        extension.erase(extension.find_last_not_of(' ') + 1);
        names.push_back(extension.empty() ? base : base + "." + extension);
    }
    return names;
}

std::uint32_t FatImage::word(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

std::uint32_t FatImage::dword(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return word(b, at) | word(b, at + 2) << 16;
}

} // namespace KvTest
