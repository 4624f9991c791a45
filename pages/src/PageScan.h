#pragma once

#include "app/src/Scan/ScanUI.h"
#include "gui/src/WXPushButtonController.h"
#include "pages/src/WXBasePage.h"

#include <wx/bitmap.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ScanController;
class wxGenericStaticBitmap;

namespace WXUtils {
class TransparentButton;
class TransparentText;
class WXThumbnails;
} // namespace WXUtils

// Page 4: every found file as a thumbnail in the strip while the scan runs, the selected
// file's preview (shrunk to fit, never enlarged), the meta information of the file under
// the mouse or else the selected one, a progress bar naming the scan's state, and Pause,
// Resume and Stop. The run's scan controller, created once the page is on screen, drives
// strip, preview and meta information through the page's ScanUI.
class PageScan : public WXBasePage, public ScanUI {
public:
    static constexpr int kPageId = 10024;
    static constexpr int kSplitterId = 10026;
    static constexpr int kPreviewPanelId = 10027;
    static constexpr int kProgressPanelId = 10028;
    static constexpr int kPauseId = 10029;
    static constexpr int kResumeId = 10030;
    static constexpr int kStopId = 10031;
    static constexpr int kMetaInfoPanelId = 10036;
    static constexpr std::size_t kMetaInfoLines = 8;

    // The size a preview of (width, height) is shown at in a panel of (panelWidth,
    // panelHeight): nothing (0 x 0) below 10 pixels of panel either way, the bitmap's own
    // size when it fits, else scaled down by the smaller ratio, never below 1 pixel.
    static wxSize fitPreview(int panelWidth, int panelHeight, int width, int height);
    // The filled width of a progress bar of the width at the percent.
    static int progressFill(int width, std::int32_t percent);
    // The state the page names and the percent it shows; see UpdateContents.
    struct Progress {
        std::string state;
        std::int32_t percent = 0;
    };
    Progress computeProgress() const;

    PageScan();
    PageScan(wxWindow* parent, const wxSize& size);
    ~PageScan() override;

    void CreateControls() override;
    void UpdateTexts() override;
    void UpdateControlStates() override;
    void UpdateContents() override;
    bool CanGoBack() override { return false; }
    bool CanGoNext() override;
    // Once the scan has ended the header says so.
    std::string getDescriptionKey() override;
    void OnTick() override;
    void startScanController() override;
    bool confirmStopScanToClose() override;

    void showMetaInfo(KVApp::ScanResultItem* item) override;
    void showPreview(const KVApp::ScanBitmapRef& bitmap) override;
    KVApp::ThumbnailStrip& getThumbnails() override;

    void updateProgress(std::int32_t percent, const std::string& stateName);
    void layoutPreview();

    WXUtils::WXThumbnails* getStrip() const { return m_strip; }
    ScanController* getScanController() const { return m_scanController.get(); }
    WXUtils::TransparentButton* getPauseButton() const { return m_pause; }
    WXUtils::TransparentButton* getResumeButton() const { return m_resume; }
    WXUtils::TransparentButton* getStopButton() const { return m_stop; }
    WXUtils::TransparentText* getProgressText() const { return m_progressText; }
    WXUtils::TransparentText* getMetaInfoHeader() const { return m_metaHeader; }
    wxWindow* getProgressPanel() const { return m_progressPanel; }
    wxWindow* getPreviewPanel() const { return m_previewPanel; }
    wxGenericStaticBitmap* getPreviewImage() const { return m_previewImage; }
    const std::vector<std::pair<WXUtils::TransparentText*, WXUtils::TransparentText*>>& getLabelPairs() const
    {
        return m_labelPairs;
    }
    std::int32_t getProgressPercent() const { return m_progressPercent; }
    bool isPreviewStale() const { return m_previewStale; }
    // Renders the progress bar as its paint step does.
    void paintProgress(wxDC& dc);

private:
    void buildLayout();
    void loadPlaceholders();
    void loadStripLook();
    void onPauseClicked(wxCommandEvent& event);
    void onResumeClicked(wxCommandEvent& event);
    void onStopClicked(wxCommandEvent& event);
    void onWindowDestroy(wxWindowDestroyEvent& event);
    void onProgressPaint(wxPaintEvent& event);

    WXUtils::WXThumbnails* m_strip = nullptr;
    wxPanel* m_previewPanel = nullptr;
    wxGenericStaticBitmap* m_previewImage = nullptr;
    wxPanel* m_progressPanel = nullptr;
    WXUtils::TransparentText* m_progressText = nullptr;
    wxPanel* m_splitter = nullptr;
    wxPanel* m_metaPanel = nullptr;
    WXUtils::TransparentText* m_metaHeader = nullptr;
    std::array<WXUtils::TransparentText*, 2 * kMetaInfoLines> m_metaLabels{};
    WXUtils::TransparentButton* m_pause = nullptr;
    WXUtils::TransparentButton* m_resume = nullptr;
    WXUtils::TransparentButton* m_stop = nullptr;
    std::unique_ptr<ScanController> m_scanController;
    bool m_previewStale = false;
    KVApp::ScanBitmapRef m_previewBitmap;
    std::int32_t m_progressPercent = 0;
    // The description the header was last asked to show.
    std::string m_descriptionKey;
    WXUtils::WXPushButtonController m_pauseLook;
    WXUtils::WXPushButtonController m_resumeLook;
    WXUtils::WXPushButtonController m_stopLook;
    std::vector<std::pair<WXUtils::TransparentText*, WXUtils::TransparentText*>> m_labelPairs;

    wxDECLARE_DYNAMIC_CLASS(PageScan);
    wxDECLARE_EVENT_TABLE();
};
