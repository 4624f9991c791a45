#pragma once

#include "app/src/Scan/ScanResultEventHandler.h"
#include "app/src/Scan/ThumbnailStrip.h"
#include "core/src/Result.h"
#include "scratch/src/ScratchRefusal.h"
#include "settings/src/VariableSet.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class KVController;
class ScanUI;

namespace KVApp {
class ScanResultItem;
}

// Drives one scan run on the scan page: starts the scan, keeps the thumbnail strip, the
// preview and the meta information in step with the scan result, asks for the thumbnails
// of the items in and near view and the preview of the selected one, and tells the user
// of pauses for lack of scratch space or access. GUI thread only.
class ScanController : public KVApp::ThumbnailStripEventHandler, public KVApp::ScanResultEventHandler {
public:
    struct Prefetch {
        std::int32_t before = 0;
        std::int32_t after = 0;
    };
    // Margins that keep the requested thumbnails within the cache: none when the cache
    // cannot hold a screen of them plus 7.
    static Prefetch computePrefetch(std::int32_t screenWidth, std::int32_t itemPitch, std::uint64_t budgetBytes,
                                    std::uint32_t thumbnailWidth, std::uint32_t thumbnailHeight);

    // Starts the scan, in the default mode unless keepScanMode (a driver that chose the
    // mode itself).
    ScanController(KVController& controller, ScanUI& ui, bool keepScanMode = false);
    ~ScanController() override;
    ScanController(const ScanController&) = delete;
    ScanController& operator=(const ScanController&) = delete;

    void pause();
    void resume();
    // Asks before stopping; the scan halts while the question is open.
    void confirmCancel();
    // The question of a close during the scan: stop it and close the window once it has
    // stopped, the files found so far kept. True when the scan is stopping (or has ended).
    bool confirmCancelToClose();
    // Every tick of the page.
    void checkPauseState();
    std::int32_t getProgressPercent() const;
    bool isFinished() const { return m_finished; }
    // The pause the user was told of: 0 none (or paused by the user), 1 out of scratch
    // space, 2 scratch refused, 3 the finds' record could not be written.
    std::int32_t getPauseMessageShown() const { return m_pauseMessageShown; }
    // With pause 3: why the record could not be written.
    Utils::Result getPauseRecordResult() const { return m_pauseRecordResult; }
    // Why the finds' record could not be written, told as the scan ended (a failure no
    // pause told); resOK when none was.
    Utils::Result getEndRecordResult() const { return m_endRecordResult; }
    const Prefetch& getPrefetch() const { return m_prefetch; }
    // (label, value) pairs of the item's meta information for the page's pairs; empty
    // texts beyond the item's lines. Null item: all empty.
    void buildMetaInfo(std::vector<std::pair<std::u16string, std::u16string>>& pairs, KVApp::ScanResultItem* item);

    void handleVisibleRangeChanged(KVApp::ThumbnailStrip& strip) override;
    void handleItemSelected(KVApp::ThumbnailStrip& strip, std::int32_t index) override;
    void handleItemCheckToggled(KVApp::ThumbnailStrip& strip, std::int32_t index) override;
    void handleItemHovered(KVApp::ThumbnailStrip& strip, std::int32_t index) override;
    bool validateItemLabel(KVApp::ThumbnailStrip& strip, std::int32_t index, const std::string& text) override;
    void handleItemLabelChanged(KVApp::ThumbnailStrip& strip, std::int32_t index) override;

    void itemAdded(KVApp::ScanResultItem* item) override;
    void itemChanged(KVApp::ScanResultItem* item) override;
    void thumbnailChanged(KVApp::ScanResultItem* item) override;
    void previewChanged(KVApp::ScanResultItem* item) override;
    void itemRemoved(KVApp::ScanResultItem* item) override;
    void itemRenamed(KVApp::ScanResultItem* item) override;

private:
    KVApp::ScanResultItem* itemAt(KVApp::ThumbnailStrip& strip, std::int32_t index);
    static KVApp::ThumbnailStripItem* entryOf(KVApp::ScanResultItem* item);
    // Marks the item's entry with the word of its verdict (none for a whole find).
    void showVerdict(const KVApp::ScanResultItem& item, KVApp::ThumbnailStripItem& entry);
    void showItem(KVApp::ScanResultItem* item);
    void showPreview(const KVApp::ScanBitmapRef& bitmap);
    void refreshControls();
    int showMessage(const char* caption, const char* message, int flags,
                    const Translation::VariableSet& variables = Translation::VariableSet::empty());
    // The running scan's progress, 0 to 100.
    std::int32_t runningPercent() const;
    // At the scan's end: tells the record failures no pause notice told, and why.
    void tellRecordFailuresAtEnd();
    // A line per folder the refused scratch file was tried in: which, and why it refused.
    std::u16string describeTried(const ScratchRefusal& refusal) const;

    KVController& m_controller;
    ScanUI& m_ui;
    Prefetch m_prefetch;
    std::int32_t m_requestedBegin = 0;
    std::int32_t m_requestedEnd = 0;
    std::string m_pendingPreviewKey;
    KVApp::ScanResultItem* m_selectedItem = nullptr;
    KVApp::ScanResultItem* m_shownItem = nullptr;
    bool m_finished = false;
    std::int32_t m_pauseMessageShown = 0;
    Utils::Result m_pauseRecordResult = Utils::resOK;
    Utils::Result m_endRecordResult = Utils::resOK;
    // The scan's record failures the user was told of, by a pause notice or at the end.
    std::uint64_t m_recordFailuresTold = 0;
    // The progress last seen while the scan ran (each tick): what a stopped scan reached.
    std::int32_t m_lastPercent = 0;
};
