#pragma once

#include <cstdint>

namespace Utils {

// The processors this process may run on (its CPU affinity set); at least 1.
std::uint32_t getProcessorCount();

} // namespace Utils
