#include "recognition/src/ContentRecognizers/ContentRecognizerGraphicsInterchangeFormat.h"

#include "core/src/LogEntry.h"
#include "recognition/src/ContentTypeTable.h"

#include <cstring>

namespace ContentRecognition {

namespace {

constexpr const char* kLogTag = "src/ContentRecognizers/ContentRecognizerGraphicsInterchangeFormat";

std::uint64_t colourTableBytes(std::uint8_t flags)
{
    return (flags & 0x80) ? 3u * (2u << (flags & 7)) : 0;
}

} // namespace

ContentRecognizerGraphicsInterchangeFormat::ContentRecognizerGraphicsInterchangeFormat(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctGraphicsInterchangeFormat))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerGraphicsInterchangeFormat::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerGraphicsInterchangeFormat>(view);
}

bool ContentRecognizerGraphicsInterchangeFormat::verify()
{
    const std::uint8_t* header = m_view.requireBytes(0, 6);
    return std::memcmp(header, "GIF87a", 6) == 0 || std::memcmp(header, "GIF89a", 6) == 0;
}

std::uint64_t ContentRecognizerGraphicsInterchangeFormat::skipSubBlocks(std::uint64_t position)
{
    const std::uint64_t limit = contentTypeRecordAt(ctGraphicsInterchangeFormat).maximumSize;
    for (;;) {
        const std::uint8_t length = m_view.require<std::uint8_t>(position);
        position += length + 1u;
        if (length == 0 || position > limit)
            return position;
    }
}

std::uint64_t ContentRecognizerGraphicsInterchangeFormat::getSize()
{
    const std::uint8_t* screen = m_view.requireBytes(6, 7);
    std::uint64_t position = 13 + colourTableBytes(screen[4]);
    // A walk past the type's maximum cannot end in an accepted size; it stops there.
    const std::uint64_t limit = contentTypeRecordAt(ctGraphicsInterchangeFormat).maximumSize;
    while (position <= limit) {
        const std::uint8_t tag = m_view.require<std::uint8_t>(position);
        switch (tag) {
        case 0x3B:
            return position + 1;
        case 0x01:
            ++position;
            break;
        case 0x21:
            position = skipSubBlocks(position + 2);
            break;
        case 0x2C: {
            const std::uint8_t flags = m_view.require<std::uint8_t>(position + 9);
            position = skipSubBlocks(position + 11 + colourTableBytes(flags));
            break;
        }
        default:
            KV_LOG(kLogTag, Log::kDebug) << "Unexpected GIF tag " << static_cast<unsigned>(tag);
            return 0;
        }
    }
    return position;
}

} // namespace ContentRecognition
