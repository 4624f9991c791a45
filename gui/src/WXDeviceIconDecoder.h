#pragma once

#include "app/src/Devices/DeviceIconDecoder.h"

#include <wx/bitmap.h>

// A device icon as a bitmap of the GUI toolkit.
class WXDeviceIconBitmap : public KVApp::DeviceIconBitmap {
public:
    explicit WXDeviceIconBitmap(const wxBitmap& bitmap) : m_bitmap(bitmap) {}
    int getWidth() const override { return m_bitmap.GetWidth(); }
    int getHeight() const override { return m_bitmap.GetHeight(); }
    const wxBitmap& getBitmap() const { return m_bitmap; }

private:
    wxBitmap m_bitmap;
};

// Decodes branding pictures from memory with the toolkit's image handlers (those the
// application registered at start: PNG, JPEG, GIF, XPM); GUI thread only, as bitmaps are.
class WXDeviceIconDecoder : public KVApp::DeviceIconDecoder {
public:
    std::shared_ptr<const KVApp::DeviceIconBitmap> decode(const std::uint8_t* data, std::size_t size) override;
};
