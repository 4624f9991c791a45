#include "recognition/src/FileTypeTIFF.h"

#include "recognition/src/TiffAnalyzer.h"
#include "recognition/src/TiffParser.h"
#include "recognition/src/TiffProperties.h"

namespace FileInf {

std::unique_ptr<FileTypeHandler> FileTypeTIFF::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeTIFF>(source, fileSize, info);
}

bool FileTypeTIFF::analyze()
{
    TiffParser parser(*this, 0);
    if (parser.parse() == TiffParser::kFailed)
        return false;
    const TiffAnalyzer analyzer(parser);
    if (!analyzer.isClassified() || !analyzer.isSized())
        return false;
    m_info->setFileType(analyzer.getFileType());
    m_info->setByteOrder(parser.getRoot()->getByteOrder());
    m_info->setEstimatedFileSize(analyzer.getEnd());
    // The file type is set first: some size tags are read only for the types that use them.
    readTiffProperties(*parser.getRoot(), parser, *m_info);
    return true;
}

} // namespace FileInf
