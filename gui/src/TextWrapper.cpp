/*
 * Splits a text into lines in two stages: paragraphsOf cuts it at the line breaks, then
 * wrapParagraph, when word wrap is on, fills lines word by word and appends them to the shared
 * block. wrap measures the finished lines last, so a word too wide for the limit makes the block
 * wider than the limit.
 */
#include "gui/src/TextWrapper.h"

#include <algorithm>

namespace WXUtils {

namespace {

bool isBlank(wxUniChar c)
{
    return c == ' ' || c == '\t';
}

// A break ends a paragraph, and the rest is pushed even when empty: "a\r\nb\n" gives "a", "b" and
// "".
std::vector<wxString> paragraphsOf(const wxString& text)
{
    std::vector<wxString> paragraphs;
    wxString current;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (c == '\r' || c == '\n') {
            paragraphs.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < text.length() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        current += c;
    }
    paragraphs.push_back(current);
    return paragraphs;
}

} // namespace

// Measures the whole candidate line, inner blanks included, instead of adding up word widths. With
// one unit per character and width 5, "aa bb cc" gives "aa bb" (5 still fits) and then "cc".
void TextWrapper::wrapParagraph(const wxString& paragraph, int width, const Measure& measure, Block& block)
{
    // Word boundaries: [start, end) of each run of non-blanks.
    std::vector<std::pair<size_t, size_t>> words;
    for (size_t i = 0; i < paragraph.length();) {
        if (isBlank(paragraph[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < paragraph.length() && !isBlank(paragraph[end]))
            ++end;
        words.emplace_back(i, end);
        i = end;
    }
    // A paragraph that is empty or all blanks still yields a line, so it keeps its height in the
    // block.
    if (words.empty()) {
        block.lines.push_back(paragraph);
        return;
    }
    size_t first = 0;
    // Leading blanks of the paragraph stay with its first line, as they are drawn.
    size_t lineStart = 0;
    while (first < words.size()) {
        size_t last = first;
        // The first word is taken unmeasured, so each pass uses up at least one word and the loop
        // ends even at width 0.
        wxString line = paragraph.Mid(lineStart, words[first].second - lineStart);
        while (last + 1 < words.size()) {
            const wxString longer = paragraph.Mid(lineStart, words[last + 1].second - lineStart);
            if (measure(longer) > width)
                break;
            line = longer;
            ++last;
        }
        block.lines.push_back(line);
        first = last + 1;
        if (first < words.size())
            lineStart = words[first].first;
    }
}

TextWrapper::Block TextWrapper::wrap(const wxString& text, int width, bool wordWrap, const Measure& measure,
                                     int lineHeight)
{
    Block block;
    if (text.empty())
        return block;
    for (const wxString& paragraph : paragraphsOf(text)) {
        if (wordWrap)
            wrapParagraph(paragraph, width, measure, block);
        else
            block.lines.push_back(paragraph);
    }
    for (const wxString& line : block.lines)
        block.width = std::max(block.width, measure(line));
    block.height = static_cast<int>(block.lines.size()) * lineHeight;
    return block;
}

} // namespace WXUtils
