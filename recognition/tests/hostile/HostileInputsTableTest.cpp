// Inputs that once crashed, hung or read past their file, each cut down to the bytes that
// did it, with the number of the issue whose change mended it. Every row runs the whole
// road a scanned file takes: the content analyzer over it at every offset (all types, both
// modes), then the identifier over it as one file. A row passes when both end (a hang fails
// by ctest's TIMEOUT), nothing is found outside the input, and the row's own check holds.
// This program runs under AddressSanitizer+UBSan (label "hostile"), where an overread fails.
//
// To add a row: minimize the input (a fuzzer's crash file after -minimize_crash, or by
// hand), write it as bytes below with the issue number, and say in a few words what it did.
#include "recognition/src/ContentAnalyzer.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/JPEGParser.h"
#include "recognition/tests/AnalyzerFixtures.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace ContentRecognition;
using namespace KvTest;

namespace {

struct HostileRow {
    int issue;
    const char* what;
    std::function<Bytes()> input;
    // A further check on the input, beyond ending and staying inside it; may be empty.
    std::function<void(const Bytes&)> check;
};

Bytes repeat(const Bytes& piece, std::size_t times)
{
    Bytes bytes;
    for (std::size_t i = 0; i < times; ++i)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

Bytes join(std::initializer_list<Bytes> pieces)
{
    Bytes bytes;
    for (const Bytes& piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

const Bytes kPackHeader = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};

void expectJpegNotComplete(const Bytes& input)
{
    MemoryDataView view(input, 1);
    FileInf::JPEGParser parser(view);
    EXPECT_NE(parser.parse(FileInf::plSize), FileInf::prComplete);
}

const std::vector<HostileRow>& rows()
{
    static const std::vector<HostileRow> table = {
        {19, "MPEG pack headers with no complete pack: the size stayed 0 and the scan found the same header again",
         [] { return repeat(kPackHeader, 64); }, {}},
        {19, "an MPEG pack header followed by FF filler: the second form of the endless scan",
         [] { return join({kPackHeader, Bytes(2048, 0xFF), kPackHeader}); }, {}},
        {21, "an FLV tag whose data size runs past the end of the data",
         [] {
             return join({{'F', 'L', 'V', 0x01, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00},
                          {0x09, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                          Bytes(32, 0x17)});
         },
         {}},
        {22, "a JPEG segment whose length reads 0: the walk stepped into its own length field",
         [] { return Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xD9}; }, expectJpegNotComplete},
        {22, "a JPEG segment whose length reads 1",
         [] { return Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xD9}; }, expectJpegNotComplete},
        {22, "a JPEG frame header whose length disagrees with its component count (3 components, length 11)",
         [] {
             return Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,
                          0x01, 0x11, 0x00, 0xFF, 0xD9};
         },
         expectJpegNotComplete},
    };
    return table;
}

TEST(HostileInputsTable, EveryRowEndsAndStaysInsideItsInput)
{
    for (const HostileRow& row : rows()) {
        SCOPED_TRACE("issue " + std::to_string(row.issue) + ": " + row.what);
        const Bytes input = row.input();
        MemoryDataView view(input);
        for (const bool overlapping : {true, false}) {
            ContentAnalyzer analyzer;
            ASSERT_EQ(analyzer.setOverlapping(overlapping), Utils::resOK);
            ASSERT_EQ(analyzer.start(view, view.getUnitCount(), 0, view.getUnitSize()), Utils::resOK);
            for (const Find& find : runToEnd(analyzer)) {
                EXPECT_LT(find.start, find.end);
                EXPECT_LE(find.end, view.getExtent());
            }
            EXPECT_EQ(analyzer.stop(), Utils::resOK);
        }
        const std::unique_ptr<FileInf::FileInfo> info = FileInf::identifyView(view, input.size());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->fileSize, input.size());
        if (row.check)
            row.check(input);
    }
}

} // namespace
