/*
 * Turns the strip's sizes into rectangles, item indexes and scroll positions by plain arithmetic.
 * setSizes derives the frame and the pitch, and layout then places the buttons and the item area
 * from them; setSizes does not redo the layout, so layout has to follow it. The queries read those
 * stored results and take the scroll position and item count as arguments, since neither is kept
 * here. Sums that could pass 32 bits are made in 64 and narrowed at the end.
 */
#include "gui/src/ThumbnailGeometry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace WXUtils {

namespace {

// Only ever sets changed to true, so one flag can gather the result of several calls.
std::int32_t saneSide(std::int32_t value, bool& changed)
{
    const std::int32_t sane = std::clamp(value, 0, ThumbnailGeometry::kMaximumSide);
    changed = changed || sane != value;
    return sane;
}

// Saturates at the 32-bit limits, where a bare cast would wrap a far position round to the other
// side.
std::int32_t toInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

class SystemScrollClock : public ScrollClock {
public:
    std::int64_t nowMicroseconds() override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

} // namespace

// With the default sizes the frame is 256 + 2 * 5 = 266 wide and 200 + 25 + 2 * 5 = 235 high, and
// the pitch is 266 + 10 = 276. It also returns false when frame width and spacing are both 0 and
// the pitch had to be raised to 1.
bool ThumbnailGeometry::setSizes(const Sizes& sizes)
{
    bool changed = false;
    m_sizes.outerFrame = saneSide(sizes.outerFrame, changed);
    m_sizes.buttonToImage = saneSide(sizes.buttonToImage, changed);
    m_sizes.imageSpacing = saneSide(sizes.imageSpacing, changed);
    m_sizes.thumbnailWidth = saneSide(sizes.thumbnailWidth, changed);
    m_sizes.thumbnailHeight = saneSide(sizes.thumbnailHeight, changed);
    m_sizes.selectionFrame = saneSide(sizes.selectionFrame, changed);
    m_sizes.labelHeight = saneSide(sizes.labelHeight, changed);
    m_frameWidth = m_sizes.thumbnailWidth + 2 * m_sizes.selectionFrame;
    m_frameHeight = m_sizes.thumbnailHeight + m_sizes.labelHeight + 2 * m_sizes.selectionFrame;
    // Every index computation divides by the pitch.
    m_pitch = std::max(m_frameWidth + m_sizes.imageSpacing, 1);
    return !changed && m_frameWidth + m_sizes.imageSpacing >= 1;
}

ThumbnailGeometry::Rect ThumbnailGeometry::getImageRect() const
{
    return {m_sizes.selectionFrame, m_sizes.selectionFrame, m_sizes.thumbnailWidth, m_sizes.thumbnailHeight};
}

// A square as high as the label row, at its left end; getLabelRect starts where it stops. By
// default the checkbox is at (5, 205), 25 x 25, and the label at (30, 205), 231 x 25.
ThumbnailGeometry::Rect ThumbnailGeometry::getCheckboxRect() const
{
    return {m_sizes.selectionFrame, m_sizes.selectionFrame + m_sizes.thumbnailHeight, m_sizes.labelHeight,
            m_sizes.labelHeight};
}

ThumbnailGeometry::Rect ThumbnailGeometry::getLabelRect() const
{
    return {m_sizes.selectionFrame + m_sizes.labelHeight, m_sizes.selectionFrame + m_sizes.thumbnailHeight,
            m_sizes.thumbnailWidth - m_sizes.labelHeight, m_sizes.labelHeight};
}

// An area of 800 x 260 with two 32 x 32 buttons and the default sizes puts the buttons at x 5 and
// 763, y 114. The item area runs from 5 + 32 + 5 = 42 to 800 - 42 = 758, so it is {42, 12, 716,
// 235}. A missing button takes no width, but its outer frame and gap remain. When the margins
// meet, the item area is empty and no item can be hit.
void ThumbnailGeometry::layout(Size area, Size leftButton, Size rightButton)
{
    m_area = {std::max(area.width, 0), std::max(area.height, 0)};
    const std::int32_t w = m_area.width;
    const std::int32_t h = m_area.height;
    m_leftButton = leftButton.width > 0 && leftButton.height > 0
                       ? Rect{m_sizes.outerFrame, (h - leftButton.height) / 2, leftButton.width, leftButton.height}
                       : Rect{};
    m_rightButton = rightButton.width > 0 && rightButton.height > 0
                        ? Rect{w - m_sizes.outerFrame - rightButton.width, (h - rightButton.height) / 2,
                               rightButton.width, rightButton.height}
                        : Rect{};
    const std::int64_t left = std::int64_t{m_sizes.outerFrame} + m_leftButton.width + m_sizes.buttonToImage;
    const std::int64_t right = std::int64_t{w} - (std::int64_t{m_sizes.outerFrame} + m_rightButton.width + m_sizes.buttonToImage);
    if (left >= right)
        m_itemArea = {};
    else
        m_itemArea = {toInt32(left), (h - m_frameHeight) / 2, toInt32(right - left), m_frameHeight};
}

// Undoes getFrameRect: the point becomes a distance c along the row, then an item index and an
// offset within its pitch. With the item area {42, 12, 716, 235}, scroll 100 and pitch 276, the
// point (400, 100) gives c = 458, item 1, offset (182, 88), which lies in the image.
ThumbnailGeometry::Hit ThumbnailGeometry::hitTest(std::int32_t x, std::int32_t y, std::int32_t scrollPosition,
                                                  std::int32_t itemCount) const
{
    if (m_leftButton.contains(x, y))
        return {ptLeftButton, 0};
    if (m_rightButton.contains(x, y))
        return {ptRightButton, 0};
    if (!m_itemArea.contains(x, y))
        return {};
    const std::int64_t c = std::int64_t{scrollPosition} + x - m_itemArea.x;
    if (c < 0)
        return {};
    const std::int64_t i = c / m_pitch;
    if (i >= itemCount)
        return {};
    const std::int64_t u = c - i * m_pitch;
    const std::int64_t v = std::int64_t{y} - m_itemArea.y;
    // Offsets from the frame width up to the pitch are the gap between two items and hit nothing.
    if (u >= m_frameWidth || v < 0 || v >= m_frameHeight)
        return {};
    const std::int32_t index = static_cast<std::int32_t>(i);
    const std::int32_t fu = static_cast<std::int32_t>(u);
    const std::int32_t fv = static_cast<std::int32_t>(v);
    if (getCheckboxRect().contains(fu, fv))
        return {ptItemCheckbox, index};
    if (getImageRect().contains(fu, fv))
        return {ptItemImage, index};
    if (getLabelRect().contains(fu, fv))
        return {ptItemLabel, index};
    // What is left of the frame is the selection border around image, checkbox and label.
    return {ptItemFrame, index};
}

// Finds the item under the last visible pixel and adds one. With width 716, scroll 0 and pitch
// 276, 715 / 276 = 2 gives 3. The - 1 keeps out an item that starts exactly at the right edge:
// width 552 gives 2.
std::int32_t ThumbnailGeometry::getVisibleEnd(std::int32_t scrollPosition, std::int32_t itemCount) const
{
    // The items show only between the scroll buttons.
    const std::int64_t end = (std::int64_t{m_itemArea.width} + scrollPosition - 1) / m_pitch + 1;
    return toInt32(std::clamp<std::int64_t>(end, 0, std::max(itemCount, 0)));
}

// The last item has no spacing after it, hence its frame width instead of a pitch. Ten items take
// 276 * 9 + 266 = 2750, so an item area 716 wide scrolls to 2034; a row that fits gives 0.
std::int32_t ThumbnailGeometry::getMaximumScroll(std::int32_t itemCount) const
{
    if (itemCount <= 0)
        return 0;
    // At the end of the row the last frame's right edge meets the item area's.
    const std::int64_t rowWidth = std::int64_t{m_pitch} * (itemCount - 1) + m_frameWidth;
    return toInt32(std::max<std::int64_t>(0, rowWidth - m_itemArea.width));
}

// Takes 64 bits so that the unclamped result of heldScrollPosition can be passed in as it is.
std::int32_t ThumbnailGeometry::clampScroll(std::int64_t position, std::int32_t itemCount) const
{
    return toInt32(std::clamp<std::int64_t>(position, 0, getMaximumScroll(itemCount)));
}

// Moves the row no further than needed: an item cut off at the left is aligned left, one cut off
// at the right is aligned right. Item 4 at scroll 0 ends at 1104 + 266 = 1370, so an area 716 wide
// scrolls to 654. An index outside the row changes nothing.
std::int32_t ThumbnailGeometry::scrollToShow(std::int32_t index, std::int32_t scrollPosition,
                                             std::int32_t itemCount) const
{
    if (index < 0 || index >= itemCount)
        return scrollPosition;
    const std::int64_t x = std::int64_t{index} * m_pitch;
    if (x < scrollPosition)
        return clampScroll(x, itemCount);
    if (std::int64_t{scrollPosition} + m_itemArea.width < x + m_frameWidth)
        return clampScroll(x + m_frameWidth - m_itemArea.width, itemCount);
    return scrollPosition;
}

// Computed from the start of the hold and not from the previous tick, so rounding does not add up.
// From 200, 1500 ms at 400 pixels per second toward the left gives 200 - 600 = -400, which the
// caller has to clamp.
std::int64_t ThumbnailGeometry::heldScrollPosition(std::int32_t startPosition, std::int64_t startMicroseconds,
                                                   std::int64_t nowMicroseconds, std::uint32_t pixelsPerSecond,
                                                   std::int32_t direction)
{
    const std::int64_t elapsed = nowMicroseconds / 1000 - startMicroseconds / 1000;
    const double moved = static_cast<double>(elapsed) * 0.001 * pixelsPerSecond * (direction < 0 ? -1.0 : 1.0);
    const double position = std::trunc(static_cast<double>(startPosition) + moved);
    // Limited before the cast, because converting a double beyond the 64-bit range is undefined.
    return static_cast<std::int64_t>(std::clamp(position, -1e15, 1e15));
}

// A tick 350 ms after the last one is 250 ms late, so the start moves 250000 microseconds later.
// The caller has to keep the returned start for the following ticks, or the lost time would count
// again.
std::int64_t ThumbnailGeometry::heldScrollStart(std::int64_t startMicroseconds, std::int64_t lastTickMicroseconds,
                                                std::int64_t nowMicroseconds)
{
    // In whole milliseconds, as heldScrollPosition counts them.
    const std::int64_t late = nowMicroseconds / 1000 - lastTickMicroseconds / 1000 - kLongestTickMilliseconds;
    return late > 0 ? startMicroseconds + late * 1000 : startMicroseconds;
}

ThumbnailGeometry::Rect ThumbnailGeometry::getFrameRect(std::int32_t index, std::int32_t scrollPosition) const
{
    const std::int64_t x = std::int64_t{m_itemArea.x} + std::int64_t{index} * m_pitch - scrollPosition;
    return {toInt32(x), m_itemArea.y, m_frameWidth, m_frameHeight};
}

// The text height is centred in the label row; a text taller than the row gives a negative offset,
// so the editor extends above and below it.
ThumbnailGeometry::Rect ThumbnailGeometry::getEditorRect(std::int32_t index, std::int32_t scrollPosition,
                                                         std::int32_t textHeight) const
{
    const Rect label = getLabelRect();
    const Rect frame = getFrameRect(index, scrollPosition);
    return {frame.x + label.x, label.y + m_itemArea.y + (m_sizes.labelHeight - textHeight) / 2, label.width,
            textHeight};
}

// Created at the first call and shared from then on. The steady clock behind it does not jump when
// the system time is set.
ScrollClock& ScrollClock::system()
{
    static SystemScrollClock clock;
    return clock;
}

} // namespace WXUtils
