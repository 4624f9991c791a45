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

// The checks' table: one row per kind. What each check reads and when its pass proves the
// file (its reach: every byte, or the structure alone, whose pass is silent) is said here,
// once; the READMEs and the fuzzer refer to it.
// clang-format off
const std::array<IntegrityCheckRow, 8> kRows = {{
    // JPEG (JFIF, Exif, generic): the picture decodes to its end of image, and so does each
    // image its multi-picture index names (JpegDecodeCheck).
    {"JPEG", kJpegTypes, {}, JpegDecodeCheck::check, CheckReach::EveryByte, CheckedSpan::Picture},
    // PNG: every chunk's CRC (PngCrcCheck).
    {"PNG", kPngTypes, {}, uncancelled<PngCrcCheck::check>, CheckReach::EveryByte, CheckedSpan::WholeFile},
    // ZIP (Office, OpenDocument): every member's CRC and the central directory (ZipCrcCheck).
    {"ZIP", kZipTypes, {}, uncancelled<ZipCrcCheck::check>, CheckReach::EveryByte, CheckedSpan::WholeFile},
    // QuickTime (MOV, MP4, 3GP): the atoms fill the file and the movie atom, the sample
    // tables agree and lie inside the media data, which the samples tile; video samples
    // begin as their codec's (QuickTimeAtomCheck), and every sample decodes within its
    // track's bounds (FilmDecodeCheck). Proven where every track's decoder sees every byte:
    // MPEG-4 Visual, Motion JPEG, AAC, MP3; H.264 and HEVC only contradict.
    {"QuickTime", kQuickTimeTypes, {}, FilmDecodeCheck::quickTime, CheckReach::EveryByte, CheckedSpan::WholeFile,
     FilmDecodeCheck::quickTimeCost},
    // RIFF (AVI, WAV): chunks to the header's length, an AVI's indexes (RiffChunkCheck), and
    // every AVI frame decodes (FilmDecodeCheck) as a QuickTime film's samples do; a WAV's
    // pass is silent.
    {"RIFF", kRiffTypes, {}, FilmDecodeCheck::riff, CheckReach::EveryByte, CheckedSpan::WholeFile,
     FilmDecodeCheck::riffCost},
    // MP3: one chain of frames to its end or its tags, as many as its encoder's header
    // counts (Mp3FrameCheck).
    {"MP3", kMp3Types, {}, Mp3FrameCheck::check, CheckReach::Structure, CheckedSpan::WholeFile},
    // PDF documents (not PostScript or Illustrator files): every revision's objects parse
    // at their offsets, their compressed streams inflate to their checksums (PdfXrefCheck).
    {"PDF", kPdfTypes, kPdfFileTypes, uncancelled<PdfXrefCheck::check>, CheckReach::EveryByte,
     CheckedSpan::WholeFile},
    // TIFF, ORF, RW2: IFDs, strips and tiles inside the file (TiffOffsetCheck).
    {"TIFF", kTiffTypes, {}, uncancelled<TiffOffsetCheck::check>, CheckReach::Structure, CheckedSpan::WholeFile},
}};
// clang-format on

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
    return firstMatch(kRows, type, fileType);
}

const IntegrityCheckRow* IntegrityCheck::firstMatch(std::span<const IntegrityCheckRow> rows, ContentTypeIndex type,
                                                    FileTypeId fileType)
{
    for (const IntegrityCheckRow& row : rows)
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

std::uint64_t IntegrityCheck::cost(const IntegrityCheckRow& row, Utils::DataView& view, std::uint64_t size)
{
    return row.cost ? row.cost(view, size) : 0;
}

IntegrityOutcome IntegrityCheck::check(const IntegrityCheckRow& row, Utils::DataView& view, std::uint64_t size,
                                       const std::atomic<bool>* cancel)
{
    IntegrityOutcome outcome = row.run(view, size, cancel);
    // A check may name a place past the file (an offset its structure points to there).
    outcome.failedAt = std::min(outcome.failedAt, size);
    if (outcome.ownEnd != IntegrityOutcome::kUnknown)
        outcome.ownEnd = std::min(outcome.ownEnd, size);
    if (outcome.verdict == IntegrityVerdict::Proven && row.reach == CheckReach::Structure)
        return IntegrityOutcome::silent("its structure holds, but the bytes between are not checked");
    return outcome;
}

} // namespace FileInf
