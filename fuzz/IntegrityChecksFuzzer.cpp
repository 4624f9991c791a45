// libFuzzer target: the checks formats carry (a JPEG decoded to its end of image and through
// the images its multi-picture index names, PNG and ZIP CRCs, QuickTime sample tables and the
// starts of the samples they place, RIFF chunks and an AVI's index, an MP3's chain of frames,
// a PDF's revisions, objects and compressed streams, TIFF offsets) over arbitrary bytes, each
// at the input's length and cut short.
#include "core/src/MemoryDataView.h"
#include "recognition/src/Checks/IntegrityCheck.h"
#include "recognition/src/Checks/JpegDecodeCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void checkAll(const std::vector<std::uint8_t>& bytes, std::uint64_t size)
{
    using namespace ContentRecognition;
    static constexpr ContentTypeIndex kChecked[] = {
        ctJFIFJPEG, ctPortableNetworkGraphics, ctZIP, ctQuickTime, ctResourceInterchangeFileFormat,
        ctMPEG3,    ctPDF,                     ctTaggedImageFileFormat};
    for (const ContentTypeIndex type : kChecked) {
        // Read in 4 KiB chunks, as a stream view serves them.
        Utils::MemoryDataView view(bytes, 1, 4096);
        const FileInf::IntegrityOutcome outcome = FileInf::IntegrityCheck::check(type, FileInf::ftPDF, view, size);
        check(outcome.verdict != FileInf::IntegrityVerdict::Contradicted || outcome.failedAt <= size);
        check(outcome.verdict == FileInf::IntegrityVerdict::Proven || outcome.reason != nullptr);
        // Checks of structure alone never prove.
        check(type != ctMPEG3 || outcome.verdict != FileInf::IntegrityVerdict::Proven);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    checkAll(bytes, size);
    // The same bytes with a recorded size that cuts them short.
    if (size > 2)
        checkAll(bytes, size / 2);
    return 0;
}
