#pragma once

#include "app/src/MainWindowInterface.h"
#include "gui/src/WXPushButtonController.h"

#include <wx/frame.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <string>

class wxBoxSizer;
class wxPanel;

namespace Application {
class GeometryWindow;
}

namespace WXUtils {

class GradientPanel;
class TransparentButton;
class TransparentText;

// The wizard's one frame: a top bar (Options, About, Help and the application name), a
// header (step picture and text, page name and description), the page area that holds the
// current page, and a gradient footer with Previous and Next (Finish). Everything it shows
// comes from the branding and the translations; the wizard's state is the global
// controller's, which the frame reads.
class WindowMain : public wxFrame, public MainWindowInterface {
public:
    enum EId {
        idFrame = 10000, idRoot = 10001, idTopArea = 10002, idHeaderArea = 10003, idUpperSplitter = 10004,
        idPageArea = 10005, idLowerSplitter = 10006, idFooter = 10007, idOptions = 10008, idAbout = 10009,
        idHelp = 10010, idPrevious = 10011, idNext = 10012, idStepPanel = 10013, idOptionsBox = 10064,
        idAboutBox = 10065, idHelpBox = 10066,
    };
    // Makes the geometry adapter of the frame (the program's tracks the normal rectangle).
    using GeometryMaker = std::function<std::unique_ptr<Application::GeometryWindow>(wxTopLevelWindow&)>;

    WindowMain(const wxString& title, const wxSize& size, GeometryMaker geometry = {});
    ~WindowMain() override;

    // MainWindowInterface
    void loadResources() override;
    void updateTexts() override;
    void updateNavigationButtons() override;
    void updatePageHeader() override;
    void removePage(BasePage& page) override;
    void addPage(BasePage& page) override;
    void freezePageArea() override;
    void thawPageArea() override;
    void setBusyCursor(bool busy) override;
    void show() override;
    void* getMessageParent() override { return static_cast<wxWindow*>(this); }
    // When the control that had the keyboard focus was disabled or hidden (a scan's end
    // disables the scan page's buttons), the focus goes to the default control, so that
    // the keys go on working.
    void restoreKeyboardFocus() override;

    wxPanel* getPageArea() const { return m_pageArea; }
    const wxBitmap& getStepBitmap() const { return m_stepBitmap; }
    wxPanel* getStepPanel() const { return m_stepPanel; }
    GradientPanel* getFooter() const { return m_footer; }
    TransparentButton* getButton(int id) const;
    TransparentText* getStepLabel() const { return m_stepLabel; }
    TransparentText* getPageName() const { return m_pageName; }
    TransparentText* getPageDescription() const { return m_pageDescription; }
    TransparentText* getNextLabel() const { return m_nextLabel; }
    TransparentText* getPreviousLabel() const { return m_previousLabel; }
    wxPanel* getButtonBox(int id) const;

    // How long a close that cannot be refused waits for the runs to end.
    static constexpr int kExitWaitMilliseconds = 5000;
    // Whether discs can be written (the disc back end's answer unless a test sets another).
    using BurningProbe = std::function<bool()>;
    // Opens an address (the shell's open unless a test records instead).
    using Opener = std::function<void(const std::string& address)>;
    void setBurningProbe(BurningProbe probe) { m_burningProbe = std::move(probe); }
    void setOpener(Opener opener) { m_opener = std::move(opener); }
    bool isDiscCheckDone() const { return m_discCheckDone; }

    // Paints the step picture centred into dc for a panel of the size (nothing without one).
    static void paintStep(wxDC& dc, const wxSize& size, const wxBitmap& step);
    // Whether the control uses Enter itself (a button presses, a text takes it); elsewhere
    // in the frame, a list included, Enter means Next.
    static bool takesEnter(const wxWindow* control);

private:
    void createControls();
    wxPanel* makePanel(wxWindow* parent, int id, const wxColour& background, const wxSize& size = wxDefaultSize,
                       long extraStyle = 0);
    void makeButtonBox(wxBoxSizer* sizer, int boxId, int buttonId, const char* label, wxPanel*& box,
                       TransparentButton*& button, TransparentText*& text);
    void switchPage(int number);
    // When no control of the frame has the focus (at the start, or when the control that
    // had it went with its page): Next when it can be pressed, else the page's first control.
    void focusDefaultControl();
    // Closes the frame, after the event in hand, when a close waits for the runs to stop
    // and none runs any more.
    void closeOnceStopped();

    void onClose(wxCloseEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onChildFocus(wxChildFocusEvent& event);
    void onIdle(wxIdleEvent& event);
    void onOptions(wxCommandEvent& event);
    void onAbout(wxCommandEvent& event);
    void onHelp(wxCommandEvent& event);
    void onPrevious(wxCommandEvent& event);
    void onNext(wxCommandEvent& event);
    void onStepPaint(wxPaintEvent& event);
    void onStepEraseBackground(wxEraseEvent& event);

    wxPanel* m_root = nullptr;
    wxPanel* m_topArea = nullptr;
    wxPanel* m_optionsBox = nullptr;
    wxPanel* m_aboutBox = nullptr;
    wxPanel* m_helpBox = nullptr;
    TransparentButton* m_optionsButton = nullptr;
    TransparentButton* m_aboutButton = nullptr;
    TransparentButton* m_helpButton = nullptr;
    TransparentText* m_optionsLabel = nullptr;
    TransparentText* m_aboutLabel = nullptr;
    TransparentText* m_helpLabel = nullptr;
    TransparentText* m_appName = nullptr;
    wxPanel* m_headerArea = nullptr;
    wxPanel* m_stepPanel = nullptr;
    TransparentText* m_stepLabel = nullptr;
    TransparentText* m_pageName = nullptr;
    TransparentText* m_pageDescription = nullptr;
    wxPanel* m_upperSplitter = nullptr;
    wxPanel* m_pageArea = nullptr;
    wxBoxSizer* m_pageSizer = nullptr;
    wxPanel* m_lowerSplitter = nullptr;
    GradientPanel* m_footer = nullptr;
    TransparentButton* m_previousButton = nullptr;
    TransparentText* m_previousLabel = nullptr;
    TransparentText* m_nextLabel = nullptr;
    TransparentButton* m_nextButton = nullptr;
    // The control of the frame that had the keyboard focus last.
    wxWeakRef<wxWindow> m_lastFocus;

    WXPushButtonController m_optionsController, m_helpController, m_aboutController, m_nextController,
        m_previousController;
    wxBitmap m_stepBitmap;
    std::unique_ptr<Application::GeometryWindow> m_geometry;
    bool m_closing = false;
    // A close during a scan or a save has its question open.
    bool m_askingToStop = false;
    // A close during a scan or a save was answered by stopping it: the frame closes once it
    // has.
    bool m_closeWhenStopped = false;
    // The user was told that the finds not saved are kept (the question of a close during a
    // run): the close asks nothing more about them and does not let them go.
    bool m_keepUnsavedOnClose = false;
    bool m_discCheckDone = false;
    BurningProbe m_burningProbe;
    Opener m_opener;

    wxDECLARE_CLASS(WindowMain);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
