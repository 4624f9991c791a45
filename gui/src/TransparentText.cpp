/*
 * Paints a text label over the background drawn by TransparentBackground. Each paint measures and
 * wraps the label afresh for the current client size, so no layout is stored between paints. The
 * setters return early on an unchanged value and otherwise go through one shared step that resizes
 * and repaints. A paint may also raise the control's minimum height, which queues a new layout of
 * the windows around it.
 */
#include "gui/src/TransparentText.h"

#include "gui/src/GuiThread.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <vector>

namespace WXUtils {

wxIMPLEMENT_DYNAMIC_CLASS(TransparentText, wxWindow);

wxBEGIN_EVENT_TABLE(TransparentText, wxWindow)
    EVT_PAINT(TransparentText::onPaint)
    EVT_ERASE_BACKGROUND(TransparentText::onEraseBackground)
wxEND_EVENT_TABLE()

TransparentText::TransparentText() : m_background(this) {}

TransparentText::TransparentText(wxWindow* parent, const wxString& label, long style, const wxString& name)
    : m_background(this)
{
    Create(parent, label, style, name);
}

bool TransparentText::Create(wxWindow* parent, const wxString& label, long style, const wxString& name)
{
    requireGuiThread("TransparentText::Create");
    if (!wxWindow::Create(parent, wxID_STATIC, wxDefaultPosition, wxDefaultSize, style, name))
        return false;
    SetLabel(label);
    return true;
}

void TransparentText::SetLabel(const wxString& label)
{
    // An unchanged label costs neither a resize nor a repaint, so callers may set it repeatedly.
    if (label == GetLabel())
        return;
    wxWindow::SetLabel(label);
    resizeAndRedraw();
}

bool TransparentText::SetFont(const wxFont& font)
{
    if (font == GetFont())
        return true;
    const bool changed = wxWindow::SetFont(font);
    resizeAndRedraw();
    return changed;
}

void TransparentText::setWordWrap(bool wordWrap)
{
    if (wordWrap == m_wordWrap)
        return;
    m_wordWrap = wordWrap;
    resizeAndRedraw();
}

void TransparentText::setCentreVertically(bool centre)
{
    if (centre == m_centreVertically)
        return;
    m_centreVertically = centre;
    resizeAndRedraw();
}

void TransparentText::resizeAndRedraw()
{
    // DoGetBestSize caches its result, so the cache must be dropped first; otherwise GetBestSize
    // would hand back the size of the old label or font.
    if (!HasFlag(wxST_NO_AUTORESIZE)) {
        InvalidateBestSize();
        SetSize(GetBestSize());
    }
    Refresh(true);
}

// Pixels on one side; DoGetBestSize doubles it. A sunken border turns a 40 x 15 text into a best
// size of 44 x 19.
int TransparentText::borderWidth() const
{
    switch (GetBorder()) {
    case wxBORDER_NONE:
        return 0;
    case wxBORDER_SIMPLE:
    case wxBORDER_STATIC:
        return 1;
    case wxBORDER_SUNKEN:
        return 2;
    case wxBORDER_RAISED:
    case wxBORDER_THEME:
        return 3;
    default:
        wxFAIL_MSG("unknown border style");
        return 0;
    }
}

// Word wrap plays no part here: the best size is that of the unwrapped label, and the height of a
// wrapped one reaches the sizer through the minimum size set in renderLabel.
wxSize TransparentText::DoGetBestSize() const
{
    wxClientDC dc(const_cast<TransparentText*>(this));
    const wxFont font = GetFont().IsOk() ? GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    dc.SetFont(font);
    // One line: line breaks are measured as blanks.
    wxString line = GetLabel();
    line.Replace("\r", " ");
    line.Replace("\n", " ");
    wxCoord width = 0, height = 0;
    dc.GetTextExtent(line, &width, &height);
    const int border = 2 * borderWidth();
    const wxSize best(width + border, height + border);
    CacheBestSize(best);
    return best;
}

// Leaves the font selected in dc, which renderLabel relies on when it draws the lines.
TransparentText::Layout TransparentText::computeLayout(wxDC& dc) const
{
    Layout layout;
    const wxSize client = GetClientSize();
    dc.SetFont(GetFont().IsOk() ? GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    layout.lineHeight = dc.GetCharHeight();
    layout.block = TextWrapper::wrap(
        GetLabel(), client.x, m_wordWrap,
        [&dc](const wxString& text) {
            wxCoord w = 0, h = 0;
            dc.GetTextExtent(text, &w, &h);
            return static_cast<int>(w);
        },
        layout.lineHeight);
    const int textWidth = layout.block.width;
    const int textHeight = layout.block.height;
    layout.minimumHeight = textHeight + 1;
    wxRect rect(0, 0, textWidth, textHeight);
    // Centring wins over right alignment when both bits are set. With a client width of 200 and a
    // text width of 120, x is 40 centred and 80 flush right. Text larger than the client gets a
    // negative offset, so its start is cut off.
    if (HasFlag(wxALIGN_CENTRE_HORIZONTAL) || HasFlag(wxALIGN_CENTRE_VERTICAL))
        rect.x += (client.x - textWidth) / 2;
    else if (HasFlag(wxALIGN_RIGHT))
        rect.x = client.x - textWidth;
    if (m_centreVertically)
        rect.y += (client.y - textHeight) / 2;
    layout.rect = rect;
    return layout;
}

bool TransparentText::Enable(bool enable)
{
    // False means the state did not change, so there is nothing to repaint.
    if (!wxWindow::Enable(enable))
        return false;
    Refresh(true);
    return true;
}

wxColour TransparentText::getDrawnTextColour() const
{
    const wxColour text = GetForegroundColour();
    // Looks at the label's own state only: disabling just a parent does not fade the text.
    if (IsThisEnabled())
        return text;
    const wxColour back = GetBackgroundColour();
    // One third text colour, two thirds background: black (0) on white (255) gives (0 + 510) / 3 =
    // 170. The sum is computed as int, so it cannot overflow a byte.
    const auto fade = [](unsigned char from, unsigned char to) {
        return static_cast<unsigned char>((from + 2 * to) / 3);
    };
    return wxColour(fade(text.Red(), back.Red()), fade(text.Green(), back.Green()), fade(text.Blue(), back.Blue()));
}

void TransparentText::renderLabel(wxDC& dc)
{
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetTextBackground(GetBackgroundColour());
    dc.SetTextForeground(getDrawnTextColour());
    const Layout layout = computeLayout(dc);
    // A wrapped label asks the sizer for the lines it needs, and the windows around it are
    // laid out again once this paint is over (the next paint measures the same height: no
    // loop).
    if (layout.minimumHeight != GetMinHeight()) {
        SetMinSize(wxSize(GetMinWidth(), layout.minimumHeight));
        // Deferred because laying out at once would resize windows in the middle of their
        // painting.
        CallAfter([this] { layoutAncestors(); });
    }
    int y = layout.rect.y;
    for (const wxString& line : layout.block.lines) {
        dc.DrawText(line, layout.rect.x, y);
        y += layout.lineHeight;
    }
}

void TransparentText::layoutAncestors()
{
    // From the top-level window down to the parent: a window whose size stays the same gets
    // no size event, so its sizer would not hand the new height on by itself.
    std::vector<wxWindow*> chain;
    for (wxWindow* window = GetParent(); window; window = window->GetParent()) {
        chain.push_back(window);
        if (window->IsTopLevel())
            break;
    }
    // The chain was collected from the parent upwards, so it is walked in reverse: each window is
    // laid out after its own parent has given it its size.
    for (auto window = chain.rbegin(); window != chain.rend(); ++window)
        (*window)->Layout();
}

void TransparentText::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    // The background goes first, since the text is drawn without a backing of its own.
    m_background.draw(dc, false);
    renderLabel(dc);
}

void TransparentText::onEraseBackground(wxEraseEvent& event)
{
    if (wxDC* dc = event.GetDC())
        m_background.draw(*dc, true);
}

} // namespace WXUtils
