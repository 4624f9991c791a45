#pragma once

namespace KVApp {

class ScanResultItem;

// The scan result's one listener (the scan controller during a scan, the save controller
// during a save). itemChanged may destroy the item.
class ScanResultEventHandler {
public:
    virtual ~ScanResultEventHandler() = default;
    virtual void itemAdded(ScanResultItem* item) = 0;
    virtual void itemChanged(ScanResultItem* item) = 0;
    virtual void thumbnailChanged(ScanResultItem* item) = 0;
    virtual void previewChanged(ScanResultItem* item) = 0;
    virtual void itemRemoved(ScanResultItem* item) = 0;
    virtual void itemRenamed(ScanResultItem* item) = 0;
};

} // namespace KVApp
