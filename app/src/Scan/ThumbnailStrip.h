#pragma once

#include "app/src/Scan/ScanImageCache.h"

#include <cstdint>
#include <string>

namespace KVApp {

// One entry of a thumbnail strip: a key, a label, a check box, a bitmap and a mark.
class ThumbnailStripItem {
public:
    virtual ~ThumbnailStripItem() = default;
    virtual std::int32_t getIndex() const = 0;
    virtual const std::string& getKey() const = 0;
    virtual void setKey(const std::string& key) = 0;
    virtual std::string getLabel() const = 0;
    virtual bool isChecked() const = 0;
    virtual void setBitmap(const ScanBitmapRef& bitmap) = 0;
    // A short text shown with the item apart from its label (which the user may edit as the
    // file's name); empty: none.
    virtual void setMark(const std::string& mark) = 0;
};

class ThumbnailStrip;

// What a strip tells its listener (the scan controller) of the user's actions.
class ThumbnailStripEventHandler {
public:
    virtual ~ThumbnailStripEventHandler() = default;
    virtual void handleVisibleRangeChanged(ThumbnailStrip& strip) = 0;
    // index -1: no selection.
    virtual void handleItemSelected(ThumbnailStrip& strip, std::int32_t index) = 0;
    virtual void handleItemCheckToggled(ThumbnailStrip& strip, std::int32_t index) = 0;
    virtual void handleItemHovered(ThumbnailStrip& strip, std::int32_t index) = 0;
    // Asked while the user edits a label and before it is stored.
    virtual bool validateItemLabel(ThumbnailStrip& strip, std::int32_t index, const std::string& text) = 0;
    virtual void handleItemLabelChanged(ThumbnailStrip& strip, std::int32_t index) = 0;
};

// The row of thumbnails on the scan page, as the scan controller uses it. The GUI's strip
// implements it; a list stands in for it without a display.
class ThumbnailStrip {
public:
    virtual ~ThumbnailStrip() = default;
    virtual std::int32_t getFirstVisibleIndex() const = 0;
    // One past the last visible item.
    virtual std::int32_t getVisibleEnd() const = 0;
    virtual std::int32_t getItemCount() const = 0;
    virtual ThumbnailStripItem* getItem(std::int32_t index) = 0;
    virtual ThumbnailStripItem* insertItem(std::int32_t index, const std::string& label) = 0;
    virtual void removeItem(std::int32_t index) = 0;
    virtual void setEventHandler(ThumbnailStripEventHandler* handler) = 0;
    // The distance from one item to the next and the screen's width, in pixels.
    virtual std::int32_t getItemPitch() const = 0;
    virtual std::int32_t getScreenWidth() const = 0;
};

} // namespace KVApp
