#include "recognition/src/ContentRecognizers/ContentRecognizerCanonCRW.h"

#include "core/src/ByteOrder.h"
#include "core/src/DataAccessError.h"
#include "core/src/FindInDataView.h"
#include "recognition/src/ContentTypeTable.h"

namespace ContentRecognition {

namespace {

constexpr std::uint8_t kCanon[5] = {'C', 'a', 'n', 'o', 'n'};
constexpr std::uint64_t kSearchStart = 26;
// The camera text lies beyond the first kilobyte in every real file.
constexpr std::uint64_t kLatestFalseCanon = 1023;
constexpr std::uint32_t kSearchSpan = 24576;
constexpr std::uint32_t kEntrySize = 10;
// Nested heaps of the root directory (image properties, Exif information and the like).
constexpr std::uint16_t kRootHeapTags[] = {0x2005, 0x2007, 0x2008, 0x300A};

bool isRootHeapTag(std::uint16_t tag)
{
    for (const std::uint16_t known : kRootHeapTags)
        if (tag == known)
            return true;
    return false;
}

} // namespace

ContentRecognizerCanonCRW::ContentRecognizerCanonCRW(Utils::DataView& view)
    : ContentRecognizer(view, contentTypeRecordAt(ctCanonCRW))
{
}

std::unique_ptr<ContentRecognizer> ContentRecognizerCanonCRW::create(Utils::DataView& view)
{
    return std::make_unique<ContentRecognizerCanonCRW>(view);
}

std::uint32_t ContentRecognizerCanonCRW::read32(std::uint64_t offset)
{
    const std::uint8_t* data = m_view.requireBytes(offset, 4);
    return m_bigEndian ? Utils::readBigEndian32(data) : Utils::readLittleEndian32(data);
}

std::uint16_t ContentRecognizerCanonCRW::read16(const std::uint8_t* data) const
{
    return m_bigEndian ? Utils::readBigEndian16(data) : Utils::readLittleEndian16(data);
}

bool ContentRecognizerCanonCRW::isHeapEnd(std::uint32_t position)
{
    // Offsets within the heap are 32-bit and wrap as the file's own arithmetic does.
    const std::uint32_t directory = read32(position);
    if (position - m_heapStart < directory)
        return false;
    const std::uint32_t start = m_heapStart + directory;
    const std::uint32_t count = read16(m_view.requireBytes(start, 2));
    if (position != directory + count * kEntrySize + m_heapStart + 2)
        return false;
    std::uint32_t nested = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (m_entriesLeft == 0)
            return false;
        --m_entriesLeft;
        const std::uint8_t* entry = m_view.requireBytes(std::uint64_t{start} + 2 + std::uint64_t{kEntrySize} * k, 2);
        if (isRootHeapTag(read16(entry)) && ++nested > 1)
            return true;
    }
    return false;
}

std::uint64_t ContentRecognizerCanonCRW::getSize()
{
    m_entriesLeft = kEntryBudget;
    m_bigEndian = m_view.require<std::uint8_t>(0) == 'M';
    m_heapStart = read32(2);

    const std::uint64_t limit = contentTypeRecordAt(ctCanonCRW).maximumSize;
    const std::uint64_t canon = Utils::findInDataView(m_view, kCanon, sizeof kCanon, kSearchStart, limit);
    if (canon == Utils::kNotFound || canon <= kLatestFalseCanon)
        return 0;
    // The text lies within the type's maximum, so every position below fits 32 bits.
    const auto first = static_cast<std::uint32_t>(canon);

    std::uint64_t result = 0;
    std::uint32_t heapEnd = 0;
    for (std::uint32_t i = first; i < first + kSearchSpan; ++i) {
        if (isHeapEnd(i)) {
            heapEnd = i;
            result = std::uint64_t{i} + 4;
            break;
        }
    }
    if (result == 0)
        return 0;
    // A later directory of the same kind closes the file instead. Bytes that are not
    // there end this search only.
    try {
        for (std::uint32_t j = heapEnd + 4; j < heapEnd + 4 + kSearchSpan; ++j) {
            if (isHeapEnd(j)) {
                result = std::uint64_t{j} + 4;
                break;
            }
        }
    } catch (const Utils::DataAccessError&) {
    }
    return result;
}

} // namespace ContentRecognition
