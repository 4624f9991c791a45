/*
 * Counts the processors in the calling thread's affinity mask, giving 1 when it cannot be read.
 */
#include "core/src/ProcessorCount.h"

#include <sched.h>

namespace Utils {

std::uint32_t getProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<std::uint32_t>(count) : 1;
}

} // namespace Utils
