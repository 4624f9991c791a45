#pragma once

#include <cstdint>

namespace Utils {

// Raises this process's soft limit of open files to its hard limit, so that a scan of a
// card with many files is not stopped by a desktop's default of 1,024. Nothing changes
// when the limit cannot be raised. Answers the soft limit in force afterwards.
std::uint64_t raiseOpenFileLimit();

} // namespace Utils
