#include "app/src/Save/SaveController.h"

#include "app/src/KVController.h"
#include "app/src/Save/SaveThread.h"
#include "app/src/Save/SaveUI.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "recognition/src/FileInfo.h"
#include "settings/src/VariableSet.h"

#include <algorithm>

using KVApp::ScanResultItem;

namespace {

// Holds the save events for a scope (a question over the run).
class SaveEventsHeld {
public:
    explicit SaveEventsHeld(KVApp::Controller& controller) : m_controller(controller)
    {
        m_controller.holdSaveEvents(true);
    }
    ~SaveEventsHeld() { m_controller.holdSaveEvents(false); }
    SaveEventsHeld(const SaveEventsHeld&) = delete;
    SaveEventsHeld& operator=(const SaveEventsHeld&) = delete;

private:
    KVApp::Controller& m_controller;
};

} // namespace

SaveController::SaveController(KVController& controller, SaveUI& ui) : m_controller(controller), m_ui(ui)
{
    m_controller.getScanResult().setEventHandler(this);
    m_controller.setSaveEventHandler(this);
    m_controller.updateControlStates();
    m_controller.startSave();
}

SaveController::~SaveController()
{
    KVApp::ScanResult& result = m_controller.getScanResult();
    if (result.getEventHandler() == this)
        result.setEventHandler(nullptr);
    if (m_controller.getSaveEventHandler() == this)
        m_controller.setSaveEventHandler(nullptr);
}

void SaveController::requestCancel()
{
    // Nothing more is queued or started: the thread ends the files it has started and holds.
    m_controller.pauseSave();
    // The question stands over what is saved: the files the thread has reported are shown
    // first (the page may be behind a batch reported at once), and nothing is handed out
    // while it is open; the files still in flight are shown once it is answered.
    m_controller.deliverReportedSaveEvents();
    if (!m_controller.isSaving())
        return;
    bool cancel = false;
    {
        SaveEventsHeld held(m_controller);
        cancel = m_ui.confirmCancel();
    }
    if (cancel)
        m_controller.cancelSave();
    // Without a file in flight the next step runs now: a cancelled run ends, another goes on.
    m_controller.resumeSave();
    if (cancel && m_controller.isSaving()) {
        // The files in flight are finished first, which on a slow disk takes a while: the
        // page says at once that the save is stopping, and Stop has done its part.
        showNamedFile();
        m_controller.updateControlStates();
    }
}

std::int32_t SaveController::getProgressPercent() const
{
    const std::uint32_t selected = static_cast<std::uint32_t>(m_controller.getSelectedCount());
    if (selected == 0)
        return 0;
    // The files written and waiting for their names count too: on a slow disk they are
    // most of the work of their batch.
    const double done = static_cast<double>(static_cast<std::uint32_t>(m_controller.getSavedCount())) +
                        static_cast<double>(static_cast<std::uint32_t>(m_controller.getUnverifiedCount())) +
                        static_cast<double>(static_cast<std::uint32_t>(m_controller.getFailedCount())) +
                        static_cast<double>(static_cast<std::uint32_t>(getWaitingCount()));
    return static_cast<std::int32_t>(done / static_cast<double>(selected) * 100.0);
}

void SaveController::formatFileProperties(const ScanResultItem& item, Translation::VariableSet& variables)
{
    const FileInf::FileInfo& info = item.getFileInfo();
    // Texts read from a scanned medium: always made valid UTF-8 before they are shown.
    for (std::uint32_t property = 0; property < FileInf::kFileInfoPropertyCount; ++property)
        variables.set(FileInf::getFileInfoPropertyName(property), info.formatPropertyForDisplay(property));
}

std::int32_t SaveController::getWaitingCount() const
{
    return m_waitingCount;
}

std::int32_t SaveController::getWrittenCount() const
{
    return m_controller.getSavedCount() + m_controller.getUnverifiedCount() + getWaitingCount();
}

const SaveController::FileInFlight* SaveController::namedFile()
{
    // The files before it are written; files are written in the order they started, so the
    // search goes on from where it ended last.
    while (m_firstUnwritten < m_inFlight.size() && m_inFlight[m_firstUnwritten].written)
        ++m_firstUnwritten;
    return m_firstUnwritten < m_inFlight.size() ? &m_inFlight[m_firstUnwritten] : nullptr;
}

void SaveController::setWritten(std::size_t index, bool written)
{
    FileInFlight& file = m_inFlight[index];
    if (file.written == written)
        return;
    file.written = written;
    m_waitingCount += written ? 1 : -1;
    if (!written)
        m_firstUnwritten = std::min(m_firstUnwritten, index);
}

void SaveController::fileSaveStarted(const std::string& source, const std::string& destination)
{
    // A file tried again after a question starts once more, perhaps in another folder.
    const auto known = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                    [&](const FileInFlight& file) { return file.source == source; });
    if (known != m_inFlight.end()) {
        known->destination = destination;
        setWritten(static_cast<std::size_t>(known - m_inFlight.begin()), false);
    } else {
        m_inFlight.push_back(FileInFlight{source, destination, false});
    }
    const FileInFlight* named = namedFile();
    if (named && named->source == source)
        showNamedFileSoon();
}

void SaveController::forgetInFlight(const std::string& source)
{
    const auto known = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                    [&](const FileInFlight& file) { return file.source == source; });
    if (known == m_inFlight.end())
        return;
    const auto index = static_cast<std::size_t>(known - m_inFlight.begin());
    if (known->written)
        --m_waitingCount;
    m_inFlight.erase(known);
    if (index < m_firstUnwritten)
        --m_firstUnwritten;
}

void SaveController::showNamedFile()
{
    m_showPending = false;
    // The last file reported: the run's end is told next.
    const std::int32_t reported =
        m_controller.getSavedCount() + m_controller.getUnverifiedCount() + m_controller.getFailedCount();
    if (m_inFlight.empty() && reported >= m_controller.getSelectedCount())
        return;
    // Between two batches no file is in flight, and at a batch's end every file in flight
    // may be written and wait for its name: the counts are told without a name, and the
    // picture stays until the next file is named.
    const FileInFlight* named = namedFile();
    m_ui.showSavingFile(named ? named->destination : std::string());
    showNamedPicture();
}

void SaveController::showNamedPicture()
{
    const FileInFlight* named = namedFile();
    if (!named)
        return;
    const std::string source = named->source;
    ScanResultItem* item = m_controller.getScanResult().findItem(source);
    const bool loaded = item && item->getThumbnailState() == ScanResultItem::isLoaded;
    if (loaded && m_pictureSource != source) {
        m_ui.showFileThumbnail(item->getThumbnail());
        m_pictureSource = source;
    } else if (!loaded && !m_pictureSource.empty()) {
        // Never another file's picture beside this one's name: an empty box until its own.
        m_ui.showFileThumbnail(nullptr);
        m_pictureSource.clear();
    }
    if (!loaded && item && m_pendingThumbnailKey.empty() && item->getThumbnailState() == ScanResultItem::isNone) {
        item->requestThumbnail();
        m_pendingThumbnailKey = item->getImageKey();
    }
}

void SaveController::fileSaveFailed(const std::string& source, const std::string& destination, Utils::Result code)
{
    forgetInFlight(source);
    ScanResultItem* item = m_controller.getScanResult().findItem(source);
    if (!item)
        return;
    if (item->getImageKey() != m_pendingThumbnailKey && item->getThumbnailState() == ScanResultItem::isRequested)
        item->cancelThumbnail();
    m_ui.addFailedFile(item, destination, code);
    showNamedFileSoon();
}

void SaveController::fileSaveCompleted(const std::string& source, const std::string& destination)
{
    forgetInFlight(source);
    ScanResultItem* item = m_controller.getScanResult().findItem(source);
    if (!item)
        return;
    m_ui.addSavedFile(item, destination);
    // The count in the status is what is saved now; the next file in flight is named.
    showNamedFileSoon();
}

void SaveController::fileSaveProgress(const std::string& source, const std::string&, std::uint64_t done,
                                      std::uint64_t total)
{
    if (done < total)
        return;
    // The files of a batch are written in the order they started: this one is the named one,
    // but for a file tried again.
    const FileInFlight* named = namedFile();
    auto known = named && named->source == source
                     ? m_inFlight.begin() + static_cast<std::ptrdiff_t>(m_firstUnwritten)
                     : std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                    [&](const FileInFlight& file) { return file.source == source; });
    if (known == m_inFlight.end() || known->written)
        return;
    // Written whole, not saved yet: the counts move, and the next file not written is named.
    setWritten(static_cast<std::size_t>(known - m_inFlight.begin()), true);
    showNamedFileSoon();
}

void SaveController::showNamedFileSoon()
{
    // Many events at hand (a batch of hundreds of files reported at once): shown once they
    // are handed out (for the rest of the pass), so that the count follows the disk instead
    // of the page redrawing its status for each of them; a few: shown with each.
    const KVApp::SaveThread* thread = m_controller.getSaveThread();
    if (m_showPending || (thread && thread->getEventsWaiting() >= kShowEachBelow))
        m_showPending = true;
    else
        showNamedFile();
}

void SaveController::eventsHandled()
{
    if (!m_showPending)
        return;
    m_showPending = false;
    showNamedFile();
}

void SaveController::clearFileShown()
{
    m_showPending = false;
    m_pendingThumbnailKey.clear();
    m_inFlight.clear();
    m_firstUnwritten = 0;
    m_waitingCount = 0;
    m_pictureSource.clear();
    m_ui.showFileThumbnail(nullptr);
    m_ui.showSavingFile(std::string());
}

void SaveController::saveCompleted()
{
    clearFileShown();
    m_ui.showSaveCompleted();
}

void SaveController::saveEnded(Utils::Result code)
{
    clearFileShown();
    m_ui.showSaveEnded(code);
}

bool SaveController::askOutOfSpace()
{
    return m_ui.askOutOfSpace();
}

bool SaveController::askWriteError()
{
    return m_ui.askWriteError();
}

void SaveController::itemAdded(ScanResultItem*) {}
void SaveController::itemChanged(ScanResultItem*) {}

void SaveController::thumbnailChanged(ScanResultItem* item)
{
    if (item->getImageKey() != m_pendingThumbnailKey)
        return;
    m_pendingThumbnailKey.clear();
    // The picture shown is the named file's: this one's when it is still named, else the
    // named one's, which may now be requested in its turn.
    if (m_controller.isSaving())
        showNamedPicture();
}

void SaveController::previewChanged(ScanResultItem*) {}
void SaveController::itemRemoved(ScanResultItem*) {}
void SaveController::itemRenamed(ScanResultItem*) {}
