#pragma once

#include "app/src/Save/SaveEventHandler.h"
#include "app/src/Scan/ScanResultEventHandler.h"

#include <cstddef>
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
// of those started and not yet written (the save thread starts a batch, writes each file's
// bytes to the disk, and only then names them all and reports them saved), with the counts
// of files written and saved so far, and its picture beside it (decoded on request when not
// at hand, one request at a time). GUI thread only.
class SaveController : public KVApp::SaveEventHandler, public KVApp::ScanResultEventHandler {
public:
    // Registers with the scan result and the application controller and starts the save; a
    // save with nothing selected ends inside this call.
    SaveController(KVController& controller, SaveUI& ui);
    ~SaveController() override;
    SaveController(const SaveController&) = delete;
    SaveController& operator=(const SaveController&) = delete;

    // The page's Stop button: asks, and on yes ends the run once the files in flight are done;
    // meanwhile the page says that the save is stopping, and Stop is disabled.
    void requestCancel();
    // (saved + failed + written and waiting for their names) / selected x 100, truncated; 0
    // with nothing selected.
    std::int32_t getProgressPercent() const;
    // Files whose bytes are on disk: those saved (checked or not) and those in flight that
    // wait for their names.
    std::int32_t getWrittenCount() const;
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
    // The file named and the counts are shown with each event while few wait behind it;
    // while many do (a batch of a thousand files reports them at once), once for the events
    // of a pass, so that the count follows the disk within a second.
    void eventsHandled() override;
    // Events waiting behind the one at hand from which the page's status is shown once a
    // pass rather than with each.
    static constexpr std::uint32_t kShowEachBelow = 32;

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
        // Its bytes are on disk; it waits for its name.
        bool written = false;
    };
    // Files in flight that are written and wait for their names.
    std::int32_t getWaitingCount() const;
    // The first file in flight not written yet: the one being saved; null when none is.
    const FileInFlight* namedFile();
    // Marks the file in flight at the index written or not, keeping the counts.
    void setWritten(std::size_t index, bool written);
    void clearFileShown();
    // Names the first file in flight (with the counts as they are now) and shows its picture.
    void showNamedFile();
    // showNamedFile now, or once the events at hand are handed out when many wait.
    void showNamedFileSoon();
    // The picture of the named file: its thumbnail when loaded, else an empty box and a
    // request for it (when none is awaited).
    void showNamedPicture();
    void forgetInFlight(const std::string& source);

    KVController& m_controller;
    SaveUI& m_ui;
    std::string m_pendingThumbnailKey;
    // Files started and not yet reported, in the order they started.
    std::deque<FileInFlight> m_inFlight;
    // Every file in flight before this index is written.
    std::size_t m_firstUnwritten = 0;
    // Files in flight that are written.
    std::int32_t m_waitingCount = 0;
    // The source of the file whose picture is shown; empty while the box is empty.
    std::string m_pictureSource;
    // An event changed what the page shows of the file named and the counts while many
    // waited behind it: shown once the events at hand are handed out.
    bool m_showPending = false;
};
