/*
 * Puts one cache under load from several threads at once, each reading through a view of its own,
 * and adds up their counters after they have ended.
 */
#include "engine/src/CacheTest.h"

#include <thread>

namespace KV {

int runCacheTest(DeviceUtils::BlockReaderCache& cache, std::chrono::milliseconds duration,
                 CacheTestStatistics* statistics, const CacheTestThreadFactory& factory)
{
    struct Worker {
        std::unique_ptr<DeviceUtils::BlockReaderCacheView> view;
        std::unique_ptr<CacheTestThread> thread;
        bool started = false;
    };
    std::vector<Worker> workers;
    workers.reserve(kCacheTestThreads);
    const auto began = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < kCacheTestThreads; ++i) {
        Worker worker;
        worker.view = std::make_unique<DeviceUtils::BlockReaderCacheView>(cache);
        worker.thread = factory ? factory(*worker.view) : std::make_unique<CacheTestThread>(*worker.view);
        worker.started = worker.thread->start();
        // Moving the Worker moves only the pointers, so the reference the thread was given to its
        // view stays good.
        workers.push_back(std::move(worker));
    }
    std::this_thread::sleep_for(duration);
    // All are asked before any is waited for, so they wind down together.
    for (Worker& worker : workers)
        worker.thread->requestStop();
    CacheTestStatistics result;
    for (Worker& worker : workers) {
        worker.thread->wait();
        result.exitCodes.push_back(worker.started ? worker.thread->getExitCode() : Threads::Thread::kExitCodeUnknown);
        result.reads += worker.thread->getReadCount();
        result.nullAnswers += worker.thread->getNullAnswerCount();
        // The thread goes first because it reads through the view.
        worker.thread.reset();
        worker.view.reset();
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (statistics)
        *statistics = std::move(result);
    return 0;
}

} // namespace KV
