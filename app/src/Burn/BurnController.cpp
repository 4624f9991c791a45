#include "app/src/Burn/BurnController.h"

#include "app/src/Burn/BurnThread.h"
#include "app/src/Burn/SavedFileSource.h"
#include "app/src/DiscRec/FileSystem.h"
#include "app/src/DiscRec/Manager.h"
#include "core/src/LogEntry.h"

namespace {

constexpr const char* kTag = "src/Burn/BurnController";

} // namespace

BurnController::BurnController(BurnUI* ui, const SavedFileSource& files)
    : m_ui(ui), m_manager(std::make_unique<DiscRec::Manager>())
{
    for (const SavedFile& saved : files.getSavedFiles()) {
        // A file whose save did not complete is not on disk as saved: it is left out.
        if (!saved.saveCompleted)
            continue;
        // The size the save wrote: a file cut since fails its disc rather than being
        // burned short.
        m_pending.push_back(BurnFile{saved.path, saved.size, false});
        m_pendingSize += saved.size;
        ++m_pendingCount;
    }
    m_totalSize = m_pendingSize;
    m_totalCount = m_pendingCount;
}

BurnController::~BurnController()
{
    // The window closes only without a running thread; should one still run, it is
    // cancelled and joined before the batch it uses goes away.
    if (m_thread) {
        m_thread->requestCancel();
        m_thread->wait();
    }
}

void BurnController::setState(BurnState state)
{
    if (state == m_state)
        return;
    KV_LOG(kTag, Log::kDebug) << "Change state " << static_cast<int>(m_state) << "->" << static_cast<int>(state);
    m_state = state;
    if (m_ui)
        m_ui->stateChanged(state);
}

Utils::Result BurnController::start(const std::string& recorderId)
{
    if (m_state != bsIdle)
        return Utils::resActive;
    if (m_pending.empty())
        return Utils::resInvalidRequestType;
    m_manager->refresh();
    m_recorder = m_manager->findRecorder(recorderId);
    if (!m_recorder)
        return Utils::resNotFound;
    m_errorCode = Utils::resOK;
    setState(bsWaitingForMedia);
    onTimer();
    return m_errorCode;
}

void BurnController::cancel()
{
    if (m_thread) {
        m_cancelRequested = true;
        m_thread->requestCancel();
        return;
    }
    if (m_state == bsCompletedOK || m_state == bsFailed)
        return;
    m_errorCode = Utils::resCancelled;
    setState(bsFailed);
}

void BurnController::onTimer()
{
    if (m_busy || m_state == bsIdle || m_state == bsCompletedOK || m_state == bsFailed)
        return;
    m_busy = true;
    switch (m_state) {
    case bsWaitingForMedia:
        waitForMedia();
        break;
    case bsCheckingMedia:
        checkMedia();
        break;
    default:
        processThreadEvents();
        break;
    }
    m_busy = false;
}

void BurnController::waitForMedia()
{
    const DiscRec::EMediaState media = m_recorder->getMediaStatus();
    if (media == DiscRec::msNoMedia || media == DiscRec::msUnknown)
        return;
    KV_LOG(kTag, Log::kDebug) << "WFM: Current state " << static_cast<int>(media);
    setState(bsCheckingMedia);
}

void BurnController::checkMedia()
{
    const DiscRec::EMediaState media = m_recorder->getMediaStatus();
    switch (media) {
    case DiscRec::msNoMedia:
    case DiscRec::msUnknown:
        setState(bsWaitingForMedia);
        return;
    case DiscRec::msBecomingReady:
        return;
    case DiscRec::msLoadedBlank:
        startDisc();
        return;
    default:
        KV_LOG(kTag, Log::kDebug) << "CM: Current state " << static_cast<int>(media);
        m_recorder->ejectMedia();
        setState(bsWaitingForMedia);
        return;
    }
}

bool BurnController::fitsOnDisc(std::uint64_t fileSectors, std::uint64_t chosenSectors, std::uint32_t chosenCount,
                                std::uint64_t freeSectors)
{
    // The image tests each file against its exact layout plus one sector per entry already
    // in it; the layout grows by at most the chosen files' sectors and one sector of folder
    // records per entry. Counting both here keeps every file chosen for a disc within what
    // the image then accepts.
    const std::uint64_t used = DiscRec::FileSystem::getEmptyImageSectors() + chosenSectors + chosenCount;
    const std::uint64_t needed = fileSectors + used + chosenCount;
    return needed < freeSectors;
}

void BurnController::startDisc()
{
    m_mediaType = m_recorder->getMediaType();
    const std::int64_t freeSigned = m_recorder->getFreeSectors();
    const std::uint64_t free = freeSigned > 0 ? static_cast<std::uint64_t>(freeSigned) : 0;
    std::uint64_t chosenSectors = 0;
    std::uint32_t chosenCount = 0;
    std::uint64_t smallest = 0;
    bool haveSmallest = false;
    for (std::size_t i = 0; i < m_pending.size();) {
        const std::uint64_t size = m_pending[i].size;
        if (!haveSmallest || size < smallest) {
            smallest = size;
            haveSmallest = true;
        }
        const std::uint64_t sectors = DiscRec::sectorsForBytes(size);
        if (fitsOnDisc(sectors, chosenSectors, chosenCount, free)) {
            chosenSectors += sectors;
            ++chosenCount;
            m_batch.push_back(m_pending[i]);
            m_batch.back().burned = false;
            m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    if (!m_batch.empty()) {
        setState(bsBuildingImage);
        m_thread = std::make_unique<BurnThread>(m_batch, m_recorder->getId());
        if (!m_thread->start()) {
            m_thread.reset();
            finishDisc(Utils::resInternalError, false);
        }
        return;
    }
    if (m_pending.empty()) {
        m_errorCode = Utils::resOK;
        setState(bsCompletedOK);
        return;
    }
    m_recorder->ejectMedia();
    if (m_ui)
        m_ui->mediaTooSmall(smallest);
    KV_LOG(kTag, Log::kWarning) << "Failing: " << m_pending.size() << " PendingFiles";
    for (const BurnFile& file : m_pending)
        KV_LOG(kTag, Log::kWarning) << "  PendingFile: " << file.path << " (" << file.size << ")";
}

void BurnController::processThreadEvents()
{
    DiscRec::WriteProgress progress;
    while (m_thread && m_thread->popProgress(progress)) {
        switch (progress.action) {
        case DiscRec::waValidating:
        case DiscRec::waFormatting:
        case DiscRec::waInitializing:
        case DiscRec::waCalibrating:
            setState(bsInitializingWrite);
            break;
        case DiscRec::waWriting:
            setState(bsWriting);
            if (m_ui && progress.sectorCount != 0)
                m_ui->progressChanged(DiscRec::progressPercent(progress));
            break;
        default:
            setState(bsFinalizingWrite);
            break;
        }
    }
    if (!m_thread || !m_thread->isFinished())
        return;
    m_thread->wait();
    const Utils::Result result = m_thread->getResult();
    const bool discWritten = m_thread->wasDiscWritten();
    m_thread.reset();
    finishDisc(result, discWritten);
}

void BurnController::finishDisc(Utils::Result result, bool discWritten)
{
    // Files that changed since the save (or while the disc was written) fail the burn; the
    // others of the batch count as they went, on a disc that was written or none.
    const bool filesCut = result == Utils::resIncompleteIO;
    if (result != Utils::resOK && !filesCut) {
        m_mediaType = DiscRec::mtUnsupported;
        m_errorCode = result;
        for (auto it = m_batch.rbegin(); it != m_batch.rend(); ++it) {
            m_pending.push_front(*it);
            m_pending.front().burned = false;
        }
        m_batch.clear();
        setState(bsFailed);
        return;
    }
    std::deque<BurnFile> notBurned;
    for (BurnFile& file : m_batch) {
        if (file.burned) {
            m_completedSize += file.size;
            m_pendingSize -= file.size;
            --m_pendingCount;
            ++m_completedCount;
        } else {
            notBurned.push_back(file);
        }
    }
    for (auto it = notBurned.rbegin(); it != notBurned.rend(); ++it)
        m_pending.push_front(*it);
    if (discWritten) {
        if (m_mediaType == DiscRec::mtCDR || m_mediaType == DiscRec::mtCDRW)
            ++m_consumedCD;
        else
            ++m_consumedDVD;
    }
    m_batch.clear();
    m_mediaType = DiscRec::mtUnsupported;
    if (filesCut) {
        m_errorCode = result;
        setState(bsFailed);
    } else if (m_pending.empty()) {
        m_errorCode = Utils::resOK;
        setState(bsCompletedOK);
    } else if (m_cancelRequested) {
        // A cancel that came while the disc was being written: that disc is complete, the
        // burn stops here.
        m_errorCode = Utils::resCancelled;
        setState(bsFailed);
    } else {
        setState(bsWaitingForMedia);
    }
}
