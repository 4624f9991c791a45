#include "recognition/src/ContentRecognizers/ContentRecognizerGraphicsInterchangeFormat.h"

#include "core/src/LogEntry.h"
#include "recognition/src/ByteCursor.h"
#include "recognition/src/ContentTypeTable.h"

#include <cstring>

namespace ContentRecognition {

namespace {

constexpr const char* kLogTag = "src/ContentRecognizers/ContentRecognizerGraphicsInterchangeFormat";

// The logical screen descriptor follows the 6-byte signature; its flags say whether a
// global colour table follows it.
constexpr std::uint64_t kScreenDescriptor = 6;
constexpr std::uint32_t kScreenDescriptorSize = 7;
constexpr std::uint32_t kScreenFlags = 4;
// An image descriptor after its separator: position and size, then its flags.
constexpr std::uint32_t kImageDescriptorSize = 9;
constexpr std::uint32_t kImageFlags = 8;

constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kPlainTextOld = 0x01;
constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImageSeparator = 0x2C;

std::uint64_t colourTableBytes(std::uint8_t flags)
{
    return (flags & 0x80) ? 3u * (2u << (flags & 7)) : 0;
}

// Steps over data sub-blocks up to and past their zero-length terminator.
void skipSubBlocks(FileInf::ByteCursor& cursor)
{
    for (;;) {
        const std::uint8_t length = cursor.u8();
        if (length == 0)
            return;
        cursor.skip(length);
    }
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

std::uint64_t ContentRecognizerGraphicsInterchangeFormat::getSize()
{
    // The walk may not pass the type's largest size: no accepted size lies beyond it, and
    // the cursor throws there instead of reading on.
    FileInf::ByteCursor cursor(m_view, 0, contentTypeRecordAt(ctGraphicsInterchangeFormat).maximumSize);
    cursor.seek(kScreenDescriptor);
    const std::uint8_t screenFlags = cursor.take(kScreenDescriptorSize)[kScreenFlags];
    cursor.skip(colourTableBytes(screenFlags));
    for (;;) {
        const std::uint8_t tag = cursor.u8();
        switch (tag) {
        case kTrailer:
            return cursor.position();
        case kPlainTextOld:
            break;
        case kExtension:
            cursor.skip(1); // the label
            skipSubBlocks(cursor);
            break;
        case kImageSeparator: {
            const std::uint8_t flags = cursor.take(kImageDescriptorSize)[kImageFlags];
            cursor.skip(colourTableBytes(flags) + 1); // the local table and the LZW code size
            skipSubBlocks(cursor);
            break;
        }
        default:
            KV_LOG(kLogTag, Log::kDebug) << "Unexpected GIF tag " << static_cast<unsigned>(tag);
            return 0;
        }
    }
}

} // namespace ContentRecognition
