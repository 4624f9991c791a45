/*
 * Drives the wizard: one controller owns the current page, swaps it when the page number changes,
 * and passes ticks, idle events, commands and messages on to the page, the window or the base
 * controller. A page switch only marks slow work (device refresh, scan start, save start) as
 * pending; the next idle event carries it out, provided the page is still the one that needs it.
 * The windows, the page factory and the message seam come from outside and may be missing, so each
 * use of the window or page is guarded and the same path runs headless. The disc recorders are
 * kept as entries beside an index by ID that points into them, and both are rebuilt together.
 */
#include "app/src/KVController.h"

#include "app/src/BasePage.h"
#include "app/src/DiscRec/Manager.h"
#include "app/src/KVControllerEventHandler.h"
#include "app/src/MainWindowInterface.h"
#include "app/src/MessageSeam.h"
#include "app/src/ToolkitLocale.h"
#include "app/src/WindowFactory.h"
#include "settings/src/Group.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

namespace {

// Not owned: the constructor sets it and the destructor clears it, so it is null before and after
// the controller's life.
KVController* g_globalController = nullptr;

// Indexed by the EPage values, as is kPageSizes: a new page needs an entry at the same position in
// both tables.
constexpr const char* kPageNames[] = {"Welcome", "TypeBrand", "Device", "Review", "Scan", "Save", "Completed"};
constexpr KVController::PageSize kPageSizes[] = {{400, 300}, {400, 300}, {400, 300}, {760, 400},
                                                 {400, 300}, {400, 400}, {400, 300}};

// Yes, No, No as default, centred.
constexpr int kStopToCloseFlags = 0x8B;

// pgNone (-1) and anything above pgCompleted (6) fail here, which keeps the table lookups in
// range.
bool isPageNumber(int number)
{
    return number >= 0 && number <= KVController::pgCompleted;
}

} // namespace

KVController::KVController(const Application::StartupOptions& options, const UISeams& seams)
    : KVApp::Controller(options), m_seams(seams)
{
    // Set before any window or page is made, so that code they run while being created can already
    // reach the controller through getInstance().
    g_globalController = this;
    setMessageSeam(seams.messages);
    // The toolkit sets no locale: without this its file and folder dialogs speak English
    // whatever the user's language.
    if (m_seams.windows) {
        KVApp::ToolkitLocale::useEnvironment();
        // Called here directly because a virtual call made while the base class was being
        // constructed could not reach this class's translationsChanged().
        followToolkitLanguage();
    }

    // The splash needs both settings, and a display time that is a positive 32-bit integer;
    // otherwise the start goes on without one.
    if (m_seams.windows && hasOEMValue("UI/Graphics/WindowSplash/Splash") && hasOEMValue("Settings/SplashDisplayTime")) {
        const Utils::Variant& time = getOEMValue("Settings/SplashDisplayTime").getData();
        if (time.getType() == Utils::vtInt32 && time.getInt32() > 0)
            m_seams.windows->showSplash("WindowSplash", 400, 300, time.getInt32());
    }
    m_discRecManager = std::make_unique<DiscRec::Manager>();
    refreshRecorders();
    if (m_seams.windows) {
        m_mainWindow = m_seams.windows->createMainWindow("WindowMain", 800, 600);
        if (m_mainWindow) {
            m_mainWindow->loadResources();
            m_mainWindow->updateTexts();
        }
    }
    // What runs that were killed or stopped found whole is kept before anything cleans the
    // scratch folders, and the first page says where it went.
    keepFindsOfStoppedRuns();
    // The current page is still pgNone, so this is a real switch and not the early return for an
    // unchanged number. The window is shown only afterwards, with its first page in place.
    showPage(pgWelcome);
    if (m_mainWindow)
        m_mainWindow->show();
    markStarted();
}

KVController::~KVController()
{
    // A controller created later has taken the pointer over, and must not lose it when an earlier
    // one is destroyed.
    if (g_globalController == this)
        g_globalController = nullptr;
    // The page goes while the rest of the controller still stands. Then the index goes before the
    // entries it points into, and the entries before the manager they point to.
    m_page.reset();
    m_recordersById.clear();
    m_recorderEntries.clear();
    m_discRecManager.reset();
}

KVController* KVController::getInstance()
{
    return g_globalController;
}

void KVController::translationsChanged()
{
    KVApp::Controller::translationsChanged();
    followToolkitLanguage();
}

void KVController::followToolkitLanguage()
{
    const Translation::TranslationManager* translations = getTranslations();
    if (m_seams.windows && translations)
        KVApp::ToolkitLocale::followTranslation(translations->getCurrentLanguageID());
}

std::string KVController::getPageName(int number)
{
    return isPageNumber(number) ? kPageNames[number] : "None";
}

KVController::PageSize KVController::getPageSize(int number)
{
    return isPageNumber(number) ? kPageSizes[number] : PageSize{0, 0};
}

void KVController::notifyPageChanging(int previousPage, int newPage)
{
    // The listeners are held by their base type; one that is not a KVControllerEventHandler is
    // skipped.
    notifyListeners([=](Application::ControllerEventHandler& listener) {
        if (auto* wizard = dynamic_cast<KVControllerEventHandler*>(&listener))
            wizard->onPageChanging(previousPage, newPage);
    });
}

void KVController::notifyPageChanged(int newPage, int previousPage)
{
    notifyListeners([=](Application::ControllerEventHandler& listener) {
        if (auto* wizard = dynamic_cast<KVControllerEventHandler*>(&listener))
            wizard->onPageChanged(newPage, previousPage);
    });
}

void KVController::showPage(int number)
{
    // Showing the current page again does nothing: in particular it does not mark a second scan or
    // save as pending.
    if (number == m_currentPage)
        return;
    // Listeners hear this while m_currentPage and m_page are still the old ones; by
    // notifyPageChanged() both are the new ones.
    notifyPageChanging(m_currentPage, number);
    const int previous = m_currentPage;
    m_currentPage = number;
    if (m_page) {
        // The window lets go of the page before the page is destroyed, as it is handed only a
        // reference.
        if (m_mainWindow)
            m_mainWindow->removePage(*m_page);
        m_page.reset();
    }
    // The page area stays frozen until the new page has its controls, texts, states and contents,
    // so the steps between are not drawn one by one.
    if (m_mainWindow)
        m_mainWindow->freezePageArea();
    // A number without a page, such as 7, still becomes the current number, but leaves m_page null
    // and marks nothing as pending.
    if (isPageNumber(number)) {
        const PageSize size = kPageSizes[number];
        if (m_seams.pages)
            m_page = m_seams.pages->createPage(number, m_mainWindow, size.width, size.height);
        // The work waits for onIdle() so that the page is up first. For example, showPage(4) sets
        // m_startScanPending, and the next idle event starts the scan from the finished page.
        if (number == pgDevice)
            m_refreshDevicesPending = true;
        else if (number == pgScan)
            m_startScanPending = true;
        else if (number == pgSave)
            m_startSavePending = true;
    }
    if (m_page) {
        m_page->CreateControls();
        m_page->UpdateTexts();
        if (m_mainWindow)
            m_mainWindow->addPage(*m_page);
    }
    if (m_mainWindow)
        m_mainWindow->updateNavigationButtons();
    if (m_page) {
        m_page->UpdateControlStates();
        m_page->UpdateContents();
    }
    if (m_mainWindow) {
        m_mainWindow->thawPageArea();
        m_mainWindow->updatePageHeader();
    }
    notifyPageChanged(number, previous);
}

void KVController::onIdle()
{
    notifyListeners([](Application::ControllerEventHandler& listener) {
        if (auto* wizard = dynamic_cast<KVControllerEventHandler*>(&listener))
            wizard->onIdle();
    });
    if (m_refreshDevicesPending) {
        // Cleared before the work, so that a request made while it runs is kept for the next idle
        // event.
        m_refreshDevicesPending = false;
        if (m_mainWindow)
            m_mainWindow->setBusyCursor(true);
        refreshDevices();
        // The refresh may have been asked for by a page that has since been left: the devices are
        // refreshed all the same, but only the device page has a list to fill.
        if (m_currentPage == pgDevice && m_page)
            m_page->fillDeviceList();
        if (m_mainWindow)
            m_mainWindow->setBusyCursor(false);
    }
    if (m_startScanPending) {
        m_startScanPending = false;
        // If the user has moved on before the idle event, the start is dropped, not kept for
        // later.
        if (m_currentPage == pgScan && m_page)
            m_page->startScanController();
        updateControlStates();
    }
    if (m_startSavePending) {
        m_startSavePending = false;
        if (m_currentPage == pgSave && m_page)
            m_page->startSaveController();
        updateControlStates();
    }
}

void KVController::onTick()
{
    if (m_page)
        m_page->OnTick();
    KVApp::Controller::onTick();
}

void KVController::executeCommand(const std::string& command)
{
    if (command == "Mount") {
        // Ignored on other pages, as only the device page can take an image.
        if (m_currentPage == pgDevice && m_page)
            m_page->requestOpenImage();
        return;
    }
    // Settings are loaded before the translations, then the window and the current page are
    // rebuilt in place. The page number does not change, so no page listeners are told and nothing
    // becomes pending. Other commands are ignored.
    if (command == "ReloadOEM") {
        loadOEM();
        loadTranslations();
        if (m_mainWindow) {
            m_mainWindow->loadResources();
            m_mainWindow->updateTexts();
            m_mainWindow->updateNavigationButtons();
        }
        if (m_page) {
            m_page->CreateControls();
            m_page->UpdateTexts();
            m_page->UpdateContents();
            m_page->UpdateControlStates();
        }
    }
}

int KVController::showMessage(const std::u16string& message, const std::u16string& caption, int flags,
                              void* parentWindow)
{
    return getMessageSeam().showMessage(message, caption, flags, parentWindow);
}

int KVController::showQuestion(const std::u16string& message, const std::u16string& caption, int flags,
                               const Application::MessageSeam::ButtonTexts& texts, void* parentWindow)
{
    return getMessageSeam().showQuestion(message, caption, flags, texts, parentWindow);
}

bool KVController::confirmLeavingUnsaved(void* parentWindow)
{
    // With nothing unsaved no question appears. Otherwise No is the default, and any answer but
    // Yes stays on the result.
    const std::int32_t unsaved = countUnsavedItems();
    if (unsaved == 0)
        return true;
    Translation::VariableSet variables;
    variables.setInt("UnsavedCount", unsaved);
    using M = Application::MessageSeam;
    const int answer = showMessage(translate("PageCompleted.MessageLeaveUnsaved", variables),
                                   translate("PageCompleted.CaptionLeaveUnsaved", variables),
                                   M::mbYes | M::mbNo | M::mbDefaultNo, parentWindow);
    return answer == M::mbYes;
}

bool KVController::confirmStopSaveToClose(void* parentWindow)
{
    if (!isSaving())
        return true;
    // Nothing more starts while the question is open, and nothing it counts moves behind it;
    // it comes at once, however far the page is behind the save (the count is the disk's).
    pauseSave();
    // Held for as long as the question is open, and released before the answer is acted on, so
    // that the events of the stop or of the resumed save get through.
    holdSaveEvents(true);
    Translation::VariableSet variables;
    variables.setInt("UnsavedCount", countUnsavedItemsNow());
    Application::MessageSeam::ButtonTexts texts;
    texts.yes = translate("Scan.ButtonStopAndClose", Translation::VariableSet::empty());
    texts.no = translate("Scan.ButtonGoOnSaving", Translation::VariableSet::empty());
    using M = Application::MessageSeam;
    const bool stop = showQuestion(translate("Scan.MessageConfirmCloseSaving", variables),
                                   translate("Scan.CaptionConfirmCloseSaving", variables),
                                   kStopToCloseFlags, texts, parentWindow) == M::mbYes;
    holdSaveEvents(false);
    // The cancel comes before resumeSave(): the other way round, the resumed save could start
    // another file before it heard of the stop.
    if (stop)
        cancelSave();
    // Without a file in flight the next step runs now: a stopped run ends, another goes on.
    resumeSave();
    updateControlStates();
    // The save may have ended by itself although the user chose to go on; nothing then stands in
    // the way of closing.
    return stop || !isSaving();
}

void KVController::updateControlStates()
{
    if (m_mainWindow)
        m_mainWindow->updateNavigationButtons();
    if (m_page)
        m_page->UpdateControlStates();
    // Last, once the buttons and the page's controls have their new states.
    if (m_mainWindow)
        m_mainWindow->restoreKeyboardFocus();
}

void KVController::updatePageStates(bool withContents)
{
    updateControlStates();
    if (withContents && m_page)
        m_page->UpdateContents();
}

void KVController::onCategoriesChanged()
{
    updatePageStates(false);
}

void KVController::onSaveDirectoryChanged()
{
    updatePageStates(true);
}

void KVController::onBrandChanged()
{
    updatePageStates(true);
}

void KVController::onDeviceChanged()
{
    updatePageStates(true);
}

void KVController::refreshRecorders()
{
    // Pointers obtained from findRecorderProperties() or the index end here, because the entries
    // behind them are destroyed. Without a manager both lists stay empty.
    m_recordersById.clear();
    m_recorderEntries.clear();
    if (!m_discRecManager)
        return;
    m_discRecManager->refresh();
    for (std::size_t i = 0; i < m_discRecManager->getRecorderCount(); ++i) {
        DiscRec::Device* recorder = m_discRecManager->getRecorder(i);
        if (!recorder->canWrite())
            continue;
        auto entry = std::make_unique<RecorderEntry>();
        entry->manager = m_discRecManager.get();
        entry->recorderId = recorder->getId();
        // The raw pointer stays good after the move below: the vector takes over the owner, while
        // the entry itself does not move. Should two recorders share an ID, the index finds the
        // later one and the list keeps both.
        m_recordersById[entry->recorderId] = entry.get();
        m_recorderEntries.push_back(std::move(entry));
    }
}

const Translation::VariableSet* KVController::findRecorderProperties(const std::string& recorderId) const
{
    auto it = m_recordersById.find(recorderId);
    return it == m_recordersById.end() ? nullptr : &it->second->properties;
}

// The map is built afresh and then replaces the old one, so keys that no longer apply vanish: a
// recorder that goes from two mount points to one loses MountPoint1. If the manager no longer
// finds the recorder, the map ends up empty.
void KVController::buildRecorderProperties(RecorderEntry& entry)
{
    Translation::VariableSet properties;
    if (entry.manager) {
        if (DiscRec::Device* recorder = entry.manager->findRecorder(entry.recorderId))
            fillRecorderProperties(*recorder, properties);
    }
    entry.properties = properties;
}

void KVController::fillRecorderProperties(DiscRec::Device& recorder, Translation::VariableSet& properties)
{
    properties.set("ID", recorder.getId());
    properties.set("ProductID", recorder.getProductId());
    properties.set("VendorID", recorder.getVendorId());
    properties.set("ProductRevision", recorder.getProductRevision());
    properties.set("VolumeName", recorder.getVolumeName());
    std::string all;
    // Mount points /media/a and /media/b give MountPoint0, MountPoint1 and a MountPoints text of
    // "/media/a /media/b". Without any, MountPoints is still set, to an empty text.
    for (std::size_t i = 0; i < recorder.getMountPointCount(); ++i) {
        properties.set("MountPoint" + std::to_string(i), recorder.getMountPoint(i));
        if (i > 0)
            all += ' ';
        all += recorder.getMountPoint(i);
    }
    properties.set("MountPoints", all);
    properties.set("MediaLoadState", DiscRec::getMediaStateName(recorder.getMediaStatus()));
    properties.set("MediaType", DiscRec::getMediaTypeName(recorder.getMediaType()));
    // The program's own recorder that writes disc images into a folder has no maker's name:
    // the language files name it.
    properties.set("RecorderKind", recorder.isPseudo() ? "ImageFile" : "Drive");
}
