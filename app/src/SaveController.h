#pragma once

#include "app/src/SaveEventHandler.h"
#include "app/src/ScanResultEventHandler.h"

#include <cstdint>
#include <string>

class KVController;
class SaveUI;

namespace KVApp {
class ScanResultItem;
}
namespace Translation {
class VariableSet;
}

// Drives one save run on the save page: starts the save, passes every file's start, success
// and failure and the end of the run to the page, turns a full or refused destination into
// a question, asks before cancelling, and shows a saved file's thumbnail once decoded (one
// request at a time). GUI thread only.
class SaveController : public KVApp::SaveEventHandler, public KVApp::ScanResultEventHandler {
public:
    // Registers with the scan result and the application controller and starts the save; a
    // save with nothing selected ends inside this call.
    SaveController(KVController& controller, SaveUI& ui);
    ~SaveController() override;
    SaveController(const SaveController&) = delete;
    SaveController& operator=(const SaveController&) = delete;

    // The page's Stop button: asks, and on yes ends the run once the file in flight is done.
    void requestCancel();
    // (saved + failed) / selected x 100, truncated; 0 with nothing selected.
    std::int32_t getProgressPercent() const;
    // Sets the 42 file-information property variables of the item's record (absent: empty).
    static void formatFileProperties(const KVApp::ScanResultItem& item, Translation::VariableSet& variables);
    const std::string& getPendingThumbnailKey() const { return m_pendingThumbnailKey; }

    void fileSaveStarted(const std::string& source, const std::string& destination) override;
    void fileSaveFailed(const std::string& source, const std::string& destination, Utils::Result code) override;
    void fileSaveCompleted(const std::string& source, const std::string& destination) override;
    void fileSaveProgress(const std::string& source, const std::string& destination, std::uint64_t done,
                          std::uint64_t total) override;
    void saveCompleted() override;
    void saveEnded(Utils::Result code) override;
    bool askOutOfSpace() override;
    bool askWriteError() override;

    void itemAdded(KVApp::ScanResultItem* item) override;
    void itemChanged(KVApp::ScanResultItem* item) override;
    void thumbnailChanged(KVApp::ScanResultItem* item) override;
    void previewChanged(KVApp::ScanResultItem* item) override;
    void itemRemoved(KVApp::ScanResultItem* item) override;
    void itemRenamed(KVApp::ScanResultItem* item) override;

private:
    void clearFileShown();

    KVController& m_controller;
    SaveUI& m_ui;
    std::string m_pendingThumbnailKey;
};
