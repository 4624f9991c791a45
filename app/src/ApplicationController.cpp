/*
 * Builds the services the program runs on, and each step of the constructor feeds the next: the
 * program and start folders say where to look for the branding, the branding names the settings
 * store, the translation folder and the data folder, and the settings with the home folder decide
 * on the debug log. A step that cannot be done without ends in startupFailure, which throws, while
 * a missing settings store leaves an empty tree in memory. After start-up the same branding and
 * settings trees answer the typed reads, and changes are passed to the registered listeners. The
 * destructor writes back what is still needed before it drops the trees.
 */
#include "app/src/ApplicationController.h"

#include "app/src/ControllerEventHandler.h"
#include "app/src/FatalError.h"
#include "core/src/BufferedInStream.h"
#include "core/src/File.h"
#include "core/src/FileSystemUtils.h"
#include "core/src/LogDispatcherFILE.h"
#include "core/src/LogDispatcherQueue.h"
#include "core/src/LogEntry.h"
#include "core/src/PathUtils.h"
#include "core/src/TextUtils.h"
#include "core/src/XdgFolder.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/Definition.h"
#include "settings/src/Group.h"
#include "settings/src/OEMError.h"
#include "settings/src/StoreWindowsRegistry.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"

#include <climits>
#include <cstdio>
#include <iostream>
#include <unistd.h>

#ifndef KV_VERSION_MAJOR
#define KV_VERSION_MAJOR 0
#define KV_VERSION_MINOR 0
#define KV_VERSION_PATCH 0
#define KV_VERSION_TWEAK 0
#endif

namespace Application {

namespace {

constexpr const char* kLogTag = "src/ApplicationController";

// Does not own the controller. It is set in the constructor and cleared by ~Controller, or by
// ~Installation when the constructor throws.
Controller* g_controller = nullptr;

// The branding's value of one kind at a path, or null.
const OEM::Value* findBrandingValue(const OEM::Definition* branding, const std::string& path, Utils::EVariantType type)
{
    // hasValue has to come before getValue, because getValue raises OEMError for a missing path.
    // The pointer returned refers into the branding tree and must not outlive it.
    if (!branding || !branding->getRoot().hasValue(path))
        return nullptr;
    const OEM::Value& value = branding->getRoot().getValue(path);
    return value.getData().getType() == type ? &value : nullptr;
}

std::string withSlash(std::string folder)
{
    // The empty test protects back(), which may not be called on an empty string. "/tmp" becomes
    // "/tmp/", "/tmp/" stays as it is and an empty folder becomes "/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string readProgramPath()
{
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without an error and adds no terminating null. A result that fills
    // the whole buffer may therefore be cut and is refused: with a PATH_MAX of 4096, a length of
    // 4095 is accepted and 4096 is not.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return {};
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

std::string readComputerName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0)
        return {};
    // gethostname need not terminate a name it had to cut, so the last byte is set by hand before
    // the array is turned into a string.
    name[HOST_NAME_MAX] = '\0';
    return name;
}

} // namespace

Controller::Controller(const StartupOptions& options)
    : m_options(options)
{
    // From here on getInstance returns this object although most of its members are still empty;
    // code called from the steps below must not count on services that are set up later.
    g_controller = this;
    m_logQueue = std::make_unique<Log::LogDispatcherQueue>();
    // The old dispatcher has to be fetched before the queue replaces it, since ~Installation puts
    // it back.
    m_previousDispatcher = Log::getDispatcher();
    Log::setDispatcher(m_logQueue.get());
    // Setting the owner arms the undo. ~Controller does not run for an object whose constructor
    // threw, but the destructors of its finished members do, so ~Installation still cleans up.
    m_installation.owner = this;
    // An empty tree keeps m_settings non-null, so the typed reads and getSettings work even when
    // no store can be loaded below.
    m_settings = std::make_unique<Configuration::Group>();

    // This step comes first because candidateFolders, used for both the branding and the
    // translations, is built from the program and start folders found here.
    if (!readSystemInformation())
        startupFailure("Could not read system information");
    loadOEM();
    if (std::unique_ptr<Configuration::Group> tree = createConfigStore()) {
        m_settings = std::move(tree);
    } else {
        KV_LOG(kLogTag, Log::kWarning) << "No settings store: the settings of this run are kept in memory only";
    }
    // A virtual call made during construction runs Controller's own version; an override in a
    // derived class is not reached from here.
    settingsChanged();
    loadTranslations();
    if (!determineUserHomePath())
        startupFailure("Could not determine user home path");
    bool appData = false;
    // determineAppDataPath raises OEMError when the branding has no Settings/AppDataPath. It is
    // turned into a FatalError here, so that callers meet one kind of start-up failure.
    try {
        appData = determineAppDataPath();
    } catch (const OEM::OEMError& error) {
        KV_LOG(kLogTag, Log::kError) << error.what() << " (branding " << m_brandingPath << ")";
        startupFailure("Could not load OEM");
    }
    if (!appData)
        startupFailure("Could not determine local app data path");
    // This has to follow the settings and the home folder: the first say whether to log, the
    // second is part of the default log path.
    applyDebugLogSettings();
}

// Runs only for a controller whose constructor finished. saveConfig reads both the settings and
// the branding, so the two are reset after it, and the debug log is detached last so that warnings
// from the writing steps can still reach it.
Controller::~Controller()
{
    if (g_controller == this)
        g_controller = nullptr;
    // After a fatal report the translations are dropped without writing their aids. In the other
    // case writeTranslationAids drops them itself once the files are written.
    if (m_failed)
        m_translations.reset();
    else
        writeTranslationAids();
    if (!m_failed)
        saveConfig();
    m_settings.reset();
    m_branding.reset();
    detachDebugLog();
}

Controller* Controller::getInstance()
{
    return g_controller;
}

// Runs after the body of ~Controller and also when construction fails. Both tests compare before
// they undo, so a controller or dispatcher that someone else has installed since then stays in
// place.
Controller::Installation::~Installation()
{
    if (!owner)
        return;
    if (g_controller == owner)
        g_controller = nullptr;
    if (Log::getDispatcher() == owner->m_logQueue.get())
        Log::setDispatcher(owner->m_previousDispatcher);
}

void Controller::translationsLoaded()
{
    translationsChanged();
}

void Controller::languageChanged()
{
    translationsChanged();
}

// Converts the text and hands it to the virtual overload, so a derived class that overrides that
// one handles both forms.
void Controller::fatalError(const std::u16string& message, const std::string& code,
                            const Translation::VariableSet& variables)
{
    fatalError(Utils::wideToUtf8(message), code, variables);
}

// This version ignores the code and the variables and reports the message as it stands.
void Controller::fatalError(const std::string& message, const std::string&, const Translation::VariableSet&)
{
    startupFailure(message);
}

void Controller::startupFailure(const std::string& message)
{
    KV_LOG(kLogTag, Log::kError) << message;
    std::cerr << message << '\n' << std::flush;
    // Must be set before the throw: if the controller was already complete, its destructor sees
    // the flag and saves neither settings nor translation aids.
    m_failed = true;
    throw FatalError(message);
}

void Controller::brandingChanged()
{
    notifyListeners([](ControllerEventHandler& listener) { listener.onBrandingChanged(); });
}

void Controller::translationsChanged()
{
    notifyListeners([](ControllerEventHandler& listener) { listener.onTranslationsChanged(); });
}

void Controller::settingsChanged()
{
    notifyListeners([](ControllerEventHandler& listener) { listener.onSettingsChanged(); });
}

void Controller::notifyMessage(const std::string& message)
{
    // Capturing the message by reference is enough, because notifyListeners makes all its calls
    // before it returns.
    notifyListeners([&message](ControllerEventHandler& listener) { listener.onMessage(message); });
}

void Controller::executeCommand(const std::string& command)
{
    notifyListeners([&command](ControllerEventHandler& listener) { listener.onCommand(command); });
}

bool Controller::readSystemInformation()
{
    // A path given in the options takes the place of the one the system reports, and then /proc is
    // not read.
    const std::string programPath = m_options.programPath.empty() ? readProgramPath() : m_options.programPath;
    if (programPath.empty()) {
        KV_LOG(kLogTag, Log::kError) << "readlink /proc/self/exe failed: " << errno;
        return false;
    }
    const std::size_t slash = programPath.rfind('/');
    if (slash == std::string::npos) {
        KV_LOG(kLogTag, Log::kError) << "The program path has no folder: " << programPath;
        return false;
    }
    // The folder keeps its slash, so file names can be appended directly. For "/opt/app/bin/tool"
    // the last slash is at 12, which gives the folder "/opt/app/bin/" and the name "tool".
    m_programFolder = programPath.substr(0, slash + 1);
    m_programFileName = programPath.substr(slash + 1);

    if (!m_options.startFolder.empty()) {
        m_startFolder = withSlash(m_options.startFolder);
    } else {
        std::string buffer(PATH_MAX, '\0');
        if (!::getcwd(buffer.data(), buffer.size())) {
            KV_LOG(kLogTag, Log::kError) << "getcwd failed: " << errno;
            return false;
        }
        // c_str() makes the string end at the null getcwd wrote; passing the buffer itself would
        // carry all PATH_MAX characters along.
        m_startFolder = withSlash(buffer.c_str());
    }
    m_shortVersion = std::to_string(KV_VERSION_MAJOR) + "." + std::to_string(KV_VERSION_MINOR);
    m_longVersion = m_shortVersion + "." + std::to_string(KV_VERSION_PATCH) + "." + std::to_string(KV_VERSION_TWEAK);
    return true;
}

std::vector<std::string> Controller::candidateFolders() const
{
    // The order is the priority: the searches for the branding and the translations take the first
    // folder that works. Each entry ends in a slash, which the callers rely on when they append a
    // name.
    return {m_programFolder, m_programFolder + "../share/kelvane/", m_startFolder};
}

std::unique_ptr<OEM::Definition> Controller::loadOEMFile(std::string& path) const
{
    // A branding file named in the options replaces the search. If it is missing or does not read,
    // the usual folders are not tried.
    std::vector<std::string> candidates;
    if (!m_options.brandingFile.empty())
        candidates.push_back(m_options.brandingFile);
    else
        for (const std::string& folder : candidateFolders())
            candidates.push_back(folder + kBrandingFileName);

    for (const std::string& candidate : candidates) {
        if (!Utils::fileExists(candidate))
            continue;
        Files::File file(candidate);
        if (!file.open(false)) {
            KV_LOG(kLogTag, Log::kWarning) << "Could not open the branding file " << candidate;
            continue;
        }
        // Each candidate gets a fresh definition, so nothing read from a broken file is carried
        // into the next attempt.
        auto definition = std::make_unique<OEM::Definition>();
        // The file is read a few bytes per value: buffered, not a system call each.
        Utils::BufferedInStream buffered(file);
        if (definition->read(buffered)) {
            path = candidate;
            return definition;
        }
        KV_LOG(kLogTag, Log::kWarning) << "The branding file " << candidate << " does not read";
    }
    return nullptr;
}

void Controller::loadOEM()
{
    std::string path;
    std::unique_ptr<OEM::Definition> definition = loadOEMFile(path);
    // fatalError does not return, so m_branding is set only from a definition that was read.
    // createConfigStore and the look-ups below dereference it without a test and depend on this.
    if (!definition)
        fatalError(std::string("Could not load OEM"), std::string(), Translation::VariableSet::empty());
    m_branding = std::move(definition);
    m_brandingPath = path;
    KV_LOG(kLogTag, Log::kInfo) << "Branding read from " << path;
    brandingChanged();
}

std::unique_ptr<Configuration::Group> Controller::createConfigStore()
{
    // Both fields are cleared first, so every early return below leaves the controller in the
    // state "settings in memory only".
    m_settingsStoreUsable = false;
    m_settingsStorePath.clear();
    if (!m_branding->getRoot().hasValue("Settings/RegistryPath")) {
        KV_LOG(kLogTag, Log::kWarning) << "OEM doesn't contain Settings/RegistryPath";
        return nullptr;
    }
    const std::string path = m_branding->getRoot().getValue("Settings/RegistryPath").getData().getString();
    std::unique_ptr<Configuration::StoreWindowsRegistry> store = Configuration::StoreWindowsRegistry::createFromPath(path);
    if (!store || store->getFilePath().empty()) {
        KV_LOG(kLogTag, Log::kError) << "Could not create Windows Registry store for " << path;
        return nullptr;
    }
    std::unique_ptr<Configuration::Group> tree = store->load();
    // No tree from the first load leads to creating the store and loading once more. If the second
    // load also gives nothing, null is returned and the store stays marked as not usable.
    if (!tree) {
        if (!store->create()) {
            KV_LOG(kLogTag, Log::kError) << "Could not open or create config storage" << path;
            return nullptr;
        }
        tree = store->load();
    }
    if (tree) {
        m_settingsStoreUsable = true;
        m_settingsStorePath = store->getFilePath();
    }
    return tree;
}

void Controller::saveConfig()
{
    // The usable flag keeps the tree that lives only in memory from being written over a store
    // that could not be loaded at start-up.
    if (!m_settingsStoreUsable || !m_settings || !m_branding
        || !m_branding->getRoot().hasValue("Settings/RegistryPath"))
        return;
    const std::string path = m_branding->getRoot().getValue("Settings/RegistryPath").getData().getString();
    // createConfigStore lets go of its store after loading, so a new one is made from the same
    // branding path for the saving.
    std::unique_ptr<Configuration::StoreWindowsRegistry> store = Configuration::StoreWindowsRegistry::createFromPath(path);
    if (!store || !store->save(*m_settings)) {
        KV_LOG(kLogTag, Log::kError) << "Could not save the settings to " << path;
    }
}

std::unique_ptr<Translation::TranslationManager> Controller::createTranslationManager(std::string& folder,
                                                                                     std::string& why)
{
    std::string name = "lng";
    if (const OEM::Value* value = findBrandingValue(m_branding.get(), "Settings/TranslationPath", Utils::vtString))
        if (!value->getData().getString().empty())
            name = value->getData().getString();
    Utils::normalizeConfiguredPath(name);

    // Three sources exclude each other: the folder from the options, an absolute path from the
    // branding, or a relative name tried below each candidate folder. With the default "lng" and
    // the program folder "/opt/app/bin/", the first try is "/opt/app/bin/lng".
    std::vector<std::string> candidates;
    if (!m_options.translationFolder.empty())
        candidates.push_back(m_options.translationFolder);
    else if (!name.empty() && name.front() == '/')
        candidates.push_back(name);
    else
        for (const std::string& base : candidateFolders())
            candidates.push_back(base + name);

    for (const std::string& candidate : candidates) {
        if (!Utils::isDirectory(candidate))
            continue;
        auto manager = std::make_unique<Translation::TranslationManager>(this);
        // English is the language of last resort: a folder without it cannot carry the
        // program whatever else it holds.
        if (manager->load(candidate) && manager->findTranslation("en")) {
            folder = candidate;
            return manager;
        }
        const auto skipped = manager->getSkippedFiles().find("en.lng");
        // Each failing folder overwrites the reason, and a later success leaves it set, so the
        // caller has to look at the manager first and at the reason only when there is none.
        why = "en.lng in " + candidate +
              (skipped != manager->getSkippedFiles().end() ? " did not load: " + skipped->second : " is missing");
        KV_LOG(kLogTag, Log::kWarning) << "The translation folder " << candidate << " does not load: " << why;
    }
    return nullptr;
}

void Controller::applyTranslationAidSettings(Translation::TranslationManager& manager, const std::string& folder)
{
    const OEM::Group& root = m_branding->getRoot();
    // A switch that is missing or is not a boolean counts as off, so the aids have to be turned on
    // explicitly in the branding.
    auto flag = [&root](const char* path) {
        return root.hasValue(path) && root.getValue(path).getData().getType() == Utils::vtBool
            && root.getValue(path).getData().getBool();
    };
    manager.definitionsEnabled = flag("Settings/Translation/EnableDefinitions");
    // A missing file is no error, as there may be none before the first writeTranslationAids. One
    // that does not read gives a warning and the start goes on.
    if (manager.definitionsEnabled && Utils::fileExists(folder + "/lng.def")) {
        Files::File file(folder + "/lng.def");
        if (!file.open(false) || !manager.loadDefinitions(file)) {
            KV_LOG(kLogTag, Log::kWarning) << "Could not read " << folder << "/lng.def";
        }
    }
    manager.samplingEnabled = flag("Settings/Translation/EnableSampling");
    if (manager.samplingEnabled && Utils::fileExists(folder + "/lng.smp")) {
        Files::File file(folder + "/lng.smp");
        if (!file.open(false) || !manager.loadSamples(file)) {
            KV_LOG(kLogTag, Log::kWarning) << "Could not read " << folder << "/lng.smp";
        }
    }
    if (root.hasValue("Settings/Translation/SamplesPerString")) {
        const Utils::Variant& data = root.getValue("Settings/Translation/SamplesPerString").getData();
        // A value that is not a 32-bit integer counts as 0, and so does a negative one: 5 stays 5,
        // -3 becomes 0 and the text "5" becomes 0. Without an entry the manager keeps its own
        // number.
        const std::int32_t samples = data.getType() == Utils::vtInt32 ? data.getInt32() : 0;
        manager.samplesPerString = samples < 0 ? 0 : samples;
    }
}

bool Controller::selectPreferredLanguage(Translation::TranslationManager& manager) const
{
    std::string preference = "user,system,en";
    const OEM::Group& root = m_branding->getRoot();
    if (root.hasValue("Settings/Translation/LanguagePreference")) {
        const Utils::Variant& data = root.getValue("Settings/Translation/LanguagePreference").getData();
        // A preference of another kind than text becomes empty. No entry can then be selected, the
        // method returns false and loadTranslations reports a fatal error.
        preference = data.getType() == Utils::vtString ? Utils::toLowerASCII(data.getString()) : std::string();
    }
    std::vector<std::string> entries;
    Utils::split(preference, ",", Utils::kBlankAndTab, entries);
    // The entries are tried from left to right and the first that can be selected wins. With
    // "de,en", English is asked for only if setLanguage("de") fails.
    for (const std::string& entry : entries) {
        bool selected = false;
        if (entry == "user")
            selected = manager.setUserLanguage();
        else if (entry == "system")
            selected = manager.setSystemLanguage();
        else if (!entry.empty())
            selected = manager.setLanguage(entry);
        if (selected) {
            manager.getGlobalVariables().set("ShortAppVersion", m_shortVersion);
            manager.getGlobalVariables().set("LongAppVersion", m_longVersion);
            return true;
        }
    }
    return false;
}

bool Controller::selectFallbackLanguage()
{
    if (!m_translations)
        return false;
    return selectPreferredLanguage(*m_translations) || m_translations->setEnglishLanguage();
}

void Controller::loadTranslations()
{
    std::string folder;
    std::string why;
    // The new manager is prepared in a local variable, so a failure up to the fatal reports leaves
    // the translations in use untouched.
    std::unique_ptr<Translation::TranslationManager> manager = createTranslationManager(folder, why);
    if (!manager && !why.empty())
        fatalError("Could not load translations: " + why, std::string(), Translation::VariableSet::empty());
    if (manager) {
        applyTranslationAidSettings(*manager, folder);
        if (!selectPreferredLanguage(*manager))
            manager.reset();
    }
    if (!manager)
        fatalError(std::string("Could not load translations"), std::string(), Translation::VariableSet::empty());
    // Saves the aids of the manager being replaced and drops it. On the first load there is none
    // and the call returns at once.
    writeTranslationAids();
    m_translations = std::move(manager);
    m_translationFolder = folder;
    m_translations->getGlobalVariables().set("ComputerName", readComputerName());
    m_translations->getGlobalVariables().set("ApplicationBuildMode", "Release");
    // Listeners are told last, when the new manager and its variables are in place and translate
    // already gives the new texts.
    translationsChanged();
}

void Controller::writeTranslationAids()
{
    if (!m_translations)
        return;
    const std::string folder = m_translations->getFolder();
    if (m_translations->definitionsEnabled) {
        Files::File file(folder + "/lng.def");
        if (!file.create(false) || !m_translations->saveDefinitions(file)) {
            KV_LOG(kLogTag, Log::kWarning) << "Could not write " << folder << "/lng.def";
        }
    }
    if (m_translations->samplingEnabled) {
        Files::File file(folder + "/lng.smp");
        if (!file.create(false) || !m_translations->saveSamples(file)) {
            KV_LOG(kLogTag, Log::kWarning) << "Could not write " << folder << "/lng.smp";
        }
    }
    // The manager is dropped even if a file could not be written, so a second call does nothing.
    // Whoever calls this must not use the translations afterwards without loading them again.
    m_translations.reset();
}

bool Controller::determineUserHomePath()
{
    std::string home = Utils::getHomeFolder();
    if (home.empty() || !Utils::createDirectories(home))
        return false;
    m_userHomeFolder = home;
    return true;
}

bool Controller::determineAppDataPath()
{
    // A missing entry raises OEMError here, while one that is not text leaves the relative part
    // empty and so selects the base folder itself.
    const Utils::Variant& data = m_branding->getRoot().getValue("Settings/AppDataPath").getData();
    std::string relative = data.getType() == Utils::vtString ? data.getString() : std::string();
    Utils::normalizeConfiguredPath(relative);
    const std::string base = Utils::getXdgFolder(Utils::EXdgFolder::data);
    if (base.empty())
        return false;
    // With the base "/home/u/.local/share" and the relative path "Vendor/App" the folder is
    // "/home/u/.local/share/Vendor/App".
    std::string folder = relative.empty() ? base : base + "/" + relative;
    Utils::normalizePath(folder);
    if (!Utils::createDirectories(folder))
        return false;
    m_appDataFolder = folder;
    return true;
}

bool Controller::isDebugLogEnabled() const
{
    // Reads the user's settings directly and not through getInt, so a value below DefaultConfig in
    // the branding does not turn the log on.
    const Configuration::Value* value = m_settings->findValueAtPath("DebugLog");
    return value && value->getType() == Configuration::vtInteger && value->getInt() != 0;
}

std::string Controller::getDebugLogFile() const
{
    if (const Configuration::Value* value = m_settings->findValueAtPath("DebugLogFile"))
        return value->getString();
    std::string name = "debug.log";
    if (const OEM::Value* value =
            findBrandingValue(m_branding.get(), "Settings/DefaultDebugLogFileName", Utils::vtString))
        name = value->getData().getString();
    // Used when the settings name no file. m_userHomeFolder must be known by now; with "/home/u"
    // and no name in the branding the path is "/home/u/debug.log".
    std::string path = m_userHomeFolder + "/" + name;
    Utils::normalizeConfiguredPath(path);
    return path;
}

void Controller::setDebugLogEnabled(bool enabled)
{
    // The change is made in the settings tree and takes effect at once; it reaches the store when
    // saveConfig runs.
    m_settings->getOrCreateValue("DebugLog").setInt(enabled ? 1 : 0);
    applyDebugLogSettings();
}

void Controller::setDebugLogFile(const std::string& fileName)
{
    m_settings->getOrCreateValue("DebugLogFile").setString(fileName);
    applyDebugLogSettings();
}

// Brings the attached sink in line with the settings and can be called at any time after start-up.
// Switching off, an empty file name or a different file each detach the present sink.
void Controller::applyDebugLogSettings()
{
    if (!isDebugLogEnabled()) {
        detachDebugLog();
        return;
    }
    const std::string fileName = getDebugLogFile();
    // The sink stays when the file is the same. Attaching it anew would replay the history into
    // that file a second time.
    if (m_debugLog && m_debugLog->getFileName() == fileName)
        return;
    detachDebugLog();
    if (fileName.empty())
        return;
    auto sink = std::make_unique<Log::LogDispatcherFILE>(fileName);
    if (!sink->isOpen()) {
        KV_LOG(kLogTag, Log::kWarning) << "Could not open the debug log " << fileName << ": errno "
                                       << sink->getOpenError();
    }
    // The replay comes before addSink so that the earlier entries precede the new ones in the
    // file.
    m_logQueue->replayHistory(*sink);
    m_debugLog = sink.release();
    m_logQueue->addSink(m_debugLog);
}

std::string Controller::getAttachedDebugLogFile() const
{
    return m_debugLog ? m_debugLog->getFileName() : std::string();
}

void Controller::detachDebugLog()
{
    if (!m_debugLog)
        return;
    // The queue has to forget the sink before it is deleted, or it would keep a pointer to freed
    // memory.
    m_logQueue->removeSink(m_debugLog);
    delete m_debugLog;
    m_debugLog = nullptr;
}

std::int32_t Controller::getInt(const std::string& path, std::int32_t defaultValue) const
{
    // A user's value of another type is passed over, not converted: an integer path that holds
    // text in the settings falls through to the branding and then to the default. The string and
    // float reads follow the same steps.
    if (const Configuration::Value* value = m_settings->findValueAtPath(path))
        if (value->getType() == Configuration::vtInteger)
            return value->getInt();
    if (const OEM::Value* value = findBrandingValue(m_branding.get(), "DefaultConfig/" + path, Utils::vtInt32))
        return value->getData().getInt32();
    return defaultValue;
}

bool Controller::hasInt(const std::string& path) const
{
    // Makes the same two look-ups as getInt, so it is true exactly when getInt would not fall back
    // on its default. The two have to be changed together.
    if (const Configuration::Value* value = m_settings->findValueAtPath(path))
        if (value->getType() == Configuration::vtInteger)
            return true;
    return findBrandingValue(m_branding.get(), "DefaultConfig/" + path, Utils::vtInt32) != nullptr;
}

std::string Controller::getString(const std::string& path, const std::string& defaultValue) const
{
    if (const Configuration::Value* value = m_settings->findValueAtPath(path))
        if (value->getType() == Configuration::vtString)
            return value->getString();
    if (const OEM::Value* value = findBrandingValue(m_branding.get(), "DefaultConfig/" + path, Utils::vtString))
        return value->getData().getString();
    return defaultValue;
}

bool Controller::hasString(const std::string& path) const
{
    if (const Configuration::Value* value = m_settings->findValueAtPath(path))
        if (value->getType() == Configuration::vtString)
            return true;
    return findBrandingValue(m_branding.get(), "DefaultConfig/" + path, Utils::vtString) != nullptr;
}

float Controller::getFloat(const std::string& path, float defaultValue) const
{
    if (const Configuration::Value* value = m_settings->findValueAtPath(path))
        if (value->getType() == Configuration::vtFloat)
            return value->getFloat();
    if (const OEM::Value* value = findBrandingValue(m_branding.get(), "DefaultConfig/" + path, Utils::vtFloat))
        return value->getData().getFloat();
    return defaultValue;
}

bool Controller::hasFloat(const std::string& path) const
{
    if (const Configuration::Value* value = m_settings->findValueAtPath(path))
        if (value->getType() == Configuration::vtFloat)
            return true;
    return findBrandingValue(m_branding.get(), "DefaultConfig/" + path, Utils::vtFloat) != nullptr;
}

void Controller::addListener(ControllerEventHandler* listener)
{
    // m_listeners must not change while notifyListeners walks through it. A listener that is
    // already registered only has its pending removal cancelled, so removing and adding it again
    // within one notification leaves it registered.
    if (m_notificationDepth > 0) {
        m_pendingRemovals.erase(listener);
        if (!m_listeners.count(listener))
            m_pendingAdditions.insert(listener);
    } else {
        m_listeners.insert(listener);
    }
}

void Controller::removeListener(ControllerEventHandler* listener)
{
    if (m_notificationDepth > 0) {
        // A listener added earlier in the same notification is simply forgotten. Only one that is
        // in m_listeners is marked for removal, so the two pending sets have no member in common.
        m_pendingAdditions.erase(listener);
        if (m_listeners.count(listener))
            m_pendingRemovals.insert(listener);
    } else {
        m_listeners.erase(listener);
    }
}

void Controller::notifyListeners(const std::function<void(ControllerEventHandler&)>& call)
{
    ++m_notificationDepth;
    try {
        // The set is ordered by pointer value, so listeners must not rely on being called in the
        // order they registered. The removal test is made just before each call because an earlier
        // listener may have removed this one.
        for (ControllerEventHandler* listener : m_listeners)
            if (!m_pendingRemovals.count(listener))
                call(*listener);
    } catch (...) {
        // Without this a throwing listener would leave the depth above zero, and later additions
        // and removals would wait forever.
        --m_notificationDepth;
        throw;
    }
    // A listener may start another notification. The inner one lowers the depth from 2 to 1 and
    // leaves the pending sets alone, since the outer loop is still walking through m_listeners;
    // the outer one reaches 0 and applies them.
    if (--m_notificationDepth == 0) {
        for (ControllerEventHandler* listener : m_pendingAdditions)
            m_listeners.insert(listener);
        for (ControllerEventHandler* listener : m_pendingRemovals)
            m_listeners.erase(listener);
        m_pendingAdditions.clear();
        m_pendingRemovals.clear();
    }
}

const OEM::Group& Controller::getOEMGroup(const std::string& path) const
{
    return m_branding->getRoot().getGroup(path);
}

const OEM::Value& Controller::getOEMValue(const std::string& path) const
{
    return m_branding->getRoot().getValue(path);
}

bool Controller::hasOEMValue(const std::string& path) const
{
    return m_branding->getRoot().hasValue(path);
}

std::string Controller::translateUtf8(const std::string& stringID, const Translation::VariableSet& variables) const
{
    // Covers the time before loadTranslations has finished and after writeTranslationAids has
    // dropped the manager, as well as a manager without a selected language.
    if (!m_translations || !m_translations->getCurrentTranslation())
        return {};
    return m_translations->getString(variables, stringID);
}

std::u16string Controller::translate(const std::string& stringID, const Translation::VariableSet& variables) const
{
    return Utils::utf8ToWide(translateUtf8(stringID, variables));
}

} // namespace Application
