#pragma once

#include "recognition/src/ContentRecognizer.h"

#include <cstdint>
#include <memory>

namespace ContentRecognition {

// Canon CRW raw images. The root heap's directory, which ends the file, is found by a
// search: after the camera's "Canon" text, the first position that closes a directory
// of the root heap's kind (several nested-heap entries) is its end, and a second such
// position within 24 KiB after it takes over, when there is one.
class ContentRecognizerCanonCRW : public ContentRecognizer {
public:
    explicit ContentRecognizerCanonCRW(Utils::DataView& view);
    static std::unique_ptr<ContentRecognizer> create(Utils::DataView& view);

    std::uint64_t getSize() override;

    // Directory entries examined over one measurement, at most. Real heaps close with a
    // few dozen entries; a search over hostile data stops here instead of reading up to
    // 65535 entries at each of its 49152 positions.
    static constexpr std::uint32_t kEntryBudget = 1u << 20;

private:
    // Whether position closes a heap directory: the 32-bit value there is the directory's
    // offset from the heap start, the directory's entries end exactly there and more than
    // one of them is a nested heap of the root heap's kinds.
    bool isHeapEnd(std::uint32_t position);
    std::uint32_t read32(std::uint64_t offset);
    std::uint16_t read16(const std::uint8_t* data) const;

    bool m_bigEndian = false;
    std::uint32_t m_heapStart = 0;
    std::uint32_t m_entriesLeft = kEntryBudget;
};

} // namespace ContentRecognition
