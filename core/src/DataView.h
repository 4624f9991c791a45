#pragma once

#include "core/src/CheckedArithmetic.h"
#include "core/src/DataAccessError.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Utils {

// A read-only random-access view of a 64-bit byte address space that hands out pointers
// to runs of bytes it already holds. A pointer stays valid until the next getData on the
// same view (or on a view it reads from). No answer (null) is ordinary, not an error.
//
// Typed reads copy records out with memcpy (records from media are not aligned) and
// throw DataAccessError when the bytes are not there. Offsets and sizes come from
// scanned files: every size product is checked, never wrapped.
class DataView {
public:
    virtual ~DataView() = default;

    // Hint that about this many bytes will be read next; a view may prefetch.
    virtual void setReadAhead(std::uint64_t bytes) = 0;
    virtual std::uint32_t getUnitSize() = 0;
    virtual std::uint64_t getUnitCount() = 0;
    // The largest run getData serves at any offset inside the extent.
    virtual std::uint32_t getChunkSize() = 0;
    // The view offset where the chunk holding the offset begins; read as signed, it is
    // negative when that chunk begins before the view's byte 0.
    virtual std::uint64_t alignToChunk(std::uint64_t offset) = 0;
    virtual const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) = 0;

    const std::uint8_t* tryGet(std::uint64_t offset, std::uint32_t size) { return getData(offset, size); }

    // unit count × unit size, saturated instead of wrapped.
    std::uint64_t getExtent()
    {
        return saturatingMultiply(getUnitCount(), getUnitSize());
    }

    // size bytes at offset, or DataAccessError(offset, size).
    const std::uint8_t* requireBytes(std::uint64_t offset, std::uint32_t size)
    {
        const std::uint8_t* data = getData(offset, size);
        if (!data)
            throw DataAccessError(offset, size);
        return data;
    }

    // A copy of the record of type T at offset.
    template <class T>
    T require(std::uint64_t offset)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, requireBytes(offset, static_cast<std::uint32_t>(sizeof(T))), sizeof(T));
        return value;
    }
    template <class T>
    T requireHeader() { return require<T>(0); }
    template <class T>
    T requireAt512() { return require<T>(512); }

    // count elements of size(T) at offset, as bytes; a byte count above 32 bits is refused.
    template <class T>
    const std::uint8_t* requireArray(std::uint64_t count, std::uint64_t offset)
    {
        const std::uint32_t bytes = arrayBytes(count, sizeof(T), offset);
        return requireBytes(offset, bytes);
    }
    // As requireArray, but null instead of an exception.
    template <class T>
    const std::uint8_t* tryGetArray(std::uint64_t count, std::uint64_t offset)
    {
        if (count > std::numeric_limits<std::uint32_t>::max() / sizeof(T))
            return nullptr;
        return getData(offset, static_cast<std::uint32_t>(count * sizeof(T)));
    }

private:
    static std::uint32_t arrayBytes(std::uint64_t count, std::size_t elementSize, std::uint64_t offset)
    {
        if (count > std::numeric_limits<std::uint32_t>::max() / elementSize)
            throw DataAccessError(offset, std::numeric_limits<std::uint32_t>::max());
        return static_cast<std::uint32_t>(count * elementSize);
    }
};

// Free forwarder used by the parsers for their record structures.
template <class T>
T read(DataView& view, std::uint64_t offset)
{
    return view.require<T>(offset);
}

} // namespace Utils
