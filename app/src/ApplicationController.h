#pragma once

#include "app/src/StartupOptions.h"
#include "settings/src/TranslationEventHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Configuration {
class Group;
}
namespace Log {
class LogDispatcher;
class LogDispatcherQueue;
class LogDispatcherFILE;
} // namespace Log
namespace OEM {
class Definition;
class Group;
class Value;
} // namespace OEM
namespace Translation {
class TranslationManager;
class VariableSet;
} // namespace Translation

namespace Application {

class ControllerEventHandler;

// The first link of the controller chain: sets up and owns the process-wide services in a
// fixed order (log queue, system information, branding, settings, translations, home and
// application-data folders, debug log), offers the layered settings reads, the fatal-error
// report and the listener registry, and on destruction writes the translation aids and
// saves the settings.
//
// A start-up failure raises FatalError out of the constructor (after logging it and
// writing it to standard error); the program's entry ends the process with exit code 1.
// Everything here runs on the GUI thread.
class Controller : public Translation::TranslationEventHandler {
public:
    static constexpr const char* kBrandingFileName = "KV5.OEM";

    explicit Controller(const StartupOptions& options = {});
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The one controller, from the start of its construction to the start of its
    // destruction; null otherwise.
    static Controller* getInstance();

    // Translation::TranslationEventHandler: both call translationsChanged.
    void translationsLoaded() override;
    void languageChanged() override;

    void fatalError(const std::u16string& message, const std::string& code, const Translation::VariableSet& variables);
    // Never returns: logs, writes the message to standard error and raises FatalError.
    [[noreturn]] virtual void fatalError(const std::string& message, const std::string& code,
                                         const Translation::VariableSet& variables);
    virtual void brandingChanged();
    virtual void translationsChanged();
    virtual void settingsChanged();
    virtual void notifyMessage(const std::string& message);
    virtual void executeCommand(const std::string& command);

    bool readSystemInformation();
    void loadOEM();
    std::unique_ptr<Configuration::Group> createConfigStore();
    void saveConfig();
    void loadTranslations();
    void writeTranslationAids();
    bool determineUserHomePath();
    bool determineAppDataPath();

    bool isDebugLogEnabled() const;
    std::string getDebugLogFile() const;
    void setDebugLogEnabled(bool enabled);
    void setDebugLogFile(const std::string& fileName);
    void applyDebugLogSettings();
    // The file the debug-log sink writes, empty while none is attached.
    std::string getAttachedDebugLogFile() const;

    // Layered reads: the user's value of the asked type, else the branding value of the
    // same kind at "DefaultConfig/" + path, else the default.
    std::int32_t getInt(const std::string& path, std::int32_t defaultValue) const;
    bool hasInt(const std::string& path) const;
    std::string getString(const std::string& path, const std::string& defaultValue) const;
    bool hasString(const std::string& path) const;
    float getFloat(const std::string& path, float defaultValue) const;
    bool hasFloat(const std::string& path) const;

    void addListener(ControllerEventHandler* listener);
    void removeListener(ControllerEventHandler* listener);
    std::size_t getListenerCount() const { return m_listeners.size(); }

    const std::string& getProgramFolder() const { return m_programFolder; }
    const std::string& getProgramFileName() const { return m_programFileName; }
    const std::string& getStartFolder() const { return m_startFolder; }
    const std::string& getAppDataFolder() const { return m_appDataFolder; }
    const std::string& getUserHomeFolder() const { return m_userHomeFolder; }
    const std::string& getShortVersion() const { return m_shortVersion; }
    const std::string& getLongVersion() const { return m_longVersion; }
    // Where the branding tree was read from, and the translation folder in use.
    const std::string& getBrandingPath() const { return m_brandingPath; }
    const std::string& getTranslationFolder() const { return m_translationFolder; }
    // The settings store's file (empty when the settings live only in memory), and
    // whether the tree is written back at exit.
    const std::string& getSettingsStorePath() const { return m_settingsStorePath; }
    bool hasSettingsStore() const { return m_settingsStoreUsable; }

    OEM::Definition& getOEM() { return *m_branding; }
    // Look-ups below the branding root; a missing entry raises OEM::OEMError.
    const OEM::Group& getOEMGroup(const std::string& path) const;
    const OEM::Value& getOEMValue(const std::string& path) const;
    bool hasOEMValue(const std::string& path) const;
    Configuration::Group& getSettings() { return *m_settings; }
    const Configuration::Group& getSettings() const { return *m_settings; }
    Translation::TranslationManager* getTranslations() const { return m_translations.get(); }

    // The text of a translation key with the variables, empty while no translation is
    // selected.
    std::u16string translate(const std::string& stringID, const Translation::VariableSet& variables) const;
    std::string translateUtf8(const std::string& stringID, const Translation::VariableSet& variables) const;

protected:
    // Calls `call` on every registered listener under the registry rules: listeners may
    // register and unregister, also themselves, while it runs; a listener removed during
    // a notification is not called again by it, additions take effect when it ends.
    void notifyListeners(const std::function<void(ControllerEventHandler&)>& call);
    // Set by a fatal report: the destructors then save and write nothing.
    bool hasFailed() const { return m_failed; }
    void markFailed() { m_failed = true; }
    // The start-up form of the fatal report (no window): logs the message, writes it to
    // standard error, marks the controller failed and raises FatalError.
    [[noreturn]] void startupFailure(const std::string& message);
    // Selects a language when the one asked for cannot be had: the branding's preference
    // (by default the user's language, the system's, English), else English.
    bool selectFallbackLanguage();
    // The branding read from the first candidate that reads, or null.
    std::unique_ptr<OEM::Definition> loadOEMFile(std::string& path) const;

private:
    // The manager of the first candidate folder that loads with English; null otherwise,
    // with why naming the English file's problem in the last folder tried (empty when no
    // folder exists).
    std::unique_ptr<Translation::TranslationManager> createTranslationManager(std::string& folder, std::string& why);
    bool selectPreferredLanguage(Translation::TranslationManager& manager) const;
    void applyTranslationAidSettings(Translation::TranslationManager& manager, const std::string& folder);
    std::vector<std::string> candidateFolders() const;
    void detachDebugLog();

    StartupOptions m_options;
    std::unique_ptr<OEM::Definition> m_branding;
    std::unique_ptr<Configuration::Group> m_settings;
    std::unique_ptr<Translation::TranslationManager> m_translations;
    std::string m_programFolder;
    std::string m_programFileName;
    std::string m_startFolder;
    std::string m_appDataFolder;
    std::string m_userHomeFolder;
    std::string m_shortVersion;
    std::string m_longVersion;
    std::string m_brandingPath;
    std::string m_translationFolder;
    std::string m_settingsStorePath;
    bool m_settingsStoreUsable = false;
    bool m_failed = false;
    std::int32_t m_notificationDepth = 0;
    std::set<ControllerEventHandler*> m_listeners;
    std::set<ControllerEventHandler*> m_pendingAdditions;
    std::set<ControllerEventHandler*> m_pendingRemovals;
    // Undoes the process-wide installations (controller pointer, log dispatcher) also when
    // construction fails half-way; destroyed before the log queue.
    struct Installation {
        Controller* owner = nullptr;
        ~Installation();
    };
    Log::LogDispatcher* m_previousDispatcher = nullptr;
    std::unique_ptr<Log::LogDispatcherQueue> m_logQueue;
    Installation m_installation;
    Log::LogDispatcherFILE* m_debugLog = nullptr; // owned by the log queue while attached
};

} // namespace Application
