/*
 * Builds and destroys the root node; its null parent ends getParent walks.
 */
#include "recognition/src/TiffFile.h"

namespace FileInf {

TiffFile::TiffFile(TiffByteOrder byteOrder, TiffSignatureKind signatureKind)
    : TiffNode(tnkFile, byteOrder, nullptr), m_signatureKind(signatureKind)
{
}

TiffFile::~TiffFile() = default;

} // namespace FileInf
