#pragma once

#include <atomic>
#include <mutex>

namespace DeviceUtils {
class BlockReaderCache;
}

namespace KV {

// What the engine shows of the running scan. Any thread may ask whether a scan runs and
// reach its read cache, under the lock; the scan thread publishes the cache and then the
// scanning state, and withdraws them in that order too, the scanning state only once the
// cache and its read-ahead thread are gone.
class PublishedScan {
public:
    bool isScanning() const { return m_scanning.load(); }

    void publish(DeviceUtils::BlockReaderCache& cache);
    void withdrawCache();
    void endScanning() { m_scanning.store(false); }

    // Calls use with the published cache under the lock; not at all when none is.
    template <class Use>
    void withCache(Use&& use)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_cache)
            use(*m_cache);
    }

private:
    std::mutex m_mutex;
    DeviceUtils::BlockReaderCache* m_cache = nullptr;
    std::atomic<bool> m_scanning{false};
};

} // namespace KV
