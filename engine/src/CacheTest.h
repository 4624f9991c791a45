#pragma once

#include "core/src/BlockReaderCache.h"
#include "core/src/BlockReaderCacheView.h"
#include "engine/src/CacheTestThread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace KV {

// What one run of the read cache's load test did.
struct CacheTestStatistics {
    std::uint64_t reads = 0;       // requests of all threads
    std::uint64_t nullAnswers = 0; // requests the views answered with no data
    double seconds = 0;            // from the first start to the last thread's end
    std::vector<std::uint32_t> exitCodes; // per thread, 0xFFFFFFFF (-1) when unknown
};

using CacheTestThreadFactory = std::function<std::unique_ptr<CacheTestThread>(DeviceUtils::BlockReaderCacheView&)>;

inline constexpr std::uint32_t kCacheTestThreads = 8;
inline constexpr std::chrono::milliseconds kDefaultCacheTestDuration{180000};

// The read cache's load test: 8 views on the cache and 8 CacheTestThreads, thread i with
// view i, each started as soon as it is made; then a sleep of the given duration; then a
// stop is requested of every thread, and each in turn is waited for and deleted with its
// view. Answers 0. The factory, when given, makes the threads (a checking test's subclass).
int runCacheTest(DeviceUtils::BlockReaderCache& cache, std::chrono::milliseconds duration = kDefaultCacheTestDuration,
                 CacheTestStatistics* statistics = nullptr, const CacheTestThreadFactory& factory = {});

} // namespace KV
