/*
 * Searches the first 512 bytes for a big-endian TIFF header and reads the camera properties from
 * the structure there. The position found becomes the start given to TiffParser. Without a match,
 * or when the parse fails, the file is refused before any field is set.
 */
#include "recognition/src/FileTypeMinoltaMRW.h"

#include "recognition/src/TiffParser.h"
#include "recognition/src/TiffProperties.h"

#include <cstring>

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeMinoltaMRW::create(Utils::DataView& source, std::uint64_t fileSize,
                                                            FileInfo* info)
{
    return std::make_unique<FileTypeMinoltaMRW>(source, fileSize, info);
}

bool FileTypeMinoltaMRW::analyze()
{
    static constexpr std::uint8_t kTiffHeader[4] = {0x4D, 0x4D, 0x00, 0x2A};
    const std::uint8_t* head = requireBytes(0, 512);
    // 0 can stand for "not found" because the search starts at 32.
    std::uint64_t start = 0;
    // The last p is 507, comparing bytes 507 to 510; the first match wins.
    for (std::uint32_t p = 32; p + 4 <= 511; ++p) {
        if (std::memcmp(head + p, kTiffHeader, 4) == 0) {
            start = p;
            break;
        }
    }
    if (start == 0)
        return false;
    TiffParser parser(*this, start);
    if (parser.parse() == TiffParser::kFailed)
        return false;
    m_info->setFileType(ftMRW);
    m_info->setByteOrder(parser.getRoot()->getByteOrder());
    readTiffProperties(*parser.getRoot(), parser, *m_info);
    return true;
}

} // namespace FileInf
