/*
 * Links one save run's events to the save page. The controller registers itself as handler for
 * both the scan result and the save, then starts the run; from then on file events arrive with a
 * source path, which is looked up as a scan item before the page hears of its picture or result.
 * Thumbnails come back separately through the scan result, and a single pending image key ties the
 * two event flows together.
 */
#include "app/src/SaveController.h"

#include "app/src/KVController.h"
#include "app/src/SaveUI.h"
#include "app/src/ScanResult.h"
#include "app/src/ScanResultItem.h"
#include "recognition/src/FileInfo.h"
#include "settings/src/VariableSet.h"

using KVApp::ScanResultItem;

SaveController::SaveController(KVController& controller, SaveUI& ui) : m_controller(controller), m_ui(ui)
{
    // Both handlers are set before the start, because a run with nothing selected ends inside
    // startSave and its end must still reach the page.
    m_controller.getScanResult().setEventHandler(this);
    m_controller.setSaveEventHandler(this);
    m_controller.updateControlStates();
    m_controller.startSave();
}

SaveController::~SaveController()
{
    KVApp::ScanResult& result = m_controller.getScanResult();
    // Each handler is cleared only while it is still this object, so one registered since then
    // stays in place.
    if (result.getEventHandler() == this)
        result.setEventHandler(nullptr);
    if (m_controller.getSaveEventHandler() == this)
        m_controller.setSaveEventHandler(nullptr);
}

void SaveController::requestCancel()
{
    // Pausing keeps the next step from running while the question is open; the resume below
    // follows either answer.
    m_controller.pauseSave();
    if (m_ui.confirmCancel())
        m_controller.cancelSave();
    // Without a file in flight the next step runs now: a cancelled run ends, another goes on.
    m_controller.resumeSave();
}

std::int32_t SaveController::getProgressPercent() const
{
    const std::uint32_t selected = static_cast<std::uint32_t>(m_controller.getSelectedCount());
    if (selected == 0)
        return 0;
    // Unverified files count as done too: 3 saved, 1 unverified and 0 failed of 7 selected give
    // 57.14, returned as 57.
    const double done = static_cast<double>(static_cast<std::uint32_t>(m_controller.getSavedCount())) +
                        static_cast<double>(static_cast<std::uint32_t>(m_controller.getUnverifiedCount())) +
                        static_cast<double>(static_cast<std::uint32_t>(m_controller.getFailedCount()));
    return static_cast<std::int32_t>(done / static_cast<double>(selected) * 100.0);
}

void SaveController::formatFileProperties(const ScanResultItem& item, Translation::VariableSet& variables)
{
    const FileInf::FileInfo& info = item.getFileInfo();
    // Texts read from a scanned medium: always made valid UTF-8 before they are shown.
    for (std::uint32_t property = 0; property < FileInf::kFileInfoPropertyCount; ++property)
        variables.set(FileInf::getFileInfoPropertyName(property), info.formatPropertyForDisplay(property));
}

void SaveController::fileSaveStarted(const std::string& source, const std::string& destination)
{
    m_ui.showSavingFile(destination);
    ScanResultItem* item = m_controller.getScanResult().findItem(source);
    if (item && item->getThumbnailState() == ScanResultItem::isLoaded)
        m_ui.showFileThumbnail(item->getThumbnail());
}

void SaveController::fileSaveFailed(const std::string& source, const std::string& destination, Utils::Result code)
{
    ScanResultItem* item = m_controller.getScanResult().findItem(source);
    if (!item)
        return;
    // Drops a request that nobody waits for; the awaited one is left running, since its arrival
    // clears the pending key.
    if (item->getImageKey() != m_pendingThumbnailKey && item->getThumbnailState() == ScanResultItem::isRequested)
        item->cancelThumbnail();
    m_ui.addFailedFile(item, destination, code);
}

void SaveController::fileSaveCompleted(const std::string& source, const std::string& destination)
{
    ScanResultItem* item = m_controller.getScanResult().findItem(source);
    if (!item)
        return;
    if (item->getThumbnailState() == ScanResultItem::isLoaded) {
        // A loaded picture is shown at once; otherwise this file becomes the awaited one only if
        // no other is, and a thumbnail already requested is not requested again.
        m_ui.showFileThumbnail(item->getThumbnail());
    } else if (m_pendingThumbnailKey.empty()) {
        if (item->getThumbnailState() == ScanResultItem::isNone)
            item->requestThumbnail();
        m_pendingThumbnailKey = item->getImageKey();
    }
    m_ui.addSavedFile(item, destination);
}

void SaveController::fileSaveProgress(const std::string&, const std::string&, std::uint64_t, std::uint64_t) {}

void SaveController::clearFileShown()
{
    // With the key forgotten, a thumbnail that arrives late cannot refill the emptied box.
    m_pendingThumbnailKey.clear();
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
    // Cleared whether or not the thumbnail loaded, so that the next completed file can have its
    // turn.
    m_pendingThumbnailKey.clear();
    if (m_controller.isSaving() && item->getThumbnailState() == ScanResultItem::isLoaded)
        m_ui.showFileThumbnail(item->getThumbnail());
}

void SaveController::previewChanged(ScanResultItem*) {}
void SaveController::itemRemoved(ScanResultItem*) {}
void SaveController::itemRenamed(ScanResultItem*) {}
