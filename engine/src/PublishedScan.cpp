#include "engine/src/PublishedScan.h"

namespace KV {

// Sets and clears the cache pointer under withCache's lock, so withdrawCache waits out a use still
// running.
void PublishedScan::publish(DeviceUtils::BlockReaderCache& cache)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_cache = &cache;
    }
    m_scanning.store(true);
}

void PublishedScan::withdrawCache()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_cache = nullptr;
}

} // namespace KV
