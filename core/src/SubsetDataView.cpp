/*
 * Presents part of a parent view as a view of its own by shifting offsets by m_begin, without
 * copying as long as the parent can serve the request. getData asks the parent first, then looks
 * in the subset's window, and finally has reload assemble the bytes there. m_window and
 * m_windowOffset belong together: the offset, counted in the parent, says where the first window
 * byte comes from. The next reload discards the window's contents, so a pointer into it holds only
 * until then.
 */
#include "core/src/SubsetDataView.h"

#include <algorithm>
#include <cstring>

namespace Utils {

namespace {
constexpr std::size_t kInitialWindow = 4096;
}

SubsetDataView::SubsetDataView(DataView& parent, std::uint64_t begin, std::uint64_t end)
    : m_parent(parent), m_begin(begin), m_end(std::max(begin, end)), m_window(kInitialWindow)
{
    computeUnitCount();
}

SubsetDataView::SubsetDataView(CloneTag, const SubsetDataView& source)
    : m_parent(source.m_parent), m_begin(source.m_begin), m_end(source.m_end), m_unitCount(source.m_unitCount),
      m_window(source.m_window.isEmpty() ? kInitialWindow : source.m_window.size()),
      m_windowOffset(source.m_windowOffset)
{
    const std::size_t held = source.m_window.size();
    if (held > 0)
        std::memcpy(m_window.append(held), source.m_window.at(0), held);
}

std::unique_ptr<SubsetDataView> SubsetDataView::clone() const
{
    return std::unique_ptr<SubsetDataView>(new SubsetDataView(CloneTag{}, *this));
}

void SubsetDataView::computeUnitCount()
{
    const std::uint32_t unit = m_parent.getUnitSize();
    const std::uint64_t length = m_end >= m_begin ? m_end - m_begin : 0;
    // A last partial unit counts as a whole one: 10 bytes in units of 4 give 2 + 1 = 3.
    m_unitCount = unit == 0 ? 0 : length / unit + (length % unit != 0 ? 1 : 0);
}

void SubsetDataView::setBegin(std::uint64_t begin)
{
    m_begin = begin;
    computeUnitCount();
}

std::uint64_t SubsetDataView::alignToChunk(std::uint64_t offset)
{
    // With begin 100 and a parent chunk starting at 0 the result is 0 - 100, wrapped; adding begin
    // again gives the parent's 0, but getData refuses such an offset.
    return m_parent.alignToChunk(m_begin + offset) - m_begin;
}

const std::uint8_t* SubsetDataView::getData(std::uint64_t offset, std::uint32_t size)
{
    // A parent offset that does not fit 64 bits addresses nothing.
    if (offset > ~std::uint64_t{0} - m_begin)
        return nullptr;
    const std::uint64_t parentOffset = m_begin + offset;
    if (const std::uint8_t* data = m_parent.getData(parentOffset, size))
        return data;

    // The subset's own extent binds only from here on, not the pass-through above.
    const std::uint64_t extent = getExtent();
    if (offset > extent || size > extent - offset)
        return nullptr;

    const std::size_t held = m_window.size();
    if (parentOffset >= m_windowOffset) {
        const std::uint64_t into = parentOffset - m_windowOffset;
        if (into <= held && size <= held - into)
            return m_window.at(static_cast<std::size_t>(into));
    }
    return reload(parentOffset, size);
}

// Assembles [parentOffset, parentOffset + size) in the window: the part the parent holds,
// then zero bytes past the parent's extent. The window never grows beyond the parent's
// chunk size (or kMinimumWindowLimit): a size taken from a scanned file must not decide
// how much memory is allocated.
const std::uint8_t* SubsetDataView::reload(std::uint64_t parentOffset, std::uint32_t size)
{
    const std::uint32_t limit = std::max(m_parent.getChunkSize(), kMinimumWindowLimit);
    if (size > limit)
        return nullptr;
    // Cleared first, so that a null return below leaves no old bytes that getData could match with
    // m_windowOffset.
    m_window.clear();
    const std::uint64_t parentExtent = m_parent.getExtent();
    // A parent extent of 1000, offset 990 and size 16 give 10 present bytes and 6 zeros.
    const std::uint32_t present =
        parentOffset >= parentExtent ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(size, parentExtent - parentOffset));
    const std::uint8_t* source = nullptr;
    if (present > 0) {
        source = m_parent.getData(parentOffset, present);
        if (!source)
            return nullptr;
    }
    m_window.grow(size);
    std::uint8_t* target = m_window.append(size);
    if (present > 0)
        std::memcpy(target, source, present);
    std::memset(target + present, 0, size - present);
    m_windowOffset = parentOffset;
    return m_window.at(0);
}

} // namespace Utils
