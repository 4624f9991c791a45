/*
 * Measures a raw image by following the header's directory offset and adding the length of the
 * directory found there. verify and getSize share measure, which settles the byte order first
 * because the offset and the entry count are read with it. A result of 0 means refusal in both.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerPhaseOneRawTIF.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"

#include <cstring>

namespace ContentRecognition {

namespace {
constexpr std::uint32_t kMaxEntries = 512;
constexpr std::uint32_t kEntrySize = 16;
} // namespace

ContentRecognizerPhaseOneRawTIF::ContentRecognizerPhaseOneRawTIF(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctPhaseOneRawTIF))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerPhaseOneRawTIF::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerPhaseOneRawTIF>(view);
}

std::uint64_t ContentRecognizerPhaseOneRawTIF::measure(bool onlyCheck)
{
    const std::uint8_t* header = m_view.requireBytes(0, 12);
    const bool littleEndian = header[0] == 'I';
    // The mark is spelled backwards in little-endian files and sits one byte later: bytes 5 to 7
    // there, 4 to 6 otherwise.
    if (littleEndian ? std::memcmp(header + 5, "waR", 3) != 0 : std::memcmp(header + 4, "Raw", 3) != 0)
        return 0;
    const std::uint32_t order = littleEndian ? 1 : 2;
    const std::uint64_t directory = Utils::readOrdered32(header + 8, order);
    const std::uint32_t count = Utils::readOrdered32(m_view.requireBytes(directory, 8), order);
    if (count > kMaxEntries)
        return 0;
    // verify needs only a nonzero answer. For getSize, a directory at 1000 with 10 entries ends at
    // 1000 + 8 + 10 * 16 = 1168.
    if (onlyCheck)
        return 1;
    // 64-bit: a directory near the top of the 32-bit range must not wrap to a short file.
    return directory + 8 + std::uint64_t{count} * kEntrySize;
}

bool ContentRecognizerPhaseOneRawTIF::verify()
{
    return measure(true) != 0;
}

std::uint64_t ContentRecognizerPhaseOneRawTIF::getSize()
{
    return measure(false);
}

} // namespace ContentRecognition
