#pragma once

#include "core/src/SequentialInStream.h"
#include "core/src/SequentialOutStream.h"

#include <cstdint>

namespace Utils {

// A stream that can also seek and report and change its size. Failures of the 64-bit
// queries are all ones (kInvalidPosition); getLastError gives the errno of the last
// operation (0 after success) for Utils::ErrorMap.
class RandomAccessStream : public SequentialInStream, public SequentialOutStream {
public:
    static constexpr std::uint64_t kInvalidPosition = ~std::uint64_t{0};

    enum SeekOrigin : int { seekBegin = 0, seekCurrent = 1, seekEnd = 2 };

    ~RandomAccessStream() override = default;

    // position < size.
    bool hasMoreData() override;
    // Seeks by count from the current position; seeking past the end only moves the
    // position. Returns new position − old position (low 32 bits).
    std::uint32_t skip(std::uint32_t count) override;

    virtual std::uint64_t getPosition() = 0;
    virtual std::uint64_t getSize() = 0;
    virtual std::uint64_t seek(std::int64_t offset, int origin) = 0;
    virtual bool setSize(std::uint64_t size) = 0;
    virtual int getLastError() const = 0;

    // Seeks to 0; true when the position is then 0.
    bool rewind();
};

} // namespace Utils
