/*
 * Runs a scan on behalf of its page and mirrors the finds in the thumbnail strip. The scan result
 * and the strip both call back into this object, which registers with them before it starts the
 * scan and detaches in its destructor. An entry leads to its item by key, and an item leads to its
 * entry by viewEntry. checkPauseState() is the polling step: it shows a notice when the scan has
 * paused itself and settles the end of the scan once. The selection, the item shown and the
 * pending preview key are shared by the handlers.
 */
#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/VerdictText.h"

#include "app/src/BasePage.h"
#include "app/src/KVController.h"
#include "app/src/MainWindowInterface.h"
#include "app/src/MessageSeam.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanThread.h"
#include "app/src/Scan/ScanUI.h"
#include "core/src/ErrorMap.h"
#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"
#include "settings/src/VariableSet.h"

#include <string_view>

#include <algorithm>

using KVApp::ScanResultItem;
using KVApp::VerdictText;

namespace {

// Yes, No, No as default, centred.
constexpr int kConfirmFlags = 0x8B;
// Ok, centred.
constexpr int kNoticeFlags = 5;
// Thumbnails kept ready ahead of the first visible one; computePrefetch() takes them out of the
// cache's capacity too.
constexpr std::int32_t kPrefetchBefore = 5;

// A path shortened in its middle to about limit bytes of UTF-8: a message wraps its lines
// between words, and a path is one word that would run past the window's edge.
std::string shortPath(const std::string& path, std::size_t limit = 64)
{
    if (path.size() <= limit)
        return path;
    // With a path of 100 bytes and a limit of 64, the tail starts at byte 68 and keeps 32 bytes,
    // the head is cut to 29, and the three dots make up 64.
    std::size_t tail = path.size() - limit / 2;
    // Steps over UTF-8 continuation bytes, so the tail never starts inside a character; the result
    // may then be a little shorter than the limit.
    while (tail < path.size() && (static_cast<unsigned char>(path[tail]) & 0xC0) == 0x80)
        ++tail;
    return Utils::cutUtf8(path, limit - limit / 2 - 3) + "..." + path.substr(tail);
}

} // namespace

// Sizes the prefetch so that the visible thumbnails and those around them fit in the cache
// together. A screen of 1920 with a pitch of 120 shows 16; 64 MiB hold 873 images of 160 by 120,
// which leaves n = 873 - 16 - 5 = 852 and so 5 before and 850 after.
ScanController::Prefetch ScanController::computePrefetch(std::int32_t screenWidth, std::int32_t itemPitch,
                                                         std::uint64_t budgetBytes, std::uint32_t thumbnailWidth,
                                                         std::uint32_t thumbnailHeight)
{
    const std::int64_t itemsPerScreen = itemPitch > 0 ? std::max(screenWidth, 0) / itemPitch : 0;
    // Counts four bytes per pixel; the 64-bit constant comes first so that the whole product is
    // computed in 64 bits.
    const std::uint64_t perImage = 4ull * thumbnailWidth * thumbnailHeight;
    // An image size of zero gives no capacity, and so no prefetch, instead of a division by zero.
    const std::int64_t capacity =
        perImage == 0 ? 0 : static_cast<std::int64_t>(std::min<std::uint64_t>(budgetBytes / perImage, INT32_MAX));
    const std::int64_t n = capacity - itemsPerScreen - kPrefetchBefore;
    Prefetch prefetch;
    // Two images are held in reserve: n = 2 gives 5 before and 0 after, while n = 1 gives no
    // prefetch in either direction.
    if (n >= 2) {
        prefetch.before = kPrefetchBefore;
        prefetch.after = static_cast<std::int32_t>(std::min<std::int64_t>(n - 2, INT32_MAX));
    }
    return prefetch;
}

ScanController::ScanController(KVController& controller, ScanUI& ui, bool keepScanMode)
    : m_controller(controller), m_ui(ui)
{
    KVApp::ScanResult& result = m_controller.getScanResult();
    // Both handlers and the prefetch are in place before startScan(), so the first find reported
    // already reaches the strip.
    result.setEventHandler(this);
    KVApp::ThumbnailStrip& strip = m_ui.getThumbnails();
    strip.setEventHandler(this);
    if (const KVApp::ScanImageCache* cache = result.getThumbnailCache())
        m_prefetch = computePrefetch(strip.getScreenWidth(), strip.getItemPitch(), cache->getBudgetBytes(),
                                     cache->getImageWidth(), cache->getImageHeight());
    // The default mode is set only when no scan is running and the caller did not ask to keep the
    // current one.
    if (!m_controller.isScanning() && !keepScanMode)
        m_controller.setDefaultScanMode();
    m_controller.applyEnabledTypes();
    m_controller.startScan();
    refreshControls();
}

ScanController::~ScanController()
{
    KVApp::ScanResult& result = m_controller.getScanResult();
    // Clears the result's handler only if it is still this object, so a handler registered since
    // then stays.
    if (result.getEventHandler() == this)
        result.setEventHandler(nullptr);
    m_ui.getThumbnails().setEventHandler(nullptr);
}

void ScanController::refreshControls()
{
    m_controller.updateControlStates();
}

std::u16string ScanController::describeTried(const ScratchRefusal& refusal) const
{
    // Builds one line for each folder tried, separated by line breaks.
    std::u16string lines;
    for (const ScratchRefusal::Tried& tried : refusal.tried) {
        Translation::VariableSet variables;
        variables.set("WorkFolder", shortPath(tried.folder));
        // The variable is a signed 64-bit number, so larger unsigned sizes are capped instead of
        // turning negative.
        variables.setInt64("FreeBytes", static_cast<std::int64_t>(std::min<std::uint64_t>(tried.freeBytes, INT64_MAX)));
        variables.setInt64("NeededBytes",
                           static_cast<std::int64_t>(std::min<std::uint64_t>(tried.neededBytes, INT64_MAX)));
        Utils::setResultVariable(variables, "ErrorCode",
                                 tried.error != 0 ? Utils::ErrorMap::mapOSError(tried.error) : Utils::resOK);
        // The first match wins: a folder on the scanned device is described as that even if it is
        // also disabled or full, and whether the free space is known matters only for a full one.
        const char* key = tried.onScannedDevice ? "Scan.WorkFolderOnScannedDevice"
                          : tried.disabled      ? "Scan.WorkFolderNotChosen"
                          : !tried.isFull()     ? "Scan.WorkFolderRefused"
                          : tried.freeKnown     ? "Scan.WorkFolderFull"
                                                : "Scan.WorkFolderFullUnknown";
        if (!lines.empty())
            lines += u"\n";
        lines += m_controller.translate(key, variables);
    }
    // With no folder tried there is still one line, so the message never has a blank where the
    // reasons belong.
    if (lines.empty())
        lines = m_controller.translate(refusal.noCandidates ? "Scan.WorkFolderNone" : "Scan.WorkFolderUnknown",
                                       Translation::VariableSet::empty());
    return lines;
}

int ScanController::showMessage(const char* caption, const char* message, int flags,
                                const Translation::VariableSet& variables)
{
    const Translation::VariableSet& none = Translation::VariableSet::empty();
    // Over the main frame: centred on it and kept above it by the window manager.
    MainWindowInterface* frame = m_controller.getMainWindow();
    return m_controller.showMessage(m_controller.translate(message, variables), m_controller.translate(caption, none),
                                    flags, frame ? frame->getMessageParent() : nullptr);
}

void ScanController::pause()
{
    m_controller.pauseScan();
    refreshControls();
}

void ScanController::resume()
{
    // Lets checkPauseState() show a notice again, as it stays silent while this is not 0.
    m_pauseMessageShown = 0;
    m_controller.resumeScan();
    refreshControls();
}

void ScanController::confirmCancel()
{
    // The scan is held while the question is open. Whether it was paused before is noted first, so
    // that a No resumes only a scan this method paused itself.
    const bool wasPaused = m_controller.isScanPaused();
    m_controller.pauseScan();
    refreshControls();
    const bool confirmed = showMessage("Scan.CaptionConfirmCancel", "Scan.MessageConfirmCancel", kConfirmFlags) ==
                           Application::MessageSeam::mbYes;
    if (confirmed) {
        m_controller.cancelScan();
        refreshControls();
    } else if (!wasPaused) {
        m_controller.resumeScan();
        refreshControls();
    }
}

bool ScanController::confirmCancelToClose()
{
    // Pauses and resumes as confirmCancel() does: a No leaves a scan that was already paused as it
    // was.
    const bool wasPaused = m_controller.isScanPaused();
    m_controller.pauseScan();
    refreshControls();
    Translation::VariableSet none;
    Application::MessageSeam::ButtonTexts texts;
    texts.yes = m_controller.translate("Scan.ButtonStopAndClose", none);
    texts.no = m_controller.translate("Scan.ButtonGoOnScanning", none);
    MainWindowInterface* frame = m_controller.getMainWindow();
    const bool confirmed =
        m_controller.showQuestion(m_controller.translate("Scan.MessageConfirmClose", none),
                                  m_controller.translate("Scan.CaptionConfirmClose", none), kConfirmFlags, texts,
                                  frame ? frame->getMessageParent() : nullptr) == Application::MessageSeam::mbYes;
    if (confirmed)
        m_controller.cancelScan();
    else if (!wasPaused)
        m_controller.resumeScan();
    refreshControls();
    // Closing is also allowed after a No if the scan is no longer running by then, since there is
    // nothing left to stop.
    return confirmed || !m_controller.isScanning();
}

void ScanController::checkPauseState()
{
    // The end is settled once; calls after that do nothing, not even update the page.
    if (m_finished)
        return;
    if (!m_controller.isScanning()) {
        // Hands over the decodes that are finished by now, because later calls return before they
        // get here.
        m_controller.getScanResult().handleImageData();
        // Set before the closing message, so that a call arriving while the message is open
        // returns at once.
        m_finished = true;
        refreshControls();
        tellRecordFailuresAtEnd();
    } else {
        // Remembered while the scan runs, because getProgressPercent() needs it for a scan that
        // was stopped.
        m_lastPercent = runningPercent();
        const std::int32_t reason = m_controller.getScanPauseReason();
        const int recordError = m_controller.getScanPauseRecordError();
        // A record error is tested before the plain reasons, so its notice wins when both apply.
        // The marker is set before the message opens and holds until resume(), which gives one
        // notice per pause however often this is polled.
        if (reason != 0 && recordError != 0 && m_pauseMessageShown == 0) {
            // The finds' record could not be written: no more finds are taken, as none may
            // be written unrecorded. The user learns why, and may resume once it is mended.
            m_pauseMessageShown = 3;
            m_pauseRecordResult = Utils::ErrorMap::mapOSError(recordError);
            const KVApp::ScratchFileSource::RecordFailures failures = m_controller.getScanRecordFailures();
            // tellRecordFailuresAtEnd() subtracts this count, so that a find reported here is not
            // reported again at the end.
            m_recordFailuresTold = failures.count;
            refreshControls();
            // The folder it is in, and the finds it cost so far: each was let go unwritten.
            std::string folder = failures.folder;
            // If the failures name no folder, the first one tried stands in; with none tried
            // either, the name stays empty.
            if (folder.empty()) {
                const ScratchRefusal refusal = m_controller.getScanPauseRefusal();
                folder = refusal.tried.empty() ? std::string() : refusal.tried.front().folder;
            }
            Translation::VariableSet variables;
            Utils::setResultVariable(variables, "ErrorCode", m_pauseRecordResult);
            variables.set("WorkFolder", shortPath(folder));
            variables.setInt("LetGoCount", static_cast<std::int32_t>(std::min<std::uint64_t>(failures.count, INT32_MAX)));
            // A line that failed for a find already whole lets nothing go: the notice then
            // says only why no more files are taken.
            showMessage("Scan.CaptionPausedRecord",
                        failures.count > 0 ? "Scan.MessagePausedRecord" : "Scan.MessagePausedRecordNothingLetGo",
                        kNoticeFlags, variables);
        } else if ((reason == 1 || reason == 2) && m_pauseMessageShown == 0) {
            // Which folders were tried, and why each refused: full ones with their room and
            // what the find needs.
            m_pauseMessageShown = reason;
            refreshControls();
            Translation::VariableSet variables;
            // The translated lines are UTF-16 while variables take UTF-8, hence the conversion.
            variables.set("WorkFolders", Utils::wideToUtf8(describeTried(m_controller.getScanPauseRefusal())));
            if (reason == 1)
                showMessage("Scan.CaptionPausedOutOfSpace", "Scan.MessagePausedOutOfSpace", kNoticeFlags, variables);
            else
                showMessage("Scan.CaptionPausedAccess", "Scan.MessagePausedAccess", kNoticeFlags, variables);
        }
    }
    // Also reached by the call that finds the scan ended, so the page gets to show the final
    // state.
    if (BasePage* page = m_controller.getCurrentPage())
        page->UpdateContents();
}

void ScanController::tellRecordFailuresAtEnd()
{
    // A line that failed with the scan's last finds refused no later scratch file, so no
    // pause told it: the finds it let go are missing from the list, whether the scan ran to
    // its end or was stopped. One the pause notice told already is not told again.
    const KVApp::ScratchFileSource::RecordFailures failures = m_controller.getScanRecordFailures();
    // With 5 finds let go and 3 of them told at a pause, the message speaks of 2. Returning when
    // nothing is new also keeps the unsigned subtraction below from wrapping.
    if (failures.count <= m_recordFailuresTold || failures.error == 0)
        return;
    // Those a pause's notice told already are not counted again.
    const std::uint64_t letGo = failures.count - m_recordFailuresTold;
    m_recordFailuresTold = failures.count;
    m_endRecordResult = Utils::ErrorMap::mapOSError(failures.error);
    Translation::VariableSet variables;
    Utils::setResultVariable(variables, "ErrorCode", m_endRecordResult);
    variables.set("WorkFolder", shortPath(failures.folder));
    variables.setInt("LetGoCount", static_cast<std::int32_t>(std::min<std::uint64_t>(letGo, INT32_MAX)));
    showMessage("Scan.CaptionPausedRecord", "Scan.MessageEndedRecord", kNoticeFlags, variables);
}

std::int32_t ScanController::getProgressPercent() const
{
    // A scan that is not running gives 0 until checkPauseState() has seen its end; only then does
    // the outcome decide.
    if (!m_controller.isScanning()) {
        if (!m_finished)
            return 0;
        // A stopped scan shows how far it came, a finished one its whole bar.
        return m_controller.getScanResult().getScanOutcome() == Utils::resOK ? 100 : m_lastPercent;
    }
    return runningPercent();
}

std::int32_t ScanController::runningPercent() const
{
    // The fraction is cut, not rounded: a progress of 0.996 gives 99, so the bar does not show 100
    // early.
    return static_cast<std::int32_t>(m_controller.getScanProgress() * 100.0);
}

void ScanController::buildMetaInfo(std::vector<std::pair<std::u16string, std::u16string>>& pairs, ScanResultItem* item)
{
    // The number of pairs is the number of rows in the view and is never changed here; without an
    // item the rows are blanked.
    if (!item) {
        for (auto& pair : pairs)
            pair = {};
        return;
    }
    std::vector<std::pair<std::u16string, std::u16string>> lines;
    // What its check found comes first: a find in doubt says why.
    if (const char* word = VerdictText::wordKey(item->getVerdict())) {
        Translation::VariableSet variables;
        variables.set("Verdict", Utils::wideToUtf8(m_controller.translate(word, Translation::VariableSet::empty())));
        const FileInf::FindVerdict& verdict = item->getVerdict();
        // The reason is read only once the verdict is no longer pending.
        const char* why = verdict.isPending() ? nullptr : verdict.getWhy();
        const char* reasonKey = VerdictText::reasonKey(why);
        // A reason without a translation key is shown in its own words, and a missing one as empty
        // text.
        variables.set("Why", reasonKey ? Utils::wideToUtf8(m_controller.translate(reasonKey,
                                                                                   Translation::VariableSet::empty()))
                                       : std::string(why ? why : ""));
        lines.emplace_back(m_controller.translate("PageScan.MetaInfoCheckLabel", Translation::VariableSet::empty()),
                           m_controller.translate("PageScan.MetaInfoCheckValue", variables));
    }
    m_controller.getMetaInfo(item->getFileInfo(), lines);
    if (lines.size() > pairs.size() && !pairs.empty()) {
        // More lines than rows: the last row lists the rest, none is dropped.
        std::u16string rest;
        for (std::size_t i = pairs.size() - 1; i < lines.size(); ++i)
            rest += (rest.empty() ? u"" : u", ") + lines[i].first + u" " + lines[i].second;
        lines.resize(pairs.size() - 1);
        lines.emplace_back(m_controller.translate("MetaInfo.More.Label", Translation::VariableSet::empty()),
                           std::move(rest));
    }
    // Rows past the last line are blanked, so nothing from the item shown before remains.
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = i < lines.size() ? lines[i] : std::pair<std::u16string, std::u16string>{};
}

ScanResultItem* ScanController::itemAt(KVApp::ThumbnailStrip& strip, std::int32_t index)
{
    // Null means no entry at that index or a key the result does not know, so callers must check
    // before using the item.
    KVApp::ThumbnailStripItem* entry = index >= 0 ? strip.getItem(index) : nullptr;
    return entry ? m_controller.getScanResult().findItem(entry->getKey()) : nullptr;
}

KVApp::ThumbnailStripItem* ScanController::entryOf(ScanResultItem* item)
{
    // The cast relies on itemAdded() having stored this very type. It gives null if the strip made
    // no entry, or once itemRemoved() has run.
    return static_cast<KVApp::ThumbnailStripItem*>(item->viewEntry);
}

void ScanController::showItem(ScanResultItem* item)
{
    // Compares addresses, so an item that goes away must be cleared from here first; a new item at
    // the same address would otherwise pass as already shown.
    if (item == m_shownItem)
        return;
    m_shownItem = item;
    m_ui.showMetaInfo(item);
}

void ScanController::showPreview(const KVApp::ScanBitmapRef& bitmap)
{
    m_ui.showPreview(bitmap);
}

// Asks for the thumbnails in the visible range widened by the prefetch, and withdraws requests
// that fell out of it. With 100 items, 20 to 36 visible and a prefetch of 5 and 10, the range is
// 15 up to but not including 46.
void ScanController::handleVisibleRangeChanged(KVApp::ThumbnailStrip& strip)
{
    const std::int32_t count = strip.getItemCount();
    const std::int32_t first = std::clamp(strip.getFirstVisibleIndex(), 0, count);
    // Added in 64 bits, because the prefetch after the range can be as large as INT32_MAX.
    const std::int64_t wantedEnd = std::int64_t{strip.getVisibleEnd()} + m_prefetch.after;
    const std::int32_t end = static_cast<std::int32_t>(std::min<std::int64_t>(wantedEnd, count));
    const std::int32_t begin = std::max(first - m_prefetch.before, 0);
    const auto ask = [this, &strip](std::int32_t i) {
        ScanResultItem* item = itemAt(strip, i);
        if (!item)
            return;
        // Only a completed item with no request yet is asked for, so scrolling back and forth does
        // not repeat requests.
        if (item->getStatus() == ScanResultItem::stCompleted && item->getThumbnailState() == ScanResultItem::isNone)
            item->requestThumbnail();
        strip.getItem(i)->setBitmap(item->getThumbnail());
    };
    // The visible items and those after them are asked for first, and the ones scrolled past come
    // last.
    for (std::int32_t i = first; i < end; ++i)
        ask(i);
    for (std::int32_t i = begin; i < first; ++i)
        ask(i);
    // Walks the range of the previous call, also bounded by the present count as entries may have
    // been removed since.
    for (std::int32_t i = m_requestedBegin; i < m_requestedEnd && i < count; ++i) {
        if (i >= begin && i < end)
            continue;
        ScanResultItem* item = itemAt(strip, i);
        if (item && item->getThumbnailState() == ScanResultItem::isRequested)
            item->cancelThumbnail();
    }
    m_requestedBegin = begin;
    m_requestedEnd = end;
}

void ScanController::handleItemSelected(KVApp::ThumbnailStrip& strip, std::int32_t index)
{
    // Withdraws the preview of the item selected before, if it is still on its way. It is found by
    // key because that item may be gone by now.
    if (!m_pendingPreviewKey.empty()) {
        ScanResultItem* pending = m_controller.getScanResult().findItem(m_pendingPreviewKey);
        if (pending && pending->getPreviewState() == ScanResultItem::isRequested)
            pending->cancelPreview();
        m_pendingPreviewKey.clear();
    }
    // A negative index means nothing is selected; the details are then cleared and no preview is
    // requested.
    ScanResultItem* item = index < 0 ? nullptr : itemAt(strip, index);
    m_selectedItem = item;
    showItem(item);
    if (!item)
        return;
    if (item->getStatus() == ScanResultItem::stCompleted && item->getPreviewState() == ScanResultItem::isNone) {
        // The key is stored before the request, since previewChanged() ignores any item that does
        // not match it.
        m_pendingPreviewKey = item->getImageKey();
        item->requestPreview();
        return;
    }
    // A file still being recovered cannot be asked for yet; the key left here makes itemChanged()
    // request the preview once the item is completed.
    if (item->getStatus() == ScanResultItem::stRecovering)
        m_pendingPreviewKey = item->getImageKey();
    showPreview(item->getPreview());
}

void ScanController::handleItemCheckToggled(KVApp::ThumbnailStrip& strip, std::int32_t index)
{
    if (ScanResultItem* item = itemAt(strip, index))
        item->setSelected(strip.getItem(index)->isChecked());
}

void ScanController::handleItemHovered(KVApp::ThumbnailStrip& strip, std::int32_t index)
{
    ScanResultItem* item = index >= 0 ? itemAt(strip, index) : nullptr;
    // When the pointer leaves the entries, the details go back to the selected item, or to nothing
    // if there is none.
    showItem(item ? item : m_selectedItem);
}

bool ScanController::validateItemLabel(KVApp::ThumbnailStrip& strip, std::int32_t index, const std::string& text)
{
    ScanResultItem* item = itemAt(strip, index);
    // A typed name becomes a file name in the save folder: it must be one valid component.
    return item && Utils::isValidFileName(text) && item->isNameAvailable(text);
}

void ScanController::handleItemLabelChanged(KVApp::ThumbnailStrip& strip, std::int32_t index)
{
    ScanResultItem* item = itemAt(strip, index);
    if (!item)
        return;
    const std::string label = strip.getItem(index)->getLabel();
    // Tested here too, so an invalid label never reaches rename() even if the strip did not ask
    // validateItemLabel() first.
    if (Utils::isValidFileName(label))
        item->rename(label);
}

void ScanController::itemAdded(ScanResultItem* item)
{
    KVApp::ThumbnailStrip& strip = m_ui.getThumbnails();
    // Appends at the end, so the strip lists finds in the order they were reported.
    KVApp::ThumbnailStripItem* entry = strip.insertItem(strip.getItemCount(), item->getDisplayName());
    // Stored even when null, so that entryOf() tells the later handlers there is no entry to
    // update.
    item->viewEntry = entry;
    if (!entry)
        return;
    // itemAt() finds the item through this key; without it, selecting or scrolling to the entry
    // would find nothing.
    entry->setKey(item->getImageKey());
    showVerdict(*item, *entry);
    entry->setBitmap(item->getThumbnail());
}

void ScanController::showVerdict(const ScanResultItem& item, KVApp::ThumbnailStripItem& entry)
{
    // A file that is not whole (or not yet known to be) is marked so, apart from its name.
    const char* word = VerdictText::wordKey(item.getVerdict());
    // An empty mark is set on purpose: it removes the earlier one when the verdict no longer calls
    // for a word.
    entry.setMark(word ? Utils::wideToUtf8(m_controller.translate(word, Translation::VariableSet::empty()))
                       : std::string());
}

void ScanController::itemChanged(ScanResultItem* item)
{
    KVApp::ThumbnailStrip& strip = m_ui.getThumbnails();
    KVApp::ThumbnailStripItem* entry = entryOf(item);
    if (entry) {
        // Its verdict may have come with its bytes.
        showVerdict(*item, *entry);
        const std::int64_t index = entry->getIndex();
        // The same widened range as in handleVisibleRangeChanged(). An item completed inside it is
        // asked for here, because no scrolling may follow to do so.
        const std::int64_t low = std::int64_t{strip.getFirstVisibleIndex()} - m_prefetch.before;
        const std::int64_t high =
            std::int64_t{std::min(strip.getVisibleEnd(), strip.getItemCount())} + m_prefetch.after;
        if (index >= low && index < high && item->getStatus() == ScanResultItem::stCompleted)
            item->requestThumbnail();
        entry->setBitmap(item->getThumbnail());
    }
    // Serves an item selected while it was still being recovered. The key stays set until
    // previewChanged() delivers the picture.
    if (item->getImageKey() == m_pendingPreviewKey && item->getStatus() == ScanResultItem::stCompleted) {
        if (item->getPreviewState() == ScanResultItem::isNone)
            item->requestPreview();
        showPreview(item->getPreview());
    }
    // This comes last because it ends in the item's deletion. The selection, the shown item and
    // the pending key are dropped first, and neither this method nor its caller may use the item
    // afterwards.
    if (item->getStatus() == ScanResultItem::stCancelled) {
        if (m_selectedItem == item)
            m_selectedItem = nullptr;
        if (m_shownItem == item)
            showItem(nullptr);
        if (m_pendingPreviewKey == item->getImageKey())
            m_pendingPreviewKey.clear();
        // Leaves the result (and so the strip) and deletes its scratch file.
        delete item;
    }
}

void ScanController::thumbnailChanged(ScanResultItem* item)
{
    if (KVApp::ThumbnailStripItem* entry = entryOf(item))
        entry->setBitmap(item->getThumbnail());
}

void ScanController::previewChanged(ScanResultItem* item)
{
    // A preview that arrives late for an item no longer waited for is ignored, so it cannot
    // replace the picture of the current selection.
    if (item->getImageKey() != m_pendingPreviewKey)
        return;
    showPreview(item->getPreview());
    m_pendingPreviewKey.clear();
}

void ScanController::itemRemoved(ScanResultItem* item)
{
    // Drops the pointers to the item while it still exists, as hovering would otherwise bring back
    // a selection that is gone.
    if (m_selectedItem == item)
        m_selectedItem = nullptr;
    if (m_shownItem == item)
        showItem(nullptr);
    // The index is looked up now, because earlier removals may have shifted it.
    if (KVApp::ThumbnailStripItem* entry = entryOf(item))
        m_ui.getThumbnails().removeItem(entry->getIndex());
    // The entry went with the removal, so the link is cleared to keep entryOf() from returning a
    // dangling pointer.
    item->viewEntry = nullptr;
}

// A rename made through handleItemLabelChanged() took its text from the strip's own label, so
// there is nothing to update for it.
void ScanController::itemRenamed(ScanResultItem*) {}
