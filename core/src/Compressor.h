#pragma once

#include "core/src/Result.h"

#include <cstddef>
#include <cstdint>

namespace Compress {

// A push-style compressing stream: the caller writes any amount of input, the codec runs
// at once, and the produced bytes wait until the caller reads them. One thread uses an
// object at a time.
class Compressor {
public:
    virtual ~Compressor() = default;

    virtual Utils::Result write(const std::uint8_t* bytes, std::size_t length) = 0;
    // Makes everything written so far decodable from the output produced so far.
    virtual Utils::Result flush() = 0;
    // Ends the stream; no more input is accepted afterwards.
    virtual Utils::Result finish() = 0;
    // Output bytes waiting to be read.
    virtual std::uint64_t getAvailable() const = 0;
    // Moves up to maximum waiting output bytes to destination; delivered tells how many
    // (0 when nothing waits).
    virtual Utils::Result read(std::uint8_t* destination, std::size_t maximum, std::size_t& delivered) = 0;
};

} // namespace Compress
