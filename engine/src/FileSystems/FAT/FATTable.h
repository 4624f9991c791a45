#pragma once

#include "core/src/DataViewDelegate.h"
#include "engine/src/FileSystems/FAT/FATTableSectors.h"
#include "engine/src/FileSystems/FileSystemInfo.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace FileSystems {

enum FATChainStatus : std::uint8_t {
    fcsEndOfChain = 0,
    fcsStartFree = 1,
    fcsLoop = 2,
    fcsFreeEntry = 3,
    fcsOutOfRange = 4,
};

enum FATChainLength : std::uint8_t {
    fclExact = 0,
    fclShort = 1,
    fclLong = 2,
};

// One copy of a volume's FAT, read through the view of the volume (offsets relative to the
// volume start). FAT12/16 copies are decoded whole and judged by the chain census at once;
// FAT32 copies are read through windows and judged when asked. A copy the census does not
// believe still answers its entries, so that its chains can be set against another copy's.
class FATTable : public Utils::DataViewDelegate {
public:
    FATTable(Utils::DataView& volume, const FileSystemInfo& layout, std::uint32_t copyIndex);

    bool isPlausible();
    // Every entry the copy holds is 0, its first two (the media byte and an end mark, which
    // every copy a volume writes keeps) included: the copy was wiped, and says nothing.
    bool isWiped();
    // Some of the copy could be read (a FAT12/16 copy whose first sector could not be read
    // holds nothing).
    bool isReadable() const;
    // The entry as stored (FAT32 top bits included); 0 when it cannot be had.
    std::uint32_t getEntry(std::uint32_t cluster);
    // The entry without the bits that are no part of a cluster number.
    std::uint32_t maskedEntry(std::uint32_t cluster);
    // The sector of the copy (counted from its first) that holds the cluster's entry; for a
    // FAT12 entry over two sectors, the one its first byte lies in.
    std::uint64_t entrySector(std::uint32_t cluster) const;
    // What the copy's sector that holds a cluster's entry tells of it.
    enum class EntryWord : std::uint8_t {
        Told,        // the sector was read and is plausible: the entry is the copy's word
        ZeroSector,  // the sector reads as zeros only: free clusters, or a sector lost
        Lost,        // unreadable, implausible, or not taken into the copy (a FAT12/16 copy
                     // stops at an implausible sector), or the copy's first sector zeroed
    };
    EntryWord entryWord(std::uint32_t cluster);
    // What the copy's sector (counted from its first) tells of its entries.
    EntryWord sectorWord(std::uint64_t sector);
    // Whether the cluster's entry is an end-of-chain mark.
    bool isEndMark(std::uint32_t cluster);
    // Whether a word (masked) ends a chain, and whether it names a cluster of the volume.
    bool endsChain(std::uint32_t value) const { return isEndValue(value); }
    bool namesCluster(std::uint32_t value) const { return inRange(value); }
    // How many clusters a file of that size holds.
    std::uint64_t clustersFor(std::uint64_t fileSize) const;
    // Whether the copy's sector that holds the cluster's entry shows damage: it is lost
    // (EntryWord::Lost), or one of its entries holds a word no FAT writes (1, or a cluster
    // number past the volume's that is no mark).
    bool entrySectorShowsDamage(std::uint32_t cluster);
    // Whether the copy's sector (counted from its first) holds garbage rather than a table's
    // entries (fatWordsShowGarbage), or is lost; asked where the copies differ.
    bool sectorShowsGarbage(std::uint64_t sector);
    // Whether the sector reads as zeros only.
    bool isZeroSector(std::uint64_t sector);
    // Sectors the census left out: a copy whose census fails for a few sectors of garbage is
    // believed without them (see the constructor and isPlausible).
    std::uint64_t sectorsLeftOut() const { return m_leftOut; }
    // Whether the cluster's entry lies in a sector the census left out, or (FAT12/16) the
    // reading lost.
    bool entryLeftOut(std::uint32_t cluster);
    // Whether the copy holds no word of its own for the cluster: its sector is lost
    // (EntryWord::Lost) or left out of the census.
    bool entryLost(std::uint32_t cluster) { return entryWord(cluster) == EntryWord::Lost || entryLeftOut(cluster); }
    // Whether the copy's word for the cluster may be garbage: the entry is lost, and its sector
    // holds no table's entries (garbage, zeros, or it cannot be read) or the word is one no FAT
    // writes there. A sector lost for a few damaged words (one word no FAT writes loses it)
    // still tells its other entries.
    bool entryGarbled(std::uint32_t cluster);
    // Whether the cluster's entry holds a word no FAT writes there (isImpossibleFATWord).
    bool holdsImpossibleWord(std::uint32_t cluster);
    // One past the highest cluster number of the volume.
    std::uint32_t clusterEnd() const { return m_rangeEnd; }
    // Follows a file's chain; the chain never grows past the cluster count.
    std::pair<FATChainStatus, FATChainLength> walkChain(std::uint32_t firstCluster, std::deque<std::uint32_t>& chain,
                                                        std::uint64_t fileSize);

    std::uint32_t copyIndex() const { return m_copyIndex; }
    std::uint64_t firstSector() const { return m_firstSector; }
    std::uint64_t sectorCount() const { return m_sectorCount; }

private:
    static constexpr std::uint32_t kFAT32Window = 4096;

    // walkChain's clusters: a bitmap in pages of 65536 clusters made when first touched, so
    // that a walk from a high cluster number does not fill bits for every cluster below it.
    static constexpr std::uint32_t kSeenPageBits = 1u << 16;
    using SeenPage = std::array<std::uint64_t, kSeenPageBits / 64>;

    const FATChainCensus& fat32Census();
    // FAT12/16: the whole copy, sector by sector up to the next copy's first sector (where
    // the table is shorter than the layout says); a sector that cannot be read, or holds a word
    // no table holds, is lost (m_lostSectors). False when the first sector cannot be read.
    bool readWholeCopy();
    // FAT12/16: the census of the entries, those of the lost sectors left out.
    FATChainCensus censusWithout(const std::vector<bool>& lost);
    // The census again without the sectors of garbage too: true when it then believes the
    // copy, those sectors a few and fewer than the ones that hold its entries.
    bool believeWithoutBadSectors();
    // The words of one sector of the copy (FAT12: those whose two bytes lie in it), and the
    // cluster of the first; false when it cannot be read.
    bool sectorWords(std::uint64_t sector, std::vector<std::uint32_t>& words, std::uint64_t& first);
    bool inRange(std::uint32_t cluster) const { return cluster >= 2 && cluster < m_rangeEnd; }
    // A word that ends a chain.
    bool isEndValue(std::uint32_t value) const { return value >= m_endOfChainLow && value <= m_endOfChainHigh; }
    bool testAndMarkSeen(std::uint32_t cluster);
    void clearSeen(std::uint32_t cluster);

    const FileSystemInfo* m_layout;
    std::uint32_t m_copyIndex;
    std::uint64_t m_firstSector = 0;
    std::uint64_t m_sectorCount = 0;
    std::uint32_t m_endOfChainLow = 0;
    std::uint32_t m_endOfChainHigh = 0;
    std::uint32_t m_rangeEnd = 0;  // clusters 2 up to, not including, this
    std::vector<std::uint32_t> m_entries;
    bool m_believable = false;  // FAT12/16: the census believes the entries
    std::uint32_t m_windowStart = 0;
    FAT32CensusCache m_census;
    // FAT32: the census, once taken.
    bool m_fat32Counted = false;
    FATChainCensus m_fat32Census;
    // FAT32: whether the copy is believed, once asked.
    std::optional<bool> m_fat32Believed;
    std::vector<std::unique_ptr<SeenPage>> m_seenPages;  // cleared after each walk
    // Per sector of the copy: 0 not asked, 1 holds the table's entries, 2 garbage or lost.
    std::vector<std::uint8_t> m_garbage;
    // Per sector (FAT12/16): lost to the reading, or left out of the census when the copy was
    // believed without it; empty where none is.
    std::vector<bool> m_lostSectors;
    // Per sector: what it tells of its entries (EntryWord + 1), 0 until asked.
    std::vector<std::uint8_t> m_sectorWords;
    std::uint64_t m_leftOut = 0;
    std::vector<std::uint32_t> m_words;
};

} // namespace FileSystems
