#pragma once

#include "app/src/Scan/ScanImageCache.h"
#include "core/src/Result.h"

#include <string>

namespace KVApp {
class ScanResultItem;
}

// What the save controller asks of the save page (or of a console driver). GUI thread only.
class SaveUI {
public:
    virtual ~SaveUI() = default;
    // The thumbnail of the file being saved; null: an empty box.
    virtual void showFileThumbnail(const KVApp::ScanBitmapRef& bitmap) = 0;
    // Destination path of the file being saved (UTF-8); empty at the end of a run.
    virtual void showSavingFile(const std::string& destination) = 0;
    virtual void showSaveCompleted() = 0;
    virtual void showSaveEnded(Utils::Result code) = 0;
    virtual void addSavedFile(KVApp::ScanResultItem* item, const std::string& destination) = 0;
    virtual void addFailedFile(KVApp::ScanResultItem* item, const std::string& destination, Utils::Result code) = 0;
    // True: try the same file again.
    virtual bool askOutOfSpace() = 0;
    // True: try the same file again.
    virtual bool askWriteError() = 0;
    // True: end the run once the file in flight is done.
    virtual bool confirmCancel() = 0;
};
