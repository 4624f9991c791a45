#include "recognition/src/ContentRecognizers/ContentRecognizerQuickTime.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

namespace {

// The length of the atom at a run offset; 0 where it cannot be read or is below the
// atom header.
std::uint64_t atomLength(Utils::DataView& view, std::uint64_t at)
{
    const std::uint8_t* header = view.getData(at, 4);
    const std::uint32_t length = header ? Utils::readBigEndian32(header) : 0;
    return length < 8 ? 0 : length;
}

} // namespace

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
        const std::uint64_t size = m_memo->chainEndAt(ScanMemo::Chain::atoms, &atomLength, type);
        if (size != 0 && size != ScanMemo::kChainFails) {
            m_chainSize = size;
            m_fileType = type;
            return true;
        }
    }
    auto parser = std::make_unique<FileInf::QTParser>(m_view, contentTypeRecordAt(ctQuickTime).maximumSize);
    if (parser->parse(FileInf::plFileType | FileInf::plSize) == FileInf::prFailed)
        return false;
    if (m_memo)
        m_memo->rememberChain(ScanMemo::Chain::atoms, parser->getSize(), parser->getSize(), parser->getFileType());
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
