// libFuzzer target: the TIFF reader (headers, chains, sub-IFDs, maker notes, embedded
// Exif, extents, value readers) and the JPEG parser over arbitrary bytes.
#include "core/src/DataView.h"
#include "core/src/MemoryDataView.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/TiffParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The input as a view of whole bytes, read in 4 KiB chunks like a stream view.
class InputView : public Utils::MemoryDataView {
public:
    InputView(const std::uint8_t* data, std::size_t size)
        : MemoryDataView(std::vector<std::uint8_t>(data, data + size), 1, 4096)
    {
    }
};

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Everything a caller of the reader does with a tree.
void exercise(FileInf::TiffParser& parser)
{
    using namespace FileInf;
    const std::uint64_t limit = std::uint64_t{0xFFFFFFFF} + 4;
    check(parser.getStructureEnd() <= limit);
    check(parser.getImageDataEnd() <= limit);
    check(parser.getDataEnd() <= limit);
    TiffFile* root = parser.getRoot();
    if (!root)
        return;
    std::vector<TiffNode*> nodes;
    root->enumerate(nodes, true, true);
    std::vector<TiffNode*> breadth;
    root->enumerate(breadth, false, false);
    std::vector<TiffIFD*> ifds;
    root->collectIFDs(ifds);
    root->findTag(0x010F, true);
    root->findTag(0x927C, false);
    for (TiffNode* node : nodes) {
        if (node->getKind() != tnkTag)
            continue;
        auto* tag = static_cast<TiffTag*>(node);
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::string text;
        tag->getUnsigned(parser, a);
        tag->getRational(parser, a, b);
        tag->getText(parser, 128, text);
        const auto length = static_cast<std::uint32_t>(tag->getByteSize() < 16 ? tag->getByteSize() : 16);
        tag->getData(0, length, parser);
        tag->getBaseOffset();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace FileInf;
    InputView view(data, size);
    {
        TiffParser parser(view, 0);
        if (parser.parse() != TiffParser::kFailed)
            exercise(parser);
    }
    if (size > 0) {
        // As a headerless structure (an Olympus maker note's IFD at 12); failed reads
        // leave this call as exceptions.
        TiffParser parser(view, 0);
        try {
            if (parser.parseAt(tskHeaderless, (data[0] & 1) != 0 ? tboIntel : tboMotorola, 12) != TiffParser::kFailed)
                exercise(parser);
        } catch (const Utils::DataAccessError&) {
        }
    }
    {
        JPEGParser jpeg(view);
        const EParseResult result = jpeg.parse(plMetadata | plFileType | plSize);
        if (result == prComplete)
            check(jpeg.getSize() >= 4 && jpeg.getSize() <= size);
        if (result != prFailed && jpeg.getExifSegment() != 0) {
            TiffParser exif(view, jpeg.getExifSegment() + 10);
            if (exif.parse() != TiffParser::kFailed)
                exercise(exif);
        }
    }
    return 0;
}
