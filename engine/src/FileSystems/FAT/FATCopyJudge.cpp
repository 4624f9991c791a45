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
    for (auto& table : m_believed)
        if (table)
            return table->getEntry(cluster) == 0;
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
        for (std::uint32_t c = 2; c < end; ++c) {
            const std::uint32_t next = table.maskedEntry(c);
            if (next >= 2 && next < end)
                m_linkedTo[next / 64] |= std::uint64_t{1} << (next % 64);
        }
    }
    return cluster >= end || (m_linkedTo[cluster / 64] & (std::uint64_t{1} << (cluster % 64))) == 0;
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
    // The one copy read, which the census does not believe for damage elsewhere in it, is gone
    // by alone only for a file whose chain in it ends with an end mark exactly where the
    // file's size says, as where it is set against another copy: damage seldom leads a chain
    // so. A folder's chain has no size to end at.
    if (!believed && copies.size() == 1) {
        if (directory || fileSize == 0)
            return Verdict::NoCopy;
        result = copies.front()->walkChain(firstCluster, chain, fileSize);
        m_chainBudget -= std::min<std::uint64_t>(m_chainBudget, chain.size() + 1);
        if (sound(result))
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
        if (sound(walk) && std::find(m_soundChains.begin(), m_soundChains.end(), walked) == m_soundChains.end()) {
            m_soundChains.push_back(walked);
            soundWalk = walk;
        }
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
    return Verdict::Disputed;
}

} // namespace FileSystems
