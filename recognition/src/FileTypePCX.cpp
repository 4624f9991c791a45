/*
 * Reads the header through PCXHeader and derives size and depth from it.
 */
#include "recognition/src/FileTypePCX.h"

#include "recognition/src/PCXHeader.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypePCX::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypePCX>(source, fileSize, info);
}

bool FileTypePCX::analyze()
{
    const PCXHeader header = PCXHeader::read(*this);
    // Tested ahead of the setters, so a header refused here leaves the record as it was.
    if (!header.plausible())
        return false;
    m_info->setFileType(ftPCX);
    m_info->setByteOrder(boLSB);
    m_info->setWidth(header.width());
    m_info->setHeight(header.height());
    m_info->setBitsPerPixel(header.bitsPerPixel());
    return true;
}

} // namespace FileInf
