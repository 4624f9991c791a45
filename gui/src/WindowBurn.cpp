/*
 * Runs the disc-burning dialog: the user picks a recorder, starts or cancels the burn, and sees
 * its state and progress. prepare fills the recorder grid, creates a BurnController with this
 * window as its partner and starts a timer; each tick drives the controller, polls the drives for
 * media and refreshes the buttons. stateChanged, progressChanged and mediaTooSmall turn what
 * happens in the burn into texts and messages, and a completed or failed burn ends the window.
 * finish undoes prepare, so the two belong together, as run shows. Everything here belongs on the
 * GUI thread.
 */
#include "gui/src/WindowBurn.h"

#include "gui/src/BackdropPanel.h"
#include "gui/src/GridCellRendererRecorder.h"

#include "app/src/Burn/BurnController.h"
#include "app/src/DiscRec/Device.h"
#include "app/src/DiscRec/Manager.h"
#include "app/src/KVController.h"
#include "app/src/MessageSeam.h"
#include "core/src/LogEntry.h"
#include "gui/src/GuiThread.h"
#include "gui/src/TransparentBitmap.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowPlacement.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace WXUtils {

namespace {

constexpr const char* kTag = "src/WindowBurn";

// Dereferenced without a check, so the application's controller must exist before any of this
// window's methods that use it.
KVController& controller()
{
    return *KVController::getInstance();
}

wxString translate(const std::string& key, const Translation::VariableSet& variables = Translation::VariableSet::empty())
{
    return fromWide(controller().translate(key, variables));
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(WindowBurn, wxDialog);

wxBEGIN_EVENT_TABLE(WindowBurn, wxDialog)
    EVT_CLOSE(WindowBurn::onClose)
    EVT_SIZE(WindowBurn::onSize)
    EVT_IDLE(WindowBurn::onIdle)
    EVT_BUTTON(WindowBurn::kStartId, WindowBurn::onStart)
    EVT_BUTTON(WindowBurn::kCancelId, WindowBurn::onCancel)
wxEND_EVENT_TABLE()

WindowBurn::WindowBurn() = default;

// Creates the window in one step; after the default constructor, Create must be called before
// anything else, because the control pointers are set there.
WindowBurn::WindowBurn(wxWindow* parent, const wxString& title, const wxSize& size)
{
    Create(parent, title, size);
}

WindowBurn::~WindowBurn()
{
    // Does no harm after run has already called it: the timer is then stopped and the controller
    // pointer empty.
    finish();
    // The buttons are child windows that the base class deletes later, after these member
    // controllers are gone, so they are released here.
    m_startController.setButton(nullptr);
    m_cancelController.setButton(nullptr);
}

bool WindowBurn::Create(wxWindow* parent, const wxString& title, const wxSize& size)
{
    requireGuiThread("WindowBurn::Create");
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    // On failure no controls exist, and the window must not be used further.
    if (!wxDialog::Create(parent, kWindowId, title, wxDefaultPosition, size,
                          wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL, "dialog"))
        return false;
    createControls();
    // A first fit with placeholder texts; prepare fits and centres again once the real texts and
    // pictures are in.
    WindowPlacement::fitClientSize(*this);
    WindowPlacement::centreOverParent(*this);
    WindowPlacement::refitWhenShown(*this);
    return true;
}

void WindowBurn::createControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    column->Add(top, 0, wxEXPAND | wxALL, 5);
    m_image = new TransparentBitmap(this);
    top->Add(m_image, 0, wxTOP, 40);
    auto* right = new wxBoxSizer(wxVERTICAL);
    top->Add(right, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_header = new wxStaticText(this, wxID_STATIC, wxGetTranslation("LabelHeader"));
    right->Add(m_header, 0, wxALL, 5);
    m_grid = new wxGrid(this, kGridId, wxDefaultPosition, wxSize(400, 150),
                        wxVSCROLL | wxHSCROLL | wxBORDER_SUNKEN);
    m_grid->SetDefaultColSize(50);
    m_grid->SetDefaultRowSize(25);
    m_grid->SetColLabelSize(25);
    m_grid->SetRowLabelSize(50);
    // The single row is a placeholder that configureGrid deletes. Row selection mode matters: a
    // click on a cell then selects its row, which is what getSelectedRowCount counts.
    m_grid->CreateGrid(1, 1, wxGrid::wxGridSelectRows);
    right->Add(m_grid, 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    right->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL, 5);
    // Makes a button with its caption below and stores both through the references, so the members
    // are set when the lambda returns.
    const auto addButton = [&](int id, TransparentButton*& button, TransparentText*& label) {
        auto* box = new wxBoxSizer(wxVERTICAL);
        buttons->Add(box, 0, wxALIGN_CENTER_VERTICAL, 5);
        button = new TransparentButton(this, id);
        box->Add(button, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
        label = new TransparentText(this, wxGetTranslation("Static text"), 0);
        box->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    };
    addButton(kStartId, m_startButton, m_startLabel);
    addButton(kCancelId, m_cancelButton, m_cancelLabel);
    m_status = new wxStaticText(this, wxID_STATIC, wxGetTranslation("LabelStatus"));
    column->Add(m_status, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_stats1 = new wxStaticText(this, wxID_STATIC, wxGetTranslation("LabelStatsLine1"));
    column->Add(m_stats1, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_stats2 = new wxStaticText(this, wxID_STATIC, wxGetTranslation("LabelStatsLine2"));
    column->Add(m_stats2, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_progressBar = new BackdropPanel(this, kProgressId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    column->Add(m_progressBar, 0, wxEXPAND | wxALL, 5);
    auto* inside = new wxBoxSizer(wxHORIZONTAL);
    m_progressBar->SetSizer(inside);
    // Without wxST_NO_AUTORESIZE the label would shrink to each new text instead of keeping the
    // width the sizer gave it.
    m_progressText = new TransparentText(m_progressBar, wxGetTranslation("LabelProgress"),
                                         wxALIGN_CENTRE_HORIZONTAL | wxALIGN_CENTRE_VERTICAL | wxST_NO_AUTORESIZE);
    inside->Add(m_progressText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The bar has no drawing code of its own here: its filled part is painted while its background
    // is erased, behind the text.
    m_progressBar->Bind(wxEVT_ERASE_BACKGROUND, &WindowBurn::onEraseProgressBar, this);
    // Both events are needed: one reports the move to another cell, the other a change of the
    // selected range.
    m_grid->Bind(wxEVT_GRID_SELECT_CELL, &WindowBurn::onRecorderSelected, this);
    m_grid->Bind(wxEVT_GRID_RANGE_SELECTED, &WindowBurn::onRecorderSelected, this);
}

void WindowBurn::configureGrid()
{
    // The renderer is complete (numbers, styles, icon) before the grid may draw it: a paint
    // never reads the branding.
    auto* renderer = new GridCellRendererRecorder();
    // Until the grid is given the renderer, its only reference is held here, so a failed load must
    // release it before the exception goes on.
    try {
        renderer->loadMetrics(controller());
        renderer->setKeyPrefix("WindowBurn.");
        renderer->loadResources(controller());
    } catch (...) {
        renderer->DecRef();
        throw;
    }
    GridCellRenderer::configureGrid(*m_grid, renderer);
    controller().applyStyle("RecorderList", m_grid);
    // Removes the placeholder row, or the rows of an earlier prepare, so the recorders are not
    // listed twice.
    if (m_grid->GetNumberRows() > 0)
        m_grid->DeleteRows(0, m_grid->GetNumberRows());
    const auto& entries = controller().getRecorderEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        m_grid->AppendRows(1);
        // The cell text is the recorder id itself. onStart reads it back from here, so it must not
        // be replaced with a friendlier name.
        m_grid->SetCellValue(static_cast<int>(i), 0, fromUtf8(entries[i]->recorderId));
    }
    m_grid->ClearSelection();
    // A lone recorder is the only choice: it is chosen already, so Start can go at once.
    if (entries.size() == 1)
        m_grid->SelectRow(0);
    // The grid's one column is made as wide as the visible area; onSize repeats this when the
    // window changes.
    m_grid->SetColSize(0, m_grid->GetClientSize().x);
}

void WindowBurn::applyLooks()
{
    KVController& c = controller();
    SetTitle(translate("WindowBurn.Title"));
    m_header->SetLabelText(translate("WindowBurn.Header"));
    m_startLabel->SetLabel(translate("WindowBurn.ButtonStart"));
    m_cancelLabel->SetLabel(translate("WindowBurn.ButtonCancel"));
    c.applyStyle("Main", this);
    c.applyStyle("Main", m_progressBar);
    c.applyStyle("ButtonLabel", m_startLabel);
    c.applyStyle("ButtonLabel", m_cancelLabel);
    c.applyStyle("GenericTitle", m_header);
    // The casts give the list a single element type, which the compiler could not deduce from two
    // different classes.
    for (wxWindow* text : {static_cast<wxWindow*>(m_status), static_cast<wxWindow*>(m_stats1),
                           static_cast<wxWindow*>(m_stats2), static_cast<wxWindow*>(m_progressText)})
        c.applyStyle("GenericText", text);
    // An empty progress text would leave the bar without height.
    m_progressText->SetMinSize(wxSize(-1, m_progressText->GetCharHeight() + 4));
    // The bar needs the text's height plus the sizer's border of 5 above and below: with a
    // character height of 16 the text gets 20 and the bar 30.
    m_progressBar->SetMinSize(wxSize(-1, m_progressText->GetCharHeight() + 14));
    // Images first, then the button, then the size: the best size asked for below should count the
    // pictures.
    m_startController.loadFromOEM(c.getOEMGroup("UI/Graphics/WindowBurn/ButtonStart"));
    m_startController.setButton(m_startButton);
    m_cancelController.loadFromOEM(c.getOEMGroup("UI/Graphics/WindowBurn/ButtonCancel"));
    m_cancelController.setButton(m_cancelButton);
    m_startButton->SetInitialSize(m_startButton->GetBestSize());
    m_cancelButton->SetInitialSize(m_cancelButton->GetBestSize());
    m_image->SetBitmap(UIResources::loadBitmap(c.getOEMValue("UI/Graphics/WindowBurn/Image")));
}

void WindowBurn::prepare(const SavedFileSource& files)
{
    requireGuiThread("WindowBurn::prepare");
    configureGrid();
    // Must exist before stateChanged below, which takes the sizes and counts for the status lines
    // from it.
    m_controller = std::make_unique<BurnController>(this, files);
    m_cancelRequested = false;
    // m_clock replaces the system clock when set. Both give microseconds, and onTimerStep has to
    // use the same source for the difference to mean anything.
    m_lastMediaRefresh = m_clock ? m_clock() : Utils::getTimeMicroseconds();
    refreshMediaStates();
    // Called by hand to write the status lines for the starting state.
    stateChanged(bsIdle);
    // finish removes this binding; without that, a second prepare would make every tick run
    // onTimer twice.
    m_timer.Bind(wxEVT_TIMER, &WindowBurn::onTimer, this);
    m_timer.Start(kTimerMilliseconds, wxTIMER_CONTINUOUS);
    updateControlStates();
    applyLooks();
    // Texts, fonts and pictures have just changed the sizes needed, so the window is fitted again,
    // and the column width is taken after that.
    WindowPlacement::fitClientSize(*this);
    WindowPlacement::centreOverParent(*this);
    m_grid->SetColSize(0, m_grid->GetClientSize().x);
}

void WindowBurn::finish()
{
    // The timer stops before the controller is destroyed. A tick already queued does no harm, as
    // onTimerStep checks the pointer.
    if (m_timer.IsRunning())
        m_timer.Stop();
    m_timer.Unbind(wxEVT_TIMER, &WindowBurn::onTimer, this);
    m_controller.reset();
}

int WindowBurn::run(const SavedFileSource& files)
{
    // The return code is kept before finish clears up: kEnded after a finished burn, kCancelled
    // when Cancel was pressed while idle.
    prepare(files);
    const int code = ShowModal();
    finish();
    return code;
}

BurnState WindowBurn::currentState() const
{
    // Before prepare and after finish there is no burn, which counts as idle.
    return m_controller ? m_controller->getState() : bsIdle;
}

WindowBurn::ControlStates WindowBurn::computeControlStates(bool hasController, BurnState state, int selectedRows,
                                                           bool cancelRequested, bool writeRunning)
{
    ControlStates states;
    const bool ended = state == bsIdle || state == bsCompletedOK || state == bsFailed;
    const bool busy = hasController && !ended;
    // Start needs exactly one selected row: with none or several it is unclear which recorder to
    // use.
    states.start = hasController && state == bsIdle && selectedRows == 1;
    // During a burn, Cancel is greyed only when a cancel was already asked for and the write
    // thread still runs; with the thread gone it can be pressed again. Outside a burn it works
    // only in the idle state, where it closes the window.
    if (busy)
        states.cancel = !cancelRequested || !writeRunning;
    else
        states.cancel = state == bsIdle;
    // The recorder cannot be changed while a burn is under way.
    states.grid = !busy;
    return states;
}

void WindowBurn::updateControlStates()
{
    // All enabling goes through here, so callers change the inputs and call this rather than touch
    // a control directly.
    const ControlStates states =
        computeControlStates(m_controller != nullptr, currentState(), getSelectedRowCount(), m_cancelRequested,
                             m_controller && m_controller->hasThread());
    m_startButton->Enable(states.start);
    m_startLabel->Enable(states.start);
    m_cancelButton->Enable(states.cancel);
    m_cancelLabel->Enable(states.cancel);
    m_grid->Enable(states.grid);
}

int WindowBurn::getSelectedRowCount() const
{
    return static_cast<int>(m_grid->GetSelectedRows().size());
}

DiscRec::EMediaState WindowBurn::getMediaState(const std::string& recorderId) const
{
    auto it = m_mediaStates.find(recorderId);
    // An unknown recorder reads as having no media, so an empty drive seen for the first time
    // counts as unchanged and causes no redraw.
    return it == m_mediaStates.end() ? DiscRec::msNoMedia : it->second;
}

void WindowBurn::refreshMediaStates()
{
    KVController& c = controller();
    bool changed = false;
    for (const auto& entry : c.getRecorderEntries()) {
        c.buildRecorderProperties(*entry);
        DiscRec::EMediaState state = DiscRec::msNoMedia;
        // A recorder without a manager, or one the manager no longer finds, is treated as an empty
        // drive instead of keeping its last state.
        if (entry->manager) {
            if (DiscRec::Device* recorder = entry->manager->findRecorder(entry->recorderId))
                state = recorder->getMediaStatus();
        }
        // Only a real change is stored and marked, so the grid does not flicker at every poll.
        if (state != getMediaState(entry->recorderId)) {
            m_mediaStates[entry->recorderId] = state;
            changed = true;
        }
    }
    if (changed) {
        // Counts the redraws; several changed drives in one pass add just one.
        ++m_mediaRedraws;
        m_grid->ForceRefresh();
    }
}

void WindowBurn::onTimerStep()
{
    // Comes first, so the drive poll and the buttons below see the state this step has produced.
    // The pointer is checked again wherever it is used later.
    if (m_controller)
        m_controller->onTimer();
    // A step may have ended the window (a message, then the end of the modal loop).
    const Utils::Time now = m_clock ? m_clock() : Utils::getTimeMicroseconds();
    // Microseconds are cut to milliseconds before comparing: a last refresh at 2,000,400 counts as
    // 2000 ms, and the next one comes once the clock passes 2000 plus the interval. Polling the
    // drives at every tick would be needless work.
    if (now / 1000 > m_lastMediaRefresh / 1000 + kMediaRefreshMilliseconds) {
        refreshMediaStates();
        // The time is the one read before the poll, so a slow drive does not push the following
        // refresh further back.
        m_lastMediaRefresh = now;
    }
    // Whether the write thread still runs is asked of the controller, so the buttons are checked
    // at every tick and not only when the state changes.
    updateControlStates();
}

void WindowBurn::onTimer(wxTimerEvent&)
{
    onTimerStep();
}

std::uint64_t WindowBurn::discsFor(std::uint64_t bytes, std::uint64_t capacity)
{
    // Rounds up: 1500 bytes at 700 per disc give 2 and a remainder of 100, so 3 discs; 1400 give
    // exactly 2, and 0 gives 0. The capacity must not be 0. Adding the remainder test separately
    // avoids the overflow that bytes + capacity - 1 could cause.
    return bytes / capacity + (bytes % capacity != 0 ? 1 : 0);
}

void WindowBurn::fillStateVariables(const BurnController& burn, Translation::VariableSet& variables)
{
    Utils::setResultVariable(variables, "ErrorCode", burn.getErrorCode());
    // Sizes and counts go in as decimal text, which holds the full 64-bit range.
    const auto number = [&variables](const char* name, std::uint64_t value) {
        variables.set(name, std::to_string(value));
    };
    number("TotalSize", burn.getTotalSize());
    number("PendingSize", burn.getPendingSize());
    number("CompletedSize", burn.getCompletedSize());
    number("TotalCount", burn.getTotalCount());
    number("PendingCount", burn.getPendingCount());
    number("CompletedCount", burn.getCompletedCount());
    number("ConsumedCD", burn.getConsumedCD());
    number("ConsumedDVD", burn.getConsumedDVD());
    // The two figures are alternatives, not a sum: each tells how many discs the pending files
    // would take if all of them went to that kind.
    number("RemainingCD", discsFor(burn.getPendingSize(), kCDBytes));
    number("RemainingDVD", discsFor(burn.getPendingSize(), kDVDBytes));
}

void WindowBurn::endWith(int code)
{
    // EndModal is valid only inside a modal loop. A window that was prepared but not run modally
    // just keeps the code for its caller.
    if (IsModal())
        EndModal(code);
    else
        SetReturnCode(code);
}

void WindowBurn::stateChanged(BurnState state)
{
    requireGuiThread("WindowBurn::stateChanged");
    Translation::VariableSet variables;
    if (m_controller)
        fillStateVariables(*m_controller, variables);
    // The translation key is built from the state's name, so every state needs its own
    // "WindowBurn.Status..." text. The variables stay empty when there is no controller.
    m_status->SetLabelText(translate(std::string("WindowBurn.Status") + getBurnStateName(state), variables));
    m_stats1->SetLabelText(translate("WindowBurn.StatsLine1", variables));
    m_stats2->SetLabelText(translate("WindowBurn.StatsLine2", variables));
    // The percentage text belongs to writing alone, so every other state clears it.
    if (state != bsWriting) {
        m_progressText->SetLabel(wxString());
        m_progressBar->Refresh();
    }
    Layout();
    updateControlStates();
    KV_LOG(kTag, Log::kDebug) << "State " << getBurnStateName(state);
    // Last on purpose: the texts and buttons already show the final state while the message is up,
    // and the window ends after it.
    if (state == bsCompletedOK || state == bsFailed) {
        const bool ok = state == bsCompletedOK;
        controller().showMessage(
            controller().translate(ok ? "WindowBurn.MessageCompleted" : "WindowBurn.MessageFailed", variables),
            controller().translate(ok ? "WindowBurn.MessageCompletedTitle" : "WindowBurn.MessageFailedTitle",
                                   variables),
            Application::MessageSeam::mbOk, this);
        endWith(kEnded);
    }
}

void WindowBurn::progressChanged(std::int32_t percent)
{
    requireGuiThread("WindowBurn::progressChanged");
    Translation::VariableSet variables;
    variables.setInt("Progress", percent);
    m_progressText->SetLabel(translate("WindowBurn.WriteProgress", variables));
    // Kept for paintProgress, which runs later, when the refresh below makes the bar erase its
    // background.
    m_percent = percent;
    m_progressBar->Refresh();
    m_progressText->Refresh();
    Layout();
}

void WindowBurn::mediaTooSmall(std::uint64_t smallestSize)
{
    requireGuiThread("WindowBurn::mediaTooSmall");
    Translation::VariableSet variables;
    variables.set("MinimumSize", std::to_string(smallestSize));
    // Only informs the user; unlike a completed or failed burn, it does not end the window.
    controller().showMessage(controller().translate("WindowBurn.MediaTooSmallMessage", variables),
                             controller().translate("WindowBurn.MediaTooSmallTitle", variables),
                             Application::MessageSeam::mbOk, this);
}

void WindowBurn::paintProgress(wxDC& dc)
{
    const wxSize size = m_progressBar->GetClientSize();
    const float fraction = static_cast<float>(m_percent) * 0.01f;
    // At 50 percent a bar 401 pixels wide gives 200.5, cut to 200 filled pixels and 201 of
    // background.
    int filled = static_cast<int>(static_cast<float>(size.x) * fraction);
    // Keeps both widths below from going negative: a percentage above 100 fills the whole bar, one
    // below 0 fills nothing.
    filled = std::clamp(filled, 0, size.x);
    const std::int32_t colour = controller().hasOEMValue("UI/Styles/ProgressBar/ProgressColor")
                                    ? UIResources::intOf(controller().getOEMValue("UI/Styles/ProgressBar/ProgressColor"))
                                    : -1;
    // No pen, or each rectangle would get an outline and a line would show where the two meet.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(UIResources::colourFromInt(colour)));
    dc.DrawRectangle(0, 0, filled, size.y);
    // The second rectangle begins where the first ends, so together they cover the whole bar and
    // nothing of an earlier, longer fill remains.
    dc.SetBrush(wxBrush(m_progressBar->GetBackgroundColour()));
    dc.DrawRectangle(filled, 0, size.x - filled, size.y);
}

void WindowBurn::onEraseProgressBar(wxEraseEvent& event)
{
    // The event is not skipped, so the default erase does not paint over the bar. If it brings no
    // device context, one is made for the panel.
    if (wxDC* dc = event.GetDC()) {
        paintProgress(*dc);
    } else {
        wxClientDC client(m_progressBar);
        paintProgress(client);
    }
}

void WindowBurn::onClose(wxCloseEvent& event)
{
    const BurnState state = currentState();
    const bool closable = state == bsIdle || state == bsCompletedOK || state == bsFailed;
    // A running burn keeps the window open, unless the close is forced and cannot be vetoed.
    if (!closable && event.CanVeto()) {
        event.Veto();
        return;
    }
    // Hands the event on to wxDialog, whose own handler does the closing.
    event.Skip();
}

void WindowBurn::onSize(wxSizeEvent& event)
{
    event.Skip();
    // Size events can arrive while wxDialog::Create is still at work, before the grid has been
    // made.
    if (m_grid)
        m_grid->SetColSize(0, m_grid->GetClientSize().x);
}

void WindowBurn::onIdle(wxIdleEvent& event)
{
    // The timer does all the periodic work, so no further idle events are asked for and none go on
    // to the parent.
    event.StopPropagation();
    event.RequestMore(false);
}

void WindowBurn::onRecorderSelected(wxEvent& event)
{
    // The two calls do different things: the event does not climb to parent windows, but the
    // grid's own handling still runs.
    event.StopPropagation();
    event.Skip();
    updateControlStates();
    // The cell-selected event comes before the grid changes its selection.
    CallAfter([this] { updateControlStates(); });
}

void WindowBurn::onStart(wxCommandEvent& event)
{
    event.StopPropagation();
    const wxArrayInt rows = m_grid->GetSelectedRows();
    // Checked again although the button is enabled only in this case, since rows[0] below needs a
    // selected row.
    if (rows.size() != 1 || !m_controller)
        return;
    // Column 0 holds the recorder id that configureGrid wrote there.
    const std::string id = toUtf8(m_grid->GetCellValue(rows[0], 0));
    const Utils::Result result = m_controller->start(id);
    KV_LOG(kTag, Log::kDebug) << "Start " << id << ": " << Utils::resultName(result);
    updateControlStates();
}

void WindowBurn::onCancel(wxCommandEvent& event)
{
    event.StopPropagation();
    // With nothing running, Cancel simply closes the window; in other states the burn is asked to
    // stop and the window stays.
    if (currentState() == bsIdle) {
        endWith(kCancelled);
        return;
    }
    // Set before the controller is called, so Cancel is greyed at once if a write is running. Only
    // prepare clears it again.
    m_cancelRequested = true;
    updateControlStates();
    if (m_controller)
        m_controller->cancel();
    // The cancel may have changed the state or ended the write thread, so the buttons are worked
    // out once more.
    updateControlStates();
}

} // namespace WXUtils
