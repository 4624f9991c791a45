#pragma once

#include "core/src/DataView.h"

#include <cstdint>
#include <functional>

namespace FileInf {

// Inflates a zlib stream (RFC 1950: deflate data closed by the Adler-32 of what they
// inflate to) that lies in [begin, end) of a view, as a PDF's FlateDecode streams are
// written. Inflated means every byte of the range was taken by the stream, its data
// inflated without an error and its checksum held: a piece of another file inside, or a
// stream cut short, cannot pass. Bytes after the stream's end within the range may only be
// white space (a line break before "endstream").
class FlateStream {
public:
    enum class Outcome : std::uint8_t {
        Inflated,
        Broken,      // the data do not inflate, or the stream ends short
        BadChecksum, // the data inflate to their end, but not to the checksum behind them
        Unreadable,  // the view cannot serve its bytes
        TooLarge,    // it inflates to more than the caller allows
    };

    struct Result {
        Outcome outcome = Outcome::Broken;
        std::uint64_t failedAt = 0; // Broken: where the inflater stood
        std::uint64_t inflated = 0; // the bytes it inflated to
    };

    // What it inflates to goes to sink (may be empty), piece by piece; a sink answering
    // false stops the inflation as TooLarge. At most maxOutput bytes are inflated.
    using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
    static Result inflate(Utils::DataView& view, std::uint64_t begin, std::uint64_t end, std::uint64_t maxOutput,
                          const Sink& sink = {});
};

} // namespace FileInf
