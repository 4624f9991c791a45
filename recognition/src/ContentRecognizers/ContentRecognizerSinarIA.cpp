/*
 * Measures a Sinar IA raw image from its 12-byte header and a directory of 16-byte entries. The
 * little-endian entry count stands at byte 4 and the directory's position at byte 8. verify
 * accepts a file on that count alone; getSize tests the count again, since it bounds the walk, and
 * returns the furthest block end in the directory.
 */
#include "recognition/src/ContentRecognizers/ContentRecognizerSinarIA.h"

#include "core/src/ByteOrder.h"
#include "recognition/src/ContentTypeTable.h"

#include <algorithm>

namespace ContentRecognition {

namespace {
constexpr std::uint32_t kMaxEntries = 32;
constexpr std::uint32_t kEntrySize = 16;

bool isEntryCount(std::uint32_t count)
{
    return count >= 1 && count <= kMaxEntries;
}
} // namespace

ContentRecognizerSinarIA::ContentRecognizerSinarIA(Utils::DataView& view) : ContentRecognizer(view, contentTypeRecordAt(ctSinarIA))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerSinarIA::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerSinarIA>(view);
}

bool ContentRecognizerSinarIA::verify()
{
    return isEntryCount(Utils::readLittleEndian32(m_view.requireBytes(0, 12) + 4));
}

std::uint64_t ContentRecognizerSinarIA::getSize()
{
    const std::uint8_t* header = m_view.requireBytes(0, 12);
    const std::uint32_t count = Utils::readLittleEndian32(header + 4);
    const std::uint64_t directory = Utils::readLittleEndian32(header + 8);
    if (!isEntryCount(count))
        return 0;
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The first two values of an entry add up to its block's end: 4096 and 1000 give 5096.
        // Blocks may stand in any order, hence the maximum.
        const std::uint8_t* entry = m_view.requireBytes(directory + std::uint64_t{kEntrySize} * i, kEntrySize);
        // 64-bit: a block near the top of the 32-bit range must not wrap to a short file.
        end = std::max(end, std::uint64_t{Utils::readLittleEndian32(entry)} + Utils::readLittleEndian32(entry + 4));
    }
    return end;
}

} // namespace ContentRecognition
