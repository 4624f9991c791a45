#include "engine/src/FileSystems/FAT/WeighedFATCopies.h"

#include "core/src/ByteOrder.h"
#include "engine/src/FileSystems/FAT/FATDirectoryEntries.h"
#include "engine/src/FileSystems/FAT/FATTableSectors.h"
#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace FileSystems {

namespace {

// Sectors of two copies compared to tell that they hold one table, past their first.
constexpr std::uint64_t kComparedSectors = 8;
// Sectors of a FAT32 copy that fail the sector test (gone bad) before its region is taken to
// end: the data area behind the last copy fails it in every sector of entries or file data.
constexpr std::uint32_t kMostLostSectors = 8;
// Copies whose region holds them all, looked for where no further copy begins with a table's
// first sector.
constexpr std::uint32_t kMostRegionCopies = 4;
// A boot sector counts its FAT copies in one byte.
constexpr std::uint32_t kMostCopies = 255;
// Words in use that make a sector taken from another copy evidence of the table.
constexpr std::ptrdiff_t kEntriesThatTell = 8;
// Sectors no copy holds soundly that a table may have lost, at most: a failing card loses a
// few; copies weighed where no table lies hold garbage throughout.
constexpr std::uint64_t kMostUnknownSectors = 16;

std::uint64_t maxCopyLength(unsigned bits)
{
    // A FAT12 copy holds at most 4,096 entries, a FAT16 one 65,536, a FAT32 one 2^28.
    return bits == 12 ? 12 : bits == 16 ? 256 : 2097152;
}

bool isZero(const std::array<std::uint8_t, 512>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace

WeighedFATCopies::WeighedFATCopies(Utils::DataView& view, unsigned bits) : m_view(view), m_bits(bits) {}

bool WeighedFATCopies::readSector(std::uint64_t sector, Sector& bytes) const
{
    if (sector > std::numeric_limits<std::uint64_t>::max() / kSectorBytes)
        return false;
    const std::uint8_t* data = m_view.getData(sector * kSectorBytes, kSectorBytes);
    if (!data)
        return false;
    std::copy(data, data + kSectorBytes, bytes.begin());
    return true;
}

bool WeighedFATCopies::agrees(std::uint64_t from, std::uint64_t at, std::uint64_t count)
{
    const std::uint64_t compared = std::min(count > 0 ? count - 1 : 0, kComparedSectors);
    Sector mine{};
    Sector theirs{};
    for (std::uint64_t j = 1; j <= compared; ++j) {
        const bool readTheirs = readSector(from + j, theirs);
        const bool readMine = readSector(at + j, mine);
        const FATSectorPair pair = compareFATSectors(m_bits, readTheirs ? theirs.data() : nullptr,
                                                     readMine ? mine.data() : nullptr, j, entriesPerCopyOf(count));
        if (pair == FATSectorPair::Differ)
            return false;
        // A sector of one word repeated (zeros, end marks) lies in many a table.
        if (pair == FATSectorPair::Alike)
            for (std::size_t b = 2; b < kSectorBytes && !m_telling; b += 2)
                m_telling = theirs[b] != theirs[0] || theirs[b + 1] != theirs[1];
    }
    return true;
}

std::uint32_t WeighedFATCopies::countCopies()
{
    std::uint32_t copies = 2;
    Sector bytes{};
    FATSectorSummary summary;
    while (copies < kMostCopies) {
        const std::uint64_t at = m_first + copies * m_length;
        if (at > std::numeric_limits<std::uint64_t>::max() - m_length || !readSector(at, bytes) ||
            sectorHoldsDirectoryEntries(bytes.data(), summary))
            break;
        // A further copy begins a table, or its first sector alone went bad (zeros or garbage)
        // and its next sectors hold the first copy's.
        const bool telling = m_telling;
        m_telling = false;
        const bool lostStart = isZero(bytes) || fatSectorShowsGarbage(m_bits, bytes.data(), 0, entriesPerCopy());
        const bool further = (beginsFATTable(m_bits, bytes.data()) || lostStart) && agrees(m_first, at, m_length) &&
                             (m_telling || !lostStart);
        m_telling = m_telling || telling;
        if (!further)
            break;
        ++copies;
    }
    return copies;
}

bool WeighedFATCopies::find(std::uint64_t start)
{
    m_first = start;
    m_length = 0;
    m_copies = 0;
    m_telling = false;
    m_borrowed = false;
    m_startCopy = 0;
    const std::uint64_t longest = maxCopyLength(m_bits);
    // The region the copies lie in runs up to the first sector that holds directory entries
    // (the root directory behind the last copy), or cannot be read, or, on FAT32, past a few
    // that fail the sector test (the data area).
    const std::uint64_t scanLimit = m_bits == 32 ? longest + 1 : kMostRegionCopies * longest;
    Sector bytes{};
    FATSectorSummary summary;
    std::uint32_t lost = 0;
    std::uint64_t k = 1;
    for (; k < scanLimit; ++k) {
        if (start > std::numeric_limits<std::uint64_t>::max() - k || !readSector(start + k, bytes))
            break;
        // A sector whose first two entries end chains begins a table as a copy does; the
        // weighing tells the next copy from such a sector of the first.
        m_telling = false;
        if (k <= longest && beginsFATTable(m_bits, bytes.data()) && agrees(start, start + k, k)) {
            m_first = start;
            m_length = k;
            if (weigh(start, k, countCopies(), 0))
                return true;
        }
        if (sectorHoldsDirectoryEntries(bytes.data(), summary))
            break;
        if (m_bits == 32 && !isPlausibleFAT32Sector(bytes.data()) && ++lost > kMostLostSectors)
            break;
    }
    // No further copy begins with a table's first sector (that the weighing takes): a copy
    // behind whose first sector went bad fills the region with this one, or this is a later
    // copy, behind one whose first sector went bad.
    const std::uint64_t region = k;
    for (std::uint32_t n = 2; n <= kMostRegionCopies; ++n) {
        const std::uint64_t length = region / n;
        if (region % n != 0 || length == 0 || length > longest)
            continue;
        m_telling = false;
        bool agreeing = true;
        for (std::uint32_t c = 1; c < n && agreeing; ++c)
            agreeing = agrees(start, start + c * length, length);
        if (agreeing && weigh(start, length, n, 0))
            return true;
    }
    m_telling = false;
    return region <= longest && start > region && agrees(start - region, start, region) &&
           weigh(start - region, region, 2, 1);
}

bool WeighedFATCopies::weigh(std::uint64_t first, std::uint64_t length, std::uint32_t copies, std::uint32_t startCopy)
{
    m_first = first;
    m_length = length;
    m_copies = copies;
    m_startCopy = startCopy;
    m_borrowed = false;
    if (copies < 2 || length == 0)
        return false;
    m_sound.assign(m_length, kUndecided);
    m_unknownSectors = 0;
    m_usedSectors = 0;
    m_cachedAt.assign(m_copies, std::numeric_limits<std::uint64_t>::max());
    m_cached.assign(m_copies, Sector{});
    // Past a few sectors no copy holds soundly the copies hold no table: the count ends there.
    const FATChainCensus census = countFATChainsWithGaps(
        m_bits, entriesPerCopy(), [this](std::uint64_t i, std::uint32_t& value, std::uint64_t& end) {
            const bool known = word(i, value);
            if (m_unknownSectors > kMostUnknownSectors)
                end = 0;
            return known;
        });
    // Sectors merely alike (zeros, end marks) and zeros against entries tell nothing of a
    // second copy: one of its sectors must tell, or hold entries the weighing takes.
    return census.good != 0 && census.believable() && (m_telling || m_borrowed) &&
           m_unknownSectors <= kMostUnknownSectors && m_unknownSectors < m_usedSectors;
}

std::uint64_t WeighedFATCopies::entriesPerCopyOf(std::uint64_t length) const
{
    switch (m_bits) {
    case 12:
        return length * kSectorBytes * 2 / 3;
    case 16:
        return length * kSectorBytes / 2;
    default:
        return length * kSectorBytes / 4;
    }
}

bool WeighedFATCopies::showsGarbage(const Sector& bytes, std::uint64_t j) const
{
    return fatSectorShowsGarbage(m_bits, bytes.data(), j, entriesPerCopy());
}

bool WeighedFATCopies::holdsEntries(const Sector& bytes, std::uint64_t j) const
{
    std::uint32_t words[kMostFATSectorWords];
    std::uint64_t first = 0;
    const std::size_t count = fatSectorWords(m_bits, bytes.data(), j, words, first);
    return std::count_if(words, words + count, [](std::uint32_t word) { return word != 0; }) >= kEntriesThatTell &&
           !fatWordsShowGarbage(m_bits, words, count, first, entriesPerCopy());
}

std::uint32_t WeighedFATCopies::soundCopies(std::uint64_t j)
{
    if (j >= m_sound.size())
        return 0;
    if (m_sound[j] != kUndecided)
        return m_sound[j];
    const std::uint32_t weighed = std::min(m_copies, kMostWeighedCopies);
    std::vector<Sector> bytes(weighed);
    std::uint32_t read = 0;
    bool alike = true;
    for (std::uint32_t c = 0; c < weighed; ++c) {
        if (!readSector(m_first + c * m_length + j, bytes[c]))
            continue;
        if (read != 0 && bytes[c] != bytes[static_cast<std::size_t>(std::countr_zero(read))])
            alike = false;
        read |= 1u << c;
    }
    std::uint32_t sound = read;
    if (!alike) {
        // Where they differ, a sector of garbage is left out, and a sector of zeros against
        // another copy's entries: the zeros are what was lost.
        for (std::uint32_t c = 0; c < weighed; ++c)
            if ((sound & (1u << c)) != 0 && showsGarbage(bytes[c], j))
                sound &= ~(1u << c);
        bool entriesElsewhere = false;
        for (std::uint32_t c = 0; c < weighed; ++c)
            entriesElsewhere = entriesElsewhere || ((sound & (1u << c)) != 0 && !isZero(bytes[c]));
        for (std::uint32_t c = 0; c < weighed; ++c)
            if (entriesElsewhere && (sound & (1u << c)) != 0 && isZero(bytes[c]))
                sound &= ~(1u << c);
    }
    m_sound[j] = sound;
    bool used = false;
    for (std::uint32_t c = 0; c < weighed; ++c)
        used = used || ((sound & (1u << c)) != 0 && !isZero(bytes[c]));
    if (sound == 0)
        ++m_unknownSectors;
    else if (used)
        ++m_usedSectors;
    // Entries taken from another copy than the one the search began at, whose sector there
    // went bad: a sector of a table's entries (eight or more, linked as a table's are), not
    // one that begins a table (copies misplaced by a wrong length take the next copy's first
    // sector for one of theirs).
    if (!alike && (sound & (1u << m_startCopy)) == 0)
        for (std::uint32_t c = 0; c < weighed; ++c)
            if ((sound & (1u << c)) != 0 && holdsEntries(bytes[c], j) && (j == 0 || !beginsFATTable(m_bits, bytes[c].data())))
                m_borrowed = true;
    return sound;
}

bool WeighedFATCopies::rawWord(std::uint32_t copy, std::uint64_t i, std::uint32_t& value)
{
    const std::uint64_t count = m_bits == 12 ? 2 : m_bits / 8;
    const std::uint64_t offset = m_bits == 12 ? i * 3 / 2 : i * count;
    value = 0;
    for (std::uint64_t b = 0; b < count; ++b) {
        const std::uint64_t j = (offset + b) / kSectorBytes;
        if (m_cachedAt[copy] != j) {
            if (!readSector(m_first + copy * m_length + j, m_cached[copy])) {
                m_cachedAt[copy] = std::numeric_limits<std::uint64_t>::max();
                return false;
            }
            m_cachedAt[copy] = j;
        }
        value |= std::uint32_t{m_cached[copy][(offset + b) % kSectorBytes]} << (8 * b);
    }
    if (m_bits == 12)
        value = i % 2 != 0 ? value >> 4 : value & 0xFFF;
    return true;
}

bool WeighedFATCopies::word(std::uint64_t i, std::uint32_t& value)
{
    // The copies sound in every sector the entry's bytes lie in; of those, the ones whose word
    // is one a FAT may hold there must give it alike.
    const std::uint64_t offset = m_bits == 12 ? i * 3 / 2 : i * (m_bits / 8);
    const std::uint64_t last = offset + (m_bits == 12 ? 1 : m_bits / 8 - 1);
    const std::uint32_t sound = soundCopies(offset / kSectorBytes) & soundCopies(last / kSectorBytes);
    bool found = false;
    for (std::uint32_t c = 0; c < std::min(m_copies, kMostWeighedCopies); ++c) {
        std::uint32_t mine = 0;
        if ((sound & (1u << c)) == 0 || !rawWord(c, i, mine) || isImpossibleFATWord(m_bits, i, mine, entriesPerCopy()))
            continue;
        if (found && mine != value)
            return false;
        value = mine;
        found = true;
    }
    return found;
}

std::vector<std::uint16_t> WeighedFATCopies::entriesOf(std::uint32_t copy)
{
    std::vector<std::uint16_t> entries;
    if (m_bits == 32 || copy >= m_copies)
        return entries;
    const std::uint64_t count = entriesPerCopy();
    entries.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        if (!word(i, value) && !rawWord(copy, i, value))
            value = 0;
        entries.push_back(static_cast<std::uint16_t>(value));
    }
    return entries;
}

} // namespace FileSystems
