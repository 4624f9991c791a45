/*
 * Edits and searches a set of sector ranges held in an ordered map from run offset to run length.
 * Both edits and both lookups enter the map through startAt and walk forward from there. add and
 * subtract erase the runs they meet and put back what should remain, so runs stay apart and
 * non-empty, and covers can rely on that by looking at a single run.
 */
#include "engine/src/FileSystems/ExtentSet.h"

#include <sstream>

namespace FileSystems {

ExtentSet::Runs::const_iterator ExtentSet::startAt(std::uint64_t sector) const
{
    // upper_bound gives the first run starting after the sector, so one step back reaches the run
    // that may hold it. An empty set yields end().
    auto it = m_runs.upper_bound(sector);
    if (it != m_runs.begin())
        --it;
    return it;
}

ExtentSet::Runs::iterator ExtentSet::startAt(std::uint64_t sector)
{
    auto it = m_runs.upper_bound(sector);
    if (it != m_runs.begin())
        --it;
    return it;
}

void ExtentSet::add(const Extent& extent)
{
    if (extent.length == 0)
        return;
    Extent merged = extent;
    auto it = startAt(extent.offset);
    // Using <= also takes in runs that merely touch: adding [20,25> to [10,20> leaves the single
    // run [10,25>. merged grows as runs are absorbed, so the bound moves with it.
    while (it != m_runs.end() && it->first <= merged.end()) {
        const Extent run{it->first, it->second};
        if (run.end() < merged.offset) {
            ++it;
            continue;
        }
        merged = Extent::span(merged, run);
        it = m_runs.erase(it);
    }
    m_runs.emplace(merged.offset, merged.length);
}

void ExtentSet::subtract(const Extent& extent)
{
    if (extent.length == 0 || m_runs.empty())
        return;
    auto it = startAt(extent.offset);
    while (it != m_runs.end() && it->first < extent.end()) {
        const Extent run{it->first, it->second};
        if (run.end() <= extent.offset) {
            ++it;
            continue;
        }
        // Up to two pieces survive: [10,20> minus [12,15> leaves [10,12> and [15,20>. The right
        // piece starts at the extent's end, which stops the loop.
        it = m_runs.erase(it);
        if (run.offset < extent.offset)
            m_runs.emplace(run.offset, extent.offset - run.offset);
        if (run.end() > extent.end())
            it = m_runs.emplace(extent.end(), run.end() - extent.end()).first;
    }
}

bool ExtentSet::covers(const Extent& extent) const
{
    if (extent.length == 0 || m_runs.empty())
        return false;
    const auto it = startAt(extent.offset);
    // One run is enough to check, because an extent spread over two runs would have an uncovered
    // gap between them.
    return Extent::contains(Extent{it->first, it->second}, extent);
}

std::uint64_t ExtentSet::nextCovered(std::uint64_t sector) const
{
    if (m_runs.empty())
        return kNone;
    auto it = startAt(sector);
    // True only for a sector in front of the first run, where startAt has nothing to step back to.
    if (sector < it->first)
        return it->first;
    if (sector < it->first + it->second)
        return sector;
    ++it;
    return it == m_runs.end() ? kNone : it->first;
}

std::string ExtentSet::toString() const
{
    std::ostringstream text;
    text << *this;
    return text.str();
}

std::ostream& operator<<(std::ostream& stream, const ExtentSet& set)
{
    bool first = true;
    for (const Extent extent : set) {
        if (!first)
            stream << ',';
        first = false;
        stream << extent;
    }
    return stream;
}

} // namespace FileSystems
