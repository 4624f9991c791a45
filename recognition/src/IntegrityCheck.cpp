/*
 * Picks one checker by content type and hands back its outcome, with the failure position limited
 * to the file's size. check calls runCheck, which asks covers first, so an uncovered type ends
 * silent without a read of the view. The switches in covers and runCheck must be changed together,
 * since a type added to covers alone lands in the TIFF check.
 */
#include "recognition/src/IntegrityCheck.h"

#include "recognition/src/JpegDecodeCheck.h"
#include "recognition/src/Mp3FrameCheck.h"
#include "recognition/src/PdfXrefCheck.h"
#include "recognition/src/PngCrcCheck.h"
#include "recognition/src/QuickTimeAtomCheck.h"
#include "recognition/src/RiffChunkCheck.h"
#include "recognition/src/TiffOffsetCheck.h"
#include "recognition/src/ZipCrcCheck.h"

#include <algorithm>

namespace FileInf {

using namespace ContentRecognition;

bool IntegrityCheck::covers(ContentTypeIndex type, FileTypeId fileType)
{
    switch (type) {
    case ctJFIFJPEG:
    case ctExifJPEG:
    case ctGenericJPEG:
    case ctPortableNetworkGraphics:
    case ctZIP:
    case ctQuickTime:
    case ctResourceInterchangeFileFormat:
    case ctMPEG3:
    case ctTaggedImageFileFormat:
    case ctOlympusORF:
    case ctPanasonicRAW:
        return true;
    case ctPDF:
        // The content type alone is not enough here: with any other file type, a ctPDF file gets
        // no check.
        return fileType == ftPDF;
    default:
        return false;
    }
}

// The limit is size itself, one past the last byte: with size 1000, a failedAt of 4096 becomes
// 1000, while 999 stays.
IntegrityOutcome IntegrityCheck::check(ContentTypeIndex type, FileTypeId fileType, Utils::DataView& view,
                                       std::uint64_t size, const std::atomic<bool>* cancel)
{
    IntegrityOutcome outcome = runCheck(type, fileType, view, size, cancel);
    // A check may name a place past the file (an offset its structure points to there).
    outcome.failedAt = std::min(outcome.failedAt, size);
    return outcome;
}

IntegrityOutcome IntegrityCheck::runCheck(ContentTypeIndex type, FileTypeId fileType, Utils::DataView& view,
                                          std::uint64_t size, const std::atomic<bool>* cancel)
{
    if (!covers(type, fileType))
        return IntegrityOutcome::silent("its kind carries no check of its bytes");
    // Only the JPEG, QuickTime and MP3 checks receive cancel; the others cannot be interrupted
    // through it.
    switch (type) {
    case ctJFIFJPEG:
    case ctExifJPEG:
    case ctGenericJPEG:
        return JpegDecodeCheck::check(view, size, cancel);
    case ctPortableNetworkGraphics:
        return PngCrcCheck::check(view, size);
    case ctZIP:
        return ZipCrcCheck::check(view, size);
    case ctQuickTime:
        return QuickTimeAtomCheck::check(view, size, cancel);
    case ctResourceInterchangeFileFormat:
        return RiffChunkCheck::check(view, size);
    case ctMPEG3:
        return Mp3FrameCheck::check(view, size, cancel);
    case ctPDF:
        return PdfXrefCheck::check(view, size);
    default:
        // covers lets just TIFF, ORF and RW2 get this far, as the other covered types have their
        // own cases above.
        return TiffOffsetCheck::check(view, size);
    }
}

} // namespace FileInf
