#include "gui/src/WindowMain.h"

#include "gui/src/BackdropPanel.h"
#include "app/src/BasePage.h"
#include "app/src/GeometryWindow.h"
#include "app/src/DiscRec/Manager.h"
#include "app/src/KVController.h"
#include "app/src/MessageSeam.h"
#include "gui/src/DesktopOpener.h"
#include "gui/src/GradientPanel.h"
#include "gui/src/GuiThread.h"
#include "gui/src/MainLoopException.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WindowAbout.h"
#include "gui/src/WindowOptions.h"
#include "gui/src/WindowPlacement.h"
#include "gui/src/WindowSplash.h"
#include "gui/src/WXText.h"
#include "settings/src/Group.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

#include <wx/app.h>
#include <wx/anybutton.h>
#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/textctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <chrono>
#include <vector>

namespace WXUtils {

namespace {

KVController& controller()
{
    return *KVController::getInstance();
}

wxString translate(const std::string& key)
{
    return fromWide(controller().translate(key, Translation::VariableSet::empty()));
}

constexpr long kPanelStyle = wxTAB_TRAVERSAL | wxNO_BORDER;

} // namespace

wxIMPLEMENT_CLASS(WindowMain, wxFrame);

wxBEGIN_EVENT_TABLE(WindowMain, wxFrame)
    EVT_CLOSE(WindowMain::onClose)
    EVT_CHAR_HOOK(WindowMain::onCharHook)
    EVT_CHILD_FOCUS(WindowMain::onChildFocus)
    EVT_IDLE(WindowMain::onIdle)
    EVT_BUTTON(WindowMain::idOptions, WindowMain::onOptions)
    EVT_BUTTON(WindowMain::idAbout, WindowMain::onAbout)
    EVT_BUTTON(WindowMain::idHelp, WindowMain::onHelp)
    EVT_BUTTON(WindowMain::idPrevious, WindowMain::onPrevious)
    EVT_BUTTON(WindowMain::idNext, WindowMain::onNext)
wxEND_EVENT_TABLE()

WindowMain::WindowMain(const wxString& title, const wxSize& size, GeometryMaker geometry)
{
    requireGuiThread("WindowMain::WindowMain");
    wxFrame::Create(nullptr, idFrame, title, wxDefaultPosition, size,
                    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX, "frame");
    // The size given is the client area the pages are laid out for: the window manager's
    // title bar and borders come around it. Centred on the screen, where the start-up
    // picture shows too; a position saved by an earlier run replaces it (createControls).
    WindowPlacement::fitClientSize(*this, size);
    CentreOnScreen(wxBOTH);
    if (geometry)
        m_geometry = geometry(*this);
    m_burningProbe = [] { return DiscRec::isIMAPI2Available(); };
    m_opener = [this](const std::string& address) { DesktopOpener::open(this, address); };
    createControls();
}

WindowMain::~WindowMain()
{
    for (WXPushButtonController* c :
         {&m_optionsController, &m_helpController, &m_aboutController, &m_nextController, &m_previousController})
        c->setButton(nullptr);
}

wxPanel* WindowMain::makePanel(wxWindow* parent, int id, const wxColour& background, const wxSize& size,
                               long extraStyle)
{
    // The header (with its step panel) and the splitters hold no control: they are no Tab
    // stops.
    const bool holdsControls =
        id != idHeaderArea && id != idStepPanel && id != idUpperSplitter && id != idLowerSplitter;
    wxPanel* panel = holdsControls ? new wxPanel(parent, id, wxDefaultPosition, size, kPanelStyle | extraStyle)
                                   : new BackdropPanel(parent, id, wxDefaultPosition, size, kPanelStyle | extraStyle);
    if (background.IsOk())
        panel->SetBackgroundColour(background);
    return panel;
}

void WindowMain::makeButtonBox(wxBoxSizer* sizer, int boxId, int buttonId, const char* label, wxPanel*& box,
                               TransparentButton*& button, TransparentText*& text)
{
    box = makePanel(m_topArea, boxId, wxColour(181, 114, 220), wxSize(100, 30));
    sizer->Add(box, 0, wxALIGN_CENTER_VERTICAL, 5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    box->SetSizer(column);
    button = new TransparentButton(box, buttonId);
    column->Add(button, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 5);
    text = new TransparentText(box, label);
    column->Add(text, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 5);
}

void WindowMain::createControls()
{
    m_root = makePanel(this, idRoot, wxNullColour);
    auto* rootSizer = new wxBoxSizer(wxVERTICAL);
    m_root->SetSizer(rootSizer);

    m_topArea = makePanel(m_root, idTopArea, *wxRED);
    rootSizer->Add(m_topArea, 0, wxEXPAND, 5);
    auto* topSizer = new wxBoxSizer(wxHORIZONTAL);
    m_topArea->SetSizer(topSizer);
    makeButtonBox(topSizer, idOptionsBox, idOptions, "LabelOptions", m_optionsBox, m_optionsButton, m_optionsLabel);
    makeButtonBox(topSizer, idAboutBox, idAbout, "LabelAbout", m_aboutBox, m_aboutButton, m_aboutLabel);
    makeButtonBox(topSizer, idHelpBox, idHelp, "LabelHelp", m_helpBox, m_helpButton, m_helpLabel);
    topSizer->Add(5, 5, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* nameSizer = new wxBoxSizer(wxVERTICAL);
    topSizer->Add(nameSizer, 0, wxALIGN_CENTER_VERTICAL, 5);
    m_appName = new TransparentText(m_topArea, "LabelAppName");
    nameSizer->Add(m_appName, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    m_headerArea = makePanel(m_root, idHeaderArea, wxColour(255, 128, 255));
    rootSizer->Add(m_headerArea, 0, wxEXPAND, 5);
    auto* headerSizer = new wxBoxSizer(wxHORIZONTAL);
    m_headerArea->SetSizer(headerSizer);
    m_stepPanel = makePanel(m_headerArea, idStepPanel, wxColour(11, 200, 20), wxSize(80, 80));
    headerSizer->Add(m_stepPanel, 0, wxALIGN_CENTER_VERTICAL, 5);
    auto* stepSizer = new wxBoxSizer(wxVERTICAL);
    m_stepPanel->SetSizer(stepSizer);
    // The step text sits on the step picture, whose size the panel takes: a text wider than
    // the picture wraps into centred lines, and the stretch spacers around it have no border
    // so that the picture's height holds two lines.
    stepSizer->Add(5, 5, 1, wxALIGN_CENTER_HORIZONTAL, 0);
    m_stepLabel = new TransparentText(m_stepPanel, "LabelStep", wxALIGN_CENTRE_HORIZONTAL);
    stepSizer->Add(m_stepLabel, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    stepSizer->Add(5, 5, 1, wxALIGN_CENTER_HORIZONTAL, 0);
    auto* textSizer = new wxBoxSizer(wxVERTICAL);
    headerSizer->Add(textSizer, 1, wxEXPAND, 5);
    m_pageName = new TransparentText(m_headerArea, "LabelPageName", wxST_NO_AUTORESIZE);
    textSizer->Add(m_pageName, 0, wxEXPAND | wxALL, 5);
    m_pageDescription = new TransparentText(m_headerArea, "LabelPageDescription", wxST_NO_AUTORESIZE);
    textSizer->Add(m_pageDescription, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    m_upperSplitter = makePanel(m_root, idUpperSplitter, *wxBLACK, wxSize(-1, 5));
    rootSizer->Add(m_upperSplitter, 0, wxEXPAND, 5);
    m_pageArea = makePanel(m_root, idPageArea, wxColour(255, 128, 255));
    rootSizer->Add(m_pageArea, 1, wxEXPAND, 5);
    m_pageSizer = new wxBoxSizer(wxVERTICAL);
    m_pageArea->SetSizer(m_pageSizer);
    m_lowerSplitter = makePanel(m_root, idLowerSplitter, *wxBLACK, wxSize(-1, 5));
    rootSizer->Add(m_lowerSplitter, 0, wxEXPAND, 5);

    m_footer = new GradientPanel(m_root);
    m_footer->SetWindowStyleFlag(kPanelStyle | wxFULL_REPAINT_ON_RESIZE);
    m_footer->SetBackgroundColour(*wxRED);
    rootSizer->Add(m_footer, 0, wxEXPAND, 5);
    auto* footerSizer = new wxBoxSizer(wxHORIZONTAL);
    m_footer->SetSizer(footerSizer);
    const int flags = wxALIGN_CENTER_VERTICAL | wxALL;
    m_previousButton = new TransparentButton(m_footer, idPrevious);
    footerSizer->Add(m_previousButton, 0, flags, 5);
    m_previousLabel = new TransparentText(m_footer, "LabelPrevious");
    footerSizer->Add(m_previousLabel, 0, flags, 5);
    footerSizer->Add(5, 5, 1, flags, 5);
    m_nextLabel = new TransparentText(m_footer, "LabelNextFinish");
    footerSizer->Add(m_nextLabel, 0, flags, 5);
    m_nextButton = new TransparentButton(m_footer, idNext);
    footerSizer->Add(m_nextButton, 0, flags, 5);

    m_stepPanel->Bind(wxEVT_PAINT, &WindowMain::onStepPaint, this);
    m_stepPanel->Bind(wxEVT_ERASE_BACKGROUND, &WindowMain::onStepEraseBackground, this);

    if (m_geometry)
        controller().restoreWindowGeometry(*m_geometry, "WindowMain");
}

void WindowMain::loadResources()
{
    requireGuiThread("WindowMain::loadResources");
    KVController& c = controller();
    m_aboutController.setButton(m_aboutButton);
    m_optionsController.setButton(m_optionsButton);
    m_helpController.setButton(m_helpButton);
    m_previousController.setButton(m_previousButton);
    m_nextController.setButton(m_nextButton);

    m_stepBitmap = UIResources::loadBitmap(c.getOEMValue("UI/Graphics/WindowMain/Step"));
    const wxSize stepSize = m_stepBitmap.IsOk() ? m_stepBitmap.GetScaledSize() : wxSize(0, 0);
    m_stepPanel->SetSize(stepSize);
    m_stepPanel->SetMinSize(stepSize);
    m_stepPanel->SetMaxSize(stepSize);
    c.applyStyle("HeaderArea", m_stepPanel);

    m_aboutController.loadFromOEM(c.getOEMGroup("UI/Graphics/WindowMain/ButtonAbout"));
    m_optionsController.loadFromOEM(c.getOEMGroup("UI/Graphics/WindowMain/ButtonOptions"));
    m_helpController.loadFromOEM(c.getOEMGroup("UI/Graphics/WindowMain/ButtonHelp"));
    m_previousController.loadFromOEM(c.getOEMGroup("UI/Graphics/WindowMain/ButtonPrevious"));
    m_nextController.loadFromOEM(c.getOEMGroup("UI/Graphics/WindowMain/ButtonNext"));
    for (TransparentButton* button : {m_aboutButton, m_optionsButton, m_helpButton, m_previousButton, m_nextButton})
        button->SetInitialSize(button->GetBestSize());

    for (TransparentText* label : {m_optionsLabel, m_aboutLabel, m_helpLabel})
        c.applyStyle("ButtonLabel", label);
    c.applyStyle("AppName", m_appName);
    c.applyStyle("PageName", m_pageName);
    c.applyStyle("PageDescription", m_pageDescription);
    c.applyStyle("PrevNextLabel", m_previousLabel);
    c.applyStyle("PrevNextLabel", m_nextLabel);
    for (wxWindow* area : {static_cast<wxWindow*>(m_topArea), static_cast<wxWindow*>(m_optionsBox),
                           static_cast<wxWindow*>(m_aboutBox), static_cast<wxWindow*>(m_helpBox)})
        c.applyStyle("TopArea", area);
    c.applyStyle("HeaderArea", m_headerArea);
    c.applyStyle("Main", m_pageArea);
    c.applyStyle("FooterArea", m_footer);
    c.applyStyle("Splitter", m_upperSplitter);
    c.applyStyle("Splitter", m_lowerSplitter);
    c.applyStyle("Step", m_stepLabel);

    const OEM::Value& widthValue = c.getOEMValue("UI/Config/ButtonBar/ButtonLabelWidth");
    const int width = UIResources::intOf(widthValue);
    for (wxPanel* box : {m_optionsBox, m_aboutBox, m_helpBox}) {
        box->SetMinSize(wxSize(width, -1));
        box->SetSize(width, -1);
    }
    m_footer->setGradientStyle(2);
    m_pageDescription->setWordWrap(true);
    m_pageDescription->setCentreVertically(false);
}

void WindowMain::updateTexts()
{
    requireGuiThread("WindowMain::updateTexts");
    m_optionsLabel->SetLabel(translate("WindowMain.LabelOptions"));
    m_aboutLabel->SetLabel(translate("WindowMain.LabelAbout"));
    m_helpLabel->SetLabel(translate("WindowMain.LabelHelp"));
    m_appName->SetLabel(translate("WindowMain.LabelAppName"));
    m_previousLabel->SetLabel(translate("WindowMain.LabelPrevious"));
    SetTitle(translate("WindowMain.Title"));
    m_topArea->Fit();
    m_footer->Layout();
    m_headerArea->Fit();
    m_root->Layout();
    updatePageHeader();
}

void WindowMain::updatePageHeader()
{
    requireGuiThread("WindowMain::updatePageHeader");
    KVController& c = controller();
    const int page = c.getCurrentPageNumber();
    if (page < KVController::pgWelcome || page > KVController::pgCompleted) {
        m_nextLabel->SetLabel(translate("WindowMain.LabelNext"));
        m_pageName->SetLabel(wxString());
        m_pageDescription->SetLabel(wxString());
    } else {
        const std::string name = KVController::getPageName(page);
        m_pageName->SetLabel(translate("Page" + name + ".PageName"));
        BasePage* shown = c.getCurrentPage();
        const std::string description = shown ? shown->getDescriptionKey() : std::string();
        m_pageDescription->SetLabel(translate(description.empty() ? "Page" + name + ".PageDescription" : description));
        m_nextLabel->SetLabel(translate(page == KVController::pgCompleted ? "WindowMain.LabelFinish"
                                                                          : "WindowMain.LabelNext"));
    }
    const bool previous = page != KVController::pgWelcome;
    m_previousButton->Show(previous);
    m_previousLabel->Show(previous);
    m_footer->Layout();
    if (page < 1) {
        m_stepLabel->SetLabel(wxString());
    } else {
        Translation::VariableSet variables;
        variables.setInt("PageIndex", page);
        m_stepLabel->SetLabel(fromWide(c.translate("WindowMain.LabelStep", variables)));
    }
    m_stepPanel->Layout();
    m_stepPanel->Refresh();
    m_headerArea->Layout();
}

void WindowMain::updateNavigationButtons()
{
    requireGuiThread("WindowMain::updateNavigationButtons");
    KVController& c = controller();
    BasePage* page = c.getCurrentPage();
    m_previousButton->Enable(page && page->CanGoBack());
    m_nextButton->Enable(page && page->CanGoNext());
    // Options waits while a save runs or a scan runs unpaused.
    m_optionsButton->Enable(!c.isRunActive());
    // A run's end updates the buttons: a close that waited for it goes on.
    closeOnceStopped();
}

void WindowMain::closeOnceStopped()
{
    KVController* c = KVController::getInstance();
    if (!m_closeWhenStopped || !c || c->hasScanThread() || c->hasSaveThread())
        return;
    m_closeWhenStopped = false;
    // The run's last event may still be in hand: the close, with its own question about
    // the finds not saved, comes after it.
    CallAfter([this] { Close(); });
}

void WindowMain::removePage(BasePage& page)
{
    if (auto* window = dynamic_cast<wxWindow*>(&page)) {
        window->Hide();
        m_pageSizer->Detach(window);
    }
}

void WindowMain::addPage(BasePage& page)
{
    if (auto* window = dynamic_cast<wxWindow*>(&page)) {
        m_pageSizer->Add(window, 1, wxEXPAND, 0);
        m_pageArea->Layout();
        // A page stops the events of its controls from reaching the frame: Enter on them, and
        // which of them has the focus, are looked at on the page itself.
        window->Bind(wxEVT_CHAR_HOOK, &WindowMain::onCharHook, this);
        window->Bind(wxEVT_CHILD_FOCUS, &WindowMain::onChildFocus, this);
    }
    // The control that had the focus may have gone with the old page ("Start again"): once
    // the switch is done, the focus goes to the default control.
    CallAfter([this] {
        wxWindow* focus = wxWindow::FindFocus();
        if (!focus || focus == this || wxGetTopLevelParent(focus) != this)
            focusDefaultControl();
    });
}

void WindowMain::focusDefaultControl()
{
    if (m_nextButton->IsShownOnScreen() && m_nextButton->IsEnabled()) {
        m_nextButton->SetFocus();
        return;
    }
    BasePage* current = KVController::getInstance() ? controller().getCurrentPage() : nullptr;
    std::vector<wxWindow*> pending;
    if (auto* page = dynamic_cast<wxWindow*>(current))
        pending.push_back(page);
    // Depth first in the order of the children, which is the order of Tab.
    while (!pending.empty()) {
        wxWindow* window = pending.front();
        pending.erase(pending.begin());
        if (window != dynamic_cast<wxWindow*>(current) && window->CanAcceptFocusFromKeyboard()) {
            window->SetFocus();
            return;
        }
        const wxWindowList& children = window->GetChildren();
        pending.insert(pending.begin(), children.begin(), children.end());
    }
    if (m_optionsButton->IsEnabled())
        m_optionsButton->SetFocus();
}

void WindowMain::restoreKeyboardFocus()
{
    // The control that has the focus, or had it last while the focus went nowhere (the
    // toolkit lets go of a control that is disabled under it).
    wxWindow* focus = wxWindow::FindFocus();
    wxWindow* last = focus ? focus : m_lastFocus.get();
    // A dialog's or another program's focus is not the frame's to move.
    if (!last || wxGetTopLevelParent(last) != this)
        return;
    if (last != this && last->IsEnabled() && last->IsShownOnScreen())
        return;
    focusDefaultControl();
}

void WindowMain::onChildFocus(wxChildFocusEvent& event)
{
    event.Skip();
    m_lastFocus = event.GetWindow();
}

bool WindowMain::takesEnter(const wxWindow* control)
{
    // A list is not among them: the arrows and Space choose its row, and Enter goes on with
    // the row chosen, as Next does. So Enter on a list never chooses a row that the arrows
    // did not (the first disk, where the keyboard's cursor starts).
    for (const wxWindow* window = control; window && !window->IsTopLevel(); window = window->GetParent()) {
        if (dynamic_cast<const wxAnyButton*>(window) || dynamic_cast<const TransparentButton*>(window) ||
            dynamic_cast<const wxTextCtrl*>(window))
            return true;
    }
    return false;
}

void WindowMain::onCharHook(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    const bool enter = (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && event.GetModifiers() == wxMOD_NONE;
    if (enter && !takesEnter(wxWindow::FindFocus())) {
        // Next is the frame's default button, pressed as a click would.
        if (m_nextButton->IsShownOnScreen() && m_nextButton->IsEnabled()) {
            wxCommandEvent click(wxEVT_BUTTON, idNext);
            click.SetEventObject(m_nextButton);
            m_nextButton->ProcessWindowEvent(click);
        }
        return;
    }
    event.Skip();
}

void WindowMain::freezePageArea()
{
    m_pageArea->Freeze();
}

void WindowMain::thawPageArea()
{
    if (m_pageArea->IsFrozen())
        m_pageArea->Thaw();
}

void WindowMain::setBusyCursor(bool busy)
{
    if (busy)
        wxBeginBusyCursor();
    else if (wxIsBusy())
        wxEndBusyCursor();
}

void WindowMain::show()
{
    // The start-up picture shows over the middle of the frame, wherever the frame opens.
    WindowSplash::centreAllOver(GetScreenRect());
    Show();
    Raise();
    // The start-up picture stays above the frame for its time: the frame, raised last,
    // would cover it where the window manager does not keep it on top (or without one).
    // The toolkit maps the frame a little later, so the picture is raised again then.
    WindowSplash::raiseAll();
    CallAfter([] { WindowSplash::raiseAll(); });
    focusDefaultControl();
}

TransparentButton* WindowMain::getButton(int id) const
{
    switch (id) {
    case idOptions: return m_optionsButton;
    case idAbout: return m_aboutButton;
    case idHelp: return m_helpButton;
    case idPrevious: return m_previousButton;
    case idNext: return m_nextButton;
    default: return nullptr;
    }
}

wxPanel* WindowMain::getButtonBox(int id) const
{
    switch (id) {
    case idOptionsBox: return m_optionsBox;
    case idAboutBox: return m_aboutBox;
    case idHelpBox: return m_helpBox;
    default: return nullptr;
    }
}

void WindowMain::paintStep(wxDC& dc, const wxSize& size, const wxBitmap& step)
{
    if (!step.IsOk() || step.GetWidth() <= 0 || step.GetHeight() <= 0)
        return;
    const wxSize bitmap = step.GetScaledSize();
    dc.DrawBitmap(step, (size.x - bitmap.x) / 2, (size.y - bitmap.y) / 2, false);
}

void WindowMain::onStepPaint(wxPaintEvent&)
{
    wxPaintDC dc(m_stepPanel);
    // The welcome page is no step: no badge, rather than an empty one.
    if (!m_stepLabel->GetLabel().empty())
        paintStep(dc, m_stepPanel->GetClientSize(), m_stepBitmap);
}

void WindowMain::onStepEraseBackground(wxEraseEvent& event)
{
    wxDC* dc = event.GetDC();
    if (!dc || !m_stepBitmap.IsOk() || m_stepBitmap.GetWidth() <= 0 || m_stepBitmap.GetHeight() <= 0)
        return;
    dc->SetPen(*wxTRANSPARENT_PEN);
    dc->SetBrush(wxBrush(m_stepPanel->GetBackgroundColour()));
    dc->DrawRectangle(wxRect(m_stepPanel->GetClientSize()));
    if (!m_stepLabel->GetLabel().empty())
        paintStep(*dc, m_stepPanel->GetClientSize(), m_stepBitmap);
}

void WindowMain::switchPage(int number)
{
    // The page switch destroys the page whose button raised this event: run it after the
    // event has been handled.
    CallAfter([number] {
        runReported([number] {
            if (KVController* c = KVController::getInstance())
                c->showPage(number);
        });
    });
}

void WindowMain::onClose(wxCloseEvent& event)
{
    KVController* c = KVController::getInstance();
    if (c && (c->hasScanThread() || c->hasSaveThread())) {
        if (event.CanVeto()) {
            event.Veto();
            // During a scan or a save the close asks once whether to stop the run and close:
            // the files already started are finished, the frame closes once the run has
            // ended, and the finds not saved are kept, as the question says. A close while
            // that stop is under way asks nothing more.
            if (!m_askingToStop && !m_closeWhenStopped) {
                BasePage* page = c->getCurrentPage();
                m_askingToStop = true;
                const bool stopping = c->hasSaveThread() ? c->confirmStopSaveToClose(static_cast<wxWindow*>(this))
                                                         : page && page->confirmStopScanToClose();
                m_askingToStop = false;
                if (stopping) {
                    m_closeWhenStopped = true;
                    m_keepUnsavedOnClose = true;
                }
                closeOnceStopped();
            }
            return;
        }
        // Session end or a signal: the runs are asked to stop and their file in flight is
        // finished or discarded by its own thread before the normal exit goes on.
        c->stopRunsForExit(std::chrono::milliseconds(kExitWaitMilliseconds));
    }
    if (m_closing)
        return;
    // Finish and the window's own close button end the same way: the found files not saved
    // go with the scratch folder only once the user has said so. A close the user was told
    // keeps them (after stopping a run), and an end the user did not choose (a signal, the
    // session's end), keep them for the next start.
    if (c && event.CanVeto() && !m_keepUnsavedOnClose) {
        if (!c->confirmLeavingUnsaved(static_cast<wxWindow*>(this))) {
            event.Veto();
            return;
        }
        c->letUnsavedGoAtExit();
    }
    m_closing = true;
    event.Skip();
    if (c) {
        if (m_geometry)
            c->saveWindowGeometry(*m_geometry, "WindowMain");
        c->showPage(KVController::pgNone);
        c->onMainWindowClosed();
    }
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

void WindowMain::onIdle(wxIdleEvent& event)
{
    event.Skip();
    if (m_discCheckDone)
        return;
    // Set first: the question's modal loop sends idle events of its own.
    m_discCheckDone = true;
    if (!m_burningProbe || m_burningProbe())
        return;
    KVController& c = controller();
    const Translation::VariableSet& none = Translation::VariableSet::empty();
    Application::MessageSeam::ButtonTexts texts;
    texts.ok = c.translate("MainWindow.NoIMAPI2ButtonHelp", none);
    texts.cancel = c.translate("MainWindow.NoIMAPI2ButtonClose", none);
    const int answer = c.showQuestion(c.translate("MainWindow.NoIMAPI2Message", none),
                                      c.translate("MainWindow.NoIMAPI2Title", none),
                                      Application::MessageSeam::mbOk | Application::MessageSeam::mbCancel, texts,
                                      static_cast<wxWindow*>(this));
    if (answer == Application::MessageSeam::mbOk)
        m_opener(toUtf8(translate("MainWindow.NoIMAPI2URL")));
}

void WindowMain::onOptions(wxCommandEvent& event)
{
    event.StopPropagation();
    WindowOptions options(this, "WindowOptions", wxSize(600, 200));
    if (!options.run())
        return;
    updateTexts();
    if (BasePage* page = controller().getCurrentPage()) {
        page->UpdateTexts();
        page->UpdateContents();
    }
}

void WindowMain::onAbout(wxCommandEvent& event)
{
    event.StopPropagation();
    WindowAbout about(this, "WindowAbout", wxSize(450, 400));
    about.ShowModal();
}

void WindowMain::onHelp(wxCommandEvent& event)
{
    event.StopPropagation();
    KVController& c = controller();
    std::string target = toUtf8(translate("WindowMain.HelpURL"));
    for (char& ch : target)
        if (ch == '\\')
            ch = '/';
    // The help page lies in the program's folder; without an opener the message shows where.
    DesktopOpener::open(this, target, c.getProgramFolder());
}

void WindowMain::onPrevious(wxCommandEvent& event)
{
    event.StopPropagation();
    const int previous = controller().getCurrentPageNumber() - 1;
    if (previous >= 0)
        switchPage(previous);
}

void WindowMain::onNext(wxCommandEvent& event)
{
    event.StopPropagation();
    const int page = controller().getCurrentPageNumber();
    if (page == KVController::pgCompleted) {
        Close(false);
    } else {
        switchPage(page + 1);
    }
}

} // namespace WXUtils
