#include "recognition/src/ContentRecognizers/ContentRecognizerQuickTime.h"

#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

ContentRecognizerQuickTime::ContentRecognizerQuickTime(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctQuickTime))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerQuickTime::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerQuickTime>(view);
}

bool ContentRecognizerQuickTime::mayStartWith(const std::uint8_t* head)
{
    return FileInf::QTParser::mayStartMovie(head);
}

bool ContentRecognizerQuickTime::verify()
{
    if (m_parser)
        return true;
    const std::uint8_t* head = m_view.tryGet(0, 8);
    if (!head || !FileInf::QTParser::mayStartMovie(head))
        return false;
    auto parser = std::make_unique<FileInf::QTParser>(m_view, contentTypeRecordAt(ctQuickTime).maximumSize);
    if (parser->parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return false;
    m_parser = std::move(parser);
    return true;
}

std::uint64_t ContentRecognizerQuickTime::getSize()
{
    if (!verify())
        return 0;
    m_fileType = m_parser->getFileType();
    return m_parser->getSize();
}

} // namespace ContentRecognition
