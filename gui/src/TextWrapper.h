#pragma once

#include <wx/string.h>

#include <functional>
#include <vector>

namespace WXUtils {

// Breaks a label into lines the way the label controls draw it: at line breaks ("\r\n",
// "\n", "\r") always, and with word wrap also between words, as many words on a line as fit
// in the width. A word wider than the width stands alone on its line and is not broken;
// the blanks at a break are dropped. Text is taken literally (no mnemonics). A pure
// function of the text, the width and the measurer, so it is tested without a display.
class TextWrapper {
public:
    using Measure = std::function<int(const wxString&)>;

    struct Block {
        std::vector<wxString> lines;
        int width = 0;  // the widest line
        int height = 0; // lines x line height
    };

    static Block wrap(const wxString& text, int width, bool wordWrap, const Measure& measure, int lineHeight);

private:
    static void wrapParagraph(const wxString& paragraph, int width, const Measure& measure, Block& block);
};

} // namespace WXUtils
