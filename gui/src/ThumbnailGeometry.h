#pragma once

#include <cstdint>

namespace WXUtils {

// The strip's sizes as plain numbers, without any window: how big an item is, where the
// scroll buttons and the item area lie in the strip, which item a point hits, which items
// are visible and how far the row can scroll. The thumbnail strip keeps one and asks it
// for everything it draws and hits, so that all of it can be checked without a display.
class ThumbnailGeometry {
public:
    struct Rect {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool contains(std::int32_t px, std::int32_t py) const
        {
            return px >= x && py >= y && std::int64_t{px} < std::int64_t{x} + width &&
                   std::int64_t{py} < std::int64_t{y} + height;
        }
        bool operator==(const Rect&) const = default;
    };
    struct Size {
        std::int32_t width = 0;
        std::int32_t height = 0;
    };
    // The parts a point can hit.
    enum EPart : std::int32_t {
        ptNothing = 0,
        ptLeftButton = 1,
        ptRightButton = 2,
        ptItemFrame = 3,
        ptItemImage = 4,
        ptItemLabel = 5,
        ptItemCheckbox = 6,
    };
    struct Hit {
        std::int32_t part = ptNothing;
        std::int32_t index = 0;
        bool operator==(const Hit&) const = default;
    };
    // The numbers of the appearance that decide sizes (the colours and font do not).
    struct Sizes {
        std::int32_t outerFrame = 5;
        std::int32_t buttonToImage = 5;
        std::int32_t imageSpacing = 10;
        std::int32_t thumbnailWidth = 256;
        std::int32_t thumbnailHeight = 200;
        std::int32_t selectionFrame = 5;
        std::int32_t labelHeight = 25;
    };

    // Largest side accepted for any size, so that every sum stays far inside 32 bits.
    static constexpr std::int32_t kMaximumSide = 1 << 20;

    ThumbnailGeometry() { setSizes(Sizes{}); }

    // Takes the sizes, recomputing the item's frame and pitch. A negative size (a branding
    // value of the wrong type reads -1) counts as 0 and a size above kMaximumSide as that;
    // the pitch is at least 1. Returns false when any size had to be changed.
    bool setSizes(const Sizes& sizes);
    const Sizes& getSizes() const { return m_sizes; }

    std::int32_t getItemPitch() const { return m_pitch; }
    Size getFrameSize() const { return {m_frameWidth, m_frameHeight}; }
    // Within an item's frame.
    Rect getImageRect() const;
    Rect getCheckboxRect() const;
    Rect getLabelRect() const;

    // Lays the strip out in an area of (width, height) (the client size less the scroll
    // bar) with the scroll buttons' Normal image sizes (0 x 0: no button).
    void layout(Size area, Size leftButton, Size rightButton);
    Size getAreaSize() const { return m_area; }
    const Rect& getLeftButtonRect() const { return m_leftButton; }
    const Rect& getRightButtonRect() const { return m_rightButton; }
    const Rect& getItemAreaRect() const { return m_itemArea; }

    // What the point (client coordinates) hits with the row scrolled to scrollPosition.
    Hit hitTest(std::int32_t x, std::int32_t y, std::int32_t scrollPosition, std::int32_t itemCount) const;

    std::int32_t getFirstVisibleIndex(std::int32_t scrollPosition) const { return scrollPosition / m_pitch; }
    // The index after the last item at least partly within the item area (between the
    // scroll buttons).
    std::int32_t getVisibleEnd(std::int32_t scrollPosition, std::int32_t itemCount) const;
    // The scroll that puts the last frame's right edge on the item area's right edge.
    std::int32_t getMaximumScroll(std::int32_t itemCount) const;
    std::int32_t clampScroll(std::int64_t position, std::int32_t itemCount) const;
    // The scroll position that brings the item's whole frame into the item area, or the
    // present one when it is there.
    std::int32_t scrollToShow(std::int32_t index, std::int32_t scrollPosition, std::int32_t itemCount) const;
    // Where a held scroll button has moved the row: the start position plus the elapsed
    // milliseconds times the speed (pixels per second), toward the left (direction -1) or
    // the right (+1); not clamped.
    static std::int64_t heldScrollPosition(std::int32_t startPosition, std::int64_t startMicroseconds,
                                           std::int64_t nowMicroseconds, std::uint32_t pixelsPerSecond,
                                           std::int32_t direction);
    // The most time one tick of a held scroll button counts: a tick that comes later (the
    // machine was busy) moves the row by this much time's worth, not by the whole wait.
    static constexpr std::int64_t kLongestTickMilliseconds = 100;
    // A held button's start time for the tick at nowMicroseconds after the one at
    // lastTickMicroseconds: moved later by the part of the time between them beyond
    // kLongestTickMilliseconds, so that heldScrollPosition counts only the time the ticks
    // could follow.
    static std::int64_t heldScrollStart(std::int64_t startMicroseconds, std::int64_t lastTickMicroseconds,
                                        std::int64_t nowMicroseconds);

    // Where a label editor sits for an item, in client coordinates, for a text height.
    Rect getEditorRect(std::int32_t index, std::int32_t scrollPosition, std::int32_t textHeight) const;
    // An item's frame in client coordinates.
    Rect getFrameRect(std::int32_t index, std::int32_t scrollPosition) const;

private:
    Sizes m_sizes;
    std::int32_t m_frameWidth = 0;
    std::int32_t m_frameHeight = 0;
    std::int32_t m_pitch = 1;
    Size m_area;
    Rect m_leftButton;
    Rect m_rightButton;
    Rect m_itemArea;
};

// The time the held scroll buttons read; tests give their own.
class ScrollClock {
public:
    virtual ~ScrollClock() = default;
    virtual std::int64_t nowMicroseconds() = 0;
    // The monotonic clock.
    static ScrollClock& system();
};

} // namespace WXUtils
