#include "engine/src/DefectRecord.h"

#include <algorithm>
#include <iterator>

namespace KV {

void DefectRecord::add(std::uint64_t firstBlock, std::uint64_t blockCount)
{
    if (blockCount == 0)
        return;
    std::uint64_t first = firstBlock;
    std::uint64_t end = blockCount > UINT64_MAX - firstBlock ? UINT64_MAX : firstBlock + blockCount;
    std::lock_guard<std::mutex> guard(m_mutex);
    // Merge with every run that overlaps or touches [first, end).
    auto it = m_runs.upper_bound(first);
    if (it != m_runs.begin() && std::prev(it)->second >= first)
        --it;
    while (it != m_runs.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = m_runs.erase(it);
    }
    m_runs.emplace(first, end);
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
