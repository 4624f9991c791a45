#pragma once

#include "gui/src/WXPushButtonController.h"
#include "pages/src/FolderChooser.h"
#include "pages/src/WXBasePage.h"

#include <cstdint>
#include <functional>
#include <string>

class SavedFileSource;

namespace WXUtils {
class TransparentButton;
class TransparentText;
}
class wxButton;
class wxStaticText;

// Page 6: the run is over. Three branded buttons: open the dated save folder (offered only
// when it was made), start the wizard again with an empty result, or burn the saved files
// in the burn window (offered only when disc recording is available). There is no way
// back. After a save that ended early the header says so, and the finds not saved yet can
// go to another folder: the save page then saves them there. After a scan that found
// nothing, or a save of nothing, the text says so and names Start again.
class PageCompleted : public WXBasePage {
public:
    static constexpr int kPageId = 10022;
    static constexpr int kLeftAreaId = 10040;
    static constexpr int kCentreAreaId = 10041;
    static constexpr int kRightAreaId = 10042;
    static constexpr int kOpenId = 10043;
    static constexpr int kBurnId = 10109;
    static constexpr int kRestartId = 10110;
    static constexpr int kOtherFolderId = 10114;

    // What the page reaches outside the program's windows; tests put recorders in.
    struct Seams {
        // Opens a folder with the desktop's application (Utils::shellOpen).
        std::function<bool(const std::string& folder)> openFolder;
        // Whether disc recording can be offered: the recording layer works and a recorder
        // that can write exists.
        std::function<bool()> burnAvailable;
        // Runs the burn window over the saved files (WindowBurn::run).
        std::function<void(wxWindow* parent, const SavedFileSource& files)> runBurnWindow;
    };
    // Replaces the seams of every page made afterwards; an empty function keeps the default.
    static void setSeams(const Seams& seams);
    // The folder chooser of "save the rest elsewhere" (FolderChooser); an empty function
    // brings the toolkit's dialog back.
    static void setFolderChooser(FolderChooser::Function chooser);

    PageCompleted();
    PageCompleted(wxWindow* parent, const wxSize& size);
    ~PageCompleted() override;

    void CreateControls() override;
    void UpdateTexts() override;
    void UpdateControlStates() override;
    void UpdateContents() override {}
    bool CanGoBack() override { return false; }
    std::string getDescriptionKey() override;
    // The other-folder flow: the chooser, the new save directory, then the save page with
    // a run of the files not saved yet.
    void saveRestElsewhere();

    WXUtils::TransparentButton* getOpenButton() const { return m_openButton; }
    WXUtils::TransparentText* getOpenLabel() const { return m_openLabel; }
    WXUtils::TransparentButton* getRestartButton() const { return m_restartButton; }
    WXUtils::TransparentButton* getBurnButton() const { return m_burnButton; }
    WXUtils::TransparentText* getBurnLabel() const { return m_burnLabel; }
    wxStaticText* getInfoText() const { return m_infoText; }
    wxButton* getOtherFolderButton() const { return m_otherFolderButton; }
    wxPanel* getLeftArea() const { return m_leftArea; }
    wxPanel* getRightArea() const { return m_rightArea; }

private:
    void buildLayout();
    // The info text: after a save that ended early, after a scan that found nothing, after
    // one whose finds were all left unchosen, or the run's plain end.
    static const char* infoTextKey(std::int32_t unsavedCount);
    void onOpen(wxCommandEvent& event);
    void onRestart(wxCommandEvent& event);
    void onBurn(wxCommandEvent& event);
    void onOtherFolder(wxCommandEvent& event);

    wxPanel* m_leftArea = nullptr;
    wxPanel* m_centreArea = nullptr;
    wxStaticText* m_infoText = nullptr;
    wxButton* m_otherFolderButton = nullptr;
    WXUtils::TransparentButton* m_openButton = nullptr;
    WXUtils::TransparentText* m_openLabel = nullptr;
    WXUtils::TransparentButton* m_restartButton = nullptr;
    WXUtils::TransparentText* m_restartLabel = nullptr;
    WXUtils::TransparentButton* m_burnButton = nullptr;
    WXUtils::TransparentText* m_burnLabel = nullptr;
    wxPanel* m_rightArea = nullptr;
    WXUtils::WXPushButtonController m_openController;
    WXUtils::WXPushButtonController m_restartController;
    WXUtils::WXPushButtonController m_burnController;

    wxDECLARE_DYNAMIC_CLASS(PageCompleted);
    wxDECLARE_EVENT_TABLE();
};
