// libFuzzer target: the TIFF reader (headers, chains, sub-IFDs, maker notes, embedded
// Exif, extents, value readers) and the JPEG parser over arbitrary bytes.
#include "core/src/DataView.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/src/TiffParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The input as a view of whole bytes, read in 4 KiB chunks like a stream view.
class InputView : public Utils::DataView {
public:
    InputView(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    void setReadAhead(std::uint64_t) override {}
    std::uint32_t getUnitSize() override { return 1; }
    std::uint64_t getUnitCount() override { return m_size; }
    std::uint32_t getChunkSize() override { return 4096; }
    std::uint64_t alignToChunk(std::uint64_t offset) override { return offset - offset % 4096; }
    const std::uint8_t* getData(std::uint64_t offset, std::uint32_t size) override
    {
        if (offset > m_size || size > m_size - offset)
            return nullptr;
        return m_data + offset;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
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
