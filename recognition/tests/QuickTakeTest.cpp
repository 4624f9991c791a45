// Apple QuickTake pictures: the parser's model, size and length, the handler and the
// recognizer.
#include "recognition/src/ContentRecognizers/ContentRecognizerAppleQuickTake.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypeQTK.h"
#include "recognition/src/FileTypes.h"
#include "recognition/src/Identifier.h"
#include "recognition/src/QTKParser.h"
#include "recognition/tests/MemoryDataView.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace FileInf;
using namespace KvTest;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes quickTake(const char* signature, std::size_t size = 1024)
{
    Bytes b(size, 0);
    putText(b, 0, signature);
    return b;
}

} // namespace

// Signature and byte 5 together name the model: "qktk" is a 100, and "qktn" is a 200 when byte 5
// is 1 and a 150 when it is 0.
TEST(QTKParser, ModelAndPictureSize)
{
    struct Case {
        const char* signature;
        std::uint8_t byte5;
        const char* model;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {
        {"qktn", 1, "QuickTake 200", 640, 480},
        {"qktn", 0, "QuickTake 150", 640, 480},
        {"qktk", 0, "QuickTake 100", 640, 480},
    };
    for (const Case& c : cases) {
        Bytes b = quickTake(c.signature);
        b[5] = c.byte5;
        // Height comes before width. The "qktk" case depends on these fields: with zeros here it
        // has no resolution, while "qktn" still gives 640x480, as the handler test shows.
        putBE16(b, 544, 480);
        putBE16(b, 546, 640);
        MemoryDataView view(b);
        QTKParser parser(view);
        ASSERT_NE(parser.parse(plMetadata), prFailed) << c.model;
        EXPECT_EQ(parser.getBrand(), "Apple");
        EXPECT_EQ(parser.getModel(), c.model);
        EXPECT_EQ(parser.getWidth(), c.width);
        EXPECT_EQ(parser.getHeight(), c.height);
        EXPECT_EQ(parser.getSize(), 0u); // not asked for
    }
    MemoryDataView other(quickTake("qktm"));
    QTKParser parser(other);
    // Just the fourth letter differs, so matching the first three is not enough.
    EXPECT_EQ(parser.parse(7), prFailed);
}

// A "qktk" file leads to its length through a trailer offset, a "qktn" file through a marker. A
// missing marker gives prPartial and size 0, an offset outside the file prFailed.
TEST(QTKParser, LengthFromTheTrailerOffsetOrTheDataMarker)
{
    {
        Bytes b = quickTake("qktk", 2048);
        putBE32(b, 8, 1000);
        // The length field lies 8 bytes into the trailer, at 1000 + 8, and the result is 1000 +
        // 50000 + 12 = 51012.
        putBE32(b, 1008, 50000);
        MemoryDataView view(b);
        QTKParser parser(view);
        ASSERT_EQ(parser.parse(plSize), prComplete);
        EXPECT_EQ(parser.getSize(), 51012u);
    }
    {
        Bytes b = quickTake("qktn");
        const std::uint8_t marker[] = {0x7F, 0xFF, 0x7F, 0xFF};
        std::copy(std::begin(marker), std::end(marker), b.begin() + 566);
        // The file length is this value plus 700.
        putBE32(b, 572, 60000);
        MemoryDataView view(b);
        QTKParser parser(view);
        ASSERT_EQ(parser.parse(plSize), prComplete);
        EXPECT_EQ(parser.getSize(), 60700u);
    }
    {
        // The marker must lie wholly within bytes 560 to 575.
        Bytes b = quickTake("qktn");
        const std::uint8_t marker[] = {0x7F, 0xFF, 0x7F, 0xFF};
        // The marker takes bytes 573 to 576, so its last byte is just outside the range.
        std::copy(std::begin(marker), std::end(marker), b.begin() + 573);
        MemoryDataView view(b);
        QTKParser parser(view);
        EXPECT_EQ(parser.parse(plSize), prPartial);
        EXPECT_EQ(parser.getSize(), 0u);
    }
    {
        // A trailer offset past the file is a failure.
        Bytes b = quickTake("qktk");
        putBE32(b, 8, 0xFFFFFFF0u);
        MemoryDataView view(b);
        QTKParser parser(view);
        EXPECT_EQ(parser.parse(plSize), prFailed);
    }
}

// A partial parse is enough for both the record and the recognizer. An unknown length is a missing
// field in the one and 0 in the other.
TEST(QTKHandlerAndRecognizer, RecordAndLength)
{
    Bytes b = quickTake("qktn", 700);
    b[5] = 1;
    {
        // No marker and no trailer: partial, still accepted by the handler.
        MemoryDataView view(b);
        const auto info = identifyView(view, b.size());
        EXPECT_EQ(info->formatProperty(fipFileType), "QTK");
        EXPECT_EQ(info->formatProperty(fipDeviceName), "Apple QuickTake 200");
        EXPECT_EQ(info->formatProperty(fipResolution), "640x480");
        EXPECT_FALSE(info->isPresent(fipEstimatedFileSize));
        ContentRecognition::ContentRecognizerAppleQuickTake r(view);
        EXPECT_EQ(r.getSize(), 0u);
        EXPECT_EQ(r.getFileType(), 21u);
    }
    {
        // A QuickTake 100 picture without its size fields has no resolution.
        Bytes k = quickTake("qktk", 600);
        putBE32(k, 8, 100);
        // The trailer is at 100, so this is its length field, and 100 + 4000 + 12 = 4112.
        putBE32(k, 108, 4000);
        MemoryDataView view(k);
        const auto info = identifyView(view, k.size());
        EXPECT_EQ(info->formatProperty(fipDeviceModel), "QuickTake 100");
        // The 600 bytes include the size fields at 544, but these hold zeros and count as absent.
        EXPECT_FALSE(info->isPresent(fipWidth));
        ContentRecognition::ContentRecognizerAppleQuickTake r(view);
        EXPECT_EQ(r.getSize(), 4112u);
    }
    {
        // Too short for the QuickTake 100's size fields: refused.
        Bytes k = quickTake("qktk", 100);
        // The data ends long before offset 544, and analyze refuses it instead of leaving out the
        // resolution.
        MemoryDataView view(k, 1);
        FileInfo info;
        FileTypeQTK handler(view, k.size(), &info);
        EXPECT_FALSE(handler.analyze());
        ContentRecognition::ContentRecognizerAppleQuickTake r(view);
        EXPECT_EQ(r.getSize(), 0u);
    }
}
