#pragma once

#include "engine/src/FileSystems/FAT/FATTable.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace FileSystems {

// What the FAT copies of one volume say, together: which copies are believed, where they
// lie, and, for one chain, whether the copies agree on it. Copies the census does not
// believe are kept (a few) to be set against the others where they differ: damage to a copy
// is mostly a few entries, and the rest still tells chains another copy has lost.
class FATCopyJudge {
public:
    // FAT copies whose chains are set against each other (the first ones of a volume).
    static constexpr std::size_t kMaxComparedCopies = 4;

    // What the copies together say of one chain.
    enum class Verdict : std::uint8_t {
        NoCopy,    // no copy answers (none loaded, or the walk budget is spent)
        Agreed,    // every copy that answers walks the same chain, or only one believed copy answers
        Resolved,  // the copies differ, and the walk of exactly one of them is sound, or the walk
                   // by the entries each copy's sound sectors show (weighedEntry) is
        Disputed,  // the copies differ, and none or more than one of their walks is sound; or,
                   // with no copy believed, they walk alike a chain that is not sound
    };

    void reset(std::uint64_t chainBudget);

    // Takes a copy as read. firstSector: the 512 bytes where the layout puts the copy's
    // first sector, or null when they cannot be read. A wiped copy (FATTable::isWiped) is
    // taken as lost: neither believed nor rejected.
    void addCopy(std::uint32_t copy, std::unique_ptr<FATTable> table, const std::uint8_t* firstSector);

    // Some copy is believed.
    bool anyBelieved() const;
    // A copy was read but not believed.
    bool anyRejected() const { return m_rejected; }
    // Copies whose first sector held something else than a table's first sector (a sector of
    // zeros, a wiped table, says nothing of the place).
    std::uint32_t misplacedCopies() const { return m_misplaced; }
    // True when no copy is believed, or the copies' weighed entry (else the first believed
    // one's) shows the cluster free.
    bool isFree(std::uint32_t cluster);
    // The word the copies give a cluster's entry, weighed: theirs where every copy that holds
    // the entry gives it alike; where they differ, the one word of the copies whose sector
    // there holds a table's entries (FATTable::sectorShowsGarbage), a sector of zeros counting
    // as lost against another copy's entries. False where the copies leave it undecided: a
    // sector of garbage costs the entries in it, not the copy.
    bool weighedEntry(std::uint32_t cluster, std::uint32_t& word);
    // The first `count` clusters from firstCluster, where every copy read (two or more) walks
    // them alike, and gives the last of them different words, none an end mark, each in a
    // sector that shows damage (FATTable::entrySectorShowsDamage): a chain whose links the
    // copies vouch for, of which only the word that ends it was lost. False otherwise.
    bool agreedUpToALostLastWord(std::uint32_t firstCluster, std::uint64_t count, std::deque<std::uint32_t>& chain);
    // True when no entry of the first believed copy leads to the cluster (or no copy is
    // believed): a chain may begin there. The first call reads the copy's entries of the
    // clusters below clusterLimit (those the volume holds), which later calls must pass too.
    bool isChainHead(std::uint32_t cluster, std::uint64_t clusterLimit);
    // True when some entry below clusterLimit is left undecided (the copies give it otherwise
    // and weighedEntry settles none): a chain may run through it unseen, so a cluster no
    // decided entry leads to may still be a later cluster of some chain. Reads what
    // isChainHead reads, with the same limit.
    bool anyUndecidedLink(std::uint64_t clusterLimit);

    // Walks the chain of firstCluster in every copy that answers: the believed ones, and the
    // ones the census does not believe (one of those alone answers only for a file whose walk
    // in it is sound: Resolved, else NoCopy). A walk is
    // sound when it ends in an end-of-chain mark (directories: or comes back on itself) and,
    // for a file, holds as many clusters as its size needs. chain and result are the chain
    // to go by: the agreed one, the one sound walk, or (disputed) the first believed copy's
    // walk, else the first copy's. Crafted directories can point many entries into one long
    // chain: past the budget every answer is NoCopy.
    Verdict resolveChain(std::uint32_t firstCluster, std::uint64_t fileSize, bool directory,
                         std::deque<std::uint32_t>& chain, std::pair<FATChainStatus, FATChainLength>& result);
    // How many copies walked the chain the last resolveChain agreed on (0 when it did not
    // agree): two or more vouch for each of its links apart from any one copy's damage.
    std::size_t copiesAgreeingOnLastChain() const { return m_lastAgreeing; }

private:
    // The copies set against each other: the believed ones, then the others, at most
    // kMaxComparedCopies.
    std::vector<FATTable*> comparedCopies() const;
    // Walks a chain by the weighed entries, as FATTable::walkChain walks one copy's; false
    // where an entry on its way is undecided or the walk budget runs out.
    bool weighedWalk(const std::vector<FATTable*>& copies, std::uint32_t firstCluster, std::uint64_t fileSize,
                     std::deque<std::uint32_t>& chain, std::pair<FATChainStatus, FATChainLength>& result);

    // One slot per copy, null for a copy not loaded or not believed.
    std::vector<std::unique_ptr<FATTable>> m_believed;
    std::vector<std::unique_ptr<FATTable>> m_doubted;
    bool m_rejected = false;
    std::uint32_t m_misplaced = 0;
    std::uint64_t m_chainBudget = 0;
    std::deque<std::uint32_t> m_otherChain;
    std::vector<std::deque<std::uint32_t>> m_soundChains;
    std::size_t m_lastAgreeing = 0;
    // One bit per cluster that an entry of the first believed copy leads to; made by the
    // first isChainHead.
    std::vector<std::uint64_t> m_linkedTo;
    // Some entry was left undecided while m_linkedTo was made.
    bool m_undecidedLinks = false;
};

} // namespace FileSystems
