#pragma once

#include "core/src/ByteQueue.h"
#include "core/src/Compressor.h"

#include <cstdint>
#include <memory>

struct z_stream_s;

namespace Compress {

// Deflates into the gzip format (RFC 1952) at the best compression level. Input written
// is compressed at once; the output waits in a queue until it is read. After a codec
// error the state is dropped and every later operation answers resInternalError (and
// getAvailable 0).
class ZLibCompressor : public Compressor {
public:
    static constexpr std::size_t kStepSize = 4096;

    ZLibCompressor();
    ~ZLibCompressor() override;
    ZLibCompressor(const ZLibCompressor&) = delete;
    ZLibCompressor& operator=(const ZLibCompressor&) = delete;

    // After finish, writing more is refused with resInternalError; the finished output
    // stays readable.
    Utils::Result write(const std::uint8_t* bytes, std::size_t length) override;
    Utils::Result flush() override;
    Utils::Result finish() override;
    std::uint64_t getAvailable() const override;
    Utils::Result read(std::uint8_t* destination, std::size_t maximum, std::size_t& delivered) override;

    bool isSetUp() const { return m_stream != nullptr; }
    bool isFinished() const { return m_finished; }

private:
    struct StreamEnd {
        void operator()(z_stream_s* stream) const;
    };

    Utils::Result compressWithoutFlush();
    Utils::Result flushOutput();
    Utils::Result finishStream();
    Utils::Result fail();

    std::unique_ptr<z_stream_s, StreamEnd> m_stream;
    Utils::ByteQueue m_input;
    Utils::ByteQueue m_output;
    bool m_finished = false;
};

} // namespace Compress
