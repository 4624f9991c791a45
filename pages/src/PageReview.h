#pragma once

#include "gui/src/WXPushButtonController.h"
#include "pages/src/FolderChooser.h"
#include "pages/src/WXBasePage.h"

#include <array>
#include <functional>
#include <string>

class ScannedDeviceCheck;
class wxStaticText;

namespace KV {
class DeviceReference;
}
namespace WXUtils {
class TransparentBitmap;
class TransparentButton;
class TransparentText;
} // namespace WXUtils

// Page 3: the user's choices in four rounded boxes (the file categories with their
// symbols, the device, the camera brand, the destination folder shortened to fit) and a
// button to pick another destination. A destination on the device to be scanned, or one
// the user cannot write, is refused: it is shown as refused and Next stays disabled.
class PageReview : public WXBasePage {
public:
    static constexpr int kPageId = 10019;
    static constexpr int kLeftAreaId = 10037;
    static constexpr int kCentreAreaId = 10038;
    static constexpr int kRightAreaId = 10039;
    static constexpr int kDestinationButtonId = 10020;
    static constexpr int kCategoryBoxId = 10044;
    static constexpr int kDeviceBoxId = 10111;
    static constexpr int kBrandBoxId = 10112;
    static constexpr int kDestinationBoxId = 10113;

    // The folder chooser: parent, message, start folder; the chosen folder or empty when
    // cancelled. The toolkit's (GTK's) folder dialog unless a test sets its own.
    static void setFolderChooser(FolderChooser::Function chooser);

    // The text shown for a value line in a width: the line itself when it fits. Else a path
    // in it (from the word that holds the first "/" to the next ", " or ")") loses whole
    // folders from its middle: its start up to its first folder, "...", and as many of its
    // last parts as fit, never fewer than keepLast (the last folder, or the last folder and
    // the file name). What still does not fit is wrapped onto more lines at word and folder
    // boundaries; only a single word wider than the width is cut, in its middle.
    static wxString fitLine(const wxString& line, int width, const std::function<int(const wxString&)>& measure,
                            std::size_t keepLast = 2);
    // Whether a shown text leaves out part of the whole one (wrapping alone leaves nothing out).
    static bool isShortened(const wxString& shown, const wxString& whole);
    // Why a folder cannot take the saved files: empty when it can; "device" when it lies
    // on the device to be scanned (or that device cannot be examined), "access" when the
    // user cannot write there (or above it, where it would be made).
    // scanned: what lies on the device to be scanned (null: no device chosen).
    static std::string destinationRefusal(const std::string& folder, const ScannedDeviceCheck* scanned);

    PageReview();
    PageReview(wxWindow* parent, const wxSize& size);

    void CreateControls() override;
    void UpdateTexts() override;
    void UpdateControlStates() override {}
    void UpdateContents() override;
    bool CanGoNext() override { return m_refusal.empty(); }

    // Runs the destination button's flow (the chooser, then the new destination).
    void chooseDestination();

    wxStaticText* getCategoryValue() const { return m_categoryValue; }
    wxStaticText* getDeviceValue() const { return m_deviceValue; }
    wxStaticText* getBrandValue() const { return m_brandValue; }
    wxStaticText* getDestinationValue() const { return m_destinationValue; }
    WXUtils::TransparentBitmap* getCategorySymbol(int category) const { return m_categorySymbols.at(category); }
    wxPanel* getBox(int index) const { return m_boxes.at(index); }
    const std::string& getRefusal() const { return m_refusal; }
    // Paints a box as its paint step does.
    static void paintBox(wxWindow& box, wxDC& dc);

private:
    void buildLayout();
    wxPanel* buildBox(wxWindow* parent, int id, WXUtils::TransparentText*& prefix, wxStaticText*& value,
                      wxBoxSizer*& symbols, int symbolProportion);
    void showDestination(const std::string& folder);
    // Shows the category, device and brand lines fitted into their values' widths, each
    // shortened line with its whole text as the tool tip.
    void showValueLines();
    // Shows a line fitted into the value's width, the value as high as its lines; true when
    // its height changed (the centre must be laid out again).
    bool showFitted(wxStaticText& value, const wxString& whole, std::size_t keepLast);
    // The prefixes share one width, so that the symbols and values of the boxes line up.
    void alignPrefixes();
    void onDestinationClicked(wxCommandEvent& event);
    void onBoxPaint(wxPaintEvent& event);

    wxPanel* m_left = nullptr;
    wxPanel* m_centre = nullptr;
    wxPanel* m_right = nullptr;
    std::array<wxPanel*, 4> m_boxes{};
    WXUtils::TransparentText* m_categoryPrefix = nullptr;
    std::array<WXUtils::TransparentBitmap*, 4> m_categorySymbols{};
    wxStaticText* m_categoryValue = nullptr;
    WXUtils::TransparentText* m_devicePrefix = nullptr;
    WXUtils::TransparentBitmap* m_deviceSymbol = nullptr;
    wxStaticText* m_deviceValue = nullptr;
    WXUtils::TransparentText* m_brandPrefix = nullptr;
    WXUtils::TransparentBitmap* m_brandSymbol = nullptr;
    wxStaticText* m_brandValue = nullptr;
    WXUtils::TransparentText* m_destinationPrefix = nullptr;
    WXUtils::TransparentBitmap* m_destinationSymbol = nullptr;
    wxStaticText* m_destinationValue = nullptr;
    WXUtils::TransparentButton* m_destinationButton = nullptr;
    WXUtils::TransparentText* m_destinationLabel = nullptr;
    WXUtils::WXPushButtonController m_destinationLook;
    // Why the destination shown is refused; empty when it is fine.
    std::string m_refusal;
    std::string m_shownDestination;
    // The whole texts of the category, device and brand lines.
    std::array<wxString, 3> m_valueLines;
    // The whole text of the destination line.
    wxString m_destinationLine;
    bool m_fitting = false;

    wxDECLARE_DYNAMIC_CLASS(PageReview);
    wxDECLARE_EVENT_TABLE();
};
