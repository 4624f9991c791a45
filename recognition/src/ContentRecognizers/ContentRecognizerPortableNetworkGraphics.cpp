#include "recognition/src/ContentRecognizers/ContentRecognizerPortableNetworkGraphics.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ByteCursor.h"
#include "recognition/src/ContentTypeTable.h"

#include <cstring>

namespace ContentRecognition {


namespace {

constexpr std::uint64_t kSignatureSize = 8;
// A chunk: 32-bit big-endian data length and four-letter type, the data, a 32-bit CRC.
constexpr std::uint32_t kChunkHeaderSize = 8;
constexpr std::uint32_t kChunkType = 4;
constexpr std::uint32_t kCrcSize = 4;

bool isAsciiLetter(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

ContentRecognizerPortableNetworkGraphics::ContentRecognizerPortableNetworkGraphics(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctPortableNetworkGraphics))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerPortableNetworkGraphics::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerPortableNetworkGraphics>(view);
}

std::uint64_t ContentRecognizerPortableNetworkGraphics::getSize()
{
    // The walk may not pass the type's largest size: no accepted size lies beyond it, and
    // the cursor throws there instead of reading on.
    FileInf::ByteCursor cursor(m_view, 0, contentTypeRecordAt(ctPortableNetworkGraphics).maximumSize);
    cursor.seek(kSignatureSize);
    for (;;) {
        const std::uint8_t* chunk = cursor.peek(kChunkHeaderSize);
        if (std::memcmp(chunk + kChunkType, "IEND", 4) == 0)
            return cursor.position() + kChunkHeaderSize + kCrcSize;
        for (std::uint32_t i = kChunkType; i < kChunkHeaderSize; ++i)
            if (!isAsciiLetter(chunk[i]))
                return 0;
        cursor.skip(std::uint64_t{Utils::readBigEndian32(chunk)} + kChunkHeaderSize + kCrcSize);
    }
}

} // namespace ContentRecognition
