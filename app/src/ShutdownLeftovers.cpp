#include "app/src/ShutdownLeftovers.h"

#include "core/src/Thread.h"

#include <mutex>
#include <vector>

namespace KVApp {

namespace {

struct Held {
    std::mutex lock;
    std::vector<std::shared_ptr<void>> objects;
};

// Never destroyed, not even at the process's end: the static destructors would otherwise
// destroy the objects under the workers that still use them.
Held& held()
{
    static Held* const instance = new Held;
    return *instance;
}

} // namespace

void ShutdownLeftovers::keepThread(std::unique_ptr<Threads::Thread> thread)
{
    if (thread)
        hold(std::shared_ptr<void>(std::move(thread)));
}

std::size_t ShutdownLeftovers::count()
{
    std::lock_guard<std::mutex> lock(held().lock);
    return held().objects.size();
}

void ShutdownLeftovers::hold(std::shared_ptr<void> object)
{
    std::lock_guard<std::mutex> lock(held().lock);
    held().objects.push_back(std::move(object));
}

} // namespace KVApp
