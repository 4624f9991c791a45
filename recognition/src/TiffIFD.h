#pragma once

#include "recognition/src/TiffNode.h"

#include <cstdint>

namespace FileInf {

// One image file directory: an entry count at its offset, then 12-byte entries; the
// next-IFD link follows the last entry.
class TiffIFD : public TiffNode {
public:
    TiffIFD(TiffNode& parent, TiffByteOrder byteOrder, std::uint32_t offset);
    ~TiffIFD() override;

    // Position of the entry count, relative to the structure the IFD was read from.
    std::uint32_t getOffset() const { return m_offset; }
    std::uint64_t getAbsoluteOffset() const { return m_offset + getBaseOffset(); }
    // 2 + 12 × the number of entries read.
    std::uint64_t getSize() const { return 2 + 12 * static_cast<std::uint64_t>(getTagCount()); }

private:
    std::uint32_t m_offset;
};

} // namespace FileInf
