#pragma once

#include "core/src/DataView.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/IntegrityOutcome.h"

#include <atomic>
#include <cstdint>

namespace FileInf {

// The checks a content type's format carries, run over a file of that type:
//   JFIF, Exif and generic JPEG   the picture decodes to its end of image (JpegDecodeCheck)
//   PNG                           every chunk's CRC (PngCrcCheck)
//   ZIP (Office, OpenDocument)    every member's CRC (ZipCrcCheck)
//   QuickTime (MOV, MP4, 3GP)     atoms tile the file, sample tables inside the media data,
//                                 video samples begin as their codec's (QuickTimeAtomCheck)
//   RIFF (AVI, WAV)               chunks to the header's length, an AVI's index
//                                 (RiffChunkCheck)
//   MP3                           one chain of frames to its end or its tags, as many as
//                                 its encoder's header counts (Mp3FrameCheck)
//   PDF                           startxref, cross-reference tables and %%EOF (PdfXrefCheck)
//   TIFF, ORF, RW2                IFDs, strips and tiles inside the file (TiffOffsetCheck)
// Every other kind carries no check its bytes can be held to, and is silent: its structure
// (a header's length, a chain of frames or blocks) passes as well with a piece of another
// file of the kind in its middle.
class IntegrityCheck {
public:
    // Whether the content type (with the file type its recognizer determined) has a check.
    static bool covers(ContentRecognition::ContentTypeIndex type, FileTypeId fileType);

    // The file is [0, size) of the view; a contradiction names a place within it. Once cancel
    // (may be null) is raised a long check ends silent.
    static IntegrityOutcome check(ContentRecognition::ContentTypeIndex type, FileTypeId fileType, Utils::DataView& view,
                                  std::uint64_t size, const std::atomic<bool>* cancel = nullptr);

private:
    static IntegrityOutcome runCheck(ContentRecognition::ContentTypeIndex type, FileTypeId fileType,
                                     Utils::DataView& view, std::uint64_t size, const std::atomic<bool>* cancel);
};

} // namespace FileInf
