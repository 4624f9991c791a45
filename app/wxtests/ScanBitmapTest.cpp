// Bitmaps of decoded thumbnails, made on the GUI thread of a real X server.

#include "gui/src/WXScanBitmapMaker.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <vector>

namespace {

TEST(ScanBitmap, RowsBottomUpAndBlueGreenRedBecomeAnUprightBitmap)
{
    for (const std::uint32_t bits : {24u, 32u}) {
        SCOPED_TRACE(bits);
        const std::size_t step = bits / 8;
        // 2 x 2: the stored first row is the picture's bottom row.
        std::vector<std::uint8_t> pixels(2 * 2 * step, 0);
        const auto set = [&](int storedRow, int x, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
            std::uint8_t* p = pixels.data() + storedRow * 2 * step + x * step;
            p[0] = b, p[1] = g, p[2] = r;
        };
        set(0, 0, 255, 0, 0);   // bottom left: blue
        set(0, 1, 0, 255, 0);   // bottom right: green
        set(1, 0, 0, 0, 255);   // top left: red
        set(1, 1, 10, 20, 30);  // top right
        WXScanBitmapMaker maker;
        const KVApp::ScanImageView view{2, 2, bits, 2 * step, pixels.data()};
        const KVApp::ScanBitmapRef made = maker.toBitmap(view);
        ASSERT_TRUE(made);
        const wxImage back = static_cast<const WXScanBitmap&>(*made).bitmap.ConvertToImage();
        ASSERT_EQ(back.GetWidth(), 2);
        ASSERT_EQ(back.GetHeight(), 2);
        EXPECT_EQ(back.GetRed(0, 0), 255);
        EXPECT_EQ(back.GetBlue(0, 1), 255);
        EXPECT_EQ(back.GetGreen(1, 1), 255);
        EXPECT_EQ(back.GetRed(1, 0), 30);
        EXPECT_EQ(back.GetGreen(1, 0), 20);
        EXPECT_EQ(back.GetBlue(1, 0), 10);
    }
    WXScanBitmapMaker maker;
    EXPECT_FALSE(maker.toBitmap(KVApp::ScanImageView{})) << "no pixels, no bitmap";
    std::vector<std::uint8_t> few(3);
    EXPECT_FALSE(maker.toBitmap(KVApp::ScanImageView{4, 1, 24, 3, few.data()})) << "rows shorter than the width";
}

} // namespace
