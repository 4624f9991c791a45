#pragma once

#include "app/src/SaveEventHandler.h"
#include "app/src/ScanResultEventHandler.h"

#include <cstdint>
#include <deque>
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
// a question and asks before cancelling. The page names one file as being saved: the first
// of those started and not yet reported (the save thread starts a batch before it reports
// any), with the count of files saved so far, and its picture beside it (decoded on
// request when not at hand, one request at a time). GUI thread only.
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
    struct FileInFlight {
        std::string source;
        std::string destination;
    };
    void clearFileShown();
    // Names the first file in flight (with the counts as they are now) and shows its picture.
    void showNamedFile();
    // The picture of the named file: its thumbnail when loaded, else an empty box and a
    // request for it (when none is awaited).
    void showNamedPicture();
    void forgetInFlight(const std::string& source);

    KVController& m_controller;
    SaveUI& m_ui;
    std::string m_pendingThumbnailKey;
    // Files started and not yet reported, in the order they started.
    std::deque<FileInFlight> m_inFlight;
    // The source of the file whose picture is shown; empty while the box is empty.
    std::string m_pictureSource;
};
