#include "recognition/src/FileTypeMXF.h"

#include "recognition/src/MXFParser.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeMXF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeMXF>(source, fileSize, info);
}

bool FileTypeMXF::analyze()
{
    MXFParser parser(*this);
    parser.parse(plMetadata | plFileType | plSize);
    // Whatever the walk found, the signature made this an MXF file.
    m_info->setFileType(ftMXF);
    if (parser.getSize() != 0)
        m_info->setEstimatedFileSize(parser.getSize());
    parser.getProperties().applyTo(*m_info);
    return true;
}

} // namespace FileInf
