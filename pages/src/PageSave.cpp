#include "pages/src/PageSave.h"

#include "gui/src/BackdropPanel.h"
#include "gui/src/WXScanBitmapMaker.h"
#include "app/src/KVController.h"
#include "app/src/MessageSeam.h"
#include "app/src/Save/SaveController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/VerdictText.h"
#include "core/src/PathUtils.h"
#include "gui/src/GuiThread.h"
#include "gui/src/TextWrapper.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {

KVController& controller()
{
    return *KVController::getInstance();
}

wxString translate(const std::string& key, const Translation::VariableSet& variables = Translation::VariableSet::empty())
{
    return WXUtils::fromWide(controller().translate(key, variables));
}

// The name part of a saved file's path: what follows the last "/".
wxString namePart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return WXUtils::fromUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

const char* someOrNo(std::int32_t failed)
{
    return failed > 0 ? "SomeErrors" : "NoErrors";
}

// The page's folder dialog, or a test's stand-in.
FolderChooser& folderChooser()
{
    static FolderChooser chooser;
    return chooser;
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(PageSave, WXBasePage);

wxBEGIN_EVENT_TABLE(PageSave, WXBasePage)
    EVT_BUTTON(PageSave::kStopId, PageSave::onStopClicked)
    EVT_BUTTON(PageSave::kOtherFolderId, PageSave::onOtherFolderClicked)
wxEND_EVENT_TABLE()

void PageSave::setFolderChooser(FolderChooser::Function chooser)
{
    folderChooser().set(std::move(chooser));
}

PageSave::PageSave() = default;

PageSave::PageSave(wxWindow* parent, const wxSize& size)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, kPageId, wxDefaultPosition, size, wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    buildLayout();
    CentreOnParent(wxBOTH);
}

PageSave::~PageSave()
{
    // The controller first: it unregisters from the result and the application controller.
    m_saveController.reset();
    m_stopLook.setButton(nullptr);
}

void PageSave::buildLayout()
{
    auto* page = new wxBoxSizer(wxVERTICAL);
    SetSizer(page);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    page->Add(top, 1, wxEXPAND | wxALL, 5);
    m_thumbnail = new wxStaticBitmap(this, wxID_STATIC, wxNullBitmap);
    top->Add(m_thumbnail, 0, wxALL, 5);
    auto* info = new wxBoxSizer(wxVERTICAL);
    top->Add(info, 1, wxEXPAND | wxALL, 5);
    m_progressPrefix = new wxStaticText(this, wxID_STATIC, wxString(), wxDefaultPosition, wxDefaultSize, 0);
    info->Add(m_progressPrefix, 0, wxALL, 5);
    m_progressPanel = new WXUtils::BackdropPanel(this, kProgressId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    info->Add(m_progressPanel, 0, wxEXPAND | wxALL, 5);
    auto* bar = new wxBoxSizer(wxHORIZONTAL);
    m_progressPanel->SetSizer(bar);
    m_progressText = new WXUtils::TransparentText(m_progressPanel, wxString(), wxALIGN_CENTRE | wxST_NO_AUTORESIZE);
    bar->Add(m_progressText, 1, wxALIGN_CENTER_VERTICAL);
    m_progressPanel->Bind(wxEVT_ERASE_BACKGROUND, &PageSave::onProgressEraseBackground, this);
    // A value row takes the column's width, and its text is fitted to that (fitStatus,
    // fitDestination) rather than widening the page.
    const auto addValueRow = [&](wxStaticText*& prefix, wxStaticText*& value, bool (PageSave::*fit)()) {
        prefix = new wxStaticText(this, wxID_STATIC, wxString());
        info->Add(prefix, 0, wxALL, 5);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        info->Add(row, 0, wxEXPAND | wxALL, 5);
        row->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        value = new wxStaticText(this, wxID_STATIC, wxString(), wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        row->Add(value, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        // A value that takes more or fewer lines at its new width moves the rows below: laid
        // out again once this layout is done.
        value->Bind(wxEVT_SIZE, [this, fit](wxSizeEvent& event) {
            event.Skip();
            if ((this->*fit)())
                CallAfter([this] { Layout(); });
        });
    };
    addValueRow(m_statusPrefix, m_statusValue, &PageSave::fitStatus);
    addValueRow(m_destinationPrefix, m_destinationValue, &PageSave::fitDestination);
    // Offered after a run that ended early (out of space, refused, stopped): the files not
    // saved yet can go to another folder.
    m_otherFolderButton = new wxButton(this, kOtherFolderId, wxString());
    info->Add(m_otherFolderButton, 0, wxALL, 5);
    m_otherFolderButton->Hide();
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    page->Add(bottom, 1, wxEXPAND);
    m_fileList = new wxListCtrl(this, kListId, wxDefaultPosition, wxSize(100, 100), wxLC_REPORT, wxDefaultValidator,
                                "listCtrl");
    bottom->Add(m_fileList, 1, wxEXPAND | wxALL, 5);
    m_stopButton = new WXUtils::TransparentButton(this, kStopId);
    bottom->Add(m_stopButton, 0, wxALIGN_BOTTOM | wxALL, 5);
}

void PageSave::CreateControls()
{
    KVController& c = controller();
    const KVApp::Controller::ImageLimits& limits = c.getImageLimits();
    const wxSize thumbnail(limits.thumbnailWidth, limits.thumbnailHeight);
    m_thumbnail->SetSize(thumbnail);
    m_thumbnail->SetMinSize(thumbnail);
    m_thumbnail->SetMaxSize(thumbnail);
    c.applyStyle("Main", this);
    m_stopLook.loadFromOEM(c.getOEMGroup("UI/Graphics/PageSave/ButtonStop"));
    m_stopLook.setButton(m_stopButton);
    m_stopButton->SetInitialSize(m_stopButton->GetBestSize());
    for (wxStaticText* prefix : {m_progressPrefix, m_statusPrefix, m_destinationPrefix})
        c.applyStyle("GenericPrefix", prefix);
    c.applyStyle("ProgressBar", m_progressText);
    // An empty label would leave the bar without height.
    m_progressText->SetMinSize(wxSize(-1, m_progressText->GetCharHeight() + 4));
    m_progressPanel->SetMinSize(wxSize(-1, m_progressText->GetCharHeight() + 4));
    // The bar's track is the scan page's: the unfilled part shows where the bar ends.
    c.applyStyle("ProgressBar", m_progressPanel);
    c.applyStyle("GenericText", m_statusValue);
    c.applyStyle("GenericText", m_destinationValue);
    // As narrow as the column makes them; the status as high as its lines, the path one line.
    m_statusValue->SetMinSize(wxSize(1, m_statusValue->GetCharHeight()));
    m_destinationValue->SetMinSize(wxSize(1, m_destinationValue->GetCharHeight()));
    Layout();
}

void PageSave::UpdateTexts()
{
    m_progressText->SetLabel(wxString());
    // The branded button images carry no text: the label is drawn into them.
    m_stopLook.setLabel(translate("PageSave.ButtonStop"));
    m_progressPrefix->SetLabelText(translate("PageScan.LabelProgressPrefix"));
    m_statusPrefix->SetLabelText(translate("PageScan.LabelStatusPrefix"));
    m_destinationPrefix->SetLabelText(translate("PageScan.LabelDestinationPrefix"));
    if (m_fileList->GetColumnCount() == 0) {
        for (int column = 0; column < kColumnCount; ++column)
            m_fileList->InsertColumn(column, wxString(), wxLIST_FORMAT_LEFT);
    }
    const char* headings[kColumnCount] = {"PageSave.FileListColumnFileName", "PageSave.FileListColumnStatus",
                                          "PageSave.FileListColumnSize", "PageSave.FileListColumnProperties",
                                          "PageSave.FileListColumnDevice"};
    for (int column = 0; column < kColumnCount; ++column) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        item.SetText(translate(headings[column]));
        m_fileList->SetColumn(column, item);
        // Before the first row (a slow save shows no row for a while) each column is as
        // wide as its heading, so that no heading is cut; rows fit them to their texts.
        if (m_fileList->GetItemCount() == 0)
            m_fileList->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
    }
    showDestination();
    m_otherFolderButton->SetLabel(translate("PageSave.ButtonOtherFolder"));
    if (!m_statusKey.empty())
        setStatus(m_statusKey, Translation::VariableSet(m_statusVariables));
    Layout();
}

bool PageSave::hasFilesToSave()
{
    // Once the run has started, its own count: a run with nothing to save makes no folder.
    KVController& c = controller();
    return m_saveController ? c.getSelectedCount() > 0 : c.countUnsavedItems() > 0;
}

void PageSave::showDestination()
{
    // The dated folder the files go to, not the folder that holds it; none when nothing is
    // saved, for no folder is made then. Once the page's run has made it, that one: the
    // path worked out from the save directory follows the language (its default name).
    const bool named = hasFilesToSave();
    KVController& c = controller();
    const std::string& made = c.getMadeSaveFolderPath();
    const std::string folder = m_saveController && !made.empty() ? made : c.getSaveFolderPath();
    m_destination = named ? WXUtils::fromUtf8(folder) : wxString();
    if (wxSizer* rows = m_destinationPrefix->GetContainingSizer()) {
        rows->Show(m_destinationPrefix, named);
        rows->Show(m_destinationValue->GetContainingSizer(), named);
    }
    fitDestination();
}

bool PageSave::fitDestination()
{
    // A path wider than the line loses its middle: its start and the dated folder at its end
    // stay readable, and the whole path is the tool tip.
    wxClientDC dc(m_destinationValue);
    dc.SetFont(m_destinationValue->GetFont());
    const int width = m_destinationValue->GetClientSize().GetWidth();
    const wxString shown = dc.GetTextExtent(m_destination).GetWidth() <= width
                               ? m_destination
                               : wxControl::Ellipsize(m_destination, dc, wxELLIPSIZE_MIDDLE, width,
                                                      wxELLIPSIZE_FLAGS_NONE);
    if (m_destinationValue->GetLabelText() != shown)
        m_destinationValue->SetLabelText(shown);
    if (shown == m_destination)
        m_destinationValue->UnsetToolTip();
    else if (m_destinationValue->GetToolTipText() != m_destination)
        m_destinationValue->SetToolTip(m_destination);
    return false;
}

void PageSave::UpdateControlStates()
{
    // A stop asked for is under way: the files in flight are finished, then the run ends.
    m_stopButton->Enable(controller().hasSaveThread() && !controller().isSaveStopping());
}

std::string PageSave::getDescriptionKey()
{
    // The scan found nothing, or nothing was chosen: the page saves nothing.
    return hasFilesToSave() ? std::string() : "PageSave.PageDescriptionNothingToSave";
}

bool PageSave::CanGoNext()
{
    return m_saveController != nullptr && !controller().hasSaveThread();
}

void PageSave::startSaveController()
{
    WXUtils::requireGuiThread("PageSave::startSaveController");
    if (m_saveController)
        return;
    // A save of nothing ends inside the constructor; the run's end then updates the frame
    // once more after this call (runEnded).
    m_saveController = std::make_unique<SaveController>(controller(), *this);
    // The folder the run made (the path worked out before may have been taken meanwhile).
    showDestination();
    Layout();
}

void PageSave::fillStatusVariables(Translation::VariableSet& variables) const
{
    const KVController& c = controller();
    variables.setInt("FileCount", c.getSelectedCount());
    variables.setInt("FilesSaved", c.getSavedCount());
    variables.setInt("FilesFailed", c.getFailedCount());
    variables.setInt("FilesUnverified", c.getUnverifiedCount());
    variables.setInt("FilesDamaged", c.getDamagedCount());
    variables.setInt("FilesNotVerified", c.getUnverifiedCount() - c.getDamagedCount());
    variables.setInt("FilesWritten", writtenCount());
    variables.setInt("FilesInHand", c.getSaveFilesInFlight());
}

std::int32_t PageSave::writtenCount() const
{
    const KVController& c = controller();
    return m_saveController ? m_saveController->getWrittenCount() : c.getSavedCount() + c.getUnverifiedCount();
}

void PageSave::setStatus(const std::string& key, const Translation::VariableSet& variables)
{
    m_statusKey = key;
    m_statusVariables = variables;
    wxString text = translate(key, variables);
    // Files written that are not whole are told apart from the saved ones, with the word
    // of each state.
    if (controller().getUnverifiedCount() > 0)
        text += " " + translate("PageSave.LabelSaveStatusInDoubt", variables);
    // Blocks the scan could not read: the files over them are the ones marked so.
    if (const std::uint64_t unreadable = controller().getScanResult().getUnreadableBlocks(); unreadable > 0) {
        Translation::VariableSet blocks;
        blocks.setInt64("UnreadableBlocks", static_cast<std::int64_t>(unreadable));
        text += " " + translate("PageSave.LabelSaveStatusUnreadable", blocks);
    }
    // A device that ends before its volume: the files that lay past its end are not there.
    if (const std::uint64_t past = controller().getScanResult().getBytesPastEnd(); past > 0) {
        Translation::VariableSet shortfall;
        shortfall.setInt64("BytesPastEnd", static_cast<std::int64_t>(past));
        text += " " + translate("PageSave.LabelSaveStatusEndsBeforeVolume", shortfall);
    }
    m_statusText = text;
    fitStatus();
    Layout();
}

bool PageSave::fitStatus()
{
    // Wrapped at its words to the value's width; a word wider than that (a long file name)
    // loses its middle, and the whole status is the tool tip then.
    wxClientDC dc(m_statusValue);
    dc.SetFont(m_statusValue->GetFont());
    const int width = m_statusValue->GetClientSize().GetWidth();
    const auto measure = [&dc](const wxString& line) { return dc.GetTextExtent(line).GetWidth(); };
    const WXUtils::TextWrapper::Block block =
        WXUtils::TextWrapper::wrap(m_statusText, width, true, measure, dc.GetCharHeight());
    wxString shown;
    bool shortened = false;
    for (const wxString& line : block.lines) {
        if (!shown.empty())
            shown += "\n";
        if (measure(line) <= width) {
            shown += line;
            continue;
        }
        shown += wxControl::Ellipsize(line, dc, wxELLIPSIZE_MIDDLE, width, wxELLIPSIZE_FLAGS_NONE);
        shortened = true;
    }
    if (m_statusValue->GetLabelText() != shown)
        m_statusValue->SetLabelText(shown);
    if (!shortened)
        m_statusValue->UnsetToolTip();
    else if (m_statusValue->GetToolTipText() != m_statusText)
        m_statusValue->SetToolTip(m_statusText);
    const int height = dc.GetMultiLineTextExtent(shown.empty() ? wxString("X") : shown).GetHeight();
    if (m_statusValue->GetMinSize().GetHeight() == height)
        return false;
    m_statusValue->SetMinSize(wxSize(1, height));
    return true;
}

void PageSave::showSavingFile(const std::string& destination)
{
    WXUtils::requireGuiThread("PageSave::showSavingFile");
    m_savingFile = destination;
    Translation::VariableSet variables;
    fillStatusVariables(variables);
    variables.set("FullFileName", destination);
    variables.set("FileName", WXUtils::toUtf8(namePart(destination)));
    variables.setInt("Progress", m_saveController ? m_saveController->getProgressPercent() : 0);
    // Files written whose names are still to come (a batch on its way to the disk): told
    // apart from the saved ones. No file named (between two batches, with every file in
    // flight written, or as the run ends): the counts alone, never a file that is saved
    // already. A stop asked for: the files in flight are being finished.
    const KVController& c = controller();
    const bool waiting = writtenCount() > c.getSavedCount() + c.getUnverifiedCount();
    if (c.isSaveStopping())
        setStatus("PageSave.LabelSaveStatusStopping", variables);
    else if (destination.empty())
        setStatus(waiting ? "PageSave.LabelSaveStatusWritingCount" : "PageSave.LabelSaveStatusActiveCount", variables);
    else if (waiting)
        setStatus("PageSave.LabelSaveStatusWriting", variables);
    else
        setStatus(std::string("PageSave.LabelSaveStatusActive") + someOrNo(c.getFailedCount()), variables);
    // The bar counts the files written too (a save of nothing shows no figure).
    if (c.getSelectedCount() > 0)
        updateProgress();
}

void PageSave::showSaveCompleted()
{
    WXUtils::requireGuiThread("PageSave::showSaveCompleted");
    Translation::VariableSet variables;
    fillStatusVariables(variables);
    if (controller().getSelectedCount() == 0)
        setStatus(controller().getScanResult().getItemCount() == 0 ? "PageSave.LabelSaveStatusNothingFound"
                                                                   : "PageSave.LabelSaveStatusNothingToSave",
                  variables);
    else if (controller().getFailedCount() == 0 && controller().getUnverifiedCount() > 0)
        setStatus("PageSave.LabelSaveStatusCompletedUnverified", variables);
    else
        setStatus(std::string("PageSave.LabelSaveStatusCompleted") + someOrNo(controller().getFailedCount()),
                  variables);
    showDestination();
    Layout();
    runEnded();
}

void PageSave::showSaveEnded(Utils::Result code)
{
    WXUtils::requireGuiThread("PageSave::showSaveEnded");
    Translation::VariableSet variables;
    fillStatusVariables(variables);
    Utils::setResultVariable(variables, "ErrorCode", code);
    setStatus(std::string("PageSave.LabelSaveStatusFailed") + someOrNo(controller().getFailedCount()), variables);
    showOtherFolderOffer();
    runEnded();
}

void PageSave::showOtherFolderOffer()
{
    const std::int32_t unsaved = controller().countUnsavedItems();
    m_otherFolderButton->Show(unsaved > 0);
    Layout();
    // The offer takes room from the list: its last row stays in view.
    if (const long rows = m_fileList->GetItemCount(); rows > 0)
        m_fileList->EnsureVisible(rows - 1);
}

void PageSave::saveRestElsewhere()
{
    KVController& c = controller();
    if (c.isSaving() || c.countUnsavedItems() == 0)
        return;
    const wxString chosen = folderChooser().choose(wxGetTopLevelParent(this), translate("PageReview.DestinationDialogTitle"),
                                            WXUtils::fromUtf8(c.getSaveDirectory()));
    if (chosen.empty())
        return;
    // The new run saves only what the last one left; its rows follow the last run's. The
    // page names the new folder from here on, and the one the run makes once it starts.
    m_saveController.reset();
    c.setSaveDirectory(WXUtils::toUtf8(chosen));
    showDestination();
    m_otherFolderButton->Hide();
    Layout();
    startSaveController();
    c.updateControlStates();
}

void PageSave::onOtherFolderClicked(wxCommandEvent& event)
{
    event.StopPropagation();
    saveRestElsewhere();
}

void PageSave::runEnded()
{
    fitColumns(kColumnCount);
    // The save thread is gone only after the ending event has been handled: the frame's
    // buttons and Stop follow once this call has returned as well.
    controller().updateControlStates();
    wxTheApp->CallAfter([] {
        if (KVController* c = KVController::getInstance())
            c->updateControlStates();
    });
}

void PageSave::fitColumns(int count)
{
    ++m_columnFits;
    m_lastFitColumns = count;
    for (int column = 0; column < count && column < m_fileList->GetColumnCount(); ++column)
        m_fileList->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
}

long PageSave::appendRow(KVApp::ScanResultItem* item, const std::string& destination)
{
    const long row = m_fileList->InsertItem(m_fileList->GetItemCount(), namePart(destination));
    m_fileList->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(item));
    return row;
}

void PageSave::addSavedFile(KVApp::ScanResultItem* item, const std::string& destination)
{
    WXUtils::requireGuiThread("PageSave::addSavedFile");
    const long row = appendRow(item, destination);
    const char* word = item ? KVApp::VerdictText::wordKey(item->getVerdict()) : nullptr;
    m_fileList->SetItem(row, 1, translate(word ? word : "PageSave.FileListStatusOK"));
    if (item) {
        Translation::VariableSet variables;
        SaveController::formatFileProperties(*item, variables);
        m_fileList->SetItem(row, 2, translate("PageSave.FileListSize", variables));
        m_fileList->SetItem(row, 3, translate("PageSave.FileListProperties", variables));
        m_fileList->SetItem(row, 4, translate("PageSave.FileListDevice", variables));
    }
    if (m_fileList->GetItemCount() % kFitEvery == 1)
        fitColumns(kColumnCount);
    m_fileList->EnsureVisible(row);
    updateProgress();
}

void PageSave::addFailedFile(KVApp::ScanResultItem* item, const std::string& destination, Utils::Result code)
{
    WXUtils::requireGuiThread("PageSave::addFailedFile");
    const long row = appendRow(item, destination);
    Translation::VariableSet variables;
    Utils::setResultVariable(variables, "Error", code);
    Utils::setResultVariable(variables, "ErrorCode", code);
    m_fileList->SetItem(row, 1, translate("PageSave.FileStatusError", variables));
    if (m_fileList->GetItemCount() % kFitEvery == 1)
        fitColumns(2);
    m_fileList->EnsureVisible(row);
    updateProgress();
}

void PageSave::updateProgress()
{
    m_progress = m_saveController ? m_saveController->getProgressPercent() : 0;
    Translation::VariableSet variables;
    variables.setInt("Progress", m_progress);
    m_progressText->SetLabel(translate("PageSave.LabelProgress", variables));
    m_progressPanel->Refresh();
}

wxBitmap PageSave::composeThumbnail(const wxBitmap& bitmap, int width, int height, const wxColour& background)
{
    wxBitmap box(width > 0 ? width : 1, height > 0 ? height : 1);
    wxMemoryDC dc(box);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(background));
    dc.DrawRectangle(0, 0, box.GetWidth(), box.GetHeight());
    if (bitmap.IsOk()) {
        const int x = bitmap.GetWidth() < width ? (width - bitmap.GetWidth()) / 2 : 0;
        const int y = bitmap.GetHeight() < height ? (height - bitmap.GetHeight()) / 2 : 0;
        dc.DrawBitmap(bitmap, x, y, false);
    }
    dc.SelectObject(wxNullBitmap);
    return box;
}

void PageSave::showFileThumbnail(const KVApp::ScanBitmapRef& bitmap)
{
    WXUtils::requireGuiThread("PageSave::showFileThumbnail");
    const KVApp::Controller::ImageLimits& limits = controller().getImageLimits();
    const wxSize size(limits.thumbnailWidth, limits.thumbnailHeight);
    m_thumbnail->SetSize(size);
    const auto* picture = dynamic_cast<const WXScanBitmap*>(bitmap.get());
    m_thumbnail->SetBitmap(composeThumbnail(picture ? picture->bitmap : wxNullBitmap, size.x, size.y,
                                            GetBackgroundColour()));
    m_thumbnail->Refresh();
}

void PageSave::paintProgress(wxDC& dc)
{
    const wxSize size = m_progressPanel->GetClientSize();
    int filled = static_cast<int>(static_cast<double>(size.x) * (static_cast<double>(m_progress) * 0.01));
    filled = std::clamp(filled, 0, size.x);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(UIResources::loadColour(controller().getOEMValue("UI/Styles/ProgressBar/ProgressColor"))));
    dc.DrawRectangle(0, 0, filled, size.y);
    dc.SetBrush(wxBrush(m_progressPanel->GetBackgroundColour()));
    dc.DrawRectangle(filled, 0, size.x - filled, size.y);
}

void PageSave::onProgressEraseBackground(wxEraseEvent& event)
{
    if (wxDC* dc = event.GetDC()) {
        paintProgress(*dc);
    } else {
        wxClientDC client(m_progressPanel);
        paintProgress(client);
    }
}

bool PageSave::ask(const char* caption, const char* message, int flags, int yesAnswer, const char* retryKey,
                   const char* stopKey)
{
    KVController& c = controller();
    const Translation::VariableSet& none = Translation::VariableSet::empty();
    Application::MessageSeam::ButtonTexts texts;
    if (retryKey)
        texts.ok = c.translate(retryKey, none);
    if (stopKey)
        texts.cancel = c.translate(stopKey, none);
    const int answer = c.showQuestion(c.translate(message, none), c.translate(caption, none), flags, texts,
                                      static_cast<wxWindow*>(wxGetTopLevelParent(this)));
    return answer == yesAnswer;
}

bool PageSave::askOutOfSpace()
{
    WXUtils::requireGuiThread("PageSave::askOutOfSpace");
    using M = Application::MessageSeam;
    return ask("PageSave.CaptionOutOfSpace", "PageSave.MessageOutOfSpace", M::mbOk | M::mbCancel | wxCENTRE, M::mbOk,
               "PageSave.ButtonTryAgain", "PageSave.ButtonStopSaving");
}

bool PageSave::askWriteError()
{
    WXUtils::requireGuiThread("PageSave::askWriteError");
    using M = Application::MessageSeam;
    return ask("PageSave.CaptionWriteError", "PageSave.MessageWriteError", M::mbOk | M::mbCancel | wxCENTRE, M::mbOk,
               "PageSave.ButtonTryAgain", "PageSave.ButtonStopSaving");
}

bool PageSave::confirmCancel()
{
    WXUtils::requireGuiThread("PageSave::confirmCancel");
    using M = Application::MessageSeam;
    if (m_askingToClose) {
        m_closeChosen = ask("PageSave.CaptionConfirmClose", "PageSave.MessageConfirmClose",
                            M::mbYes | M::mbNo | M::mbDefaultNo | wxCENTRE, M::mbYes);
        return m_closeChosen;
    }
    return ask("PageSave.CaptionConfirmCancel", "PageSave.MessageConfirmCancel",
               M::mbYes | M::mbNo | M::mbDefaultNo | wxCENTRE, M::mbYes);
}

bool PageSave::confirmStopSaveToClose()
{
    WXUtils::requireGuiThread("PageSave::confirmStopSaveToClose");
    if (!m_saveController || m_askingToClose)
        return false;
    // The question of Stop, in the words of a close: the run holds while it is open, and
    // Yes stops it as Stop does (the files already started are finished first).
    m_askingToClose = true;
    m_closeChosen = false;
    m_saveController->requestCancel();
    m_askingToClose = false;
    // A run that ended before the question could be asked leaves nothing to wait for.
    return m_closeChosen || !controller().isSaving();
}

void PageSave::onStopClicked(wxCommandEvent& event)
{
    event.StopPropagation();
    if (m_saveController)
        m_saveController->requestCancel();
}
