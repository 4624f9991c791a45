#include "recognition/src/ContentRecognizers/ContentRecognizerIconCursor.h"

#include "core/src/DataView.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/ICOParser.h"

#include "core/src/ByteOrder.h"

#include <cstring>

namespace ContentRecognition {

ContentRecognizerIconCursor::ContentRecognizerIconCursor(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctIconCursor))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerIconCursor::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerIconCursor>(view);
}

std::uint64_t ContentRecognizerIconCursor::getSize()
{
    // "00 00 01" and "00 00 02" are common in other data (MPEG start codes among them).
    // A header that is no icon's, or one without images (length 0), is refused here,
    // before a parser is built.
    const std::uint8_t* header = m_view.requireBytes(0, 6);
    if (header[3] != 0 || (header[4] == 0 && header[5] == 0))
        return 0;
    FileInf::ICOParser parser(m_view);
    if (parser.parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return 0;
    if (!imagesAreProven(header[4] | header[5] << 8))
        return 0;
    m_fileType = parser.getFileType();
    return parser.getSize();
}

// Every directory entry must lead to an image: a bitmap information header (its size
// field, 40 or more) or a PNG signature at the entry's offset, within the type's largest
// size. Three bytes of signature are common in other data; without this a directory
// read from noise decides a file of up to 4 GB.
bool ContentRecognizerIconCursor::imagesAreProven(std::uint32_t count)
{
    static constexpr std::uint8_t kPNG[4] = {0x89, 'P', 'N', 'G'};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = m_view.requireBytes(6 + 16 * std::uint64_t{i}, 16);
        const std::uint64_t size = Utils::readLittleEndian32(entry + 8);
        const std::uint64_t offset = Utils::readLittleEndian32(entry + 12);
        if (size < 16 || offset + size > contentTypeRecordAt(ctIconCursor).maximumSize)
            return false;
        const std::uint8_t* image = m_view.tryGet(offset, 16);
        if (image == nullptr || m_view.tryGet(offset + size - 1, 1) == nullptr)
            return false;
        const std::uint32_t headerSize = Utils::readLittleEndian32(image);
        const bool bitmap = headerSize >= 40 && headerSize <= 124 && Utils::readLittleEndian16(image + 12) == 1;
        if (!bitmap && std::memcmp(image, kPNG, sizeof kPNG) != 0)
            return false;
    }
    return true;
}

} // namespace ContentRecognition
