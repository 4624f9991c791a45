/*
 * Reads at random chunk starts until told to stop, counting each request and each empty answer
 * before passing the answer to onAnswer.
 */
#include "engine/src/CacheTestThread.h"

#include "core/src/TextUtils.h"

namespace KV {

CacheTestThread::CacheTestThread(DeviceUtils::BlockReaderCacheView& view) : m_view(&view)
{
}

CacheTestThread::~CacheTestThread()
{
    // Ends run() before the members it uses are destroyed.
    requestStop();
    wait();
}

std::uint32_t CacheTestThread::run()
{
    const std::uint64_t chunkSize = m_view->getChunkSize();
    while (!isStopRequested()) {
        const std::uint64_t burst = Utils::random64() & kBurstMask;
        for (std::uint64_t i = 0; i < burst; ++i) {
            // Picks one of chunks 0 to 1,023: with 65,536-byte chunks the largest offset is
            // 67,043,328.
            const std::uint64_t offset = (Utils::random64() & kChunkMask) * chunkSize;
            const std::uint8_t* data = m_view->getData(offset, kReadSize);
            m_reads.fetch_add(1, std::memory_order_relaxed);
            if (!data)
                m_nullAnswers.fetch_add(1, std::memory_order_relaxed);
            onAnswer(offset, data);
        }
    }
    return 0;
}

void CacheTestThread::onAnswer(std::uint64_t, const std::uint8_t*)
{
}

} // namespace KV
