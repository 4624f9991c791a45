/*
 * Keeps the strip's entries in a vector it owns, and tells its handler only when a visible range
 * is set. Inserting or removing entries sends no event.
 */
#include "app/src/Scan/ListThumbnailStrip.h"

#include <algorithm>

namespace KVApp {

std::int32_t ListThumbnailStrip::Item::getIndex() const
{
    // Searches by address instead of storing a position, so inserts and removals need no
    // renumbering.
    const auto& items = m_strip.m_items;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == this)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t ListThumbnailStrip::getVisibleEnd() const
{
    return m_end < 0 ? getItemCount() : std::min(m_end, getItemCount());
}

ThumbnailStripItem* ListThumbnailStrip::getItem(std::int32_t index)
{
    if (index < 0 || index >= getItemCount())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)].get();
}

ThumbnailStripItem* ListThumbnailStrip::insertItem(std::int32_t index, const std::string& label)
{
    // An index out of range lands at the nearer end: -1 inserts at the front.
    index = std::clamp(index, 0, getItemCount());
    auto item = std::make_unique<Item>(*this, label);
    // The pointer stays valid while the vector grows, until removeItem() destroys the entry.
    Item* raw = item.get();
    m_items.insert(m_items.begin() + index, std::move(item));
    return raw;
}

void ListThumbnailStrip::removeItem(std::int32_t index)
{
    if (index >= 0 && index < getItemCount())
        m_items.erase(m_items.begin() + index);
}

void ListThumbnailStrip::setVisibleRange(std::int32_t first, std::int32_t end)
{
    m_first = std::max(first, 0);
    m_end = end;
    if (m_handler)
        m_handler->handleVisibleRangeChanged(*this);
}

} // namespace KVApp
