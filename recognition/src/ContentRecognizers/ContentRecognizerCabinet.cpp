#include "recognition/src/ContentRecognizers/ContentRecognizerCabinet.h"

#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/HeaderFields.h"

namespace ContentRecognition {

using namespace FileInf::HeaderFields;

ContentRecognizerCabinet::ContentRecognizerCabinet(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctCabinet))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerCabinet::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerCabinet>(view);
}

std::uint64_t ContentRecognizerCabinet::getSize()
{
    return le32(m_view.requireBytes(8, 4));
}

} // namespace ContentRecognition
