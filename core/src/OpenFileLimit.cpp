#include "core/src/OpenFileLimit.h"

#include <sys/resource.h>

#include <fstream>

namespace Utils {

namespace {

// The most descriptors the kernel lets one process have: an unlimited hard limit can only
// be taken up to that.
rlim_t kernelOpenFileCeiling()
{
    std::ifstream file("/proc/sys/fs/nr_open");
    unsigned long long value = 0;
    if (file >> value && value > 0)
        return static_cast<rlim_t>(value);
    return 1024 * 1024;
}

} // namespace

std::uint64_t raiseOpenFileLimit()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY)
        wanted = kernelOpenFileCeiling();
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return static_cast<std::uint64_t>(limit.rlim_cur);
    struct rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
        return static_cast<std::uint64_t>(limit.rlim_cur);
    return static_cast<std::uint64_t>(wanted);
}

} // namespace Utils
