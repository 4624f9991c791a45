/*
 * Shows the welcome texts and, below them, the folders of finds kept from stopped runs, each with
 * buttons to open, save or let go. The controller owns the list and the running save;
 * showKeptFinds copies folders and counts into the rows, and fitKeptTexts turns them into texts
 * that suit the current width. OnTick follows a running save and refills the rows when it ends. A
 * row's index is also its index in the controller's list, so the rows must be refilled whenever
 * that list changes. m_fittedWidth and m_shownSaved remember what is on show, and setting them to
 * -1 forces a rewrite.
 */
#include "pages/src/PageWelcome.h"

#include "app/src/KVController.h"
#include "app/src/MainWindowInterface.h"
#include "app/src/MessageSeam.h"
#include "app/src/Save/KeptFindsSave.h"
#include "core/src/ErrorMap.h"
#include "gui/src/DesktopOpener.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "settings/src/VariableSet.h"

#include <wx/button.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/generic/statbmpg.h>
#include <wx/sizer.h>

#include <algorithm>
#include <filesystem>

wxIMPLEMENT_DYNAMIC_CLASS(PageWelcome, WXBasePage);

// The table is empty because the handlers are bound at run time in buildLayout, where each button
// can be tied to its row.
wxBEGIN_EVENT_TABLE(PageWelcome, WXBasePage)
wxEND_EVENT_TABLE()

namespace {

// Shared by all pages of this class. While it is empty, folders open through the desktop.
PageWelcome::FolderOpener g_keptFolderOpener;

// Yes, No, No as default, centred; Ok, centred.
constexpr int kConfirmFlags = 0x8B;
constexpr int kNoticeFlags = 5;

KVController& welcomeController()
{
    return *KVController::getInstance();
}

// Gives null when there is no main window. The folder openers cast the result back to wxWindow*,
// so it must have been a wxWindow* before it became a void*.
void* keptMessageParent()
{
    MainWindowInterface* frame = welcomeController().getMainWindow();
    return frame ? frame->getMessageParent() : nullptr;
}

} // namespace

// Replaces the way folders are opened, for the row buttons as well as the summary line. An empty
// opener brings the desktop back.
void PageWelcome::setFolderOpener(FolderOpener opener)
{
    g_keptFolderOpener = std::move(opener);
}

PageWelcome::PageWelcome() = default;

PageWelcome::PageWelcome(wxWindow* parent, const wxSize& size)
{
    // The Welcome page lets its events through to the frame and is centred only once.
    Create(parent, kPageId, wxDefaultPosition, size, wxTAB_TRAVERSAL);
    buildLayout();
}

// Every row is created here, hidden, and later calls only show, hide and relabel. Sizers give
// hidden windows no space, so unused rows leave the rest of the layout nearly as it would be
// without them.
void PageWelcome::buildLayout()
{
    auto* page = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(page);
    auto* left = new wxBoxSizer(wxVERTICAL);
    page->Add(left, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The generic picture control: the native GTK one cannot show the page's background.
    m_logo = new wxGenericStaticBitmap(this, wxID_STATIC, wxBitmapBundle(), wxDefaultPosition, wxDefaultSize, 0,
                                       "staticBitmap");
    left->Add(m_logo, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* right = new wxBoxSizer(wxVERTICAL);
    page->Add(right, 1, wxEXPAND | wxALL, 5);
    m_title = new WXUtils::TransparentText(this, "Title", wxALIGN_CENTRE, "staticText");
    right->Add(m_title, 0, wxEXPAND | wxALL, 5);
    m_subtitle = new WXUtils::TransparentText(this, "SubTitle", wxALIGN_CENTRE, "staticText");
    right->Add(m_subtitle, 0, wxEXPAND | wxALL, 5);
    right->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_description = new WXUtils::TransparentText(this, "Description", 0, "staticText");
    right->Add(m_description, 1, wxEXPAND | wxALL, 5);
    right->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_startText = new WXUtils::TransparentText(this, "StartText", 0, "staticText");
    right->Add(m_startText, 1, wxEXPAND | wxALL, 5);
    right->Add(5, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // A row per folder of kept finds: where they are, and what may be done with them.
    m_keptRows.resize(kKeptRows);
    for (std::size_t i = 0; i < kKeptRows; ++i) {
        KeptRow& row = m_keptRows[i];
        row.text = new WXUtils::TransparentText(this, "", 0, "staticText");
        right->Add(row.text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        row.open = new wxButton(this, wxID_ANY, wxString());
        row.save = new wxButton(this, wxID_ANY, wxString());
        row.letGo = new wxButton(this, wxID_ANY, wxString());
        for (wxButton* button : {row.open, row.save, row.letGo})
            buttons->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
        right->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
        // The handlers keep the index by value, not a reference to the loop's row. The buttons are
        // children of the page, so the captured page outlives them.
        row.open->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { openKeptFolder(i); });
        row.save->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { saveKeptFinds(i); });
        row.letGo->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { letKeptFindsGo(i); });
        for (wxWindow* window : {static_cast<wxWindow*>(row.text), static_cast<wxWindow*>(row.open),
                                 static_cast<wxWindow*>(row.save), static_cast<wxWindow*>(row.letGo)})
            window->Hide();
    }
    // The folders past the rows: counted on one line, with the folder that holds them.
    auto* more = new wxBoxSizer(wxHORIZONTAL);
    m_moreKept.text = new WXUtils::TransparentText(this, "", 0, "staticText");
    more->Add(m_moreKept.text, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    m_moreKept.open = new wxButton(this, wxID_ANY, wxString());
    more->Add(m_moreKept.open, 0, wxALIGN_CENTER_VERTICAL);
    right->Add(more, 0, wxEXPAND | wxALL, 5);
    m_moreKept.open->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { openMoreKeptFolder(); });
    m_moreKept.text->Hide();
    m_moreKept.open->Hide();
    // Bound last, because the handler leads to fitKeptTexts, which reads the first row and needs
    // the rows to exist.
    Bind(wxEVT_SIZE, &PageWelcome::onSize, this);
}

// Styles belong before the texts: pathToShow measures a path with the font its text has at that
// moment, so a font set later would make the shortened path too long or too short.
void PageWelcome::CreateControls()
{
    KVController& c = welcomeController();
    c.applyStyle("Main", this);
    m_logo->SetBitmap(UIResources::loadBitmap(c.getOEMValue("UI/Graphics/PageWelcome/Logo")));
    c.applyStyle("GenericTitle", m_title);
    c.applyStyle("WelcomeSubTitle", m_subtitle);
    c.applyStyle("GenericText", m_description);
    c.applyStyle("GenericText", m_startText);
    for (const KeptRow& row : m_keptRows)
        c.applyStyle("GenericText", row.text);
    c.applyStyle("GenericText", m_moreKept.text);
}

// The order matters. The button captions are set before showKeptFinds lays the page out, and
// UpdateControlStates comes last because it puts the Stop caption back on the row being saved,
// which the loop has just overwritten.
void PageWelcome::UpdateTexts()
{
    KVController& c = welcomeController();
    const auto text = [&c](const char* key) {
        return WXUtils::fromWide(c.translate(key, Translation::VariableSet::empty()));
    };
    m_title->SetLabel(text("PageWelcome.Title"));
    m_subtitle->SetLabel(text("PageWelcome.SubTitle"));
    m_description->SetLabel(text("PageWelcome.DescriptionText"));
    m_startText->SetLabel(text("PageWelcome.StartText"));
    for (const KeptRow& row : m_keptRows) {
        row.open->SetLabel(text("PageWelcome.ButtonOpenKept"));
        row.save->SetLabel(text("PageWelcome.ButtonSaveKept"));
        row.letGo->SetLabel(text("PageWelcome.ButtonLetKeptGo"));
    }
    m_moreKept.open->SetLabel(text("PageWelcome.ButtonOpenKept"));
    showKeptFinds();
    UpdateControlStates();
}

void PageWelcome::showKeptFinds()
{
    // Finds of runs that were killed or stopped, kept at this start or an earlier one: the
    // user learns where, every time.
    const std::vector<KVApp::Controller::KeptFinds>& kept = welcomeController().getKeptFindsOfStoppedRuns();
    // Goes through every row, not just the used ones, so rows left over from a longer list are
    // cleared and hidden. An empty folder marks an unused row, and the other methods test for
    // exactly that.
    for (std::size_t i = 0; i < m_keptRows.size(); ++i) {
        KeptRow& row = m_keptRows[i];
        const bool shown = i < kept.size();
        row.folder = shown ? kept[i].folder : std::string();
        row.count = shown ? kept[i].count : 0;
        for (wxWindow* window : {static_cast<wxWindow*>(row.text), static_cast<wxWindow*>(row.open),
                                 static_cast<wxWindow*>(row.save), static_cast<wxWindow*>(row.letGo)})
            window->Show(shown);
        row.text->SetToolTip(shown ? WXUtils::fromUtf8(row.folder) : wxString());
    }
    // The others, newer ones among them, are not left unsaid: counted, with where they lie.
    m_moreKept.folder.clear();
    // The sizes are compared before subtracting, as an unsigned difference below zero would wrap
    // to a huge number. With 3 rows and 5 folders, 2 folders are left over, and the loop below
    // adds the counts of kept[3] and kept[4].
    m_moreKept.folders = kept.size() > m_keptRows.size() ? kept.size() - m_keptRows.size() : 0;
    m_moreKept.count = 0;
    for (std::size_t i = m_keptRows.size(); i < kept.size(); ++i)
        m_moreKept.count += kept[i].count;
    // The parent of the first folder past the rows stands for all the remaining ones:
    // /data/kept/run4 gives /data/kept.
    if (m_moreKept.folders > 0)
        m_moreKept.folder = std::filesystem::path(kept[m_keptRows.size()].folder).parent_path().string();
    // Visibility follows the parent path, the same value openMoreKeptFolder tests, so the button
    // shows only when it has something to open.
    const bool more = !m_moreKept.folder.empty();
    m_moreKept.text->Show(more);
    m_moreKept.open->Show(more);
    m_moreKept.text->SetToolTip(more ? WXUtils::fromUtf8(m_moreKept.folder) : wxString());
    // No real width is -1, so fitKeptTexts writes the texts again even if the width has not
    // changed. Layout runs in between, so that a newly shown row has its proper width before it is
    // measured.
    m_fittedWidth = -1;
    Layout();
    fitKeptTexts();
}

namespace {

// Text variables take 32-bit numbers, so a larger count is capped: 3000000000 becomes 2147483647
// instead of turning negative.
std::int32_t countVariable(std::size_t count)
{
    return static_cast<std::int32_t>(std::min<std::size_t>(count, INT32_MAX));
}

// The path as one word the lines cannot break: shortened in its middle to a line of the
// text, so it never runs past the page's edge, and its spaces made no-break spaces, so a
// line never ends inside it.
std::string pathToShow(const std::string& folder, WXUtils::TransparentText& text, int width)
{
    // The path is measured with the font of the text that will show it, since the same path has
    // another width in another font.
    wxClientDC dc(&text);
    dc.SetFont(text.GetFont());
    const wxString path = WXUtils::fromUtf8(folder);
    // Four pixels are held back, and the limit never falls below 16: a width of 200 allows 196, a
    // width of 10 allows 16. Without a positive width, as before the first layout, the path stays
    // whole.
    wxString shown = width > 0 ? wxControl::Ellipsize(path, dc, wxELLIPSIZE_MIDDLE, std::max(width - 4, 16)) : path;
    // From here on the string is for display only. With its spaces replaced it may no longer name
    // the folder, so opening uses the stored path instead.
    shown.Replace(" ", wxString(wxUniChar(0x00A0)));
    return WXUtils::toUtf8(shown);
}

} // namespace

// Writes the texts whose paths depend on the width. The first row stands for all rows, since the
// sizer stretches them alike. A call at a width already handled returns at once, so repeated size
// events cost little; callers with new data reset m_fittedWidth first.
void PageWelcome::fitKeptTexts()
{
    KVController& c = welcomeController();
    const int width = m_keptRows.front().text->GetSize().GetWidth();
    if (width == m_fittedWidth)
        return;
    m_fittedWidth = width;
    const KVApp::KeptFindsSave& saving = c.getKeptFindsSave();
    for (const KeptRow& row : m_keptRows) {
        // Unused rows have nothing to say, and the row being saved shows its progress instead,
        // written by showKeptSaveProgress below.
        if (row.folder.empty() || (c.isSavingKeptFinds() && saving.getKeptFolder() == row.folder))
            continue;
        Translation::VariableSet variables;
        variables.setInt("KeptCount", countVariable(row.count));
        variables.set("KeptFolder", pathToShow(row.folder, *row.text, width));
        row.text->SetLabel(WXUtils::fromWide(c.translate("PageWelcome.KeptFindsText", variables)));
    }
    if (!m_moreKept.folder.empty()) {
        Translation::VariableSet variables;
        variables.setInt("MoreFolders", countVariable(m_moreKept.folders));
        variables.setInt("MoreCount", countVariable(m_moreKept.count));
        // This text shares its line with a button, so it can be narrower than a row; the smaller
        // of the two widths is used.
        variables.set("KeptParent", pathToShow(m_moreKept.folder, *m_moreKept.text,
                                               std::min(width, m_moreKept.text->GetSize().GetWidth())));
        m_moreKept.text->SetLabel(WXUtils::fromWide(c.translate("PageWelcome.KeptMoreText", variables)));
    }
    // The saved count may not have changed, and showKeptSaveProgress would then skip the row.
    // Forgetting the last count makes it shorten the target path for the new width.
    m_shownSaved = -1;
    showKeptSaveProgress();
    // The new texts may wrap to another number of lines, so the page is laid out once more.
    Layout();
}

void PageWelcome::onSize(wxSizeEvent& event)
{
    event.Skip();
    // Once the sizer has placed the texts at their new width.
    CallAfter([this] { fitKeptTexts(); });
}

// Ignores an index past the rows and a row without a folder. The opener gets the stored path, not
// the shortened one on show.
void PageWelcome::openKeptFolder(std::size_t row)
{
    if (row >= m_keptRows.size() || m_keptRows[row].folder.empty())
        return;
    const std::string& folder = m_keptRows[row].folder;
    if (g_keptFolderOpener)
        g_keptFolderOpener(folder);
    else
        WXUtils::DesktopOpener::open(static_cast<wxWindow*>(keptMessageParent()), folder);
}

void PageWelcome::openMoreKeptFolder()
{
    if (m_moreKept.folder.empty())
        return;
    if (g_keptFolderOpener)
        g_keptFolderOpener(m_moreKept.folder);
    else
        WXUtils::DesktopOpener::open(static_cast<wxWindow*>(keptMessageParent()), m_moreKept.folder);
}

// One button both starts and stops: with no save running it starts one for this row, otherwise it
// may stop the running one.
void PageWelcome::saveKeptFinds(std::size_t row)
{
    if (row >= m_keptRows.size() || m_keptRows[row].folder.empty())
        return;
    KVController& c = welcomeController();
    // Only one save runs at a time. A click on another row during a save starts nothing and just
    // brings the buttons up to date.
    if (c.isSavingKeptFinds()) {
        // The button of the row being saved reads Stop.
        if (c.getKeptFindsSave().getKeptFolder() == m_keptRows[row].folder)
            c.stopKeptFindsSave();
        c.updateControlStates();
        return;
    }
    // The row number goes to the controller as an index into its own list, which works because
    // showKeptFinds copied that list in order. A result other than 0 means no save was started.
    if (c.startKeptFindsSave(row) != 0) {
        // Nothing started: told as a save that saved nothing.
        tellKeptSaveEnd();
        showKeptFinds();
    } else {
        // Forces a rewrite, so the row changes to its progress text at once instead of at the next
        // tick.
        m_fittedWidth = -1;
        fitKeptTexts();
    }
    c.updateControlStates();
}

// Called on each tick without a finished save, so it returns early unless a save is running and
// its count differs from the one on show.
void PageWelcome::showKeptSaveProgress()
{
    KVController& c = welcomeController();
    if (!c.isSavingKeptFinds())
        return;
    const KVApp::KeptFindsSave& saving = c.getKeptFindsSave();
    const std::size_t saved = saving.getSavedNow();
    // Compared as signed numbers, because m_shownSaved can be -1. That way even a count of 0 is
    // shown at the start.
    if (static_cast<long long>(saved) == m_shownSaved)
        return;
    for (const KeptRow& row : m_keptRows) {
        // The row is found by its folder, not by a remembered index. The new count is noted only
        // once a row has matched, so it does not pass for shown when no row displays that folder.
        if (row.folder.empty() || row.folder != saving.getKeptFolder())
            continue;
        m_shownSaved = static_cast<long long>(saved);
        Translation::VariableSet variables;
        variables.setInt("KeptCount", countVariable(saving.getTotal()));
        variables.setInt("SavedCount", countVariable(saved));
        variables.set("SavedFolder",
                      pathToShow(saving.getOutcome().target, *row.text, row.text->GetSize().GetWidth()));
        row.text->SetLabel(WXUtils::fromWide(c.translate("PageWelcome.KeptSavingText", variables)));
    }
}

// Used for a save that has ended and for one that could not start. The outcome is read from the
// controller's save object, and the message names both paths in full, unlike the rows.
void PageWelcome::tellKeptSaveEnd()
{
    KVController& c = welcomeController();
    const KVApp::KeptFindsSave& saved = c.getKeptFindsSave();
    const KVApp::KeptFindsFolder::Outcome& outcome = saved.getOutcome();
    Translation::VariableSet variables;
    variables.setInt("KeptCount", countVariable(saved.getTotal()));
    variables.setInt("SavedCount", countVariable(outcome.done));
    variables.set("KeptFolder", saved.getKeptFolder());
    variables.set("SavedFolder", outcome.target);
    // An error of 0 is passed on as resOK; other values go through the error map first.
    Utils::setResultVariable(variables, "ErrorCode",
                             outcome.error != 0 ? Utils::ErrorMap::mapOSError(outcome.error) : Utils::resOK);
    // The full success text needs something saved and nothing left: 12 done and 0 left qualifies,
    // while 10 done and 2 left gives the partial text. So does 0 done and 0 left, which keeps an
    // empty result from being reported as a success.
    const char* message = outcome.left == 0 && outcome.done > 0 ? "PageWelcome.MessageKeptSaved"
                                                                : "PageWelcome.MessageKeptSavedPart";
    c.showMessage(c.translate(message, variables), c.translate("PageWelcome.CaptionKeptSaved", variables),
                  kNoticeFlags, keptMessageParent());
}

// When a save has ended, the rows and buttons are refreshed before the message appears, so the
// page behind it is already up to date.
void PageWelcome::OnTick()
{
    KVController& c = welcomeController();
    if (c.takeKeptFindsSaveEnd()) {
        // Clears the last shown count, so a following save that begins at the same number is still
        // displayed.
        m_shownSaved = -1;
        showKeptFinds();
        c.updateControlStates();
        // A stopped save ends without a message; the refilled rows show what is still kept.
        if (!c.getKeptFindsSave().wasStopped())
            tellKeptSaveEnd();
        return;
    }
    showKeptSaveProgress();
}

bool PageWelcome::CanGoNext()
{
    return !welcomeController().isBusy();
}

// With no save running, every row button is enabled. During a save the row concerned keeps Open
// and Stop, and Stop goes grey once stopping has begun; the other rows are disabled, and letting
// go is blocked everywhere. The button on the summary line is not touched.
void PageWelcome::UpdateControlStates()
{
    KVController& c = welcomeController();
    const bool saving = c.isSavingKeptFinds();
    const std::string& savingFolder = c.getKeptFindsSave().getKeptFolder();
    const auto text = [&c](const char* key) {
        return WXUtils::fromWide(c.translate(key, Translation::VariableSet::empty()));
    };
    for (const KeptRow& row : m_keptRows) {
        // Matched by folder, so the Stop caption stays with the right folder even if the rows have
        // been refilled.
        const bool thisOne = saving && row.folder == savingFolder;
        row.open->Enable(!saving || thisOne);
        row.letGo->Enable(!saving);
        row.save->Enable(!saving || (thisOne && !c.isSaveStopping()));
        row.save->SetLabel(text(thisOne ? "PageWelcome.ButtonStopKeptSave" : "PageWelcome.ButtonSaveKept"));
    }
}

// Asks first, with No as the default, then has the controller remove the finds and reports what
// could not be removed.
void PageWelcome::letKeptFindsGo(std::size_t row)
{
    if (row >= m_keptRows.size() || m_keptRows[row].folder.empty())
        return;
    KVController& c = welcomeController();
    const std::string folder = m_keptRows[row].folder;
    Translation::VariableSet variables;
    variables.setInt("KeptCount",
                     static_cast<std::int32_t>(std::min<std::size_t>(m_keptRows[row].count, INT32_MAX)));
    variables.set("KeptFolder", folder);
    Application::MessageSeam::ButtonTexts texts;
    texts.yes = c.translate("PageWelcome.ButtonLetGo", variables);
    texts.no = c.translate("PageWelcome.ButtonKeepThem", variables);
    // Any answer other than Yes leaves the finds and the page as they are.
    if (c.showQuestion(c.translate("PageWelcome.MessageLetKeptGo", variables),
                       c.translate("PageWelcome.CaptionLetKeptGo", variables), kConfirmFlags, texts,
                       keptMessageParent()) != Application::MessageSeam::mbYes)
        return;
    const KVApp::KeptFindsFolder::Outcome outcome = c.letKeptFindsGo(row);
    // Something left means only part was let go. The same variable set is reused, so the message
    // can name both numbers, for example 3 left of 8, together with the mapped error.
    if (outcome.left > 0) {
        variables.setInt("LeftCount", static_cast<std::int32_t>(std::min<std::size_t>(outcome.left, INT32_MAX)));
        Utils::setResultVariable(variables, "ErrorCode", Utils::ErrorMap::mapOSError(outcome.error));
        c.showMessage(c.translate("PageWelcome.MessageKeptNotLetGo", variables),
                      c.translate("PageWelcome.CaptionLetKeptGo", variables), kNoticeFlags, keptMessageParent());
    }
    // Refilled after full and partial success alike: if a folder has left the list, the later ones
    // move up a row, and the old indices would point at the wrong folder.
    showKeptFinds();
    c.updateControlStates();
}
