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
    if (m_parser || m_chainSize != 0)
        return true;
    const std::uint8_t* head = m_view.tryGet(0, 8);
    if (!head || !FileInf::QTParser::mayStartMovie(head))
        return false;
    // A position that a walk of an earlier candidate passed as the start of one of its
    // top-level atoms: the walk from here ends where that one ended, and is not repeated
    // (a chain of small atoms would otherwise be walked again from each of its atoms).
    if (m_memo) {
        FileInf::FileTypeId type = 0;
        if (const std::uint64_t size = m_memo->chainEndAt(type); size != 0) {
            m_chainSize = size;
            m_fileType = type;
            return true;
        }
    }
    auto parser = std::make_unique<FileInf::QTParser>(m_view);
    if (parser->parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return false;
    if (m_memo)
        m_memo->rememberChain(parser->getSize(), parser->getFileType());
    m_parser = std::move(parser);
    return true;
}

std::uint64_t ContentRecognizerQuickTime::getSize()
{
    if (!verify())
        return 0;
    if (m_chainSize != 0)
        return m_chainSize;
    m_fileType = m_parser->getFileType();
    return m_parser->getSize();
}

} // namespace ContentRecognition
