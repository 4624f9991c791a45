#include "gui/src/GridCellRenderer.h"

#include "app/src/KVAppController.h"
#include "core/src/LogEntry.h"
#include "gui/src/FocusCue.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

#include <wx/dc.h>

#include <dlfcn.h>

#include <algorithm>
#include <exception>

namespace {

const char* const kLogTag = "src/GridCellRenderer";

} // namespace

int GridCellRenderer::lineOffset(int k, int n, int itemHeight, int border, int maxTextHeight)
{
    if (k == 0)
        return border;
    if (n > 1 && k == n - 1)
        return itemHeight - maxTextHeight - border;
    if (n <= 1)
        return border;
    const double gap = static_cast<double>(itemHeight - 2 * border - n * maxTextHeight) / (n - 1);
    return static_cast<int>((gap + maxTextHeight) * k + border);
}

namespace {

// GTK shows overlay scroll bars only while the pointer moves over a list, so a list that
// holds more rows than it shows would look complete. The lists keep a classic scroll bar,
// shown whenever there are more rows than room. GTK's headers are not part of the build:
// its functions are found in the process, which wxWidgets' GTK port has loaded.
void keepScrollbarVisible(wxWindow& window)
{
    using TypeGetter = unsigned long (*)();
    using TypeCheck = int (*)(void*, unsigned long);
    using OverlaySetter = void (*)(void*, int);
    static const auto getType =
        reinterpret_cast<TypeGetter>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_get_type"));
    static const auto isA = reinterpret_cast<TypeCheck>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    static const auto setOverlay =
        reinterpret_cast<OverlaySetter>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_set_overlay_scrolling"));
    void* widget = window.GetHandle();
    if (widget && getType && isA && setOverlay && isA(widget, getType()))
        setOverlay(widget, 0);
}

} // namespace

void GridCellRenderer::configureGrid(wxGrid& grid, GridCellRenderer* renderer)
{
    keepScrollbarVisible(grid);
    grid.SetColLabelSize(0);
    grid.SetRowLabelSize(0);
    grid.EnableEditing(false);
    grid.SetDefaultRowSize(renderer->getMetrics().itemHeight, true);
    grid.EnableGridLines(false);
    grid.SetSelectionMode(wxGrid::wxGridSelectRows);
    grid.SetCellHighlightPenWidth(0);
    grid.SetCellHighlightROPenWidth(0);
    grid.SetDefaultRenderer(renderer);
    // Tab and Shift+Tab go on to the next and previous control instead of stopping at
    // the last cell of the one column.
    grid.SetTabBehaviour(wxGrid::Tab_Leave);
    // Space and Enter choose the row under the keyboard cursor (the grid would move the
    // cursor instead), so that the first row can be chosen without the mouse.
    grid.Bind(wxEVT_KEY_DOWN, [&grid](wxKeyEvent& event) {
        if (!chooseCursorRowByKey(grid, event.GetKeyCode(), event.GetModifiers()))
            event.Skip();
    });
}

bool GridCellRenderer::chooseCursorRowByKey(wxGrid& grid, int keyCode, int modifiers)
{
    const bool choose = keyCode == WXK_SPACE || keyCode == WXK_NUMPAD_SPACE || keyCode == WXK_RETURN ||
                        keyCode == WXK_NUMPAD_ENTER;
    if (!choose || modifiers != wxMOD_NONE)
        return false;
    const int row = grid.GetGridCursorRow();
    if (row < 0 || row >= grid.GetNumberRows() || grid.GetNumberCols() < 1)
        return true;
    // The owner stores its choice from the cell-selected event, as for a click.
    wxGridEvent selected(grid.GetId(), wxEVT_GRID_SELECT_CELL, &grid, row, 0);
    grid.GetEventHandler()->ProcessEvent(selected);
    if (selected.IsAllowed())
        grid.SelectRow(row);
    return true;
}

bool GridCellRenderer::showsFocusCue(const wxGrid& grid, int row)
{
    const wxWindow* focus = wxWindow::FindFocus();
    // GTK reports the grid itself as the focused window, other ports its cell area.
    return focus && (focus == &grid || focus == grid.GetGridWindow()) && row == grid.GetGridCursorRow();
}

void GridCellRenderer::fitColumn(wxGrid& grid)
{
    if (grid.GetNumberCols() > 0)
        grid.SetColSize(0, grid.GetClientSize().x);
}

void GridCellRenderer::loadMetrics(KVApp::Controller& controller)
{
    const std::string base = "UI/Config/" + m_listName + "/";
    const auto number = [&](const char* name) { return UIResources::intOf(controller.getOEMValue(base + name)); };
    m_metrics.itemHeight = number("ItemHeight");
    m_metrics.iconWidth = number("IconWidth");
    m_metrics.lineCount = number("LineCount");
    m_metrics.verticalTextBorder = number("VerticalTextBorder");
    m_metrics.horizontalTextBorder = number("HorizontalTextBorder");
}

std::vector<std::string> GridCellRenderer::styleNames() const
{
    return {m_listName, m_listName + "Selection"};
}

void GridCellRenderer::loadResources(KVApp::Controller& controller)
{
    std::map<std::string, Style> styles;
    for (const std::string& name : styleNames())
        styles[name] = Style{controller.getStyleBackgroundColor(name), controller.getStyleTextColor(name),
                             controller.getStyleFont(name)};
    m_styles = std::move(styles);
}

const GridCellRenderer::Style* GridCellRenderer::findStyle(const std::string& name) const
{
    const auto found = m_styles.find(name);
    return found == m_styles.end() ? nullptr : &found->second;
}

std::string GridCellRenderer::styleName(bool selected, bool) const
{
    return selected ? m_listName + "Selection" : m_listName;
}

wxSize GridCellRenderer::GetBestSize(wxGrid&, wxGridCellAttr&, wxDC&, int, int)
{
    return wxSize(1, 1);
}

void GridCellRenderer::Draw(wxGrid& grid, wxGridCellAttr&, wxDC& dc, const wxRect& rect, int row, int column,
                            bool selected)
{
    const std::string identifier = WXUtils::toUtf8(grid.GetCellValue(row, column));
    const Style* style = findStyle(styleName(selected, !grid.IsThisEnabled()));
    dc.SetBrush(wxBrush(style && style->background.IsOk() ? style->background : grid.GetDefaultCellBackgroundColour()));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);

    // The keyboard cursor's row is marked while the list has the focus (no cell cursor is
    // drawn, and the selection alone does not show where the keys act).
    if (showsFocusCue(grid, row))
        WXUtils::FocusCue::draw(dc, wxRect(rect).Deflate(1));

    RowContent content;
    if (!describeRow(identifier, content))
        return;
    // An icon larger than its square is not drawn at all. The size is compared, not the
    // halved offset: (40 - 41) / 2 truncates to 0 and would let an icon one pixel too large
    // through.
    if (content.icon.IsOk() && content.icon.GetWidth() <= m_metrics.iconWidth &&
        content.icon.GetHeight() <= m_metrics.itemHeight) {
        const int ox = (m_metrics.iconWidth - content.icon.GetWidth()) / 2;
        const int oy = (m_metrics.itemHeight - content.icon.GetHeight()) / 2;
        dc.DrawBitmap(content.icon, rect.x + ox, rect.y + oy, false);
    }
    if (style) {
        if (style->font.IsOk())
            dc.SetFont(style->font);
        dc.SetTextBackground(style->background);
        dc.SetTextForeground(style->text);
    }
    drawLines(dc, rect, translateLines(identifier, content));
}

std::vector<wxString> GridCellRenderer::getLines(const std::string& identifier)
{
    RowContent content;
    if (!describeRow(identifier, content))
        return {};
    return translateLines(identifier, content);
}

std::vector<wxString> GridCellRenderer::translateLines(const std::string& identifier, const RowContent& row) const
{
    std::vector<wxString> lines;
    KVApp::Controller* controller = KVApp::Controller::getInstance();
    if (!controller || m_metrics.lineCount <= 0)
        return lines;
    try {
        const Translation::VariableSet& variables = row.variables ? *row.variables : Translation::VariableSet::empty();
        for (int i = 1; i <= m_metrics.lineCount; ++i)
            lines.push_back(WXUtils::fromWide(controller->translate(lineKey(identifier, i), variables)));
    } catch (const std::exception& error) {
        // A paint must not throw; the row shows no text.
        KV_LOG(kLogTag, Log::kError) << "list row \"" << identifier << "\": " << error.what();
        lines.clear();
    }
    return lines;
}

void GridCellRenderer::drawLines(wxDC& dc, const wxRect& rect, const std::vector<wxString>& lines) const
{
    const int n = static_cast<int>(lines.size());
    int tallest = 0;
    for (const wxString& line : lines)
        tallest = std::max(tallest, dc.GetTextExtent(line).y);
    const int x = rect.x + m_metrics.iconWidth + m_metrics.horizontalTextBorder;
    for (int k = 0; k < n; ++k)
        dc.DrawText(lines[static_cast<std::size_t>(k)],
                    x, rect.y + lineOffset(k, n, m_metrics.itemHeight, m_metrics.verticalTextBorder, tallest));
}
