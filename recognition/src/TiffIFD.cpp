/*
 * Builds and destroys a directory node, handing its parent to the base.
 */
#include "recognition/src/TiffIFD.h"

namespace FileInf {

TiffIFD::TiffIFD(TiffNode& parent, TiffByteOrder byteOrder, std::uint32_t offset)
    : TiffNode(tnkIFD, byteOrder, &parent), m_offset(offset)
{
}

TiffIFD::~TiffIFD() = default;

} // namespace FileInf
