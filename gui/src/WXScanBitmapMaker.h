#pragma once

#include "app/src/Scan/ScanImageCache.h"

#include <wx/bitmap.h>

// A found file's thumbnail or preview as the toolkit shows it.
class WXScanBitmap : public KVApp::ScanBitmap {
public:
    explicit WXScanBitmap(const wxBitmap& bitmap) : bitmap(bitmap) {}
    wxBitmap bitmap;
};

// Makes toolkit bitmaps from decoded images, on the GUI thread only: rows are stored
// bottom-up and pixels blue, green, red (4 bytes apart at 32 bits per pixel, else 3);
// the bitmap is opaque.
class WXScanBitmapMaker : public KVApp::ScanBitmapMaker {
public:
    KVApp::ScanBitmapRef toBitmap(const KVApp::ScanImageView& image) override;
};
