#include "engine/src/FileSystems/FAT/FATCopyJudge.h"

#include "engine/src/FileSystems/SectorSize.h"

#include <algorithm>
#include <unordered_set>

namespace FileSystems {

void FATCopyJudge::reset(std::uint64_t chainBudget)
{
    m_believed.clear();
    m_doubted.clear();
    m_rejected = false;
    m_misplaced = 0;
    m_chainBudget = chainBudget;
    m_linkedTo.clear();
}

void FATCopyJudge::addCopy(std::uint32_t copy, std::unique_ptr<FATTable> table, const std::uint8_t* firstSector)
{
    m_linkedTo.clear();
    // Every FAT copy begins with the media byte (0xF0 or above) and two bytes 0xFF.
    if (firstSector && !std::all_of(firstSector, firstSector + kSectorBytes, [](std::uint8_t b) { return b == 0; }) &&
        (firstSector[0] < 0xF0 || firstSector[1] != 0xFF || firstSector[2] != 0xFF))
        ++m_misplaced;
    if (m_believed.size() <= copy)
        m_believed.resize(std::size_t{copy} + 1);
    // A wiped copy is lost, not a table that shows every cluster free: neither believed nor
    // set against the others (two wiped copies would agree on any file's free run).
    if (table->isWiped())
        return;
    if (table->isPlausible()) {
        m_believed[copy] = std::move(table);
        return;
    }
    m_rejected = true;
    if (table->isReadable() && m_doubted.size() < kMaxComparedCopies)
        m_doubted.push_back(std::move(table));
}

bool FATCopyJudge::anyBelieved() const
{
    return std::any_of(m_believed.begin(), m_believed.end(), [](const auto& table) { return table != nullptr; });
}

bool FATCopyJudge::isFree(std::uint32_t cluster)
{
    for (auto& table : m_believed) {
        if (!table)
            continue;
        std::uint32_t word = 0;
        if (weighedEntry(cluster, word))
            return word == 0;
        return table->getEntry(cluster) == 0;
    }
    return true;
}

std::vector<FATTable*> FATCopyJudge::comparedCopies() const
{
    std::vector<FATTable*> copies;
    for (const auto* tables : {&m_believed, &m_doubted})
        for (const auto& table : *tables)
            if (table && copies.size() < kMaxComparedCopies)
                copies.push_back(table.get());
    return copies;
}

bool FATCopyJudge::weighedEntry(std::uint32_t cluster, std::uint32_t& word)
{
    const std::vector<FATTable*> copies = comparedCopies();
    // The copies that hold the entry (its sector read, believed), and whether they give it alike.
    std::vector<FATTable*> holding;
    bool alike = true;
    for (FATTable* copy : copies) {
        if (copy->entryWord(cluster) == FATTable::EntryWord::Lost)
            continue;
        const std::uint32_t mine = copy->maskedEntry(cluster);
        alike = alike && (holding.empty() || mine == word);
        if (holding.empty())
            word = mine;
        holding.push_back(copy);
    }
    if (holding.empty())
        return false;
    if (alike)
        return true;
    // They differ: the copies go whose word is one a FAT may hold there and whose sector holds
    // a table's entries, a sector of zeros against another's entries counting as lost.
    std::vector<FATTable*> sound;
    bool entriesElsewhere = false;
    for (FATTable* copy : holding) {
        const std::uint64_t sector = copy->entrySector(cluster);
        if (copy->holdsImpossibleWord(cluster) || copy->sectorShowsGarbage(sector))
            continue;
        sound.push_back(copy);
        entriesElsewhere = entriesElsewhere || !copy->isZeroSector(sector);
    }
    if (entriesElsewhere)
        std::erase_if(sound, [cluster](FATTable* copy) { return copy->isZeroSector(copy->entrySector(cluster)); });
    if (sound.empty())
        return false;
    word = sound.front()->maskedEntry(cluster);
    return std::all_of(sound.begin(), sound.end(), [&](FATTable* copy) { return copy->maskedEntry(cluster) == word; });
}

bool FATCopyJudge::weighedWalk(const std::vector<FATTable*>& copies, std::uint32_t firstCluster, std::uint64_t fileSize,
                               std::deque<std::uint32_t>& chain, std::pair<FATChainStatus, FATChainLength>& result)
{
    chain.clear();
    const FATTable& any = *copies.front();
    if (!any.namesCluster(firstCluster)) {
        result = {fcsOutOfRange, fclShort};
        return true;
    }
    const std::uint64_t expected = any.clustersFor(fileSize);
    std::unordered_set<std::uint32_t> seen;
    FATChainStatus status = fcsEndOfChain;
    for (std::uint32_t n = firstCluster;;) {
        if (m_chainBudget == 0)
            return false;
        --m_chainBudget;
        if (!seen.insert(n).second) {
            status = fcsLoop;
            break;
        }
        chain.push_back(n);
        std::uint32_t next = 0;
        if (!weighedEntry(n, next))
            return false;
        if (any.endsChain(next)) {
            status = fcsEndOfChain;
            break;
        }
        if (next != 0) {
            if (!any.namesCluster(next)) {
                status = fcsOutOfRange;
                break;
            }
            n = next;
            continue;
        }
        if (chain.size() == 1) {
            // A deleted file whose chain was cleared: the free clusters that follow.
            status = fcsStartFree;
            std::uint32_t free = 0;
            for (std::uint32_t c = n + 1; chain.size() < expected && any.namesCluster(c) && weighedEntry(c, free) && free == 0;
                 ++c)
                chain.push_back(c);
        } else {
            status = fcsFreeEntry;
        }
        break;
    }
    const std::uint64_t count = chain.size();
    result = {status, count == expected ? fclExact : (count < expected ? fclShort : fclLong)};
    return true;
}

bool FATCopyJudge::agreedUpToALostLastWord(std::uint32_t firstCluster, std::uint64_t count,
                                           std::deque<std::uint32_t>& chain)
{
    std::vector<FATTable*> copies;
    for (const auto* tables : {&m_believed, &m_doubted})
        for (const auto& table : *tables)
            if (table)
                copies.push_back(table.get());
    if (copies.size() < 2 || count == 0 || count > m_chainBudget)
        return false;
    m_chainBudget -= count;
    std::deque<std::uint32_t> walked{firstCluster};
    std::unordered_set<std::uint32_t> seen{firstCluster};
    for (;;) {
        const std::uint32_t at = walked.back();
        bool alike = true;
        bool endMark = false;
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            if (at < 2 || at >= copies[i]->clusterEnd())
                return false;
            const std::uint32_t mine = copies[i]->maskedEntry(at);
            alike = alike && (i == 0 || mine == word);
            word = i == 0 ? mine : word;
            endMark = endMark || copies[i]->isEndMark(at);
        }
        if (walked.size() == count) {
            if (alike || endMark ||
                !std::all_of(copies.begin(), copies.end(),
                             [at](FATTable* copy) { return copy->entrySectorShowsDamage(at); }))
                return false;
            chain = std::move(walked);
            return true;
        }
        if (!alike || endMark || !seen.insert(word).second)
            return false;
        walked.push_back(word);
    }
}

bool FATCopyJudge::isChainHead(std::uint32_t cluster, std::uint64_t clusterLimit)
{
    const auto first =
        std::find_if(m_believed.begin(), m_believed.end(), [](const auto& table) { return table != nullptr; });
    if (first == m_believed.end())
        return true;
    FATTable& table = **first;
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(table.clusterEnd(), clusterLimit));
    if (m_linkedTo.empty()) {
        m_linkedTo.assign(std::size_t{end} / 64 + 1, 0);
        m_undecidedLinks = false;
        const std::vector<FATTable*> copies = comparedCopies();
        for (std::uint32_t c = 2; c < end; ++c) {
            std::uint32_t next = table.maskedEntry(c);
            // Where the copies differ, the weighed word; none where they leave it undecided.
            const bool differ = std::any_of(copies.begin(), copies.end(), [&](FATTable* copy) {
                return copy != &table && copy->maskedEntry(c) != next;
            });
            if (differ && !weighedEntry(c, next)) {
                m_undecidedLinks = true;
                continue;
            }
            if (next >= 2 && next < end)
                m_linkedTo[next / 64] |= std::uint64_t{1} << (next % 64);
        }
    }
    return cluster >= end || (m_linkedTo[cluster / 64] & (std::uint64_t{1} << (cluster % 64))) == 0;
}

bool FATCopyJudge::anyUndecidedLink(std::uint64_t clusterLimit)
{
    isChainHead(2, clusterLimit);
    return !m_linkedTo.empty() && m_undecidedLinks;
}

FATCopyJudge::Verdict FATCopyJudge::resolveChain(std::uint32_t firstCluster, std::uint64_t fileSize, bool directory,
                                                 std::deque<std::uint32_t>& chain,
                                                 std::pair<FATChainStatus, FATChainLength>& result)
{
    chain.clear();
    m_lastAgreeing = 0;
    std::vector<FATTable*> copies;
    for (const auto& table : m_believed)
        if (table && copies.size() < kMaxComparedCopies)
            copies.push_back(table.get());
    const bool believed = !copies.empty();
    for (const auto& table : m_doubted)
        if (copies.size() < kMaxComparedCopies)
            copies.push_back(table.get());
    if (copies.empty() || m_chainBudget == 0)
        return Verdict::NoCopy;
    const auto sound = [&](const std::pair<FATChainStatus, FATChainLength>& walk) {
        if (directory)
            return walk.first == fcsEndOfChain || walk.first == fcsLoop;
        return walk.first == fcsEndOfChain && walk.second == fclExact;
    };
    // A walk through an entry whose word in its copy may be garbage follows garbage, however it
    // ends; one through a sector its copy lost for a few damaged words elsewhere in it does not.
    const auto throughGarbage = [](FATTable* copy, const std::deque<std::uint32_t>& walked) {
        return std::any_of(walked.begin(), walked.end(),
                           [copy](std::uint32_t cluster) { return copy->entryGarbled(cluster); });
    };
    // The one copy read, which the census does not believe for damage elsewhere in it, is gone
    // by alone only for a file whose chain in it ends with an end mark exactly where the
    // file's size says, as where it is set against another copy: damage seldom leads a chain
    // so, and never through garbage. A folder's chain has no size to end at.
    if (!believed && copies.size() == 1) {
        if (directory || fileSize == 0)
            return Verdict::NoCopy;
        result = copies.front()->walkChain(firstCluster, chain, fileSize);
        m_chainBudget -= std::min<std::uint64_t>(m_chainBudget, chain.size() + 1);
        if (sound(result) && !throughGarbage(copies.front(), chain))
            return Verdict::Resolved;
        chain.clear();
        return Verdict::NoCopy;
    }
    bool same = true;
    m_soundChains.clear();
    std::pair<FATChainStatus, FATChainLength> soundWalk = result;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        std::deque<std::uint32_t>& walked = i == 0 ? chain : m_otherChain;
        const std::pair<FATChainStatus, FATChainLength> walk = copies[i]->walkChain(firstCluster, walked, fileSize);
        m_chainBudget -= std::min<std::uint64_t>(m_chainBudget, walked.size() + 1);
        if (i == 0)
            result = walk;
        else if (walk != result || walked != chain)
            same = false;
        if (sound(walk) && !throughGarbage(copies[i], walked) &&
            std::find(m_soundChains.begin(), m_soundChains.end(), walked) == m_soundChains.end()) {
            m_soundChains.push_back(walked);
            soundWalk = walk;
        }
    }
    // Copies that walk alike through an entry none of them holds (each one's word there may be
    // garbage) agree on nothing: no copy answers.
    if (same && std::any_of(chain.begin(), chain.end(), [&](std::uint32_t cluster) {
            return std::all_of(copies.begin(), copies.end(),
                               [cluster](FATTable* copy) { return copy->entryGarbled(cluster); });
        })) {
        chain.clear();
        return Verdict::NoCopy;
    }
    // Copies damaged apart rarely agree on a wrong chain; copies that were not believed
    // are gone by only when they agree on a sound one, or on a free first cluster and the
    // free run behind it (a deleted file).
    if (same && (believed || sound(result) || (!directory && result.first == fcsStartFree))) {
        m_lastAgreeing = copies.size();
        return Verdict::Agreed;
    }
    if (!same && m_soundChains.size() == 1) {
        chain = m_soundChains.front();
        result = soundWalk;
        return Verdict::Resolved;
    }
    // No one copy walks it soundly, each for a sector gone bad somewhere on its way: the walk
    // by the entries that every copy's sound sectors show is believed as one whole copy's.
    std::pair<FATChainStatus, FATChainLength> weighed = result;
    if (!same && weighedWalk(copies, firstCluster, fileSize, m_otherChain, weighed) && sound(weighed)) {
        chain = m_otherChain;
        result = weighed;
        return Verdict::Resolved;
    }
    // A disputed chain is gone by as the first believed copy walks it: not through a sector it
    // lost (garbage its census left out, or one that cannot be read or holds words no table
    // holds), whose entries it does not vouch for. No copy answers then.
    if (believed && std::any_of(chain.begin(), chain.end(),
                                [&](std::uint32_t cluster) { return copies.front()->entryLost(cluster); })) {
        chain.clear();
        return Verdict::NoCopy;
    }
    return Verdict::Disputed;
}

} // namespace FileSystems
