#pragma once

#include "recognition/src/Parser.h"

#include <array>
#include <cstdint>

namespace Compress {
class ZLibDecompressor;
}

namespace FileInf {

// Shockwave Flash, plain ("FWS") or with a zlib-compressed body ("CWS"). A plain file is as
// long as its header says; a compressed one is measured by inflating its body until it
// yields the announced length and the zlib stream has ended. The frame rectangle at the
// start of the body gives the width and height in pixels.
//
// Levels: with plMetadata or plSize the size and the frame are read; with neither, only
// the signature is checked. The file type is never set (the handler knows it). Results:
// prComplete or prFailed, never prPartial.
class SWFParser : public Parser {
public:
    explicit SWFParser(Utils::DataView& source, std::uint64_t end = kToEndOfSource);

    // The longest inflated body accepted (128 MiB): larger claims are not Flash files.
    static constexpr std::uint64_t kMaxBodyLength = 0x8000000;
    // Compressed bytes fed one at a time after the body is complete, so that the end of
    // the deflate data and the zlib check value count to the file.
    static constexpr std::uint32_t kMaxTrailingBytes = 8;

    bool isCompressed() const { return m_compressed; }
    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }

protected:
    EParseResult parseBody() override;
    void reset() override;

private:
    using BodyStart = std::array<std::uint8_t, 32>;

    bool measureCompressed(std::uint32_t lengthField, BodyStart& body);
    void readFrame(const BodyStart& body);

    bool m_compressed = false;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
};

} // namespace FileInf
