#pragma once

#include "app/src/Images/ImageDataRequest.h"
#include "core/src/BlockingQueue.h"
#include "core/src/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Image {

class ImageDecoder;
class ImageProducerThread;
struct ImageDataResponse;

// A pool of producer threads with a priority queue of requests and a 64-slot result
// queue. submit and cancel run on the owner's thread (the GUI thread for a cache),
// takeRequest and postResponse on the producers. Threads start and stop only through
// adjustThreads, which also reaps finished ones; nothing is ever killed.
class ImageProducerPool {
public:
    static constexpr std::uint32_t kResultSlots = 64;

    // decoder: what the producers decode through (null: the program's image loader). It
    // must outlive the pool. Starts processors - 1 producers (at least one).
    ImageProducerPool(const std::string& converterPath, ImageDecoder* decoder = nullptr);
    // Frees the queued requests, stops every producer and keeps taking responses until all
    // have ended, so that producers blocked on a full result queue can finish.
    ~ImageProducerPool();
    ImageProducerPool(const ImageProducerPool&) = delete;
    ImageProducerPool& operator=(const ImageProducerPool&) = delete;

    // At least 1; then adjustThreads.
    void setThreadCount(std::uint32_t count);
    std::uint32_t getThreadCount() const { return m_threadCount; }
    // The producers that exist at this moment (running or not yet reaped).
    std::size_t getProducerCount() const { return m_producers.size(); }
    void adjustThreads();

    // Queues a heap copy of the request; its address is the handle, valid until the
    // response that carries it is freed (or until cancel frees a queued one).
    ImageRequestHandle submit(const ImageDataRequest& request);
    // Marks the request cancelled; a request still queued is removed and freed at once, one
    // that a producer holds comes back as a response with its results Canceled.
    void cancel(ImageRequestHandle handle);
    // The next finished job, or null; never waits.
    std::unique_ptr<ImageDataResponse> takeResponse();

    // Producer side. takeRequest waits up to waitMilliseconds for a request. A producer whose
    // stop was requested gets none, also when a request arrived while it waited: after
    // setThreadCount lowers the count, only the producers that stay take requests.
    std::unique_ptr<ImageDataRequest> takeRequest(const Threads::Thread& taker, std::uint32_t waitMilliseconds = 0);
    void postResponse(std::unique_ptr<ImageDataResponse> response);
    const std::string& getConverterPath() const { return m_converterPath; }
    ImageDecoder& getDecoder() { return *m_decoder; }
    // Wakes producers waiting in takeRequest (after their stop flags were set).
    void wakeProducers();

private:
    std::string m_converterPath;
    ImageDecoder* m_decoder;
    std::vector<std::unique_ptr<ImageProducerThread>> m_producers;
    std::mutex m_lock;
    std::condition_variable m_requestArrived;
    std::map<std::int32_t, std::list<ImageDataRequest*>> m_queued;
    Threads::BlockingQueue<ImageDataResponse*> m_results{kResultSlots};
    std::uint32_t m_threadCount = 1;
};

} // namespace Image
