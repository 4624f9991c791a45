/*
 * Hands out one lock, built on the first call, which its holder may take again.
 */
#include "core/src/LogDispatcher.h"

namespace Log {

std::recursive_mutex& logLock()
{
    static std::recursive_mutex lock;
    return lock;
}

} // namespace Log
