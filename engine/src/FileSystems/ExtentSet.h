#pragma once

#include "engine/src/FileSystems/Extent.h"

#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <string>

namespace FileSystems {

// A set of sectors kept as maximal runs: no run is empty and no two runs overlap or
// touch, so whether an extent is covered, and where the next covered sector lies, is
// one ordered lookup that allocates nothing.
class ExtentSet {
public:
    // The answer of nextCovered when nothing is covered at or after the sector.
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

    class const_iterator {
    public:
        using Inner = std::map<std::uint64_t, std::uint64_t>::const_iterator;
        const_iterator() = default;
        explicit const_iterator(Inner inner) : m_inner(inner) {}
        Extent operator*() const { return Extent{m_inner->first, m_inner->second}; }
        const_iterator& operator++()
        {
            ++m_inner;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_inner == other.m_inner; }
        bool operator!=(const const_iterator& other) const { return m_inner != other.m_inner; }

    private:
        Inner m_inner;
    };

    void add(const Extent& extent);
    void subtract(const Extent& extent);
    bool covers(const Extent& extent) const;
    std::uint64_t nextCovered(std::uint64_t sector) const;

    void clear() { m_runs.clear(); }
    std::size_t size() const { return m_runs.size(); }
    bool empty() const { return m_runs.empty(); }
    const_iterator begin() const { return const_iterator(m_runs.begin()); }
    const_iterator end() const { return const_iterator(m_runs.end()); }

    // "[10,20>,[40,41>"
    std::string toString() const;

    bool operator==(const ExtentSet&) const = default;

private:
    using Runs = std::map<std::uint64_t, std::uint64_t>;  // offset -> length

    // The last run whose offset is not greater than the sector, or the first run.
    Runs::const_iterator startAt(std::uint64_t sector) const;
    Runs::iterator startAt(std::uint64_t sector);

    Runs m_runs;
};

std::ostream& operator<<(std::ostream& stream, const ExtentSet& set);

} // namespace FileSystems
