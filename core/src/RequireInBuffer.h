#pragma once

#include "core/src/DataAccessError.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Utils {

// A copy of the record of type T at offset of an in-memory byte vector, or
// DataAccessError(offset, size of T) when it does not lie wholly inside the vector.
template <class T>
T requireInBuffer(const std::vector<std::uint8_t>& buffer, std::uint64_t offset)
{
    static_assert(std::is_trivially_copyable_v<T>);
    if (offset > buffer.size() || sizeof(T) > buffer.size() - offset)
        throw DataAccessError(offset, static_cast<std::uint32_t>(sizeof(T)));
    T value;
    std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

} // namespace Utils
