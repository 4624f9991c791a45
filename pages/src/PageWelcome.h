#pragma once

#include "pages/src/WXBasePage.h"

#include <functional>
#include <string>
#include <vector>

class wxButton;
class wxGenericStaticBitmap;
class wxSizeEvent;

namespace WXUtils {
class TransparentText;
}

// Page 0: the branded logo beside a title, a subtitle, a description and how to start.
// Nothing on it is operated; the main window's Next leads on. While finds of runs that were
// stopped are kept (at this start or an earlier one), it says where, a line per folder with
// its path shortened to fit, and offers to open the folder, to save the finds into the save
// folder or to let them go. Past its rows, one more line counts the other folders and their
// files and names the folder they lie in, with a button that opens it.
class PageWelcome : public WXBasePage {
public:
    static constexpr int kPageId = 10015;
    // Folders of kept finds the page names a row each; the others are counted on one line
    // and get rows of their own once these are handled.
    static constexpr std::size_t kKeptRows = 2;

    PageWelcome();
    PageWelcome(wxWindow* parent, const wxSize& size);

    void CreateControls() override;
    void UpdateTexts() override;
    // While kept finds are saved, the other rows' buttons are off and the saving row's Save
    // button stops the save.
    void UpdateControlStates() override;
    void UpdateContents() override {}
    // No leaving the page while kept finds are saved.
    bool CanGoNext() override;
    // The saving row counts the files saved; at the save's end the rows are shown anew and
    // a save that was not stopped tells what it did.
    void OnTick() override;
    // The page holds no control unless finds are kept: it is no Tab stop of its own.
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

    // Opens a folder with the desktop's application; tests put a stand-in (empty: the
    // desktop's).
    using FolderOpener = std::function<bool(const std::string& folder)>;
    static void setFolderOpener(FolderOpener opener);

    wxGenericStaticBitmap* getLogo() const { return m_logo; }
    WXUtils::TransparentText* getTitle() const { return m_title; }
    WXUtils::TransparentText* getSubtitle() const { return m_subtitle; }
    WXUtils::TransparentText* getDescription() const { return m_description; }
    WXUtils::TransparentText* getStartText() const { return m_startText; }
    // Where the finds of runs that were stopped are kept, the first folder; hidden when none
    // are.
    WXUtils::TransparentText* getKeptFindsText() const { return m_keptRows.front().text; }
    struct KeptRow {
        WXUtils::TransparentText* text = nullptr;
        wxButton* open = nullptr;
        wxButton* save = nullptr;
        wxButton* letGo = nullptr;
        // The folder it names, in full; empty while the row is hidden.
        std::string folder;
        std::size_t count = 0;
    };
    const std::vector<KeptRow>& getKeptRows() const { return m_keptRows; }
    // The line on the folders past the rows: how many, their files, the folder they lie in;
    // hidden while every folder has a row.
    WXUtils::TransparentText* getMoreKeptText() const { return m_moreKept.text; }
    wxButton* getMoreKeptOpen() const { return m_moreKept.open; }
    // The folder that line names (empty while hidden), and opens as a click does.
    const std::string& getMoreKeptFolder() const { return m_moreKept.folder; }
    void openMoreKeptFolder();
    // The row's buttons, as a click does. Save starts the save of the row's finds (on the
    // save thread); the same button, while they are saved, stops it.
    void openKeptFolder(std::size_t row);
    void saveKeptFinds(std::size_t row);
    void letKeptFindsGo(std::size_t row);

private:
    void buildLayout();
    // Fills a row per folder of kept finds (the rest hidden).
    void showKeptFinds();
    // The row's text with the folder's path shortened in its middle to the width the text has.
    void fitKeptTexts();
    void onSize(wxSizeEvent& event);
    // The saving row's text: how many of its files are saved, and where.
    void showKeptSaveProgress();
    // Tells what the save did (not after a stop: the rows say what stays kept).
    void tellKeptSaveEnd();

    wxGenericStaticBitmap* m_logo = nullptr;
    WXUtils::TransparentText* m_title = nullptr;
    WXUtils::TransparentText* m_subtitle = nullptr;
    WXUtils::TransparentText* m_description = nullptr;
    WXUtils::TransparentText* m_startText = nullptr;
    std::vector<KeptRow> m_keptRows;
    struct MoreKept {
        WXUtils::TransparentText* text = nullptr;
        wxButton* open = nullptr;
        std::string folder;
        std::size_t folders = 0;
        std::size_t count = 0;
    };
    MoreKept m_moreKept;
    // The width the texts were fitted to.
    int m_fittedWidth = -1;
    // The files saved the saving row last said; -1 when it said none.
    long long m_shownSaved = -1;

    wxDECLARE_DYNAMIC_CLASS(PageWelcome);
    wxDECLARE_EVENT_TABLE();
};
