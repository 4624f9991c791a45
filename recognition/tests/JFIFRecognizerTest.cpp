// The JFIF JPEG recognizer: JFIF or CJFX first, no Exif segment after it, and the JPEG
// parser's length.
#include "recognition/src/ContentRecognizers/ContentRecognizerJFIFJPEG.h"
#include "recognition/tests/MemoryDataView.h"
#include "recognition/tests/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace KvTest;
using ContentRecognition::ContentRecognizerJFIFJPEG;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The length field counts its own two bytes and the payload but not the marker, so the 14-byte
// JFIF payload is written as 16. The cast to 16 bits holds only for payloads of up to 65533 bytes.
void segment(Bytes& b, std::uint8_t marker, const std::string& payload)
{
    b.push_back(0xFF);
    b.push_back(marker);
    putBE16(b, b.size(), static_cast<std::uint16_t>(payload.size() + 2));
    b.insert(b.end(), payload.begin(), payload.end());
}

// SOI, the first application segment, an optional second one, a frame, a scan of a few
// coded bytes and EOI.
Bytes jpeg(const std::string& first, const std::string& second)
{
    Bytes b = {0xFF, 0xD8};
    segment(b, 0xE0, first);
    if (!second.empty())
        segment(b, 0xE1, second);
    // 65 bytes make one 8-bit quantization table: an id byte and 64 entries.
    segment(b, 0xDB, std::string(65, '\x01'));
    // An 8-bit frame of 16 x 16 with one component. The explicit length is needed because the
    // literal contains NUL bytes, at which a plain conversion would stop.
    segment(b, 0xC0, std::string("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
    segment(b, 0xC4, std::string(20, '\x00'));
    segment(b, 0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    // FF 00 is a stuffed data byte and must not end the scan; the closing FF D9 is the EOI.
    const std::uint8_t coded[] = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9};
    b.insert(b.end(), std::begin(coded), std::end(coded));
    return b;
}

const std::string kJfif = std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);

} // namespace

TEST(JFIFRecognizer, VerifyWantsJfifOrCjfxWithoutExifAfterIt)
{
    struct Case {
        const char* what;
        Bytes bytes;
        bool verified;
    };
    // Exif and XMP both travel in APP1, so the marker alone cannot decide: the XMP row passes and
    // the Exif row fails on the payload's signature. The last row differs from a valid one in the
    // byte behind the four letters.
    const Case cases[] = {
        {"JFIF", jpeg(kJfif, ""), true},
        {"CJFX", jpeg("CJFX\x01\x02 extension", ""), true},
        {"JFIF then XMP", jpeg(kJfif, "http://ns.adobe.com/xap/1.0/"), true},
        {"JFIF then Exif", jpeg(kJfif, std::string("Exif\0\0MM\0\x2A", 10)), false},
        {"JFXX", jpeg(std::string("JFXX\0\x10", 6), ""), false},
        {"JFIF without its NUL", jpeg("JFIF!", ""), false},
    };
    for (const Case& c : cases) {
        Bytes bytes = c.bytes;
        // The picture is followed by foreign bytes, as it would be on a medium.
        bytes.resize(bytes.size() + 600, 0x77);
        MemoryDataView view(bytes);
        ContentRecognizerJFIFJPEG r(view);
        EXPECT_EQ(r.verify(), c.verified) << c.what;
    }
}

TEST(JFIFRecognizer, LengthIsTheEndOfImage)
{
    const Bytes file = jpeg(kJfif, "");
    Bytes bytes = file;
    // The filler repeats the second byte of the EOI but holds no FF, so the only EOI in the view
    // is the picture's own.
    bytes.resize(file.size() + 4000, 0xD9);
    MemoryDataView view(bytes);
    ContentRecognizerJFIFJPEG r(view);
    ASSERT_TRUE(r.verify());
    EXPECT_EQ(r.getSize(), file.size());
    EXPECT_EQ(r.getFileType(), 5u);
}

TEST(JFIFRecognizer, CjpegPictures)
{
    const std::string cjpeg = "/usr/bin/cjpeg";
    const std::string convert = "/usr/bin/convert";
    if (!toolExists(cjpeg) || !toolExists(convert))
        KV_SKIP_OR_FAIL() << "cjpeg or convert is not installed";
    TempFolder folder;
    ASSERT_EQ(runTool({convert, "-size", "120x80", "plasma:fractal", "-seed", "9", folder.file("in.ppm")}), 0);
    // The rounds cover a plain encoding, a progressive one with several scans, and one with
    // restart markers: 80 grayscale lines give 10 block rows, and a marker after every second row
    // puts some inside the coded data.
    for (const std::vector<std::string>& options : {std::vector<std::string>{"-quality", "80"},
                                                    std::vector<std::string>{"-progressive", "-optimize"},
                                                    std::vector<std::string>{"-grayscale", "-restart", "2"}}) {
        std::vector<std::string> argv = {cjpeg};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-outfile", folder.file("out.jpg"), folder.file("in.ppm")});
        ASSERT_EQ(runTool(argv), 0);
        const Bytes file = readWholeFile(folder.file("out.jpg"));
        Bytes bytes = file;
        // FF filler directly behind the EOI looks like the fill bytes that may precede a marker,
        // so the length is right only if the walk ends at the EOI.
        bytes.resize(file.size() + 3000, 0xFF);
        MemoryDataView view(bytes);
        ContentRecognizerJFIFJPEG r(view);
        ASSERT_TRUE(r.verify()) << options[0];
        EXPECT_EQ(r.getSize(), file.size()) << options[0];
    }
}
