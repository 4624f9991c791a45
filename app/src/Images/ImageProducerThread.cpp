/*
 * Runs one worker thread that turns each request it takes into one response, decoding the
 * thumbnail first and then the preview. Two separate signals end it: the base class's stop request
 * ends the loop in run, while stop sets m_stop and the context's cancel flag to cut the current
 * decode short. m_lock guards m_stop and the creation of the context. Cancelling a single request
 * does not interrupt a decode; that flag is looked at only between the steps.
 */
#include "app/src/Images/ImageProducerThread.h"

#include "app/src/Images/ImageData.h"
#include "app/src/Images/ImageDataResponse.h"
#include "app/src/Images/ImageDecoder.h"
#include "app/src/Images/ImageLoaderContext.h"
#include "app/src/Images/ImageProducerPool.h"

#include <mutex>

namespace Image {

namespace {

// How long an idle producer waits for a request before it looks at its stop request again.
constexpr std::uint32_t kIdleWaitMilliseconds = 50;

} // namespace

ImageProducerThread::ImageProducerThread(ImageProducerPool& pool) : m_pool(pool)
{
    // Starts last, when the members have been initialised, because run may use them at once.
    start();
}

ImageProducerThread::~ImageProducerThread()
{
    // Both signals are set before the wake-up, so a producer leaving takeRequest sees them, and
    // the join comes before the members that run uses are destroyed.
    requestStop();
    stop();
    m_pool.wakeProducers();
    wait();
}

void ImageProducerThread::stop()
{
    std::lock_guard<Threads::CriticalSection> guard(m_lock);
    m_stop = true;
    if (m_context)
        m_context->cancel.store(true, std::memory_order_release);
}

bool ImageProducerThread::isStopped()
{
    std::lock_guard<Threads::CriticalSection> guard(m_lock);
    return m_stop;
}

std::uint32_t ImageProducerThread::run()
{
    {
        std::lock_guard<Threads::CriticalSection> guard(m_lock);
        m_context = std::make_unique<ImageLoaderContext>();
        m_context->converterPath = m_pool.getConverterPath();
        // A stop that came before the context existed found no cancel flag to set; taking over
        // m_stop under the same lock keeps it from being lost.
        m_context->cancel.store(m_stop, std::memory_order_release);
    }
    while (!isStopRequested()) {
        std::unique_ptr<ImageDataRequest> request = m_pool.takeRequest(*this, kIdleWaitMilliseconds);
        if (request)
            handleRequest(std::move(request));
    }
    return 1;
}

void ImageProducerThread::handleRequest(std::unique_ptr<ImageDataRequest> request)
{
    auto response = std::make_unique<ImageDataResponse>();
    // Moving the pointer into the response leaves the request at its address, so job stays valid
    // until post hands the response away; after that another thread may free it.
    const ImageDataRequest& job = *request;
    response->request = std::move(request);
    auto withdrawn = [&] { return isStopped() || job.isCancelled(); };
    auto post = [&] { m_pool.postResponse(std::move(response)); };

    if (withdrawn()) {
        response->request->setCancelled();
        post();
        return;
    }

    if (job.thumbnailWidth > 0 && job.thumbnailHeight > 0) {
        auto image = std::make_unique<ImageData>();
        m_context->boxWidth = static_cast<std::uint32_t>(job.thumbnailWidth);
        m_context->boxHeight = static_cast<std::uint32_t>(job.thumbnailHeight);
        response->thumbnailResult =
            m_pool.getDecoder().load(*m_context, job.fileType, job.filePath, *image, kModeThumbnail);
        if (response->thumbnailResult != Success) {
            post();
            return;
        }
        // The request may have been cancelled during the decode; the picture is then dropped and
        // the earlier Success overwritten.
        if (withdrawn()) {
            response->request->setCancelled();
            response->thumbnailResult = Canceled;
            post();
            return;
        }
        if (!image->fitInto(static_cast<std::uint32_t>(job.thumbnailWidth),
                            static_cast<std::uint32_t>(job.thumbnailHeight))) {
            response->thumbnailResult = Failed;
            post();
            return;
        }
        response->thumbnail = std::move(image);
    } else {
        response->thumbnailResult = Success;
    }

    if (withdrawn()) {
        response->request->setCancelled();
        post();
        return;
    }

    if (job.previewWidth > 0 && job.previewHeight > 0) {
        auto image = std::make_unique<ImageData>();
        m_context->boxWidth = static_cast<std::uint32_t>(job.previewWidth);
        m_context->boxHeight = static_cast<std::uint32_t>(job.previewHeight);
        response->previewResult = m_pool.getDecoder().load(*m_context, job.fileType, job.filePath, *image, kModePreview);
        if (response->previewResult != Success) {
            post();
            return;
        }
        if (withdrawn()) {
            response->request->setCancelled();
            response->previewResult = Canceled;
            post();
            return;
        }
        image->fitInto(static_cast<std::uint32_t>(job.previewWidth), static_cast<std::uint32_t>(job.previewHeight));
        response->preview = std::move(image);
    } else {
        response->previewResult = Success;
    }
    post();
}

} // namespace Image
