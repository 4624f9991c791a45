#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/image.h>

namespace WXUtils {

// Draws a button's label into copies of its state images. The text is rendered as a
// coverage mask and blended over the source image's colours; the source's alpha (or mask)
// is kept exactly, so glyphs over fully transparent pixels stay invisible and the label
// gets no dark fringe. The copy is made at the window's content scale factor.
class LabelPainter {
public:
    // The label's extent with the font (an invalid font measures with the default one).
    static wxSize measure(const wxString& label, const wxFont& font);

    // The source with the label drawn at position (image pixels, logical). An invalid
    // source is returned as it is.
    static wxBitmap drawLabel(const wxBitmap& source, const wxString& label, const wxFont& font,
                              const wxColour& colour, const wxPoint& position, double scale = 1.0);

    // The pixel work of drawLabel on images: blends colour over image wherever coverage
    // (a white-on-black rendering of the text, same size) is lit. Alpha is not touched.
    static void blend(wxImage& image, const wxImage& coverage, const wxColour& colour);
};

} // namespace WXUtils
