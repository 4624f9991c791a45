/*
 * Copies picture size and camera names from QTKParser into the file info. A failed parse leaves
 * the file info untouched; empty brand or model texts are skipped.
 */
#include "recognition/src/FileTypeQTK.h"

#include "recognition/src/QTKParser.h"

namespace FileInf {

namespace {
}

std::unique_ptr<FileTypeHandler> FileTypeQTK::create(Utils::DataView& source, std::uint64_t fileSize, FileInfo* info)
{
    return std::make_unique<FileTypeQTK>(source, fileSize, info);
}

bool FileTypeQTK::analyze()
{
    QTKParser parser(*this);
    // A picture whose length cannot be measured (partial) is still a QuickTake picture.
    if (parser.parse(plMetadata | plFileType | plSize) == prFailed)
        return false;
    // Width and height are set only as a pair: a result of 640 by 0 sets neither.
    if (parser.getWidth() != 0 && parser.getHeight() != 0) {
        m_info->setWidth(parser.getWidth());
        m_info->setHeight(parser.getHeight());
    }
    if (!parser.getBrand().empty())
        m_info->setDeviceBrand(parser.getBrand());
    if (!parser.getModel().empty())
        m_info->setDeviceModel(parser.getModel());
    m_info->setFileType(ftQTK);
    return true;
}

} // namespace FileInf
