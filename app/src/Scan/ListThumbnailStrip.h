#pragma once

#include "app/src/Scan/ThumbnailStrip.h"

#include <memory>
#include <vector>

namespace KVApp {

// A thumbnail strip kept as a plain list, for runs without a display (the headless
// driver, tests): every item counts as visible unless a visible range is set.
class ListThumbnailStrip : public ThumbnailStrip {
public:
    class Item : public ThumbnailStripItem {
    public:
        Item(ListThumbnailStrip& strip, std::string label) : label(std::move(label)), m_strip(strip) {}
        std::int32_t getIndex() const override;
        const std::string& getKey() const override { return key; }
        void setKey(const std::string& value) override { key = value; }
        std::string getLabel() const override { return label; }
        bool isChecked() const override { return checked; }
        void setBitmap(const ScanBitmapRef& value) override { bitmap = value; }
        void setMark(const std::string& value) override { mark = value; }

        std::string key;
        std::string label;
        std::string mark;
        bool checked = true;
        ScanBitmapRef bitmap;

    private:
        ListThumbnailStrip& m_strip;
    };

    std::int32_t getFirstVisibleIndex() const override { return m_first; }
    std::int32_t getVisibleEnd() const override;
    std::int32_t getItemCount() const override { return static_cast<std::int32_t>(m_items.size()); }
    ThumbnailStripItem* getItem(std::int32_t index) override;
    ThumbnailStripItem* insertItem(std::int32_t index, const std::string& label) override;
    void removeItem(std::int32_t index) override;
    void setEventHandler(ThumbnailStripEventHandler* handler) override { m_handler = handler; }
    std::int32_t getItemPitch() const override { return m_pitch; }
    std::int32_t getScreenWidth() const override { return m_screenWidth; }

    // A visible range [first, end); end -1: to the end of the list. Tells the listener.
    void setVisibleRange(std::int32_t first, std::int32_t end);
    void setMetrics(std::int32_t screenWidth, std::int32_t itemPitch)
    {
        m_screenWidth = screenWidth;
        m_pitch = itemPitch;
    }
    ThumbnailStripEventHandler* getEventHandler() const { return m_handler; }
    Item& at(std::int32_t index) { return *m_items.at(static_cast<std::size_t>(index)); }

private:
    std::vector<std::unique_ptr<Item>> m_items;
    ThumbnailStripEventHandler* m_handler = nullptr;
    std::int32_t m_first = 0;
    std::int32_t m_end = -1;
    std::int32_t m_screenWidth = 1920;
    std::int32_t m_pitch = 120;
};

} // namespace KVApp
