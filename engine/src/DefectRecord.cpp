#include "engine/src/DefectRecord.h"

#include <algorithm>
#include <iterator>

namespace KV {

DefectRecord::Runs DefectRecord::add(std::uint64_t firstBlock, std::uint64_t blockCount)
{
    Runs added;
    if (blockCount == 0)
        return added;
    const std::uint64_t end = blockCount > UINT64_MAX - firstBlock ? UINT64_MAX : firstBlock + blockCount;
    std::uint64_t mergedFirst = firstBlock;
    std::uint64_t mergedEnd = end;
    // The blocks below this one are either recorded before or answered as new.
    std::uint64_t next = firstBlock;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Merge with every run that overlaps or touches [firstBlock, end); the gaps between
    // them are the new blocks.
    auto it = m_runs.upper_bound(firstBlock);
    if (it != m_runs.begin() && std::prev(it)->second >= firstBlock)
        --it;
    while (it != m_runs.end() && it->first <= end) {
        if (it->first > next)
            added.emplace_back(next, it->first - next);
        next = std::max(next, it->second);
        mergedFirst = std::min(mergedFirst, it->first);
        mergedEnd = std::max(mergedEnd, it->second);
        it = m_runs.erase(it);
    }
    if (next < end)
        added.emplace_back(next, end - next);
    m_runs.emplace(mergedFirst, mergedEnd);
    return added;
}

bool DefectRecord::touches(std::uint64_t firstBlock, std::uint64_t blockCount) const
{
    if (blockCount == 0)
        return false;
    const std::uint64_t end = blockCount > UINT64_MAX - firstBlock ? UINT64_MAX : firstBlock + blockCount;
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_runs.lower_bound(end);
    if (it == m_runs.begin())
        return false;
    --it; // the last run starting before end
    return it->second > firstBlock;
}

bool DefectRecord::empty() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_runs.empty();
}

} // namespace KV
