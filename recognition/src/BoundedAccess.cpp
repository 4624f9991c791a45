#include "recognition/src/BoundedAccess.h"

namespace FileInf {

FirstMatch findFirstOf(Utils::DataView& view, std::initializer_list<std::string_view> patterns, std::uint64_t start,
                       std::uint64_t end)
{
    FirstMatch best;
    std::size_t index = 0;
    for (std::string_view pattern : patterns) {
        // A match of this pattern must begin before the best one so far to win.
        std::uint64_t searchEnd = end;
        if (best.found() && !pattern.empty() && pattern.size() - 1 <= end - best.offset)
            searchEnd = best.offset + pattern.size() - 1;
        const std::uint64_t hit =
            Utils::findInDataView(view, pattern.data(), static_cast<std::uint32_t>(pattern.size()), start, searchEnd);
        if (hit != Utils::kNotFound && (!best.found() || hit < best.offset)) {
            best.offset = hit;
            best.pattern = index;
        }
        ++index;
    }
    return best;
}

} // namespace FileInf
