#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/grid.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KVApp {
class Controller;
}
namespace Translation {
class VariableSet;
}

// The drawing shared by the one-column lists (devices, camera brands, disc recorders):
// each cell holds an identifier; its row is the list's style background, an icon centred
// in a square at the left and a fixed number of translated text lines spread evenly over
// the row's height. The owner sets the numbers and the key prefix and resolves the styles
// (and what else a kind needs from the branding) before the grid draws: drawing itself
// reads no branding and never throws, since an exception out of a paint would end the
// main loop. A style that was not resolved draws in the toolkit's defaults.
class GridCellRenderer : public wxGridCellRenderer {
public:
    struct Metrics {
        std::int32_t itemHeight = 0;
        std::int32_t iconWidth = 0;
        std::int32_t lineCount = 0;
        std::int32_t verticalTextBorder = 0;
        std::int32_t horizontalTextBorder = 0;
    };
    struct Style {
        wxColour background;
        wxColour text;
        wxFont font;
    };

    // Makes a one-column list of the grid drawn by the renderer (which the grid then owns):
    // no labels, no editing, rows of the item height (existing rows too), no grid lines,
    // whole-row selection, no cell cursor; Tab leaves the list, Space and Enter choose the
    // keyboard cursor's row.
    static void configureGrid(wxGrid& grid, GridCellRenderer* renderer);
    // What the list does with a key pressed on it: Space or Enter without modifiers raise
    // the cell-selected event for the cursor's row and select the row (unless vetoed).
    // False for other keys, which the grid handles.
    static bool chooseCursorRowByKey(wxGrid& grid, int keyCode, int modifiers);
    // Whether the row carries the keyboard-focus mark: the list has the focus and the row
    // is the keyboard cursor's.
    static bool showsFocusCue(const wxGrid& grid, int row);
    // Makes the one column as wide as the grid's client area.
    static void fitColumn(wxGrid& grid);

    // The y offset of line k (0 based) of n lines in a row of the height, the tallest line
    // being maxTextHeight: the first touches the top border, the last the bottom border,
    // the lines between spread evenly (computed in floating point, truncated toward zero).
    static int lineOffset(int k, int n, int itemHeight, int border, int maxTextHeight);

    const Metrics& getMetrics() const { return m_metrics; }
    void setMetrics(const Metrics& metrics) { m_metrics = metrics; }
    const std::string& getKeyPrefix() const { return m_keyPrefix; }
    void setKeyPrefix(const std::string& prefix) { m_keyPrefix = prefix; }
    const std::string& getListName() const { return m_listName; }

    // Reads the five numbers from "UI/Config/" + list name + "/ItemHeight", "/IconWidth",
    // "/LineCount", "/VerticalTextBorder", "/HorizontalTextBorder" (-1 for a value that is
    // no integer); a missing value raises OEM::OEMError.
    void loadMetrics(KVApp::Controller& controller);
    // Resolves every style this kind draws with, and what else it takes from the branding;
    // a missing style raises OEM::OEMError here, at page build.
    virtual void loadResources(KVApp::Controller& controller);
    void setStyle(const std::string& name, const Style& style) { m_styles[name] = style; }
    const Style* findStyle(const std::string& name) const;

    // The style a row is drawn in.
    virtual std::string styleName(bool selected, bool gridDisabled) const;

    // The texts of the row's lines as Draw writes them; none when the identifier names
    // nothing or the line count is not positive.
    std::vector<wxString> getLines(const std::string& identifier);

    void Draw(wxGrid& grid, wxGridCellAttr& attributes, wxDC& dc, const wxRect& rect, int row, int column,
              bool selected) override;
    wxSize GetBestSize(wxGrid& grid, wxGridCellAttr& attributes, wxDC& dc, int row, int column) override;

protected:
    // What one row shows, filled by the kind.
    struct RowContent {
        wxBitmap icon;
        // The variables of the line texts; null: none.
        const Translation::VariableSet* variables = nullptr;
    };

    explicit GridCellRenderer(std::string listName) : m_listName(std::move(listName)) {}
    GridCellRenderer(const GridCellRenderer& other) = default;

    // Finds the object of the identifier and fills the row; false: only the background is
    // drawn. Never throws.
    virtual bool describeRow(const std::string& identifier, RowContent& row) = 0;
    // The translation key of line i (1 based).
    virtual std::string lineKey(const std::string& identifier, int line) const = 0;
    // Every style name loadResources resolves.
    virtual std::vector<std::string> styleNames() const;

private:
    // The translated lines; none after a failure, which is logged.
    std::vector<wxString> translateLines(const std::string& identifier, const RowContent& row) const;
    void drawLines(wxDC& dc, const wxRect& rect, const std::vector<wxString>& lines) const;

    std::string m_listName;
    Metrics m_metrics;
    std::string m_keyPrefix;
    std::map<std::string, Style> m_styles;
};
