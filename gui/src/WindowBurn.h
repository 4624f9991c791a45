#pragma once

#include "app/src/Burn/BurnState.h"
#include "app/src/Burn/BurnUI.h"
#include "app/src/DiscRec/DiscRecTypes.h"
#include "core/src/Time.h"
#include "gui/src/WXPushButtonController.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class BurnController;
class SavedFileSource;
class wxGrid;
class wxPanel;
class wxStaticText;

namespace Translation {
class VariableSet;
}

namespace WXUtils {

class TransparentBitmap;
class TransparentButton;
class TransparentText;

// The modal window that burns the saved files to discs: the writable recorders with their
// current media, Start and Cancel, the burn's state, two statistics lines and the write
// progress. A BurnController does the work; the window drives it on a 200 ms timer and
// hears from it through BurnUI. Media states come from the drive service's cached states
// (a real drive is queried by its poller thread, never here) and are read again at most
// every 500 ms. The window closes itself with 4 once the burn completed or failed, and
// with 16 when Cancel is pressed before a burn started. GUI thread only.
class WindowBurn : public wxDialog, public BurnUI {
public:
    static constexpr int kWindowId = 10053;
    static constexpr int kGridId = 10023;
    static constexpr int kProgressId = 10055;
    static constexpr int kStartId = 10058;
    static constexpr int kCancelId = 10059;
    static constexpr int kEnded = 4;
    static constexpr int kCancelled = 16;
    static constexpr int kTimerMilliseconds = 200;
    static constexpr std::uint64_t kMediaRefreshMilliseconds = 500;
    static constexpr std::uint64_t kCDBytes = 681984000ULL;
    static constexpr std::uint64_t kDVDBytes = 4700372992ULL;

    // The clock of the media refresh (tests step a fake one).
    using Clock = std::function<Utils::Time()>;

    WindowBurn();
    WindowBurn(wxWindow* parent, const wxString& title = wxGetTranslation("WindowBurn"),
               const wxSize& size = wxSize(500, 300));
    ~WindowBurn() override;
    bool Create(wxWindow* parent, const wxString& title, const wxSize& size);

    // Configures the window for the files, shows it modally and tears the burn down; the
    // modal loop's code (4 ended, 16 cancelled before a start, or the close's).
    int run(const SavedFileSource& files);
    // The steps of run before and after the modal loop (tests drive the window between).
    void prepare(const SavedFileSource& files);
    void finish();

    void stateChanged(BurnState state) override;
    void progressChanged(std::int32_t percent) override;
    void mediaTooSmall(std::uint64_t smallestSize) override;

    void updateControlStates();
    void refreshMediaStates();
    // One timer step: the controller's step, then the media refresh when due.
    void onTimerStep();

    struct ControlStates {
        bool start = false;
        bool cancel = false;
        bool grid = false;
    };
    // Start needs an idle controller and exactly one selected row; Cancel closes while
    // idle and cancels a burn once; the grid is locked during a burn. While a burn waits
    // for a disc with no write running, Cancel is offered again even after a cancel
    // request, so that the wait can always be ended.
    static ControlStates computeControlStates(bool hasController, BurnState state, int selectedRows,
                                              bool cancelRequested, bool writeRunning);
    // Discs of a capacity needed for the bytes, rounded up.
    static std::uint64_t discsFor(std::uint64_t bytes, std::uint64_t capacity);
    // The variables of the status and statistics texts from the controller's counts.
    static void fillStateVariables(const BurnController& controller, Translation::VariableSet& variables);

    void setClock(Clock clock) { m_clock = std::move(clock); }
    BurnController* getController() const { return m_controller.get(); }
    wxGrid* getGrid() const { return m_grid; }
    TransparentButton* getStartButton() const { return m_startButton; }
    TransparentButton* getCancelButton() const { return m_cancelButton; }
    wxStaticText* getStatusText() const { return m_status; }
    wxStaticText* getStatsLine1() const { return m_stats1; }
    wxStaticText* getStatsLine2() const { return m_stats2; }
    wxPanel* getProgressBar() const { return m_progressBar; }
    TransparentText* getProgressText() const { return m_progressText; }
    std::int32_t getProgressPercent() const { return m_percent; }
    bool isCancelRequested() const { return m_cancelRequested; }
    // The stored media state of a recorder (NoMedia when none is stored).
    DiscRec::EMediaState getMediaState(const std::string& recorderId) const;
    int getMediaRedraws() const { return m_mediaRedraws; }
    int getSelectedRowCount() const;
    // Draws the bar into a device context of the bar's client size (the erase step).
    void paintProgress(wxDC& dc);

private:
    void createControls();
    void applyLooks();
    void configureGrid();
    BurnState currentState() const;
    void endWith(int code);
    void onClose(wxCloseEvent& event);
    void onSize(wxSizeEvent& event);
    void onIdle(wxIdleEvent& event);
    void onRecorderSelected(wxEvent& event);
    void onStart(wxCommandEvent& event);
    void onCancel(wxCommandEvent& event);
    void onTimer(wxTimerEvent& event);
    void onEraseProgressBar(wxEraseEvent& event);

    TransparentBitmap* m_image = nullptr;
    wxStaticText* m_header = nullptr;
    wxGrid* m_grid = nullptr;
    TransparentButton* m_startButton = nullptr;
    TransparentText* m_startLabel = nullptr;
    TransparentButton* m_cancelButton = nullptr;
    TransparentText* m_cancelLabel = nullptr;
    wxStaticText* m_status = nullptr;
    wxStaticText* m_stats1 = nullptr;
    wxStaticText* m_stats2 = nullptr;
    wxPanel* m_progressBar = nullptr;
    TransparentText* m_progressText = nullptr;
    wxTimer m_timer;
    Utils::Time m_lastMediaRefresh = 0;
    std::unique_ptr<BurnController> m_controller;
    std::map<std::string, DiscRec::EMediaState> m_mediaStates;
    bool m_cancelRequested = false;
    std::int32_t m_percent = 0;
    int m_mediaRedraws = 0;
    WXPushButtonController m_startController;
    WXPushButtonController m_cancelController;
    Clock m_clock;

    wxDECLARE_DYNAMIC_CLASS(WindowBurn);
    wxDECLARE_EVENT_TABLE();
};

} // namespace WXUtils
