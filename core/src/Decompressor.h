#pragma once

#include "core/src/Result.h"

#include <cstddef>
#include <cstdint>

namespace Compress {

// A push-style decompressing stream: the caller writes compressed input, the codec runs
// at once, and the produced bytes wait until the caller reads or discards them. One
// thread uses an object at a time.
class Decompressor {
public:
    virtual ~Decompressor() = default;

    virtual Utils::Result write(const std::uint8_t* bytes, std::size_t length) = 0;
    virtual Utils::Result flush() = 0;
    virtual Utils::Result finish() = 0;
    // Output bytes waiting to be read.
    virtual std::uint64_t getAvailable() const = 0;
    // Moves up to maximum waiting output bytes to destination; delivered tells how many
    // (0 when nothing waits).
    virtual Utils::Result read(std::uint8_t* destination, std::size_t maximum, std::size_t& delivered) = 0;
    // Drops up to length waiting output bytes.
    virtual Utils::Result discard(std::uint64_t length) = 0;
};

} // namespace Compress
