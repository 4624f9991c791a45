#include "recognition/src/ContentRecognizers/ContentRecognizerResourceInterchangeFileFormat.h"

#include "core/src/LogEntry.h"
#include "recognition/src/ContentTypeTable.h"
#include "core/src/ByteOrder.h"

#include <cstring>
#include <string_view>

namespace ContentRecognition {


namespace {

constexpr const char* kLogTag = "src/ContentRecognizers/ContentRecognizerResourceInterchangeFileFormat";

struct FormType {
    const char* form;
    std::size_t compared;
    std::uint32_t fileType;
};

// Tried in order; the first match decides.
constexpr FormType kFormTypes[] = {
    {"AVI ", 4, 57}, {"WAVE", 4, 58}, {"RMID", 4, 59}, {"CDR", 3, 60},
    {"ACON", 4, 61}, {"DLS ", 4, 62}, {"WEBP", 4, 63},
};
constexpr std::uint32_t kGenericRIFF = 56;

} // namespace

ContentRecognizerResourceInterchangeFileFormat::ContentRecognizerResourceInterchangeFileFormat(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctResourceInterchangeFileFormat))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerResourceInterchangeFileFormat::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerResourceInterchangeFileFormat>(view);
}

bool ContentRecognizerResourceInterchangeFileFormat::verify()
{
    const std::uint8_t kind = m_view.require<std::uint8_t>(3);
    return kind == 'F' || kind == 'X';
}

std::uint64_t ContentRecognizerResourceInterchangeFileFormat::getSize()
{
    const bool littleEndian = m_view.require<std::uint8_t>(3) == 'F';
    const std::uint8_t* sizeField = m_view.requireBytes(4, 4);
    const std::uint32_t size = (littleEndian ? Utils::readLittleEndian32(sizeField) : Utils::readBigEndian32(sizeField)) + 8u; // wraps in 32 bits
    const std::uint8_t* form = m_view.requireBytes(8, 4);
    m_fileType = kGenericRIFF;
    bool known = false;
    for (const FormType& type : kFormTypes)
        if (std::memcmp(form, type.form, type.compared) == 0) {
            m_fileType = type.fileType;
            known = true;
            break;
        }
    if (!known) {
        KV_LOG(kLogTag, Log::kDebug) << "Unrecognized RIFF content: "
                                     << std::string_view(reinterpret_cast<const char*>(form), 4);
    }
    return size;
}

} // namespace ContentRecognition
