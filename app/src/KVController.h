#pragma once

#include "app/src/KVAppController.h"
#include "app/src/MessageSeam.h"
#include "app/src/Devices/RecorderEntry.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class BasePage;
class MainWindowInterface;
class PageFactory;
class WindowFactory;

namespace Application {
class MessageSeam;
}

namespace DiscRec {
class Device;
class Manager;
}

// The windows, pages and message box behind the global controller. Every pointer may be
// null (no windows: the chain runs headless); none is owned.
struct UISeams {
    WindowFactory* windows = nullptr;
    PageFactory* pages = nullptr;
    Application::MessageSeam* messages = nullptr;
};

// The last link of the controller chain and the one global controller: the splash, the
// main window, the page switch, the actions deferred to the next idle event, the
// controller tick, the commands and the modal message.
class KVController : public KVApp::Controller {
public:
    enum EPage : int {
        pgNone = -1,
        pgWelcome = 0,
        pgTypeBrand = 1,
        pgDevice = 2,
        pgReview = 3,
        pgScan = 4,
        pgSave = 5,
        pgCompleted = 6,
    };
    struct PageSize {
        int width;
        int height;
    };

    KVController(const Application::StartupOptions& options = {}, const UISeams& seams = {});
    ~KVController() override;

    // The global controller, while it exists.
    static KVController* getInstance();

    void showPage(int number);
    void onIdle();
    void onTick() override;
    void executeCommand(const std::string& command) override;
    // With windows, the toolkit's own texts follow the chosen translation too.
    void translationsChanged() override;
    int showMessage(const std::u16string& message, const std::u16string& caption, int flags,
                    void* parentWindow = nullptr);
    // A question whose buttons name their answers.
    int showQuestion(const std::u16string& message, const std::u16string& caption, int flags,
                     const Application::MessageSeam::ButtonTexts& texts, void* parentWindow = nullptr);
    // Before the wizard leaves a result whose chosen finds are not all saved (Start again,
    // Finish): asks whether to leave anyway. True to leave; true at once when all are saved.
    bool confirmLeavingUnsaved(void* parentWindow);
    // The question of a close during a save, asked at once and once: how many finds are not
    // saved, and that they are kept. Yes stops the save (the files already started are
    // finished first); no lets it go on. True when the save is stopping or has ended.
    bool confirmStopSaveToClose(void* parentWindow);
    static std::string getPageName(int number);
    // The creation size of a page; 0 x 0 for a number without a page.
    static PageSize getPageSize(int number);
    void updateControlStates();

    void onCategoriesChanged() override;
    void onSaveDirectoryChanged() override;
    void onBrandChanged() override;
    void onDeviceChanged() override;

    int getCurrentPageNumber() const { return m_currentPage; }
    BasePage* getCurrentPage() const { return m_page.get(); }
    MainWindowInterface* getMainWindow() const { return m_mainWindow; }
    // The main window's close handler: the window is going away.
    void onMainWindowClosed() { m_mainWindow = nullptr; }

    // Disc recorders: the writable recorders of the manager, each with its property map.
    void refreshRecorders();
    // The property map of a listed recorder; null for an unknown ID or one that cannot write.
    const Translation::VariableSet* findRecorderProperties(const std::string& recorderId) const;
    // Rebuilds the entry's property map from fresh media queries.
    void buildRecorderProperties(RecorderEntry& entry);
    // The keys of one recorder's property map.
    static void fillRecorderProperties(DiscRec::Device& recorder, Translation::VariableSet& properties);
    const std::vector<std::unique_ptr<RecorderEntry>>& getRecorderEntries() const { return m_recorderEntries; }
    DiscRec::Manager* getDiscRecManager() const { return m_discRecManager.get(); }

    bool isRefreshDevicesPending() const { return m_refreshDevicesPending; }
    bool isStartScanPending() const { return m_startScanPending; }
    bool isStartSavePending() const { return m_startSavePending; }

private:
    void notifyPageChanging(int previousPage, int newPage);
    void notifyPageChanged(int newPage, int previousPage);
    void updatePageStates(bool withContents);
    // The toolkit's messages in the current translation's language (programs with windows).
    void followToolkitLanguage();

    UISeams m_seams;
    int m_currentPage = pgNone;
    bool m_refreshDevicesPending = false;
    bool m_startScanPending = false;
    bool m_startSavePending = false;
    MainWindowInterface* m_mainWindow = nullptr;
    std::unique_ptr<BasePage> m_page;
    std::unique_ptr<DiscRec::Manager> m_discRecManager;
    std::vector<std::unique_ptr<RecorderEntry>> m_recorderEntries;
    std::map<std::string, RecorderEntry*> m_recordersById;
};
