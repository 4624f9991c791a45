#include "recognition/src/ContentRecognizers/ContentRecognizerResourceInterchangeFileFormat.h"

#include "core/src/LogEntry.h"
#include "recognition/src/ContentTypeTable.h"
#include "core/src/ByteOrder.h"

#include <algorithm>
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
constexpr std::uint32_t kAVI = 57;

// An AVI of more than about 1 GiB (OpenDML) goes on after its first chunk in further
// "RIFF" chunks of form "AVIX", each up to about 1 GiB. The file ends after the last one
// that lies wholly on the medium and within the type's largest size; one whose size
// points beyond them is not counted.
std::uint64_t extendedAviEnd(Utils::DataView& view, std::uint64_t end)
{
    const std::uint64_t limit = contentTypeRecordAt(ctResourceInterchangeFileFormat).maximumSize;
    // Every step moves on by at least the 12 bytes of a chunk header, and the limit
    // bounds where it may go.
    for (;;) {
        const std::uint8_t* header = view.tryGet(end, 12);
        if (!header || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "AVIX", 4) != 0)
            return end;
        const std::uint64_t size = std::uint64_t{Utils::readLittleEndian32(header + 4)} + 8;
        const std::uint64_t padded = size + (size & 1);
        if (size < 12 || padded > limit - std::min(limit, end) || !view.tryGet(end + size - 1, 1))
            return end;
        end += padded;
    }
}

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
    if (m_fileType == kAVI && littleEndian && size >= 12) {
        const std::uint64_t firstEnd = std::uint64_t{size} + (size & 1);
        const std::uint64_t end = extendedAviEnd(m_view, firstEnd);
        if (end != firstEnd)
            return end;
    }
    return size;
}

} // namespace ContentRecognition
