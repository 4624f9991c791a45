/*
 * Checks how pixels are fitted into a box, resampled, converted and laid out in memory. Small
 * cases have expected values worked out by hand, and a larger picture is compared with
 * ImageMagick's scaling. Rows are stored bottom-up with pixels in blue, green, red order, so data
 * from a top-down RGB file has to be turned on the way in and again for the comparison.
 */
#include "ImageTestSupport.h"

#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include "app/src/Images/ImageData.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using Image::ImageData;

struct FitCase {
    std::uint32_t width, height;
    bool fits;
    std::uint32_t fittedWidth, fittedHeight;
};

TEST(ImageDataFit, BoxOf160By120)
{
    // The smaller of the two scales applies to both sides: 1200 x 1600 takes 120 / 1600 = 0.075
    // and gives 90 x 120. A picture of 100 x 50 is not enlarged, and 1 x 4000 is refused because
    // its width would become 0.
    const FitCase cases[] = {
        {1600, 1200, true, 160, 120},
        {1200, 1600, true, 90, 120},
        // The float scale times 4000 is 159.99999...: truncated, not rounded.
        {4000, 3000, true, 159, 119},
        {100, 50, true, 100, 50},
        {160, 120, true, 160, 120},
        {1, 4000, false, 0, 0},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ImageData image = KvTest::uniformImage(c.width, c.height, 1, 2, 3);
        EXPECT_EQ(image.fitInto(160, 120), c.fits);
        if (c.fits) {
            EXPECT_EQ(image.getWidth(), c.fittedWidth);
            EXPECT_EQ(image.getHeight(), c.fittedHeight);
            EXPECT_EQ(image.getDataSize(), std::size_t{c.fittedWidth} * c.fittedHeight * 4);
        }
    }
}

TEST(ImageDataFit, UniformColourStaysExactAtBothDepths)
{
    for (std::uint32_t bits : {24u, 32u}) {
        // 997 / 160 is about 6.23, so target pixels take in parts of source pixels. Weights that
        // did not add up exactly would show as values such as 6, 127 or 254.
        ImageData image = KvTest::uniformImage(997, 631, 7, 128, 255, bits);
        ASSERT_TRUE(image.fitInto(160, 120));
        const std::uint32_t step = bits / 8;
        for (std::uint32_t y = 0; y < image.getHeight(); ++y) {
            const std::uint8_t* row = image.getRow(y);
            for (std::uint32_t x = 0; x < image.getWidth(); ++x) {
                ASSERT_EQ(row[x * step], 7) << x << "," << y;
                ASSERT_EQ(row[x * step + 1], 128);
                ASSERT_EQ(row[x * step + 2], 255);
            }
        }
    }
}

TEST(ImageDataFit, ResampleRefusesNothingToWorkOn)
{
    ImageData empty;
    EXPECT_FALSE(empty.resample(10, 10));
    ImageData image = KvTest::uniformImage(20, 10, 0, 0, 0);
    EXPECT_FALSE(image.resample(0, 5));
    // Resampling to the present size counts as done, not as refused.
    EXPECT_TRUE(image.resample(20, 10));
    EXPECT_EQ(image.getWidth(), 20u);
}

TEST(ImageDataLayout, ConversionsSwapAndFlip)
{
    // 2 x 2 at 24 bits: rows bottom-up, pixels (b, g, r).
    ImageData image;
    image.setSize(2, 2, 24);
    // Two pixels of 3 bytes make 6: rows are not padded to a multiple of four.
    EXPECT_EQ(image.getRowSize(), 6u);
    const std::uint8_t bottom[6] = {1, 2, 3, 4, 5, 6};
    const std::uint8_t top[6] = {7, 8, 9, 10, 11, 12};
    std::copy(bottom, bottom + 6, image.getRow(0));
    std::copy(top, top + 6, image.getRow(1));
    EXPECT_EQ(image.getRow(2), nullptr);

    image.convertTo32();
    ASSERT_EQ(image.getBitsPerPixel(), 32u);
    EXPECT_EQ(std::vector<std::uint8_t>(image.getRow(0), image.getRow(0) + 8),
              (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));
    image.swapRedBlue();
    image.flipVertical();
    // The former row 1 is now row 0, and its first pixel 7, 8, 9 has become 9, 8, 7; the fourth
    // byte added by the conversion stays in place.
    EXPECT_EQ(std::vector<std::uint8_t>(image.getRow(0), image.getRow(0) + 8),
              (std::vector<std::uint8_t>{9, 8, 7, 0, 12, 11, 10, 0}));
    image.clear();
    EXPECT_EQ(image.getDataSize(), 0u);
    EXPECT_EQ(image.getBitsPerPixel(), 24u);
    // A depth of 8 is not kept: the image gets 32 bits instead.
    image.setSize(3, 1, 8);
    EXPECT_EQ(image.getBitsPerPixel(), 32u);
}

// ImageMagick's -scale is an area average too: the two agree within one step per channel.
TEST(ImageDataFit, AgreesWithImageMagickScale)
{
    const std::string missing = KvTest::firstMissingTool({"convert"});
    if (!missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs imagemagick)";
    KvTest::TempFolder folder("imagescale");
    const std::string source = folder / "source.ppm";
    const std::string scaled = folder / "scaled.ppm";
    // Both scalings start from this one file, so they see the same pixels whatever the fractal
    // looks like.
    ASSERT_EQ(KvTest::runTool({"convert", "-size", "640x480", "plasma:fractal", "-seed", "7", "-depth", "8",
                               source}), 0);
    ASSERT_EQ(KvTest::runTool({"convert", source, "-scale", "160x120", "-depth", "8", scaled}), 0);

    auto readPpm = [](const std::string& path, std::uint32_t& w, std::uint32_t& h) {
        const std::vector<std::uint8_t> whole = KvTest::readWholeFile(path);
        const std::string bytes(whole.begin(), whole.end());
        // "P6\nW H\n255\n" as ImageMagick writes it.
        std::size_t p = bytes.find('\n') + 1;
        const std::size_t sizeEnd = bytes.find('\n', p);
        std::sscanf(bytes.substr(p, sizeEnd - p).c_str(), "%u %u", &w, &h);
        // Skips the line with the maximum value; the pixel bytes begin right after its newline.
        p = bytes.find('\n', sizeEnd + 1) + 1;
        return bytes.substr(p);
    };
    std::uint32_t w = 0, h = 0, sw = 0, sh = 0;
    const std::string pixels = readPpm(source, w, h);
    const std::string expected = readPpm(scaled, sw, sh);
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(sw, 160u);
    ASSERT_EQ(sh, 120u);

    ImageData image;
    image.setSize(w, h, 24);
    // File row 0 goes to image row 479. Within a pixel, k = 0 writes the blue byte, which stands
    // third in the file.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                image.getRow(h - 1 - y)[x * 3 + k] = static_cast<std::uint8_t>(pixels[(y * w + x) * 3 + 2 - k]);
    ASSERT_TRUE(image.fitInto(160, 120));
    ASSERT_EQ(image.getWidth(), 160u);
    ASSERT_EQ(image.getHeight(), 120u);
    int worst = 0;
    for (std::uint32_t y = 0; y < 120; ++y)
        for (std::uint32_t x = 0; x < 160; ++x)
            for (int k = 0; k < 3; ++k) {
                const int ours = image.getRow(119 - y)[x * 3 + 2 - k];
                // The cast is needed because char may be signed: a byte of 200 would otherwise
                // count as -56. Here k runs through red, green and blue, so our side is read at 2
                // - k.
                const int theirs = static_cast<std::uint8_t>(expected[(y * 160 + x) * 3 + k]);
                worst = std::max(worst, std::abs(ours - theirs));
            }
    // The scale is exactly 1/4, so each target pixel averages 4 x 4 = 16 source pixels, and a step
    // of 1 leaves room for different rounding.
    EXPECT_LE(worst, 1);
}

} // namespace
