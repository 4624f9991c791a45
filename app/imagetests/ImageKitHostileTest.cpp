/*
 * Feeds the image loaders with headers that claim huge sizes, with cut or altered files and with a
 * cancel flag that is already set, and expects either a whole picture or Failed. Some inputs are
 * built here byte by byte; others are made by ImageMagick or come from a sample corpus. Several
 * tests send the same bytes through both loadMemory and loadFile, since both must judge them
 * alike. A refused image is expected to hold no pixels, so that a caller cannot take a half-filled
 * one for a result.
 */
#include "ImageTestSupport.h"

#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include "app/src/Images/ImageData.h"
#include "app/src/Images/ImageDimensions.h"
#include "app/src/Images/ImageKit.h"
#include "app/src/Images/JpegDecoder.h"
#include "gui/src/WXImageKit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace Image;

// Overwrites four bytes, highest first: 100000 is 0x000186A0 and gives 00, 01, 86, A0. The vector
// must already reach to at + 4, as nothing is grown here.
void putBE32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Overwrites size bytes, lowest first: 257 with size 2 gives 01, 01. Higher bytes of a value that
// does not fit are dropped, and the vector must be long enough beforehand.
void putLE(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Headers that claim pictures far beyond the limit: refused from the size alone.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> giantHeaders()
{
    // The order of the cases matters: the test below picks the GIF with many frames by its index
    // 2.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases;

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // The signature takes 8 bytes and the header chunk 25, which makes 33; only zeros follow, so
    // there is no picture data to read.
    png.resize(33 + 64, 0);
    putBE32(png, 16, 100000);
    putBE32(png, 20, 100000);
    png[24] = 8;
    png[25] = 2;
    cases.emplace_back("png 100000x100000", png);

    // A 1 x 1 screen whose one frame is 60000 x 60000.
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0,
                                     0x2C, 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
    cases.emplace_back("gif frame 60000x60000", gif);

    // 6000 frames of 200 x 200: each is small, together they are not.
    std::vector<std::uint8_t> many = {'G', 'I', 'F', '8', '9', 'a', 200, 0, 200, 0, 0, 0, 0};
    // A frame has 200 x 200 = 40000 pixels, so 6000 of them have 240000000, or 960000000 bytes at
    // 4 bytes a pixel. Looking at the screen size or at one frame alone would miss this.
    for (int i = 0; i < 6000; ++i)
        many.insert(many.end(), {0x2C, 0, 0, 0, 0, 200, 0, 200, 0, 0, 2, 2, 0x4C, 0x01, 0});
    many.push_back(0x3B);
    cases.emplace_back("gif 6000 frames", many);

    std::vector<std::uint8_t> bmp(54 + 16, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The file header ends at byte 14, and the fields of the second header follow, with the width
    // at 18 and the height at 22.
    putLE(bmp, 14, 40, 4);
    putLE(bmp, 18, 100000, 4);
    putLE(bmp, 22, 100000, 4);
    putLE(bmp, 26, 1, 2);
    putLE(bmp, 28, 24, 2);
    cases.emplace_back("bmp 100000x100000", bmp);

    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    // After the entry count of 2 come two directory entries of 12 bytes, at 10 and 22, then four
    // zero bytes, which mean that no further directory follows.
    tiff.resize(10 + 24 + 4, 0);
    putLE(tiff, 10, 256, 2);
    putLE(tiff, 12, 4, 2);
    putLE(tiff, 14, 1, 4);
    putLE(tiff, 18, 100000, 4);
    putLE(tiff, 22, 257, 2);
    putLE(tiff, 24, 4, 2);
    putLE(tiff, 26, 1, 4);
    putLE(tiff, 30, 100000, 4);
    cases.emplace_back("tiff 100000x100000", tiff);

    // Unknown sizes are refused too: a GIF without a frame, a TIFF without its sizes.
    cases.emplace_back("gif without frame", std::vector<std::uint8_t>{'G', 'I', 'F', '8', '7', 'a', 4, 0, 4, 0, 0, 0, 0, 0x3B});
    cases.emplace_back("tiff without sizes", std::vector<std::uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0});
    cases.emplace_back("not a picture", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
    return cases;
}

TEST(ImageKitHostile, GiantOrUnknownSizesAreRefusedUnread)
{
    // wxWidgets reads a format only once its handler is there. Without this step loads could fail
    // for that reason alone, and the expected Failed would say nothing about the sizes.
    WXImageKit::registerHandlers();
    WXImageKit kit;
    std::atomic<bool> cancel{false};
    KvTest::TempFolder folder("kithostile");
    for (const auto& [name, bytes] : giantHeaders()) {
        SCOPED_TRACE(name);
        ImageData image;
        EXPECT_EQ(kit.loadMemory(bytes.data(), bytes.size(), image, cancel, 160, 120), Failed);
        EXPECT_FALSE(image.hasPixels());
        const std::string path = folder / "giant";
        KvTest::writeWholeFile(path, bytes);
        EXPECT_EQ(kit.loadFile(path, image, cancel, 160, 120), Failed);
    }
    // The reported size has to cover all the frames together, not just the 200 x 200 screen. The
    // product is formed in 64 bits so that it cannot wrap.
    const PictureDimensions many = readPictureDimensions(giantHeaders()[2].second.data(), giantHeaders()[2].second.size());
    ASSERT_TRUE(many.known);
    EXPECT_GE(std::uint64_t{many.width} * many.height, std::uint64_t{6000} * 200 * 200);
}

// A JPEG frame of 65500 x 65500 with no data behind it: a thumbnail decodes at 1/8 scale
// within the limit (the missing rows are grey), a full-size decode is refused.
TEST(ImageKitHostile, AGiantJpegIsScaledOrRefused)
{
    const std::uint8_t header[] = {
        0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        1, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0xFF, 0xDC, 0xFF, 0xDC, 0x01, 0x01, 0x11, 0x00,
        0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00};
    std::atomic<bool> cancel{false};
    ImageData image;
    // A box of 0 x 0 asks for the full size: 65500 x 65500 x 4 is 17161000000 bytes, far above the
    // 1 MiB allowed in this call and too large for 32 bits.
    EXPECT_EQ(JpegDecoder::decodeMemory(header, sizeof(header), image, cancel, 0, 0, std::uint64_t{1} << 20), Failed);
    EXPECT_FALSE(image.hasPixels());
    // An eighth of 65500 is still far above the box of 160 x 120, so dividing by 8 loses nothing
    // that the thumbnail needs.
    EXPECT_EQ(JpegDecoder::chooseScale(65500, 65500, 160, 120), 8u);
    const EImageParseResult scaled =
        JpegDecoder::decodeMemory(header, sizeof(header), image, cancel, 160, 120, ImageKit::kMaxDecodedBytes);
    if (scaled == Success) {
        // 65500 / 8 is 8187.5, rounded up to 8188. At 4 bytes a pixel this makes 268173376 bytes.
        EXPECT_EQ(image.getWidth(), 8188u);
        EXPECT_TRUE(image.fitInto(160, 120));
    }
}

// Tool-made pictures cut short, and the corpus's broken JPEGs: a picture or Failed, never a
// crash (these run under AddressSanitizer).
TEST(ImageKitHostile, TruncatedAndBrokenFilesDecodeOrFail)
{
    WXImageKit::registerHandlers();
    WXImageKit kit;
    std::atomic<bool> cancel{false};
    std::vector<std::string> files;
    KvTest::TempFolder folder("kitbroken");
    if (KvTest::toolExists("convert")) {
        for (const char* format : {"png", "gif", "bmp", "tif", "jpg"}) {
            const std::string whole = folder / (std::string("whole.") + format);
            ASSERT_EQ(KvTest::runTool({"convert", "-size", "120x90", "-seed", "5", "plasma:fractal", whole}), 0);
            const std::vector<std::uint8_t> bytes = KvTest::readWholeFile(whole);
            // Cuts in the middle, just before the end, and soon after the start. The file has to
            // be longer than 40 bytes, or the last range would run past its data.
            for (std::size_t cut : {bytes.size() / 2, bytes.size() - 7, std::size_t{40}}) {
                const std::string path = folder / (std::to_string(cut) + "." + format);
                KvTest::writeWholeFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
                files.push_back(path);
            }
        }
    } else if (KvTest::prerequisitesRequired()) {
        ADD_FAILURE() << "convert is not installed (scripts/setup.sh installs imagemagick)";
    }
    if (KvTest::sampleCorpusPresent()) {
        files.push_back(KvTest::sampleCorpusPath("camera-jpeg/jpg/corrupted.jpg"));
        for (const auto& entry : std::filesystem::directory_iterator(KvTest::sampleCorpusPath("camera-jpeg/jpg/invalid")))
            files.push_back(entry.path().string());
    } else if (KvTest::prerequisitesRequired()) {
        ADD_FAILURE() << "the sample corpus is missing (" << KvTest::sampleCorpusDir() << ")";
    }
    // At least one of the two sources must have given files; with an empty list the loop below
    // would pass without having tried anything.
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // 0 gives the box 0 x 0 and so the full size, 160 gives 160 x 120. The two can take
        // different ways through a decoder that scales while it reads.
        for (std::uint32_t box : {0u, 160u}) {
            ImageData image;
            const EImageParseResult result = kit.loadFile(file, image, cancel, box, box * 3 / 4);
            ASSERT_TRUE(result == Success || result == Failed);
            if (result == Success) {
                ASSERT_GT(image.getWidth(), 0u);
                // Even a picture from a cut file must come with all its rows, at 4 bytes a pixel.
                ASSERT_EQ(image.getDataSize(), std::size_t{image.getWidth()} * image.getHeight() * 4);
            } else {
                EXPECT_FALSE(image.hasPixels());
            }
        }
    }
}

// ImageMagick GIFs, one frame and three, cut at every byte and with every byte flipped. The
// toolkit's decoder reads on past the data where a cut ends a sub-block chain (at a length
// byte, in any frame), so every cut GIF is refused; a flipped GIF loads or fails.
TEST(ImageKitHostile, GifsCutAtEveryByteOrFlippedLoadOrFail)
{
    if (!KvTest::toolExists("convert"))
        KV_SKIP_OR_FAIL() << "convert is not installed (scripts/setup.sh installs imagemagick)";
    WXImageKit::registerHandlers();
    WXImageKit kit;
    std::atomic<bool> cancel{false};
    KvTest::TempFolder folder("kitgif");
    const std::string single = folder / "single.gif";
    const std::string animated = folder / "animated.gif";
    ASSERT_EQ(KvTest::runTool({"convert", "-size", "40x30", "gradient:red-blue", single}), 0);
    ASSERT_EQ(KvTest::runTool({"convert", "-size", "40x30", "-seed", "3", "gradient:red-blue", "gradient:green-yellow",
                               "plasma:fractal", "-set", "delay", "10", "-loop", "0", animated}),
              0);
    for (const std::string& whole : {single, animated}) {
        SCOPED_TRACE(whole);
        const std::vector<std::uint8_t> bytes = KvTest::readWholeFile(whole);
        ASSERT_GT(bytes.size(), 13u);
        ImageData image;
        // The whole file has to load both ways first; otherwise the Failed expected of every cut
        // could have another cause.
        ASSERT_EQ(kit.loadFile(whole, image, cancel, 0, 0), Success);
        EXPECT_EQ(image.getWidth(), 40u);
        ASSERT_EQ(kit.loadMemory(bytes.data(), bytes.size(), image, cancel, 0, 0), Success);
        EXPECT_EQ(image.getHeight(), 30u);

        const std::string cutPath = folder / "cut.gif";
        // Runs from empty input to one byte short of the whole, so even the loss of the last byte
        // alone must be refused.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + cut);
            ImageData cutImage;
            ASSERT_EQ(kit.loadMemory(part.data(), part.size(), cutImage, cancel, 0, 0), Failed);
            EXPECT_FALSE(cutImage.hasPixels());
            // The file path takes the same walk; a stride keeps the file writes few.
            if (cut % 11 == 0 || cut + 12 > bytes.size()) {
                ASSERT_TRUE(KvTest::writeWholeFile(cutPath, part));
                ASSERT_EQ(kit.loadFile(cutPath, cutImage, cancel, 160, 120), Failed);
            }
        }
        // Every byte of the headers, tables and first blocks; a stride through the rest.
        for (std::size_t at = 0; at < bytes.size(); at += at < 160 ? 1 : 5) {
            SCOPED_TRACE("flipped at " + std::to_string(at));
            std::vector<std::uint8_t> flipped = bytes;
            // Inverting all eight bits changes the byte whatever its value was, so no round merely
            // repeats the good file.
            flipped[at] ^= 0xFF;
            ImageData flippedImage;
            const EImageParseResult result = kit.loadMemory(flipped.data(), flipped.size(), flippedImage, cancel, 0, 0);
            // Altered pixel data can still form a readable GIF, so both outcomes are right. What
            // counts is that the pixels of a success match its stated size.
            ASSERT_TRUE(result == Success || result == Failed);
            if (result == Success) {
                ASSERT_EQ(flippedImage.getDataSize(),
                          std::size_t{flippedImage.getWidth()} * flippedImage.getHeight() * 4);
            }
        }
    }
}

TEST(ImageKitHostile, ACancelledDecodeFails)
{
    if (!KvTest::toolExists("convert"))
        KV_SKIP_OR_FAIL() << "convert is not installed (scripts/setup.sh installs imagemagick)";
    WXImageKit::registerHandlers();
    WXImageKit kit;
    KvTest::TempFolder folder("kitcancel");
    // Set before the load starts. The pictures themselves are whole, so the flag is what makes
    // them fail. The kit reports this as Failed, whereas the producer pool answers a cancelled
    // request with Canceled.
    std::atomic<bool> cancel{true};
    for (const char* format : {"png", "jpg"}) {
        const std::string path = folder / (std::string("p.") + format);
        ASSERT_EQ(KvTest::runTool({"convert", "-size", "64x48", "xc:green", path}), 0);
        ImageData image;
        EXPECT_EQ(kit.loadFile(path, image, cancel, 0, 0), Failed) << format;
    }
}

} // namespace
