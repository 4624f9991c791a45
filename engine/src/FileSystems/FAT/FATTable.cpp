/*
 * Reads one copy of a FAT and judges how far it can be believed. FAT12 and FAT16 copies are read
 * whole by the constructor, while FAT32 copies are read on demand through a sliding window, so
 * m_entries is the full table in the one case and a slice in the other. A copy passes when a
 * census of its chains looks sound, if need be with a few garbage sectors left out. Verdicts on
 * sectors are cached, and the sectors left out feed later answers about single entries. Chain
 * walks take their links from the same entries and share one bitmap of visited clusters, which
 * each walk leaves as it found it.
 */
#include "engine/src/FileSystems/FAT/FATTable.h"

#include "core/src/ByteOrder.h"
#include "core/src/CheckedArithmetic.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <limits>

namespace FileSystems {

namespace {

// Flags kept for each sector in m_garbage. A byte of 0 means not judged yet, so a judged sector of
// zeros, neither garbage nor used, still needs a flag of its own.
constexpr std::uint8_t kSectorJudged = 1;
constexpr std::uint8_t kSectorGarbage = 2;
constexpr std::uint8_t kSectorUsed = 4;
// The sectors of a copy a FAT32 census can reach (2^28 entries).
constexpr std::uint64_t kMostFAT32Sectors = 0x10000000 / 128;
// Sectors of garbage a copy may lose and still be believed, at most: a failing card loses a
// few; a copy read where no table lies is garbage throughout.
constexpr std::uint64_t kMostLeftOutSectors = 16;

unsigned bitsOf(EFileSystemKind kind)
{
    return kind == fsFAT12 ? 12 : kind == fsFAT16 ? 16 : 32;
}

} // namespace

// m_rangeEnd and the end marks must be set before any judging, since the garbage checks compare
// words with them.
FATTable::FATTable(Utils::DataView& volume, const FileSystemInfo& layout, std::uint32_t copyIndex)
    : Utils::DataViewDelegate(volume), m_layout(&layout), m_copyIndex(copyIndex)
{
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
    std::uint32_t highestCluster = 0;  // the first value that is no longer a cluster
    if (layout.kind == fsFAT32) {
        length = layout.fat32.lengthOfFAT;
        offset = layout.fat32.offsetOfFirstFAT;
        m_endOfChainLow = 0x0FFFFFF8;
        m_endOfChainHigh = 0x0FFFFFFF;
        highestCluster = 0x0FFFFFF7;
    } else {
        length = layout.fat.lengthOfFAT;
        offset = layout.fat.offsetOfFirstFAT;
        m_endOfChainLow = layout.kind == fsFAT12 ? 0xFF0 : 0xFFF8;
        m_endOfChainHigh = layout.kind == fsFAT12 ? 0xFFF : 0xFFFF;
        highestCluster = layout.kind == fsFAT12 ? 0xFF0 : 0xFFF8;
    }
    // Saturating arithmetic keeps absurd layout values from wrapping round to a low sector. With a
    // length of 0x20000 bytes and an offset of 0x4000, copy 1 begins at sector (131072 + 16384) /
    // 512 = 288.
    m_firstSector = Utils::saturatingAdd(Utils::saturatingMultiply(copyIndex, length), offset) / kSectorBytes;
    m_sectorCount = length / kSectorBytes;
    const std::uint64_t clusters = Utils::saturatingAdd(layout.blockCount & 0xFFFFFFFFu, 2);
    // Clusters are numbered from 2, so 1000 clusters give an end of 1002 and 1001 is the last
    // valid number. The cap keeps a large block count from letting reserved marks pass as
    // clusters.
    m_rangeEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, highestCluster));

    // A FAT32 copy may be huge, so nothing is read here: getEntry loads windows and isPlausible
    // runs the census when first asked.
    if (layout.kind != fsFAT12 && layout.kind != fsFAT16)
        return;
    if (!readWholeCopy())
        return;
    // The first census leaves out just what the reading lost. The second attempt also leaves out
    // sectors of garbage, under stricter limits.
    m_believable = censusWithout(m_lostSectors).believable();
    if (!m_believable)
        m_believable = believeWithoutBadSectors();
}

// Fills m_entries and m_lostSectors for FAT12 and FAT16. Fails when the first sector can't be
// read, which leaves m_entries empty and so makes isReadable and isPlausible false.
bool FATTable::readWholeCopy()
{
    const unsigned bits = m_layout->kind == fsFAT12 ? 12 : 16;
    // A FAT12 copy holds 4096 entries at most (12 sectors), a FAT16 one 65536 (256).
    const std::uint64_t sectors = std::min<std::uint64_t>(m_sectorCount, bits == 12 ? 12 : 256);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(sectors * kSectorBytes);
    m_lostSectors.assign(sectors, false);
    std::uint32_t words[kMostFATSectorWords];
    for (std::uint64_t j = 0; j < sectors; ++j) {
        const std::uint64_t offset = Utils::saturatingMultiply(Utils::saturatingAdd(m_firstSector, j), kSectorBytes);
        const std::uint8_t* data = getTarget().getData(offset, kSectorBytes);
        if (j == 0 && !data)
            return false;
        // The next copy begins: the table is shorter than the layout says.
        if (data && j != 0 &&
            ((bits == 12 && (data[0] == 0xF0 || data[0] >= 0xF8) && isFirstFAT12Sector(data)) ||
             (bits == 16 && data[0] == 0xF8 && isFirstFAT16Sector(data)))) {
            // Drops the flags of sectors not taken, so that the flags and the bytes cover the same
            // sectors.
            m_lostSectors.resize(j);
            break;
        }
        // Zeros stand in for an unreadable sector so that later entries keep their numbers. The
        // flag tells these zeros from free clusters.
        if (!data) {
            bytes.resize(bytes.size() + kSectorBytes, 0);
            m_lostSectors[j] = true;
            continue;
        }
        bytes.insert(bytes.end(), data, data + kSectorBytes);
        // A sector that holds a word no table holds (1, on FAT16 a reserved mark) is lost.
        if (j != 0) {
            // Sector 0 is exempt because entries 0 and 1 hold the media byte and marks, not links.
            // A sector flagged here keeps its bytes in the table; the census passes over them.
            std::uint64_t first = 0;
            const std::size_t count = fatSectorWords(bits, data, j, words, first);
            m_lostSectors[j] =
                bits == 16 ? !isPlausibleFAT16Sector(data) : std::find(words, words + count, 1u) != words + count;
        }
    }
    // Only whole entries count: one FAT12 sector gives 512 * 2 / 3 = 341, the last one ending at
    // byte 511, so the two-byte read below stays inside the buffer.
    const std::uint64_t count = bits == 12 ? bytes.size() * 2 / 3 : bytes.size() / 2;
    m_entries.clear();
    m_entries.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (bits == 16) {
            m_entries.push_back(Utils::readLittleEndian16(bytes.data() + 2 * i));
        } else {
            // Two FAT12 entries share three bytes. If the two bytes read are 0x34 and 0x12, the
            // pair is 0x1234: an even entry takes the low 12 bits, 0x234, and an odd one the high
            // 12, 0x123.
            const std::uint32_t pair = bytes[i * 3 / 2] | (std::uint32_t{bytes[i * 3 / 2 + 1]} << 8);
            m_entries.push_back(i % 2 != 0 ? pair >> 4 : pair & 0xFFF);
        }
    }
    // An empty list means nothing was lost; lookups test the size first and treat a sector past
    // the end as present.
    if (std::none_of(m_lostSectors.begin(), m_lostSectors.end(), [](bool lost) { return lost; }))
        m_lostSectors.clear();
    return true;
}

// Counts the chains with the entries of the given sectors treated as gaps, not as free clusters.
// Needs the whole table in m_entries, so it serves FAT12 and FAT16 only.
FATChainCensus FATTable::censusWithout(const std::vector<bool>& lost)
{
    const unsigned bits = bitsOf(m_layout->kind);
    const auto out = [&](std::uint64_t sector) { return sector < lost.size() && lost[sector]; };
    const auto entryLost = [&](std::uint64_t i) {
        // A FAT12 entry can straddle two sectors: entry 341 takes bytes 511 and 512, so losing
        // either sector 0 or sector 1 loses it.
        const std::uint64_t firstByte = bits == 12 ? i * 3 / 2 : i * bits / 8;
        const std::uint64_t lastByte = firstByte + (bits == 12 ? 1 : bits / 8 - 1);
        return out(firstByte / kSectorBytes) || out(lastByte / kSectorBytes);
    };
    return countFATChainsWithGaps(bits, m_entries.size(), [&](std::uint64_t i, std::uint32_t& value, std::uint64_t&) {
        if (entryLost(i))
            return false;
        value = m_entries[i];
        return true;
    });
}

// Decodes one sector straight from the volume, past m_entries and the FAT32 window, so judging
// sectors doesn't move the window. False when the sector lies outside the copy or can't be read.
bool FATTable::sectorWords(std::uint64_t sector, std::vector<std::uint32_t>& words, std::uint64_t& first)
{
    words.clear();
    first = 0;
    if (sector >= m_sectorCount)
        return false;
    const std::uint64_t offset = Utils::saturatingMultiply(Utils::saturatingAdd(m_firstSector, sector), kSectorBytes);
    const std::uint8_t* data = getTarget().getData(offset, kSectorBytes);
    if (!data)
        return false;
    const unsigned bits = m_layout->kind == fsFAT12 ? 12 : m_layout->kind == fsFAT16 ? 16 : 32;
    // Sized for the fullest sector first, because fatSectorWords writes through the raw pointer,
    // then cut to the count it returns.
    words.resize(kMostFATSectorWords);
    words.resize(fatSectorWords(bits, data, sector, words.data(), first));
    return true;
}


// Judges a sector once and answers from m_garbage afterwards. Sectors outside the copy, past the
// FAT32 limit or unreadable count as garbage. The verdict byte is 1 for zeros, 3 for garbage and 5
// for a sector in use, which believeWithoutBadSectors tallies.
bool FATTable::sectorShowsGarbage(std::uint64_t sector)
{
    if (sector >= m_sectorCount || sector >= kMostFAT32Sectors)
        return true;
    if (sector >= m_garbage.size())
        m_garbage.resize(sector + 1, 0);
    if ((m_garbage[sector] & kSectorJudged) == 0) {
        std::uint64_t first = 0;
        std::uint8_t verdict = kSectorJudged;
        if (!sectorWords(sector, m_words, first))
            verdict |= kSectorGarbage;
        else if (fatWordsShowGarbage(bitsOf(m_layout->kind), m_words.data(), m_words.size(), first, m_rangeEnd))
            verdict |= kSectorGarbage;
        else if (std::any_of(m_words.begin(), m_words.end(), [](std::uint32_t word) { return word != 0; }))
            verdict |= kSectorUsed;
        m_garbage[sector] = verdict;
    }
    return (m_garbage[sector] & kSectorGarbage) != 0;
}

// An unreadable sector is not a zero sector: the answer is true only for zeros actually read.
bool FATTable::isZeroSector(std::uint64_t sector)
{
    if (sector >= m_sectorCount)
        return false;
    const std::uint64_t offset = Utils::saturatingMultiply(Utils::saturatingAdd(m_firstSector, sector), kSectorBytes);
    const std::uint8_t* data = getTarget().getData(offset, kSectorBytes);
    return data && std::all_of(data, data + kSectorBytes, [](std::uint8_t b) { return b == 0; });
}

bool FATTable::holdsImpossibleWord(std::uint32_t cluster)
{
    // The raw word goes in, with the top four bits of a FAT32 entry still set, unlike the masked
    // values that walkChain follows.
    return isImpossibleFATWord(bitsOf(m_layout->kind), cluster, getEntry(cluster), m_rangeEnd);
}

// For FAT32, sectors count as left out only once believeWithoutBadSectors has succeeded and set
// m_leftOut. Before that the answer is false, whatever the sector holds.
bool FATTable::entryLeftOut(std::uint32_t cluster)
{
    const std::uint64_t sector = entrySector(cluster);
    if (m_layout->kind == fsFAT32)
        return m_leftOut != 0 && sectorShowsGarbage(sector);
    return sector < m_lostSectors.size() && m_lostSectors[sector];
}

// Narrows a lost entry down to one with evidence against it: no entry was read for it, its sector
// is garbage or zeros, or its own word is impossible.
bool FATTable::entryGarbled(std::uint32_t cluster)
{
    if (!entryLost(cluster))
        return false;
    if (m_layout->kind != fsFAT32 && cluster >= m_entries.size())
        return true;
    const std::uint64_t sector = entrySector(cluster);
    return sectorShowsGarbage(sector) || isZeroSector(sector) || holdsImpossibleWord(cluster);
}

// Second chance for a copy whose plain census failed: the garbage sectors become gaps and the
// chains are counted again. It needs at least one such sector, no more than kMostLeftOutSectors,
// and fewer of them than sectors in use; 3 of garbage need at least 4 in use.
bool FATTable::believeWithoutBadSectors()
{
    const unsigned bits = bitsOf(m_layout->kind);
    std::uint64_t leftOut = 0;
    std::uint64_t used = 0;
    const auto tally = [&](std::uint64_t sector) {
        // sectorShowsGarbage must have judged the sector first, as its flags are what is counted
        // here.
        if (sector >= m_garbage.size())
            return;
        leftOut += (m_garbage[sector] & kSectorGarbage) != 0 ? 1 : 0;
        used += (m_garbage[sector] & kSectorUsed) != 0 ? 1 : 0;
    };
    FATChainCensus census;
    if (bits != 32) {
        // The sectors lost to the reading, and those of garbage.
        std::vector<bool> lost = m_lostSectors;
        // Rounds up to whole sectors: 341 FAT12 entries fill 511 bytes and still count as one
        // sector, 4096 entries as 12.
        const std::uint64_t sectors = (m_entries.size() * bits / 8 + kSectorBytes - 1) / kSectorBytes;
        lost.resize(sectors, false);
        for (std::uint64_t j = 0; j < sectors; ++j) {
            lost[j] = lost[j] || sectorShowsGarbage(j);
            tally(j);
        }
        // With no garbage found, leaving sectors out can't explain the failed census, so the copy
        // stays disbelieved.
        if (leftOut == 0 || leftOut > kMostLeftOutSectors || leftOut >= used)
            return false;
        census = censusWithout(lost);
        if (census.good != 0 && census.believable()) {
            m_lostSectors = std::move(lost);
            // Cached entryWord answers depend on m_lostSectors and would be stale after the
            // change.
            m_sectorWords.clear();
        }
    } else {
        // Past a few sectors of garbage the copy is no table, whatever the rest holds: the
        // count ends there (a FAT32 copy may run over two million sectors).
        const std::uint64_t sectors = std::min(m_sectorCount, kMostFAT32Sectors);
        std::uint64_t judged = 0;
        census = countFATChainsWithGaps(32, sectors * 128, [&](std::uint64_t i, std::uint32_t& value, std::uint64_t& end) {
            // Judges every sector up to the entry's, each tallied once, even if the census asks
            // for entries out of step with sector bounds.
            for (; judged <= i / 128; ++judged) {
                sectorShowsGarbage(judged);
                tally(judged);
                // Setting the end to 0 stops the census early; the check after it then rejects the
                // copy.
                if (leftOut > kMostLeftOutSectors)
                    end = 0;
            }
            if (sectorShowsGarbage(i / 128))
                return false;
            value = getFAT32CensusEntry(m_census, getTarget(), m_firstSector, m_sectorCount, static_cast<std::uint32_t>(i));
            return true;
        });
        if (leftOut == 0 || leftOut > kMostLeftOutSectors || leftOut >= used)
            return false;
    }
    if (census.good == 0 || !census.believable())
        return false;
    m_leftOut = leftOut;
    return true;
}

// FAT32 copies are read on demand, so there is no earlier failure to report for them.
bool FATTable::isReadable() const
{
    return m_layout->kind == fsFAT32 || !m_entries.empty();
}

bool FATTable::isPlausible()
{
    switch (m_layout->kind) {
    case fsFAT12:
    case fsFAT16:
        return m_believable && !m_entries.empty();
    case fsFAT32:
        // The answer is kept because a FAT32 census may run over the whole copy. The second count
        // runs only when the first is not believable.
        if (!m_fat32Believed.has_value())
            m_fat32Believed = fat32Census().believable() || believeWithoutBadSectors();
        return *m_fat32Believed;
    default:
        return false;
    }
}

const FATChainCensus& FATTable::fat32Census()
{
    if (!m_fat32Counted) {
        m_fat32Census = countFAT32Chains(m_census, getTarget(), m_firstSector, m_sectorCount);
        m_fat32Counted = true;
    }
    return m_fat32Census;
}

bool FATTable::isWiped()
{
    switch (m_layout->kind) {
    case fsFAT12:
    case fsFAT16:
        return !m_entries.empty() &&
               std::all_of(m_entries.begin(), m_entries.end(), [](std::uint32_t entry) { return entry == 0; });
    case fsFAT32: {
        // Two cheap reads settle most FAT32 copies before the census: a table in use has marks in
        // entries 0 and 1.
        if (getEntry(0) != 0 || getEntry(1) != 0)
            return false;
        // The census counts every chain: none, broken or whole, is left where all is 0.
        const FATChainCensus& census = fat32Census();
        return census.good == 0 && census.bad == 0;
    }
    default:
        return false;
    }
}

// Returns 0 for an entry that isn't available, the same value as a free cluster; entryWord tells
// whether the sector behind it can be relied on.
std::uint32_t FATTable::getEntry(std::uint32_t cluster)
{
    if (m_layout->kind != fsFAT32)
        return cluster < m_entries.size() ? m_entries[cluster] : 0;
    if (cluster < m_windowStart || cluster - m_windowStart >= m_entries.size()) {
        // The window starts on a sector boundary, 128 entries to a sector: cluster 300 gives 256,
        // the first entry of sector 2. The end is clamped so that it can't wrap past 32 bits.
        m_windowStart = cluster & ~127u;
        const std::uint32_t end = m_windowStart > std::numeric_limits<std::uint32_t>::max() - kFAT32Window
                                      ? std::numeric_limits<std::uint32_t>::max()
                                      : m_windowStart + kFAT32Window;
        readFAT32Window(getTarget(), m_firstSector, m_sectorCount, m_windowStart, end, m_entries);
    }
    // The read may have yielded fewer entries than the window asks for, so the bounds are tested
    // again.
    if (cluster < m_windowStart || cluster - m_windowStart >= m_entries.size())
        return 0;
    return m_entries[cluster - m_windowStart];
}

// Goes by the entry's first byte: FAT12 entry 341 begins at byte 511 and so belongs to sector 0.
std::uint64_t FATTable::entrySector(std::uint32_t cluster) const
{
    switch (m_layout->kind) {
    case fsFAT12:
        return std::uint64_t{cluster} * 3 / 2 / kSectorBytes;
    case fsFAT16:
        return std::uint64_t{cluster} * 2 / kSectorBytes;
    default:
        return std::uint64_t{cluster} * 4 / kSectorBytes;
    }
}

// The verdict is that of the entry's whole sector, not of its own word.
FATTable::EntryWord FATTable::entryWord(std::uint32_t cluster)
{
    if (m_layout->kind != fsFAT32 && cluster >= m_entries.size())
        return EntryWord::Lost;
    const std::uint64_t sector = entrySector(cluster);
    if (sector >= m_sectorCount)
        return EntryWord::Lost;
    // Asked for every link of every chain walked: each sector is judged once.
    if (sector < kMostFAT32Sectors) {
        if (sector >= m_sectorWords.size())
            m_sectorWords.resize(sector + 1, 0);
        // Stored plus one, so that 0 can mean not asked yet.
        if (m_sectorWords[sector] == 0)
            m_sectorWords[sector] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(sectorWord(sector)) + 1);
        return static_cast<EntryWord>(m_sectorWords[sector] - 1);
    }
    return sectorWord(sector);
}

// The order matters: a sector flagged as lost stays lost even if it now reads as zeros, and zeros
// are told apart before the FAT32 plausibility test.
FATTable::EntryWord FATTable::sectorWord(std::uint64_t sector)
{
    const std::uint64_t offset = Utils::saturatingMultiply(Utils::saturatingAdd(m_firstSector, sector), kSectorBytes);
    const std::uint8_t* data = getTarget().getData(offset, kSectorBytes);
    if (!data)
        return EntryWord::Lost;
    if (sector < m_lostSectors.size() && m_lostSectors[sector])
        return EntryWord::Lost;
    if (std::all_of(data, data + kSectorBytes, [](std::uint8_t b) { return b == 0; }))
        // A copy's first sector always holds the media byte and an end mark.
        return sector == 0 ? EntryWord::Lost : EntryWord::ZeroSector;
    if (m_layout->kind == fsFAT32 && !isPlausibleFAT32Sector(data) && !(sector == 0 && isFirstFAT32Sector(data)))
        return EntryWord::Lost;
    return EntryWord::Told;
}

bool FATTable::isEndMark(std::uint32_t cluster)
{
    return isEndValue(maskedEntry(cluster));
}

// Looks beyond the sector's verdict at its neighbours: one word that can be neither link nor mark
// shows damage. On FAT16 with 1000 clusters, 5000 is such a word (1002 or more, below 0xFFF7),
// while the bad-cluster mark 0xFFF7 is not.
bool FATTable::entrySectorShowsDamage(std::uint32_t cluster)
{
    const EntryWord word = entryWord(cluster);
    if (word != EntryWord::Told)
        return word == EntryWord::Lost;
    // The entries around the cluster's that lie in the same sector (a FAT12 sector holds 341
    // and a part, a FAT16 sector 256, a FAT32 sector 128).
    const std::uint64_t sector = entrySector(cluster);
    // Just over a FAT12 sector's worth, so that the whole sector is covered wherever in it the
    // cluster lies; the loop skips entries of other sectors.
    constexpr std::uint32_t kAround = 342;
    const std::uint32_t from = cluster > kAround ? cluster - kAround : 0;
    const std::uint32_t to = cluster < UINT32_MAX - kAround ? cluster + kAround : UINT32_MAX;
    // Bad-cluster marks lie just below the end marks (FAT12's among them).
    const std::uint32_t badMark = m_layout->kind == fsFAT12 ? m_endOfChainLow : m_endOfChainLow - 1;
    for (std::uint32_t c = from; c <= to; ++c) {
        if (entrySector(c) != sector)
            continue;
        const std::uint32_t value = maskedEntry(c);
        if (value == 1 || (value >= m_rangeEnd && value < badMark))
            return true;
    }
    return false;
}

std::uint32_t FATTable::maskedEntry(std::uint32_t cluster)
{
    const std::uint32_t value = getEntry(cluster);
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    return m_layout->kind == fsFAT32 ? value & 0x0FFFFFFF : value;
}

// Returns whether the cluster was marked before, and marks it. Pages are allocated when first
// touched, so short chains cost little memory on a large volume.
bool FATTable::testAndMarkSeen(std::uint32_t cluster)
{
    const std::size_t page = cluster / kSeenPageBits;
    if (page >= m_seenPages.size())
        m_seenPages.resize(page + 1);
    if (!m_seenPages[page])
        m_seenPages[page] = std::make_unique<SeenPage>();
    std::uint64_t& word = (*m_seenPages[page])[cluster % kSeenPageBits / 64];
    const std::uint64_t bit = std::uint64_t{1} << (cluster % 64);
    const bool seen = (word & bit) != 0;
    word |= bit;
    return seen;
}

void FATTable::clearSeen(std::uint32_t cluster)
{
    const std::size_t page = cluster / kSeenPageBits;
    if (page < m_seenPages.size() && m_seenPages[page])
        (*m_seenPages[page])[cluster % kSeenPageBits / 64] &= ~(std::uint64_t{1} << (cluster % 64));
}

// Rounds up without adding to the size first, which could overflow: 10000 bytes in 4096-byte
// clusters need 3. An empty file needs 0, as does any file when the block size is 0.
std::uint64_t FATTable::clustersFor(std::uint64_t fileSize) const
{
    const std::uint64_t blockSize = m_layout->blockSize;
    return blockSize == 0 ? 0 : fileSize / blockSize + (fileSize % blockSize != 0 ? 1 : 0);
}

// Follows the links from firstCluster and reports why the walk stopped, and apart from that how
// the number of clusters compares with the file size. With 4096-byte clusters, 5 linking to 9 and
// 9 holding an end mark give the chain 5, 9, which is exact for 5000 bytes. A first cluster out of
// range leaves the chain empty.
std::pair<FATChainStatus, FATChainLength> FATTable::walkChain(std::uint32_t firstCluster,
                                                              std::deque<std::uint32_t>& chain, std::uint64_t fileSize)
{
    chain.clear();
    const std::uint64_t expected = clustersFor(fileSize);
    if (!inRange(firstCluster))
        return {fcsOutOfRange, fclShort};

    FATChainStatus status = fcsEndOfChain;
    std::uint32_t n = firstCluster;
    for (;;) {
        // Tested before the cluster is added, so a loop ends the walk with each cluster listed
        // once.
        if (testAndMarkSeen(n)) {
            status = fcsLoop;
            break;
        }
        chain.push_back(n);
        const std::uint32_t v = maskedEntry(n);
        // End marks must be tested before the range, as they lie outside it and a finished chain
        // would otherwise be reported as out of range.
        if (isEndValue(v)) {
            status = fcsEndOfChain;
            break;
        }
        if (v != 0) {
            if (!inRange(v)) {
                status = fcsOutOfRange;
                break;
            }
            n = v;
            continue;
        }
        if (chain.size() == 1) {
            // A deleted file whose chain was cleared: take the free clusters that follow.
            status = fcsStartFree;
            // Stops at the first cluster in use. If 10000 bytes need 3 clusters and 20 and 21 are
            // free but 22 is not, the chain is 20, 21 and its length is short.
            for (std::uint32_t next = n + 1; chain.size() < expected && inRange(next) && maskedEntry(next) == 0; ++next)
                chain.push_back(next);
        } else {
            status = fcsFreeEntry;
        }
        break;
    }
    // Each cluster marked during the walk is in the chain, so clearing these leaves the bitmap
    // empty for the next walk without sweeping all of it. Run-on free clusters were never marked,
    // and clearing them changes nothing.
    for (std::uint32_t cluster : chain)
        clearSeen(cluster);
    const std::uint64_t count = chain.size();
    const FATChainLength length = count == expected ? fclExact : (count < expected ? fclShort : fclLong);
    return {status, length};
}

} // namespace FileSystems
