/*
 * Shows how a finished run ended and offers what can follow it. The constructor only builds the
 * widgets; CreateControls gives them their looks, UpdateTexts chooses texts and visible buttons
 * from the controller's counts, and UpdateControlStates enables burning. The page keeps no copy of
 * the run's state, so these methods must run again when that state changes. Work outside the page
 * goes through replaceable functions looked up at each use. Handlers that lead to another page
 * post the switch instead of making it themselves.
 */
#include "pages/src/PageCompleted.h"

#include "gui/src/BackdropPanel.h"
#include "app/src/Burn/SavedFileSource.h"
#include "app/src/DiscRec/Manager.h"
#include "app/src/KVController.h"
#include "app/src/MainWindowInterface.h"
#include "gui/src/DesktopOpener.h"
#include "app/src/Scan/ScanResult.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowBurn.h"
#include "app/src/Save/SavedFileList.h"
#include "settings/src/VariableSet.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <filesystem>
#include <system_error>

namespace {

// Holds only what setSeams was given; empty members stay empty here and are filled in on a copy by
// effectiveSeams.
PageCompleted::Seams g_seams;

// Called at each use and not when a page is made, so new seams also reach a page that is already
// open, at its next click or state update.
PageCompleted::Seams effectiveSeams()
{
    PageCompleted::Seams seams = g_seams;
    if (!seams.openFolder)
        seams.openFolder = [](const std::string& folder) {
            // Without a controller or a main window the folder is still opened, with a null
            // parent.
            KVController* c = KVController::getInstance();
            MainWindowInterface* frame = c ? c->getMainWindow() : nullptr;
            return WXUtils::DesktopOpener::open(
                frame ? static_cast<wxWindow*>(frame->getMessageParent()) : nullptr, folder);
        };
    if (!seams.burnAvailable)
        seams.burnAvailable = [] {
            // Offered only with a recorder to write with.
            if (!DiscRec::isIMAPI2Available())
                return false;
            KVController& c = *KVController::getInstance();
            // The recorders are refreshed before they are counted, so the answer does not rest on
            // an earlier listing. UpdateControlStates asks this each time it runs, so with the
            // default seam each state update pays for a refresh once the first test has passed.
            c.refreshRecorders();
            return !c.getRecorderEntries().empty();
        };
    if (!seams.runBurnWindow) {
        seams.runBurnWindow = [](wxWindow* parent, const SavedFileSource& files) {
            auto* window = new WXUtils::WindowBurn(parent, wxGetTranslation("WindowBurn"), wxSize(500, 300));
            window->run(files);
            // wx windows are released with Destroy, not delete: a top-level window then goes only
            // after its pending events are handled.
            window->Destroy();
        };
    }
    return seams;
}

// The page's folder dialog, or a test's stand-in.
FolderChooser& completedFolderChooser()
{
    static FolderChooser chooser;
    return chooser;
}

// Pins the width by making minimum and maximum equal, while -1 leaves the height free. For a width
// of 120 the horizontal sizer can neither shrink nor widen the area, but wxEXPAND still stretches
// it to the page's full height.
void fixWidth(wxWindow* area, std::int32_t width)
{
    area->SetSize(width, -1);
    area->SetMinSize(wxSize(width, -1));
    area->SetMaxSize(wxSize(width, -1));
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(PageCompleted, WXBasePage);

wxBEGIN_EVENT_TABLE(PageCompleted, WXBasePage)
    EVT_BUTTON(PageCompleted::kOpenId, PageCompleted::onOpen)
    EVT_BUTTON(PageCompleted::kRestartId, PageCompleted::onRestart)
    EVT_BUTTON(PageCompleted::kBurnId, PageCompleted::onBurn)
    EVT_BUTTON(PageCompleted::kOtherFolderId, PageCompleted::onOtherFolder)
wxEND_EVENT_TABLE()

void PageCompleted::setSeams(const Seams& seams)
{
    g_seams = seams;
}

void PageCompleted::setFolderChooser(FolderChooser::Function chooser)
{
    completedFolderChooser().set(std::move(chooser));
}

// Makes no window and no widgets, as wx's run-time creation needs a constructor without arguments.
// The widget pointers stay null, so CreateControls and the update methods need a page made by the
// other constructor.
PageCompleted::PageCompleted() = default;

PageCompleted::PageCompleted(wxWindow* parent, const wxSize& size)
{
    // Set before Create, so the window has it from the start. It keeps command events of the
    // page's children from travelling on to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, kPageId, wxDefaultPosition, size, wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    buildLayout();
    CentreOnParent(wxBOTH);
}

// The buttons are child windows, deleted by the base class's destructor after the controller
// members are gone. Detaching here lets each controller drop its button while both still exist.
PageCompleted::~PageCompleted()
{
    m_openController.setButton(nullptr);
    m_restartController.setButton(nullptr);
    m_burnController.setButton(nullptr);
}

// Puts two side areas of fixed width around a centre that takes the rest. The side widths come
// from the configuration and are not known until CreateControls.
void PageCompleted::buildLayout()
{
    auto* page = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(page);
    const long areaStyle = wxTAB_TRAVERSAL | wxBORDER_NONE;
    m_leftArea = new WXUtils::BackdropPanel(this, kLeftAreaId, wxDefaultPosition, wxDefaultSize, areaStyle);
    page->Add(m_leftArea, 0, wxEXPAND);
    m_centreArea = new wxPanel(this, kCentreAreaId, wxDefaultPosition, wxDefaultSize, areaStyle);
    page->Add(m_centreArea, 1, wxEXPAND);
    m_rightArea = new WXUtils::BackdropPanel(this, kRightAreaId, wxDefaultPosition, wxDefaultSize, areaStyle);
    page->Add(m_rightArea, 0, wxEXPAND);

    auto* centre = new wxBoxSizer(wxVERTICAL);
    m_centreArea->SetSizer(centre);
    centre->Add(5, 20, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // With wxST_NO_AUTORESIZE the control keeps the width the sizer gave it when UpdateTexts sets
    // another label, so the text stays centred in the area and does not shrink to its own width.
    m_infoText = new wxStaticText(m_centreArea, wxID_STATIC, wxGetTranslation("LabelInfoText"), wxDefaultPosition,
                                  wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    centre->Add(m_infoText, 1, wxEXPAND | wxALL, 5);
    // Shown while finds of an early-ended save are not saved yet.
    m_otherFolderButton = new wxButton(m_centreArea, kOtherFolderId, wxString());
    centre->Add(m_otherFolderButton, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_otherFolderButton->Hide();
    centre->Add(5, 20, 0);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    centre->Add(buttons, 0, wxEXPAND);
    // The info text and this spacer both have proportion 1, so they split the height the fixed
    // rows leave and the buttons stay between them.
    centre->Add(5, 20, 1);
    // The pointers are taken by reference, so each call fills in the page's own members.
    const auto addColumn = [&](int id, const char* label, WXUtils::TransparentButton*& button,
                               WXUtils::TransparentText*& text) {
        auto* column = new wxBoxSizer(wxVERTICAL);
        buttons->Add(column, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        button = new WXUtils::TransparentButton(m_centreArea, id);
        column->Add(button, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
        text = new WXUtils::TransparentText(m_centreArea, wxGetTranslation(label), 0);
        column->Add(text, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    };
    addColumn(kOpenId, "LabelOpen", m_openButton, m_openLabel);
    addColumn(kRestartId, "LabelRestart", m_restartButton, m_restartLabel);
    addColumn(kBurnId, "LabelBurn", m_burnButton, m_burnLabel);
}

void PageCompleted::CreateControls()
{
    KVController& c = *KVController::getInstance();
    m_openController.loadFromOEM(c.getOEMGroup("UI/Graphics/PageCompleted/ButtonOpen"));
    m_openController.setButton(m_openButton);
    m_restartController.loadFromOEM(c.getOEMGroup("UI/Graphics/PageCompleted/ButtonRestart"));
    m_restartController.setButton(m_restartButton);
    m_burnController.loadFromOEM(c.getOEMGroup("UI/Graphics/PageCompleted/ButtonBurn"));
    m_burnController.setButton(m_burnButton);
    // Comes after setButton, so the best size is asked of a button that already has its look.
    // SetInitialSize also makes that size the minimum the sizer respects.
    for (WXUtils::TransparentButton* button : {m_openButton, m_restartButton, m_burnButton})
        button->SetInitialSize(button->GetBestSize());
    c.applyStyle("Main", this);
    c.applyStyle("Main", m_leftArea);
    c.applyStyle("Main", m_centreArea);
    c.applyStyle("Main", m_rightArea);
    c.applyStyle("GenericText", m_infoText);
    for (WXUtils::TransparentText* label : {m_openLabel, m_restartLabel, m_burnLabel})
        c.applyStyle("ButtonLabel", label);
    fixWidth(m_leftArea, UIResources::intOf(c.getOEMValue("UI/Config/Completed/LeftAreaWidth")));
    fixWidth(m_rightArea, UIResources::intOf(c.getOEMValue("UI/Config/Completed/RightAreaWidth")));
    Layout();
}

void PageCompleted::UpdateTexts()
{
    KVController& c = *KVController::getInstance();
    const auto text = [&c](const char* key) { return WXUtils::fromWide(c.translate(key, Translation::VariableSet::empty())); };
    // A save that ended early leaves finds that are still only in the scratch folder.
    const std::int32_t unsavedCount = c.countUnsavedItems();
    Translation::VariableSet unsaved;
    unsaved.setInt("UnsavedCount", unsavedCount);
    // The first line tells how the run ended, and each trouble found adds a line. With 2 unsaved
    // finds, 16 unreadable blocks and no bytes past the end, the text is LabelInfoTextUnsaved with
    // 2, a line break, then LabelInfoTextUnreadable with 16.
    std::u16string info = c.translate(infoTextKey(unsavedCount), unsaved);
    // Blocks the scan could not read: the files over them were saved marked incomplete.
    if (const std::uint64_t unreadable = c.getScanResult().getUnreadableBlocks(); unreadable > 0) {
        Translation::VariableSet blocks;
        blocks.setInt64("UnreadableBlocks", static_cast<std::int64_t>(unreadable));
        info += u"\n" + c.translate("PageCompleted.LabelInfoTextUnreadable", blocks);
    }
    // A device that ends before its volume: the files that lay past its end are not there.
    if (const std::uint64_t past = c.getScanResult().getBytesPastEnd(); past > 0) {
        Translation::VariableSet shortfall;
        shortfall.setInt64("BytesPastEnd", static_cast<std::int64_t>(past));
        info += u"\n" + c.translate("PageCompleted.LabelInfoTextEndsBeforeVolume", shortfall);
    }
    // SetLabelText shows an "&" in the text as it is, where SetLabel would take it for a keyboard
    // mnemonic.
    m_infoText->SetLabelText(WXUtils::fromWide(info));
    m_openLabel->SetLabel(text("PageCompleted.LabelOpen"));
    m_restartLabel->SetLabel(text("PageCompleted.LabelRestart"));
    m_burnLabel->SetLabel(text("PageCompleted.LabelBurn"));
    m_otherFolderButton->SetLabel(text("PageSave.ButtonOtherFolder"));
    m_otherFolderButton->Show(unsavedCount > 0);
    // The folder the saved files went into, whatever the save directory's name has become
    // since (its default name follows the language), though the rest was then tried in a
    // folder that could not be made; one that was never made (nothing to save) or is gone
    // is not offered.
    const std::string& folder = c.getSavedFolderPath();
    std::error_code error;
    // The overload with an error code answers false for a folder that cannot be examined, where
    // the other one would throw.
    const bool folderMade = !folder.empty() && std::filesystem::is_directory(folder, error);
    // Button and label are hidden together: a column with nothing visible takes no room, so the
    // other two share the whole width.
    m_openButton->Show(folderMade);
    m_openLabel->Show(folderMade);
    Layout();
}

// The order of the tests matters. An empty result has no selected items either, so it must be
// caught before the selection is counted. With nothing unsaved, 12 finds and none selected give
// NothingChosen; 12 finds with 5 selected give the plain text.
const char* PageCompleted::infoTextKey(std::int32_t unsavedCount)
{
    KVController& c = *KVController::getInstance();
    if (unsavedCount > 0)
        return "PageCompleted.LabelInfoTextUnsaved";
    if (c.getScanResult().getItemCount() == 0)
        return "PageCompleted.LabelInfoTextNothingFound";
    // Finds there were, but none was chosen for saving: nothing was saved.
    if (c.getScanResult().countSelectedItems() == 0)
        return "PageCompleted.LabelInfoTextNothingChosen";
    return "PageCompleted.LabelInfoText";
}

void PageCompleted::UpdateControlStates()
{
    const bool available = effectiveSeams().burnAvailable();
    m_burnButton->Enable(available);
    m_burnLabel->Enable(available);
}

void PageCompleted::onOpen(wxCommandEvent& event)
{
    event.StopPropagation();
    // The path is read again at the click, but whether the folder exists was tested when
    // UpdateTexts last ran.
    effectiveSeams().openFolder(KVController::getInstance()->getSavedFolderPath());
}

void PageCompleted::onRestart(wxCommandEvent& event)
{
    event.StopPropagation();
    KVController& c = *KVController::getInstance();
    // Asked before anything is cleared, so a user who declines keeps the result and the page as
    // they were.
    if (!c.confirmLeavingUnsaved(wxGetTopLevelParent(this)))
        return;
    // The result's scratch files go now; the saved files are not the result's any more.
    c.getScanResult().clear();
    // The switch deletes this page and its buttons: it runs once this click has unwound.
    wxTheApp->CallAfter([] {
        // The call runs later, from the event loop, so it captures nothing of the page and looks
        // the controller up again, as it may be gone by then.
        if (KVController* controller = KVController::getInstance())
            controller->showPage(KVController::pgWelcome);
    });
}

// Does not test for a recorder: a disabled button sends no click, so UpdateControlStates is what
// guards this path.
void PageCompleted::onBurn(wxCommandEvent& event)
{
    event.StopPropagation();
    effectiveSeams().runBurnWindow(wxGetTopLevelParent(this), KVController::getInstance()->getSavedFiles());
}

// Uses the same count as UpdateTexts, so the header and the info text agree. The key is empty when
// nothing is unsaved or there is no controller.
std::string PageCompleted::getDescriptionKey()
{
    KVController* c = KVController::getInstance();
    return c && c->countUnsavedItems() > 0 ? "PageCompleted.PageDescriptionEndedEarly" : std::string();
}

// Can be called without the button, so it tests for itself that no save is running and that
// something is left to save. A cancelled dialog leaves the save directory unchanged.
void PageCompleted::saveRestElsewhere()
{
    KVController& c = *KVController::getInstance();
    if (c.isSaving() || c.countUnsavedItems() == 0)
        return;
    const wxString chosen = completedFolderChooser().choose(
        wxGetTopLevelParent(this),
        WXUtils::fromWide(c.translate("PageReview.DestinationDialogTitle", Translation::VariableSet::empty())),
        WXUtils::fromUtf8(c.getSaveDirectory()));
    if (chosen.empty())
        return;
    // Must be set before the switch is posted, so that the save page starts with the new folder.
    c.setSaveDirectory(WXUtils::toUtf8(chosen));
    // The save page saves only what is not saved yet; the switch deletes this page and its
    // button, so it runs once this click has unwound.
    wxTheApp->CallAfter([] {
        if (KVController* controller = KVController::getInstance())
            controller->showPage(KVController::pgSave);
    });
}

void PageCompleted::onOtherFolder(wxCommandEvent& event)
{
    event.StopPropagation();
    saveRestElsewhere();
}
