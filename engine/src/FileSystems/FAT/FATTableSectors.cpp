#include "engine/src/FileSystems/FAT/FATTableSectors.h"

#include "core/src/ByteOrder.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <limits>

namespace FileSystems {

namespace {

// Entries of a FAT32 copy that can ever matter: values from 0x10000000 up are out of range.
constexpr std::uint64_t kFAT32EntryLimit = 0x10000000;

const std::uint8_t* fatSectorAt(Utils::DataView& view, std::uint64_t sector, std::uint32_t size)
{
    if (sector > std::numeric_limits<std::uint64_t>::max() / kSectorBytes)
        return nullptr;
    return view.getData(sector * kSectorBytes, size);
}

bool fat12GroupsClean(const std::uint8_t* bytes, int groups)
{
    for (int g = 0; g < groups; ++g) {
        const std::uint32_t value = bytes[3 * g] | (bytes[3 * g + 1] << 8) | (std::uint32_t{bytes[3 * g + 2]} << 16);
        if ((value & 0xFFF) == 1 || (value >> 12) == 1)
            return false;
    }
    return true;
}

bool fat16EntryClean(std::uint16_t value)
{
    return value != 1 && !(value >= 0xFFF0 && value <= 0xFFF7);
}

bool fat32EntryClean(std::uint32_t value)
{
    return value == 0 || (value >= 2 && value <= 0x0FFFFFEF) || (value >= 0x0FFFFFF8 && value <= 0x0FFFFFFF);
}

// A bitmap over entries that grows to the highest index set, so that a census over a table
// of which little can be read never holds bits for the rest.
class EntryBitmap {
public:
    bool test(std::uint64_t i) const { return i < m_bits.size() && m_bits[i]; }
    void set(std::uint64_t i, bool value)
    {
        if (i >= m_bits.size()) {
            if (!value)
                return;
            m_bits.resize(std::max<std::uint64_t>(i + 1, 2 * m_bits.size()));
        }
        m_bits[i] = value;
    }

private:
    std::vector<bool> m_bits;
};

// The census over any entry source. `readableEnd` starts at entryCount; the source lowers it
// to the first entry it could not read, which ends the census there (the rest of the table
// counts as missing, and a chain running into it as broken). entryAt(i, word) answers false
// for a word that is not known (a sector gone bad): no chain begins there, and one that runs
// into it is counted neither good nor bad.
template <class EntryAt>
FATChainCensus countChains(std::uint64_t entryCount, std::uint32_t endLow, std::uint32_t endHigh, std::uint32_t chainLimit,
                           std::uint64_t& readableEnd, EntryAt entryAt)
{
    FATChainCensus census;
    if (entryCount < 3)
        return census;
    EntryBitmap reached, head;
    std::uint64_t filed = 0;
    for (std::uint64_t i = 2; i < entryCount; ++i) {
        if (reached.test(i))
            continue;
        std::uint32_t e = 0;
        const bool known = entryAt(i, e);
        if (i >= readableEnd)
            break;
        if (!known || e == 0)
            continue;
        if (e == 1) {
            ++census.bad;
            continue;
        }
        reached.set(i, true);
        for (;;) {
            if (head.test(e)) {
                head.set(e, false);  // the finished chain is joined to this one
                break;
            }
            if (e >= endLow && e <= endHigh) {
                ++census.good;
                ++filed;
                break;
            }
            if (e < 2 || e >= entryCount || e >= readableEnd || reached.test(e)) {
                ++census.bad;
                ++filed;
                break;
            }
            std::uint32_t next = 0;
            const bool nextKnown = entryAt(e, next);
            if (e >= readableEnd) {
                ++census.bad;
                ++filed;
                break;
            }
            if (!nextKnown) {
                ++filed;
                break;
            }
            reached.set(e, true);
            e = next;
        }
        head.set(i, true);
        if (filed > chainLimit)
            break;
    }
    return census;
}

} // namespace

bool isPlausibleFAT12Sector(const std::uint8_t* sector)
{
    return fat12GroupsClean(sector, 170);
}

bool isFirstFAT12Sector(const std::uint8_t* sector)
{
    return sector[1] == 0xFF && sector[2] == 0xFF && fat12GroupsClean(sector + 3, 169);
}

bool isPlausibleFAT16Sector(const std::uint8_t* sector)
{
    for (int i = 0; i < 256; ++i)
        if (!fat16EntryClean(Utils::readLittleEndian16(sector + 2 * i)))
            return false;
    return true;
}

bool isFirstFAT16Sector(const std::uint8_t* sector)
{
    if (sector[1] != 0xFF || sector[2] != 0xFF || (sector[3] != 0xFF && sector[3] != 0x7F))
        return false;
    for (int i = 2; i < 256; ++i)
        if (!fat16EntryClean(Utils::readLittleEndian16(sector + 2 * i)))
            return false;
    return true;
}

bool isPlausibleFAT32Sector(const std::uint8_t* sector)
{
    for (int i = 0; i < 128; ++i)
        if (!fat32EntryClean(Utils::readLittleEndian32(sector + 4 * i)))
            return false;
    return true;
}

bool isFirstFAT32Sector(const std::uint8_t* sector)
{
    const std::uint32_t entry0 = Utils::readLittleEndian32(sector);
    const std::uint32_t entry1 = Utils::readLittleEndian32(sector + 4);
    // Entry 0 holds the media byte in its low 28 bits; entry 1 an end-of-chain value, or the
    // same with the clean-shutdown or error bit cleared (mkfs.vfat writes 0x0FFFFFF8,
    // 0x0FFFFFFF; other formatters set the top four bits).
    if ((entry0 & 0x0FFFFFFF) != 0x0FFFFFF8)
        return false;
    const std::uint32_t low1 = entry1 & 0x0FFFFFFF;
    if (!(low1 >= 0x0FFFFFF8) && (entry1 & 0x03FFFFFF) != 0x03FFFFFF)
        return false;
    for (int i = 2; i < 128; ++i)
        if (!fat32EntryClean(Utils::readLittleEndian32(sector + 4 * i)))
            return false;
    return true;
}

bool beginsFATTable(unsigned bits, const std::uint8_t* sector)
{
    if (sector[0] < 0xF0 || sector[1] != 0xFF || sector[2] != 0xFF)
        return false;
    switch (bits) {
    case 16:
        // Entry 1: an end-of-chain value, or the same with the clean-shutdown or error bit
        // cleared.
        return (sector[3] | 0xC0) == 0xFF;
    case 32: {
        // Entry 0: the media byte under 0x0FFFFF; entry 1 as on FAT16, in 28 bits.
        const std::uint32_t entry1 = Utils::readLittleEndian32(sector + 4);
        return (sector[3] & 0x0F) == 0x0F && (entry1 & 0x03FFFFFF) == 0x03FFFFFF;
    }
    default:
        return true;
    }
}

namespace {

// The first word that is a mark rather than a cluster (reserved marks, then the bad cluster's,
// then the end marks).
std::uint32_t firstMark(unsigned bits)
{
    return bits == 12 ? 0xFF0 : bits == 16 ? 0xFFF0 : 0x0FFFFFF0;
}

// Impossible words that make a sector garbage, at least.
constexpr std::uint32_t kGarbageWords = 4;
// Words in use among which the links tell a table from garbage, at least.
constexpr std::uint64_t kJudgedWords = 8;

} // namespace

bool isImpossibleFATWord(unsigned bits, std::uint64_t cluster, std::uint32_t word, std::uint64_t clusterEnd)
{
    if (word == 0)
        return false;
    if (bits == 32 && word >= kFAT32EntryLimit)
        return true;
    const std::uint32_t markLow = firstMark(bits);
    if (word >= markLow)
        // FAT12 reads its reserved marks as end marks; FAT16 and FAT32 never write them.
        return bits != 12 && word < markLow + 7;
    return word == 1 || word == cluster || word >= std::min<std::uint64_t>(clusterEnd, markLow);
}

bool fatWordsShowGarbage(unsigned bits, const std::uint32_t* words, std::size_t count, std::uint64_t firstCluster,
                         std::uint64_t clusterEnd)
{
    // How far from its own cluster a link of files written one after another reaches: the
    // entries of two sectors.
    const std::uint64_t reach = bits == 12 ? 683 : bits == 16 ? 512 : 256;
    std::uint64_t used = 0;
    std::uint64_t linked = 0;
    std::uint32_t impossible = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t cluster = firstCluster + i;
        const std::uint32_t word = words[i];
        // Entries 0 and 1 hold the media byte and an end mark.
        if (cluster < 2 || word == 0)
            continue;
        ++used;
        if (isImpossibleFATWord(bits, cluster, word, clusterEnd)) {
            if (++impossible >= kGarbageWords)
                return true;
            continue;
        }
        if (word >= firstMark(bits) || (word > cluster ? word - cluster : cluster - word) <= reach)
            ++linked;
    }
    return used >= kJudgedWords && linked * 2 < used;
}

std::size_t fatSectorWords(unsigned bits, const std::uint8_t* sector, std::uint64_t index, std::uint32_t* words,
                           std::uint64_t& firstCluster)
{
    std::size_t count = 0;
    if (bits == 16) {
        firstCluster = index * (kSectorBytes / 2);
        for (std::size_t i = 0; i < kSectorBytes / 2; ++i)
            words[count++] = Utils::readLittleEndian16(sector + 2 * i);
    } else if (bits == 32) {
        firstCluster = index * (kSectorBytes / 4);
        for (std::size_t i = 0; i < kSectorBytes / 4; ++i)
            words[count++] = Utils::readLittleEndian32(sector + 4 * i);
    } else {
        firstCluster = (index * kSectorBytes * 2 + 2) / 3;
        for (std::uint64_t n = firstCluster; count < kMostFATSectorWords; ++n) {
            const std::uint64_t at = n * 3 / 2 - index * kSectorBytes;
            if (at + 1 >= kSectorBytes)
                break;
            const std::uint32_t pair = sector[at] | (std::uint32_t{sector[at + 1]} << 8);
            words[count++] = n % 2 != 0 ? pair >> 4 : pair & 0xFFF;
        }
    }
    return count;
}

bool fatSectorShowsGarbage(unsigned bits, const std::uint8_t* sector, std::uint64_t index, std::uint64_t clusterEnd)
{
    std::uint32_t words[kMostFATSectorWords];
    std::uint64_t first = 0;
    const std::size_t count = fatSectorWords(bits, sector, index, words, first);
    return fatWordsShowGarbage(bits, words, count, first, clusterEnd);
}

FATSectorPair compareFATSectors(unsigned bits, const std::uint8_t* a, const std::uint8_t* b, std::uint64_t index,
                                std::uint64_t clusterEnd)
{
    if (a && b && std::equal(a, a + kSectorBytes, b))
        return FATSectorPair::Alike;
    const auto wentBad = [&](const std::uint8_t* sector) {
        return !sector || std::all_of(sector, sector + kSectorBytes, [](std::uint8_t byte) { return byte == 0; }) ||
               fatSectorShowsGarbage(bits, sector, index, clusterEnd);
    };
    return wentBad(a) || wentBad(b) ? FATSectorPair::OneWentBad : FATSectorPair::Differ;
}

bool readFAT16(Utils::DataView& view, std::uint64_t firstSector, std::uint64_t sectorCount, std::vector<std::uint16_t>& entries)
{
    if (sectorCount == 0)
        return false;
    // A FAT16 copy never holds more than 65536 entries (256 sectors); more is not a FAT16 copy.
    sectorCount = std::min<std::uint64_t>(sectorCount, 256);
    entries.reserve(entries.size() + sectorCount * 256 + 16);
    for (std::uint64_t s = 0; s < sectorCount; ++s) {
        const std::uint8_t* sector = fatSectorAt(view, firstSector + s, kSectorBytes);
        if (!sector)
            return s != 0;
        if (s != 0 && ((sector[0] == 0xF8 && isFirstFAT16Sector(sector)) || !isPlausibleFAT16Sector(sector)))
            return true;
        for (int i = 0; i < 256; ++i)
            entries.push_back(Utils::readLittleEndian16(sector + 2 * i));
    }
    return true;
}

bool readFAT12(Utils::DataView& view, std::uint64_t firstSector, std::uint64_t sectorCount, std::vector<std::uint16_t>& entries)
{
    if (sectorCount == 0)
        return false;
    // 4096 entries fill at most 12 sectors.
    sectorCount = std::min<std::uint64_t>(sectorCount, 12);
    entries.reserve(entries.size() + sectorCount * 4096 / 12 + 16);
    std::uint32_t start = 0;  // where the first whole group of this sector begins (0, 1 or 2)
    bool endedOnGroup = true;
    for (std::uint64_t s = 0; s < sectorCount; ++s) {
        const std::uint8_t* sector = fatSectorAt(view, firstSector + s, kSectorBytes + 2);
        if (!sector) {
            // The last sector of a medium has no two bytes after it: 512 bytes are enough
            // when no group runs over its end.
            sector = fatSectorAt(view, firstSector + s, kSectorBytes);
            if (!sector || (kSectorBytes - start) % 3 != 0) {
                if (s == 0)
                    return false;
                break;
            }
        }
        if (s != 0) {
            const std::uint8_t* groups = sector + start;
            if ((sector[0] == 0xF0 || sector[0] >= 0xF8) && isFirstFAT12Sector(sector))
                break;
            if (!fat12GroupsClean(groups, 170))
                break;
        }
        std::uint32_t at = start;
        while (at < kSectorBytes) {
            const std::uint32_t value = sector[at] | (sector[at + 1] << 8) | (std::uint32_t{sector[at + 2]} << 16);
            entries.push_back(static_cast<std::uint16_t>(value & 0xFFF));
            entries.push_back(static_cast<std::uint16_t>(value >> 12));
            at += 3;
        }
        start = at - kSectorBytes;
        endedOnGroup = start == 0;
    }
    if (!endedOnGroup && entries.size() >= 2)
        entries.resize(entries.size() - 2);
    return true;
}

void readFAT32Window(Utils::DataView& view, std::uint64_t firstSector, std::uint64_t sectorCount, std::uint32_t first,
                     std::uint32_t end, std::vector<std::uint32_t>& entries)
{
    entries.clear();
    const std::uint64_t total = std::min<std::uint64_t>(sectorCount, kFAT32EntryLimit / 128) * 128;
    if (first >= total)
        return;
    const std::uint64_t stop = std::min<std::uint64_t>(end, total);
    std::uint64_t index = first;
    while (index < stop) {
        const std::uint8_t* sector = fatSectorAt(view, firstSector + index / 128, kSectorBytes);
        if (!sector)
            return;
        for (std::uint64_t i = index % 128; i < 128 && index < stop; ++i, ++index)
            entries.push_back(Utils::readLittleEndian32(sector + 4 * i));
    }
}

namespace {

// Entry `index` of a FAT32 copy through the census window; false when its sector cannot be
// read (the entry is then 0).
bool censusEntry(FAT32CensusCache& cache, Utils::DataView& view, std::uint64_t firstSector, std::uint64_t sectorCount,
                 std::uint32_t index, std::uint32_t& value)
{
    value = 0;
    const std::uint64_t total = std::min<std::uint64_t>(sectorCount, kFAT32EntryLimit / 128) * 128;
    if (index >= total)
        return true;
    if (cache.table == &view && cache.firstSector == firstSector && index >= cache.windowStart && index - cache.windowStart < cache.entries.size()) {
        value = cache.entries[index - cache.windowStart];
        return true;
    }
    std::uint64_t start = index;
    std::uint64_t end = start + 512;
    if (total < 640) {
        start = 0;
        end = total;
    } else if (end > total) {
        start = total - 512;
        end = total;
    }
    cache.table = &view;
    cache.firstSector = firstSector;
    cache.windowStart = static_cast<std::uint32_t>(start);
    readFAT32Window(view, firstSector, sectorCount, cache.windowStart, static_cast<std::uint32_t>(end), cache.entries);
    if (index - cache.windowStart < cache.entries.size()) {
        value = cache.entries[index - cache.windowStart];
        return true;
    }
    cache.table = nullptr;  // unreadable: read again next time
    return false;
}

} // namespace

std::uint32_t getFAT32CensusEntry(FAT32CensusCache& cache, Utils::DataView& view, std::uint64_t firstSector,
                                  std::uint64_t sectorCount, std::uint32_t index)
{
    std::uint32_t value = 0;
    censusEntry(cache, view, firstSector, sectorCount, index, value);
    return value;
}

FATChainCensus countFAT12Chains(const std::vector<std::uint16_t>& entries)
{
    std::uint64_t readableEnd = entries.size();
    return countChains(entries.size(), 0xFF0, 0xFFF, std::numeric_limits<std::uint32_t>::max(), readableEnd,
                       [&entries](std::uint64_t i, std::uint32_t& word) {
                           word = entries[i];
                           return true;
                       });
}

FATChainCensus countFAT16Chains(const std::vector<std::uint16_t>& entries)
{
    std::uint64_t readableEnd = entries.size();
    return countChains(entries.size(), 0xFFF8, 0xFFFF, std::numeric_limits<std::uint32_t>::max(), readableEnd,
                       [&entries](std::uint64_t i, std::uint32_t& word) {
                           word = entries[i];
                           return true;
                       });
}

FATChainCensus countFATChainsWithGaps(unsigned bits, std::uint64_t entryCount,
                                      const std::function<bool(std::uint64_t, std::uint32_t&, std::uint64_t&)>& entryAt)
{
    std::uint64_t readableEnd = entryCount;
    const auto at = [&](std::uint64_t i, std::uint32_t& word) { return entryAt(i, word, readableEnd); };
    switch (bits) {
    case 12:
        return countChains(entryCount, 0xFF0, 0xFFF, std::numeric_limits<std::uint32_t>::max(), readableEnd, at);
    case 16:
        return countChains(entryCount, 0xFFF8, 0xFFFF, std::numeric_limits<std::uint32_t>::max(), readableEnd, at);
    default:
        readableEnd = std::min<std::uint64_t>(entryCount, kFAT32EntryLimit);
        return countChains(readableEnd, 0x0FFFFFF8, 0x0FFFFFFF, 65535, readableEnd, at);
    }
}

FATChainCensus countFAT32Chains(FAT32CensusCache& cache, Utils::DataView& view, std::uint64_t firstSector, std::uint64_t sectorCount)
{
    const std::uint64_t total = std::min<std::uint64_t>(sectorCount, kFAT32EntryLimit / 128) * 128;
    // An unreadable sector ends the copy: without this, every entry behind it (up to 2^28 of
    // them for a table whose length comes from a hostile boot sector) would be asked for and
    // the read retried each time.
    std::uint64_t readableEnd = total;
    return countChains(total, 0x0FFFFFF8, 0x0FFFFFFF, 65535, readableEnd, [&](std::uint64_t i, std::uint32_t& value) {
        value = 0;
        if (i < readableEnd && !censusEntry(cache, view, firstSector, sectorCount, static_cast<std::uint32_t>(i), value))
            readableEnd = i / 128 * 128;
        return true;
    });
}

} // namespace FileSystems
