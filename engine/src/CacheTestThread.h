#pragma once

#include "core/src/BlockReaderCacheView.h"
#include "core/src/Thread.h"

#include <atomic>
#include <cstdint>

namespace KV {

// One worker of the read cache's load test (runCacheTest): until a stop is requested,
// looked at before every burst, it reads bursts of random64() & 63 requests of 1,024 bytes,
// each at byte offset (random64() & 1023) × the view's chunk size. The answers are only
// counted; a request past the view's extent answers none and the thread carries on.
class CacheTestThread : public Threads::Thread {
public:
    static constexpr std::uint32_t kReadSize = 1024;
    static constexpr std::uint64_t kBurstMask = 63;
    static constexpr std::uint64_t kChunkMask = 1023;

    // The view is not owned and must outlive the thread; the caller starts the thread.
    explicit CacheTestThread(DeviceUtils::BlockReaderCacheView& view);
    ~CacheTestThread() override;

    // Requests made so far, and how many of them the view answered with no data.
    std::uint64_t getReadCount() const { return m_reads.load(std::memory_order_relaxed); }
    std::uint64_t getNullAnswerCount() const { return m_nullAnswers.load(std::memory_order_relaxed); }

protected:
    std::uint32_t run() override;
    // Sees every answer (null when there is none), on the thread. The load test ignores
    // them; a checking test compares them with the device. A subclass that overrides it
    // must request a stop and wait in its own destructor.
    virtual void onAnswer(std::uint64_t offset, const std::uint8_t* data);

private:
    DeviceUtils::BlockReaderCacheView* m_view;
    std::atomic<std::uint64_t> m_reads{0};
    std::atomic<std::uint64_t> m_nullAnswers{0};
};

} // namespace KV
