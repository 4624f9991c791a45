#pragma once

#include "app/src/Save/SaveUI.h"
#include "gui/src/WXPushButtonController.h"
#include "pages/src/FolderChooser.h"
#include "pages/src/WXBasePage.h"
#include "settings/src/VariableSet.h"

#include <wx/bitmap.h>
#include <wx/button.h>

#include <cstdint>
#include <memory>
#include <string>

class SaveController;
class wxListCtrl;
class wxStaticBitmap;
class wxStaticText;

namespace Translation {
class VariableSet;
}
namespace WXUtils {
class TransparentButton;
class TransparentText;
}

// Page 5: the save of the chosen files as it runs. The thumbnail of the file being saved,
// a progress bar, a status line, the destination, one list row per file handled (name,
// status, size, properties, device) and Stop. The page does not drive the save: once on
// screen it makes the run's SaveController, which reports back through SaveUI and asks its
// questions through it. There is no way back; Next is possible once the run has ended.
class PageSave : public WXBasePage, public SaveUI {
public:
    static constexpr int kPageId = 10032;
    static constexpr int kProgressId = 10033;
    static constexpr int kListId = 10034;
    static constexpr int kStopId = 10035;
    static constexpr int kOtherFolderId = 10036;
    static constexpr int kColumnCount = 5;
    // Columns are fitted when the row count after an append leaves this remainder ...
    static constexpr int kFitEvery = 20;

    // The folder chooser of "save the rest elsewhere": parent, message, start folder; the
    // chosen folder or empty when cancelled. GTK's folder chooser by default; an empty
    // chooser restores it.
    static void setFolderChooser(FolderChooser::Function chooser);

    PageSave();
    PageSave(wxWindow* parent, const wxSize& size);
    ~PageSave() override;

    void CreateControls() override;
    void UpdateTexts() override;
    void UpdateControlStates() override;
    void UpdateContents() override {}
    bool CanGoBack() override { return false; }
    bool CanGoNext() override;
    void startSaveController() override;
    std::string getDescriptionKey() override;

    void showFileThumbnail(const KVApp::ScanBitmapRef& bitmap) override;
    void showSavingFile(const std::string& destination) override;
    void showSaveCompleted() override;
    void showSaveEnded(Utils::Result code) override;
    void addSavedFile(KVApp::ScanResultItem* item, const std::string& destination) override;
    void addFailedFile(KVApp::ScanResultItem* item, const std::string& destination, Utils::Result code) override;
    bool askOutOfSpace() override;
    bool askWriteError() override;
    bool confirmCancel() override;
    bool confirmStopSaveToClose() override;

    // The thumbnail box's picture for a bitmap (invalid: nothing drawn) in a box of
    // width x height filled with the background: a smaller picture centred, a larger one
    // cut at its right and bottom.
    static wxBitmap composeThumbnail(const wxBitmap& bitmap, int width, int height, const wxColour& background);
    // Draws the progress bar into a device context of the panel's client size.
    void paintProgress(wxDC& dc);

    SaveController* getSaveController() const { return m_saveController.get(); }
    wxListCtrl* getFileList() const { return m_fileList; }
    wxStaticText* getStatusValue() const { return m_statusValue; }
    wxStaticText* getDestinationValue() const { return m_destinationValue; }
    wxStaticBitmap* getThumbnailBox() const { return m_thumbnail; }
    wxPanel* getProgressPanel() const { return m_progressPanel; }
    WXUtils::TransparentText* getProgressText() const { return m_progressText; }
    WXUtils::TransparentButton* getStopButton() const { return m_stopButton; }
    // Shown after a run that ended early while chosen finds are not saved yet.
    wxButton* getOtherFolderButton() const { return m_otherFolderButton; }
    // The other-folder flow: chooser, new save directory, a new run for the files not saved.
    void saveRestElsewhere();
    std::int32_t getProgress() const { return m_progress; }
    void setProgressForTest(std::int32_t percent) { m_progress = percent; }
    // How often the columns were fitted, and how many columns the last fit covered.
    int getColumnFits() const { return m_columnFits; }
    int getLastFitColumns() const { return m_lastFitColumns; }

private:
    void buildLayout();
    void fillStatusVariables(Translation::VariableSet& variables) const;
    // Files of the run whose bytes are on disk: saved, or written and waiting for their names.
    std::int32_t writtenCount() const;
    void setStatus(const std::string& key, const Translation::VariableSet& variables);
    void fitColumns(int count);
    void runEnded();
    // Whether the page's run has files to save (before it starts: whether it will).
    bool hasFilesToSave();
    void showDestination();
    // Show the status (wrapped at its words) and the destination (shortened in its middle
    // when too long) in their values' widths; true when the value's height changed.
    bool fitStatus();
    bool fitDestination();
    void updateProgress();
    // Asks over the frame; true when the answer is yesAnswer. retryKey and stopKey, when
    // given, name the Ok and Cancel buttons.
    bool ask(const char* caption, const char* message, int flags, int yesAnswer, const char* retryKey = nullptr,
             const char* stopKey = nullptr);
    long appendRow(KVApp::ScanResultItem* item, const std::string& destination);
    void onStopClicked(wxCommandEvent& event);
    void onOtherFolderClicked(wxCommandEvent& event);
    void showOtherFolderOffer();
    void onProgressEraseBackground(wxEraseEvent& event);

    wxStaticBitmap* m_thumbnail = nullptr;
    wxStaticText* m_progressPrefix = nullptr;
    wxPanel* m_progressPanel = nullptr;
    WXUtils::TransparentText* m_progressText = nullptr;
    wxStaticText* m_statusPrefix = nullptr;
    wxStaticText* m_statusValue = nullptr;
    wxStaticText* m_destinationPrefix = nullptr;
    wxStaticText* m_destinationValue = nullptr;
    wxListCtrl* m_fileList = nullptr;
    WXUtils::TransparentButton* m_stopButton = nullptr;
    wxButton* m_otherFolderButton = nullptr;
    WXUtils::WXPushButtonController m_stopLook;
    std::unique_ptr<SaveController> m_saveController;
    std::int32_t m_progress = 0;
    std::string m_savingFile;
    // The whole destination path, of which the value shows what fits.
    wxString m_destination;
    // The status line's text key and variables, so that a change of language re-translates it.
    std::string m_statusKey;
    // The status line's whole text, of which the value shows it wrapped.
    wxString m_statusText;
    Translation::VariableSet m_statusVariables;
    int m_columnFits = 0;
    // While the frame's close asks to stop the save: confirmCancel asks that question and
    // notes the answer.
    bool m_askingToClose = false;
    bool m_closeChosen = false;
    int m_lastFitColumns = 0;

    wxDECLARE_DYNAMIC_CLASS(PageSave);
    wxDECLARE_EVENT_TABLE();
};
