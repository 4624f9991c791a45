/*
 * Builds an image from the batch, writes it to the recorder and marks which files ended up on the
 * disc. run() does this on the thread and publishes the outcome, while the controller's thread
 * drains progress and may request a cancel. Those two exchanges have a lock each; the batch has
 * none and relies on the controller keeping away until the thread is joined.
 */
#include "app/src/Burn/BurnThread.h"

#include "app/src/DiscRec/FileSystem.h"
#include "app/src/DiscRec/FileSystemImage.h"
#include "app/src/DiscRec/Manager.h"
#include "core/src/LogEntry.h"
#include "core/src/ScopedLock.h"

#include <memory>

namespace {

constexpr const char* kTag = "src/Burn/BurnThread";

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

BurnThread::BurnThread(std::deque<BurnFile>& batch, std::string recorderId)
    : m_batch(batch), m_recorderId(std::move(recorderId))
{
}

BurnThread::~BurnThread()
{
    // Joined here because the body uses this class's members, which are already destroyed when a
    // base destructor runs.
    wait();
}

void BurnThread::onProgress(const DiscRec::WriteProgress& progress)
{
    Threads::ScopedLock lock(m_progressLock);
    // A full queue loses its oldest report: with none popped, number 257 pushes out number 1.
    if (m_progress.size() >= kMaxQueuedProgress)
        m_progress.pop_front();
    m_progress.push_back(progress);
}

bool BurnThread::popProgress(DiscRec::WriteProgress& progress)
{
    Threads::ScopedLock lock(m_progressLock);
    if (m_progress.empty())
        return false;
    progress = m_progress.front();
    m_progress.pop_front();
    return true;
}

void BurnThread::requestCancel()
{
    Threads::ScopedLock lock(m_cancelLock);
    m_cancelRequested = true;
}

bool BurnThread::isCancelRequested()
{
    Threads::ScopedLock lock(m_cancelLock);
    return m_cancelRequested;
}

std::uint32_t BurnThread::run()
{
    // The result is stored before the flag, so whoever sees isFinished() return true reads the
    // final result.
    m_result.store(burn());
    m_finished.store(true);
    return 0;
}

Utils::Result BurnThread::burn()
{
    DiscRec::Manager manager;
    if (!manager.initialize())
        return Utils::resNotFound;
    manager.refresh();
    DiscRec::Device* recorder = manager.findRecorder(m_recorderId);
    if (!recorder)
        return Utils::resNotFound;
    // Checked again, as the disc may have been changed since the controller found it blank.
    if (recorder->getMediaStatus() != DiscRec::msLoadedBlank) {
        recorder->ejectMedia();
        return Utils::resNotEmpty;
    }

    auto fileSystem = std::make_unique<DiscRec::FileSystem>();
    fileSystem->chooseImageDefaults(*recorder);
    std::size_t added = 0;
    std::size_t cut = 0;
    for (BurnFile& file : m_batch) {
        // The file must still be what the save wrote: a file cut short (or grown) since then
        // would go onto the disc as it is now.
        const Utils::Result r = fileSystem->addFile(file.path, fileNameOf(file.path), file.size);
        if (r == Utils::resOutOfSpace) {
            // No room: the cleared flag lets finishDisc() return the file to the pending ones, and
            // smaller files after it are still tried.
            file.burned = false;
        } else if (r == Utils::resIncompleteIO) {
            file.burned = false;
            ++cut;
            KV_LOG(kTag, Log::kError) << "Not burning " << file.path << ": it no longer has the " << file.size
                                      << " bytes it was saved with";
        } else if (r != Utils::resOK) {
            file.burned = false;
            KV_LOG(kTag, Log::kError) << "Cannot add " << file.path << ": " << Utils::resultName(r);
            recorder->ejectMedia();
            return r;
        } else {
            file.burned = true;
            ++added;
        }
        // A cancel is noticed only after a file has been handled, so a write once begun runs to
        // its end.
        if (isCancelRequested()) {
            recorder->ejectMedia();
            return Utils::resCancelled;
        }
    }
    if (added == 0) {
        recorder->ejectMedia();
        return cut > 0 ? Utils::resIncompleteIO : Utils::resOutOfSpace;
    }

    std::unique_ptr<DiscRec::FileSystemImage> image;
    Utils::Result result = fileSystem->createResultImage(image);
    if (result == Utils::resOK) {
        result = recorder->write(*image, this);
        image.reset();
        recorder->ejectMedia();
    }
    if (result != Utils::resOK)
        return result;
    // Set before the second check: resIncompleteIO with this flag means a written disc that lacks
    // some files, without it no disc at all.
    m_discWritten.store(true);
    // The files' bytes were read while the disc was written: one that changed meanwhile
    // (cut short, say, which the image pads with zeros) is not on the disc as saved.
    for (BurnFile& file : m_batch) {
        if (file.burned && fileSystem->hasSourceChanged(file.path)) {
            file.burned = false;
            ++cut;
            KV_LOG(kTag, Log::kError) << "The disc does not hold " << file.path
                                      << " as it was saved: the file changed while the disc was written";
        }
    }
    // If one of three added files changes during the write, two keep their flag and the result is
    // resIncompleteIO.
    return cut > 0 ? Utils::resIncompleteIO : Utils::resOK;
}
