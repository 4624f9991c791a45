#pragma once

#include <cstdint>
#include <limits>
#include <ostream>

namespace FileSystems {

// A run of 512-byte sectors: offset up to, not including, offset + length.
struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    // An extent from values read on a medium: the length is cut so that the end does not
    // pass the all-ones sector number instead of wrapping round to a small one.
    static Extent clamped(std::uint64_t offset, std::uint64_t length)
    {
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - offset;
        return Extent{offset, length < room ? length : room};
    }

    std::uint64_t end() const { return offset + length; }

    // The smallest extent covering both.
    static Extent span(const Extent& a, const Extent& b);
    // Overlapping or adjacent.
    static bool touches(const Extent& a, const Extent& b);
    // b lies inside a.
    static bool contains(const Extent& a, const Extent& b);

    bool operator==(const Extent&) const = default;
};

// "[offset,end>"
std::ostream& operator<<(std::ostream& stream, const Extent& extent);

} // namespace FileSystems
