#include "recognition/src/ContentRecognizers/ContentRecognizerMPEG3.h"

#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

namespace {

// Frames that must follow each other before a parser is built: as many as the parser
// itself asks for, so that no stream it would accept is screened out here.
constexpr std::uint32_t kPreliminaryFrames = FileInf::MP3Parser::kMinimumFrames;

} // namespace

ContentRecognizerMPEG3::ContentRecognizerMPEG3(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctMPEG3))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerMPEG3::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerMPEG3>(view);
}

bool ContentRecognizerMPEG3::mayStartWith(const std::uint8_t* head)
{
    return FileInf::MP3Parser::mayStartStream(head);
}

bool ContentRecognizerMPEG3::verify()
{
    if (m_parser)
        return true;
    if (!FileInf::MP3Parser::startsFrameChain(m_view, kPreliminaryFrames))
        return false;
    auto parser = std::make_unique<FileInf::MP3Parser>(m_view);
    if (parser->parse(FileInf::plSize) == FileInf::prFailed)
        return false;
    m_parser = std::move(parser);
    return true;
}

std::uint64_t ContentRecognizerMPEG3::getSize()
{
    return m_parser ? m_parser->getSize() : 0;
}

} // namespace ContentRecognition
