#pragma once

#include "core/src/CriticalSection.h"
#include "core/src/Thread.h"

#include <memory>

namespace Image {

class ImageProducerPool;
struct ImageLoaderContext;

// One worker of a producer pool: takes a request from the pool, decodes the wanted
// thumbnail and preview through the pool's decoder, shrinks each into its box and posts
// one response per request back to the pool's result queue (waiting while it is full).
// It starts at construction and ends when its stop request is set; the decode in hand is
// finished first unless stop() cut it short. Never touches the GUI.
class ImageProducerThread : public Threads::Thread {
public:
    explicit ImageProducerThread(ImageProducerPool& pool);
    // Requests the stop, cancels the decode in hand and joins the thread.
    ~ImageProducerThread() override;

    // Sets the stop flag and, when a decode context exists, its cancel flag. Any thread.
    void stop();

protected:
    std::uint32_t run() override;

private:
    bool isStopped();
    void handleRequest(std::unique_ptr<struct ImageDataRequest> request);

    Threads::CriticalSection m_lock;
    ImageProducerPool& m_pool;
    std::unique_ptr<ImageLoaderContext> m_context;
    bool m_stop = false;
};

} // namespace Image
