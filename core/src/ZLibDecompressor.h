#pragma once

#include "core/src/ByteQueue.h"
#include "core/src/Decompressor.h"

#include <cstdint>
#include <memory>

struct z_stream_s;

namespace Compress {

// Inflates zlib data (RFC 1950). Input written is queued and run through the codec at
// once; the output waits in a queue until it is read or discarded.
//
// Compressed data often comes from a scanned medium, where a small body can claim to
// inflate to gigabytes. The output queue is therefore capped: inflation stops once the
// waiting output reaches the limit, the rest of the input stays queued, and inflation
// resumes when read or discard makes room (or on the next write, flush, finish or
// inflate). Memory thus stays within the limit plus one piece, however the data inflates.
//
// After corrupt input the codec state is dropped and every later operation except
// getAvailable and discard answers resInternalError.
class ZLibDecompressor : public Decompressor {
public:
    static constexpr std::uint64_t kDefaultOutputLimit = 4u << 20;
    static constexpr std::size_t kStepSize = 4096;

    // outputLimit: the most output bytes that wait at any time (at least 1).
    explicit ZLibDecompressor(std::uint64_t outputLimit = kDefaultOutputLimit);
    ~ZLibDecompressor() override;
    ZLibDecompressor(const ZLibDecompressor&) = delete;
    ZLibDecompressor& operator=(const ZLibDecompressor&) = delete;

    Utils::Result write(const std::uint8_t* bytes, std::size_t length) override;
    Utils::Result flush() override;
    Utils::Result finish() override;
    std::uint64_t getAvailable() const override;
    // Besides delivering, resumes inflation held back by the output limit; its failure
    // (corrupt data further on) is the result, while the delivered bytes stay valid.
    Utils::Result read(std::uint8_t* destination, std::size_t maximum, std::size_t& delivered) override;
    // Drops up to length waiting bytes, then resumes inflation held back by the limit.
    Utils::Result discard(std::uint64_t length) override;

    // Runs queued input through the codec in steps of at most 4096 output bytes until
    // the input is used up, the stream has ended or the output limit is reached.
    // resInvalidParameter for corrupt data (the state is dropped), resInternalError
    // without a state.
    Utils::Result inflate();

    // The input queue: callers that keep compressed pieces themselves append them here
    // and then call inflate.
    Utils::ByteQueue& getInput() { return m_input; }
    // Input bytes the codec has not taken yet: held back by the output limit, or
    // following the end of the compressed stream.
    std::uint64_t getPendingInput() const { return m_input.getSize(); }
    // True once the codec has seen the end of the compressed stream (its check value
    // included); a truncated stream never gets there.
    bool isStreamEnded() const { return m_streamEnded; }
    bool isSetUp() const { return m_stream != nullptr; }
    std::uint64_t getOutputLimit() const { return m_outputLimit; }

private:
    struct StreamEnd {
        void operator()(z_stream_s* stream) const;
    };

    Utils::Result resumeAfterDrain();

    std::unique_ptr<z_stream_s, StreamEnd> m_stream;
    Utils::ByteQueue m_input;
    Utils::ByteQueue m_output;
    std::uint64_t m_outputLimit;
    bool m_heldBack = false;
    bool m_streamEnded = false;
};

} // namespace Compress
