/*
 * Draws text white on black into an opaque bitmap and uses its brightness as the coverage with
 * which the label colour is mixed into the source. drawLabel() brings the source and the text to
 * the same scale before handing both to blend(), which works on image data alone.
 */
#include "gui/src/LabelPainter.h"

#include "gui/src/GuiThread.h"

#include <wx/dcmemory.h>

#include <algorithm>
#include <cmath>

namespace WXUtils {

wxSize LabelPainter::measure(const wxString& label, const wxFont& font)
{
    requireGuiThread("LabelPainter::measure");
    // The DC needs a bitmap selected before it can measure; one pixel is enough because nothing is
    // drawn.
    wxBitmap bitmap(1, 1, 32);
    wxMemoryDC dc(bitmap);
    if (font.IsOk())
        dc.SetFont(font);
    wxCoord width = 0, height = 0;
    dc.GetMultiLineTextExtent(label, &width, &height);
    dc.SelectObject(wxNullBitmap);
    return wxSize(width, height);
}

void LabelPainter::blend(wxImage& image, const wxImage& coverage, const wxColour& colour)
{
    // Looping over the common area keeps both buffers in bounds if the sizes differ.
    const int width = std::min(image.GetWidth(), coverage.GetWidth());
    const int height = std::min(image.GetHeight(), coverage.GetHeight());
    const unsigned char target[3] = {colour.Red(), colour.Green(), colour.Blue()};
    unsigned char* pixels = image.GetData();
    const unsigned char* lit = coverage.GetData();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t to = (static_cast<std::size_t>(y) * image.GetWidth() + x) * 3;
            const std::size_t from = (static_cast<std::size_t>(y) * coverage.GetWidth() + x) * 3;
            // The brightest channel counts, so text smoothed per colour channel still gives one
            // coverage value.
            const int amount = std::max({lit[from], lit[from + 1], lit[from + 2]});
            if (amount == 0)
                continue;
            for (int c = 0; c < 3; ++c) {
                // Weighted average, with 127 added to round to nearest: 100 towards 200 at amount
                // 128 gives 38427 / 255 = 150. Amount 255 gives exactly the target.
                const int mixed = (pixels[to + c] * (255 - amount) + target[c] * amount + 127) / 255;
                pixels[to + c] = static_cast<unsigned char>(mixed);
            }
        }
    }
}

wxBitmap LabelPainter::drawLabel(const wxBitmap& source, const wxString& label, const wxFont& font,
                                 const wxColour& colour, const wxPoint& position, double scale)
{
    requireGuiThread("LabelPainter::drawLabel");
    if (!source.IsOk())
        return source;
    // Written as a negation so that NaN also becomes 1.
    if (!(scale >= 1.0))
        scale = 1.0;
    wxImage image = source.ConvertToImage();
    // A mask becomes the equivalent alpha, so that blending keeps the same transparency.
    if (image.HasMask())
        image.InitAlpha();
    const int width = static_cast<int>(std::lround(image.GetWidth() * scale));
    const int height = static_cast<int>(std::lround(image.GetHeight() * scale));
    if (scale != 1.0)
        image.Rescale(width, height, wxIMAGE_QUALITY_HIGH);

    wxBitmap mask(width, height, 24);
    {
        // The DC's scope ends before the mask is converted below.
        wxMemoryDC dc(mask);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        wxFont scaled = font.IsOk() ? font : dc.GetFont();
        if (scale != 1.0 && scaled.IsOk())
            scaled.SetFractionalPointSize(scaled.GetFractionalPointSize() * scale);
        if (scaled.IsOk())
            dc.SetFont(scaled);
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetTextForeground(*wxWHITE);
        dc.DrawText(label, static_cast<int>(std::lround(position.x * scale)),
                    static_cast<int>(std::lround(position.y * scale)));
        dc.SelectObject(wxNullBitmap);
    }
    blend(image, mask.ConvertToImage(), colour);
    // The scale keeps the logical size: 32 pixels at scale 2 become 64 physical, 32 logical.
    return wxBitmap(image, -1, scale);
}

} // namespace WXUtils
