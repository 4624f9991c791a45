/*
 * Spreads image decoding over worker threads: submit puts a heap copy of a request into a queue
 * sorted by priority, a producer takes it, and the finished job comes back through the result
 * queue for takeResponse to hand out. The request queue is shared and guarded by m_lock, while the
 * producer list and the thread count have no lock and belong to the owner's thread. Submit, cancel
 * and takeResponse each begin with adjustThreads, so finished threads are reaped in passing.
 */
#include "app/src/Images/ImageProducerPool.h"

#include "app/src/Images/ImageDataResponse.h"
#include "app/src/Images/ImageLoader.h"
#include "app/src/Images/ImageProducerThread.h"
#include "core/src/ProcessorCount.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Image {

ImageProducerPool::ImageProducerPool(const std::string& converterPath, ImageDecoder* decoder)
    : m_converterPath(converterPath), m_decoder(decoder ? decoder : &ImageLoader::getDefault())
{
    const std::uint32_t processors = Utils::getProcessorCount();
    // With 8 processors this gives 7 producers; 1 or 0 gives one, so the unsigned subtraction
    // cannot wrap.
    m_threadCount = processors > 1 ? processors - 1 : 1;
    adjustThreads();
}

ImageProducerPool::~ImageProducerPool()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto& [priority, requests] : m_queued)
            for (ImageDataRequest* request : requests)
                delete request;
        m_queued.clear();
    }
    // With the target at zero, the adjustThreads calls below, including those inside takeResponse,
    // only reap and start no replacements for the stopped producers.
    m_threadCount = 0;
    for (auto& producer : m_producers) {
        producer->requestStop();
        producer->stop();
    }
    wakeProducers();
    while (!m_producers.empty()) {
        adjustThreads();
        if (m_producers.empty())
            break;
        // Producers blocked on a full result queue finish once there is room.
        while (std::unique_ptr<ImageDataResponse> response = takeResponse())
            response.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The last producers may have posted just before they were reaped, and the queue holds raw
    // pointers, so what is left must be freed here.
    while (std::unique_ptr<ImageDataResponse> response = takeResponse())
        response.reset();
}

void ImageProducerPool::setThreadCount(std::uint32_t count)
{
    m_threadCount = std::max<std::uint32_t>(count, 1);
    adjustThreads();
}

void ImageProducerPool::adjustThreads()
{
    for (auto it = m_producers.begin(); it != m_producers.end();) {
        if ((*it)->isRunning()) {
            ++it;
            continue;
        }
        // isRunning reaped the thread; the object goes.
        it = m_producers.erase(it);
    }
    // Producers already told to stop do not count, though they may still be finishing a decode;
    // raising the count again can therefore leave more threads than m_threadCount for a while.
    std::size_t running = 0;
    for (auto& producer : m_producers)
        if (!producer->isStopRequested())
            ++running;
    while (running < m_threadCount) {
        m_producers.push_back(std::make_unique<ImageProducerThread>(*this));
        ++running;
    }
    for (auto& producer : m_producers) {
        if (running <= m_threadCount)
            break;
        if (!producer->isStopRequested()) {
            producer->requestStop();
            --running;
        }
    }
    if (running < m_producers.size())
        wakeProducers();
}

ImageRequestHandle ImageProducerPool::submit(const ImageDataRequest& request)
{
    adjustThreads();
    auto copy = std::make_unique<ImageDataRequest>(request);
    ImageDataRequest* handle = copy.get();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queued[handle->priority].push_back(copy.release());
    }
    m_requestArrived.notify_one();
    return handle;
}

void ImageProducerPool::cancel(ImageRequestHandle handle)
{
    adjustThreads();
    if (!handle)
        return;
    // Holding the lock from the mark to the removal keeps a producer from taking the request in
    // between. A request that is no longer queued belongs to a producer or its response, so it is
    // only marked.
    std::lock_guard<std::mutex> guard(m_lock);
    if (handle->isCancelled())
        return;
    handle->setCancelled();
    auto entry = m_queued.find(handle->priority);
    if (entry == m_queued.end())
        return;
    auto& requests = entry->second;
    auto it = std::find(requests.begin(), requests.end(), handle);
    if (it == requests.end())
        return;
    requests.erase(it);
    if (requests.empty())
        m_queued.erase(entry);
    delete handle;
}

std::unique_ptr<ImageDataRequest> ImageProducerPool::takeRequest(const Threads::Thread& taker,
                                                                 std::uint32_t waitMilliseconds)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_queued.empty() && waitMilliseconds > 0 && !taker.isStopRequested())
        m_requestArrived.wait_for(guard, std::chrono::milliseconds(waitMilliseconds));
    // The stop is requested before the producers are woken and before any later submit
    // takes this lock, so a producer told to stop sees it here.
    if (m_queued.empty() || taker.isStopRequested())
        return nullptr;
    // The map is ordered by key, so the lowest priority number is served first and equal ones in
    // order of arrival. Lists are erased once empty, so the first one has a front.
    auto entry = m_queued.begin();
    std::unique_ptr<ImageDataRequest> request(entry->second.front());
    entry->second.pop_front();
    if (entry->second.empty())
        m_queued.erase(entry);
    return request;
}

void ImageProducerPool::postResponse(std::unique_ptr<ImageDataResponse> response)
{
    m_results.push(response.release());
}

std::unique_ptr<ImageDataResponse> ImageProducerPool::takeResponse()
{
    adjustThreads();
    auto [found, response] = m_results.tryPop(0);
    return std::unique_ptr<ImageDataResponse>(found ? response : nullptr);
}

void ImageProducerPool::wakeProducers()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_requestArrived.notify_all();
}

} // namespace Image
