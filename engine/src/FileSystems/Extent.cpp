/*
 * Combines, compares and prints sector runs, with the end always exclusive.
 */
#include "engine/src/FileSystems/Extent.h"

#include <algorithm>

namespace FileSystems {

Extent Extent::span(const Extent& a, const Extent& b)
{
    const std::uint64_t offset = std::min(a.offset, b.offset);
    // Any gap is included: [10,20> and [30,35> give offset 10, length 25.
    return Extent{offset, std::max(a.end(), b.end()) - offset};
}

bool Extent::touches(const Extent& a, const Extent& b)
{
    // Equality admits neighbours: [0,4> touches [4,8> but not [5,8>.
    return a.end() >= b.offset && b.end() >= a.offset;
}

bool Extent::contains(const Extent& a, const Extent& b)
{
    return b.offset >= a.offset && b.end() <= a.end();
}

std::ostream& operator<<(std::ostream& stream, const Extent& extent)
{
    return stream << '[' << extent.offset << ',' << extent.end() << '>';
}

} // namespace FileSystems
