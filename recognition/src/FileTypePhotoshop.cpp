#include "recognition/src/FileTypePhotoshop.h"

#include "core/src/DataAccessError.h"
#include "recognition/src/PhotoshopHeader.h"

#include <limits>

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypePhotoshop::create(Utils::DataView& source, std::uint64_t fileSize,
                                                           FileInfo* info)
{
    return std::make_unique<FileTypePhotoshop>(source, fileSize, info);
}

bool FileTypePhotoshop::analyze()
{
    const PhotoshopHeader header = PhotoshopHeader::read(*this);

    // The end of the image data only tells a CS1 image from a Photoshop document.
    std::uint64_t end = header.imageData;
    if (header.compression == PhotoshopHeader::kRaw) {
        end = header.rawImageEnd();
    } else if (header.compression == PhotoshopHeader::kPackBits) {
        const std::uint64_t entries = header.rowCountEntries();
        // Row byte counts that run past the view cannot be read; refuse at once instead of
        // reading up to that point first.
        const std::uint64_t extent = getExtent();
        if (header.imageData > extent || 2 * entries > extent - header.imageData)
            throw Utils::DataAccessError(header.imageData, std::numeric_limits<std::uint32_t>::max());
        end = header.imageData + 2 * entries + sumPhotoshopRowCounts(*this, header.imageData, entries);
    }

    const bool cs1 = isSinarCS1Length(end);
    if (cs1)
        m_info->setDeviceBrand("Sinar");
    m_info->setFileType(cs1 ? ftCS1 : ftPSD);
    m_info->setByteOrder(boMSB);
    m_info->setWidth(header.columns);
    m_info->setHeight(header.rows);
    m_info->setBitsPerPixel(std::uint32_t{header.channels} * header.depth);
    return true;
}

} // namespace FileInf
