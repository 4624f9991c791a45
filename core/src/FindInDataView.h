#pragma once

#include "core/src/DataView.h"

#include <cstdint>

namespace Utils {

inline constexpr std::uint64_t kNotFound = ~std::uint64_t{0};

// The view offset of the first occurrence of the length bytes of pattern that begins at
// or after start and ends at or before end (cut to the view's extent), or kNotFound when
// there is none or a read fails. An empty pattern matches at start. The view is read one
// chunk at a time; matches that straddle chunk boundaries are found.
std::uint64_t findInDataView(DataView& view, const void* pattern, std::uint32_t length, std::uint64_t start,
                             std::uint64_t end);

} // namespace Utils
