#pragma once

#include "recognition/src/TiffNode.h"

namespace FileInf {

// The root of one parsed TIFF structure: holds its top-level IFD chains and says how the
// structure began.
class TiffFile : public TiffNode {
public:
    TiffFile(TiffByteOrder byteOrder, TiffSignatureKind signatureKind);
    ~TiffFile() override;

    TiffSignatureKind getSignatureKind() const { return m_signatureKind; }

private:
    TiffSignatureKind m_signatureKind;
};

} // namespace FileInf
