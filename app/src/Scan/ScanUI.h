#pragma once

#include "app/src/Scan/ScanImageCache.h"

namespace KVApp {
class ScanResultItem;
class ThumbnailStrip;
} // namespace KVApp

// What the scan controller asks of the scan page.
class ScanUI {
public:
    virtual ~ScanUI() = default;
    // The item whose meta information to show; null: none.
    virtual void showMetaInfo(KVApp::ScanResultItem* item) = 0;
    // May be null.
    virtual void showPreview(const KVApp::ScanBitmapRef& bitmap) = 0;
    virtual KVApp::ThumbnailStrip& getThumbnails() = 0;
};
