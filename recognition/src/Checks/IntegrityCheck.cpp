#include "recognition/src/Checks/IntegrityCheck.h"

#include "recognition/src/Checks/FilmDecodeCheck.h"
#include "recognition/src/Checks/JpegDecodeCheck.h"
#include "recognition/src/Checks/Mp3FrameCheck.h"
#include "recognition/src/Checks/PdfXrefCheck.h"
#include "recognition/src/Checks/PngCrcCheck.h"
#include "recognition/src/Checks/TiffOffsetCheck.h"
#include "recognition/src/Checks/ZipCrcCheck.h"

#include <algorithm>
#include <array>

namespace FileInf {

using namespace ContentRecognition;

namespace {

constexpr ContentTypeIndex kJpegTypes[] = {ctJFIFJPEG, ctExifJPEG, ctGenericJPEG};
constexpr ContentTypeIndex kPngTypes[] = {ctPortableNetworkGraphics};
constexpr ContentTypeIndex kZipTypes[] = {ctZIP};
constexpr ContentTypeIndex kQuickTimeTypes[] = {ctQuickTime};
constexpr ContentTypeIndex kRiffTypes[] = {ctResourceInterchangeFileFormat};
constexpr ContentTypeIndex kMp3Types[] = {ctMPEG3};
constexpr ContentTypeIndex kPdfTypes[] = {ctPDF};
constexpr ContentTypeIndex kTiffTypes[] = {ctTaggedImageFileFormat, ctOlympusORF, ctPanasonicRAW};
// Of the PDF type's files only PDF documents (not PostScript, not Illustrator files).
constexpr FileTypeId kPdfFileTypes[] = {ftPDF};

// The checks that take no cancel flag run to their end.
template <IntegrityOutcome (*Check)(Utils::DataView&, std::uint64_t)>
IntegrityOutcome uncancelled(Utils::DataView& view, std::uint64_t size, const std::atomic<bool>*)
{
    return Check(view, size);
}

const std::array<IntegrityCheckRow, 8> kRows = {{
    {"JPEG", kJpegTypes, {}, JpegDecodeCheck::check, CheckReach::EveryByte, CheckedSpan::Picture},
    {"PNG", kPngTypes, {}, uncancelled<PngCrcCheck::check>, CheckReach::EveryByte, CheckedSpan::WholeFile},
    {"ZIP", kZipTypes, {}, uncancelled<ZipCrcCheck::check>, CheckReach::EveryByte, CheckedSpan::WholeFile},
    {"QuickTime", kQuickTimeTypes, {}, FilmDecodeCheck::quickTime, CheckReach::EveryByte, CheckedSpan::WholeFile},
    {"RIFF", kRiffTypes, {}, FilmDecodeCheck::riff, CheckReach::EveryByte, CheckedSpan::WholeFile},
    {"MP3", kMp3Types, {}, Mp3FrameCheck::check, CheckReach::Structure, CheckedSpan::WholeFile},
    {"PDF", kPdfTypes, kPdfFileTypes, uncancelled<PdfXrefCheck::check>, CheckReach::EveryByte,
     CheckedSpan::WholeFile},
    {"TIFF", kTiffTypes, {}, uncancelled<TiffOffsetCheck::check>, CheckReach::Structure, CheckedSpan::WholeFile},
}};

template <class T>
bool holds(std::span<const T> values, T value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

std::span<const IntegrityCheckRow> IntegrityCheck::rows()
{
    return kRows;
}

const IntegrityCheckRow* IntegrityCheck::rowFor(ContentTypeIndex type, FileTypeId fileType)
{
    for (const IntegrityCheckRow& row : kRows)
        if (holds(row.contentTypes, type) && (row.fileTypes.empty() || holds(row.fileTypes, fileType)))
            return &row;
    return nullptr;
}

bool IntegrityCheck::covers(ContentTypeIndex type, FileTypeId fileType)
{
    return rowFor(type, fileType) != nullptr;
}

IntegrityOutcome IntegrityCheck::check(ContentTypeIndex type, FileTypeId fileType, Utils::DataView& view,
                                       std::uint64_t size, const std::atomic<bool>* cancel)
{
    const IntegrityCheckRow* row = rowFor(type, fileType);
    if (!row)
        return IntegrityOutcome::silent("its kind carries no check of its bytes");
    return check(*row, view, size, cancel);
}

IntegrityOutcome IntegrityCheck::check(const IntegrityCheckRow& row, Utils::DataView& view, std::uint64_t size,
                                       const std::atomic<bool>* cancel)
{
    IntegrityOutcome outcome = row.run(view, size, cancel);
    // A check may name a place past the file (an offset its structure points to there).
    outcome.failedAt = std::min(outcome.failedAt, size);
    if (outcome.verdict == IntegrityVerdict::Proven && row.reach == CheckReach::Structure)
        return IntegrityOutcome::silent("its structure holds, but the bytes between are not checked");
    return outcome;
}

} // namespace FileInf
