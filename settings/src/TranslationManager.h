#pragma once

#include "settings/src/LUACallback.h"
#include "settings/src/LUAVM.h"
#include "settings/src/ResultRing.h"
#include "settings/src/StringDefinitions.h"
#include "settings/src/Translation.h"
#include "settings/src/TranslationEventHandler.h"
#include "settings/src/VariableSet.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Files {
class File;
}

namespace Translation {

// The one source of user-visible texts: loads the language files of a translation folder
// with the folder's "functions.lua", selects one translation and answers string IDs with
// evaluated texts. Lua code in texts runs in its sandboxed interpreter, where the manager
// is the function "expand" (the translated text of a string ID with the variables of the
// fragment that calls it). It also collects the translation aids: string definitions
// ("lng.def") and variable samples ("lng.smp").
//
// Used on one thread. Texts handed out are ring strings: copy them before asking for
// ResultRing::kSize more.
class TranslationManager : public LUA::LUACallback {
public:
    using SampleQueue = std::deque<std::unique_ptr<VariableSet>>;

    // Nested code fragments "expand" may reach; deeper calls answer kRecursionText.
    static constexpr std::size_t kMaxEvaluationDepth = 10;
    static constexpr const char* kRecursionText = "[Too many recursive lua calls]";

    explicit TranslationManager(TranslationEventHandler* listener = nullptr);
    ~TranslationManager() override;
    TranslationManager(const TranslationManager&) = delete;
    TranslationManager& operator=(const TranslationManager&) = delete;

    // Loads every "*.lng" file of the folder (after a clear). A file that cannot be read,
    // is not UTF-8, names another language than its file name, fails to parse or repeats a
    // language is skipped with one log line naming it and why. False, with the manager empty, when no
    // file loads. Selects no language.
    bool load(const std::string& folder);
    bool load(const std::u16string& folder);
    void clear();
    void unloadAll();

    // Selects the translation of the ID, else of the ID's part before "/"; false (nothing
    // selected) when neither is loaded. The listener hears languageChanged once per call.
    bool setLanguage(const std::string& languageID);
    bool setUserLanguage() { return setLanguage(userLanguageID()); }
    bool setSystemLanguage() { return setLanguage(systemLanguageID()); }
    bool setEnglishLanguage() { return setLanguage("en"); }

    // The language of LC_ALL, LC_MESSAGES or LANG (the first set and not empty) as a
    // language ID: "de_AT.UTF-8@euro" gives "de/at"; "C", "POSIX" and nothing give "".
    static std::string userLanguageID();
    // LANG of root + "/etc/default/locale", else the user's language.
    static std::string systemLanguageID(const std::string& root = "");
    // The language ID of a POSIX locale name.
    static std::string localeToLanguageID(const std::string& locale);

    void getTranslationIDs(std::set<std::string>& ids) const;
    Translation* findTranslation(const std::string& languageID) const;
    const std::map<std::string, std::unique_ptr<Translation>>& getTranslations() const { return m_translations; }
    Translation* getCurrentTranslation() const { return m_currentTranslation; }
    const std::string& getCurrentLanguageID() const { return m_currentLanguageID; }
    const std::string& getFolder() const { return m_folder; }
    // The language files the last load skipped, by file name, each with why; kept after a
    // load that failed, since they are why it failed.
    const std::map<std::string, std::string>& getSkippedFiles() const { return m_skippedFiles; }

    const std::string& getString(const VariableSet& variables, const std::string& stringID);
    bool hasString(const std::string& stringID) const;
    // Runs a code fragment after the preludes of the global variables and of variables;
    // its result as text. A fragment that fails (a Lua error, or code that does not
    // compile) gives an empty text and is counted, its error kept: the text it belongs to
    // is then shown from elsewhere (Translation::getString), never with the error in it.
    const std::string& evaluateCode(const VariableSet& variables, const std::string& code);
    std::uint32_t getFailedFragmentCount() const { return m_failedFragments; }
    // Sets the count back once a text has dealt with the failures of its fragments.
    void restoreFailedFragmentCount(std::uint32_t count) { m_failedFragments = count; }
    const std::string& getLastFragmentError() const { return m_lastFragmentError; }
    std::string& nextResultString();
    std::uint32_t getResultCount() const { return m_resultCount; }
    std::size_t getEvaluationDepth() const { return m_evaluationStack.size(); }

    // The Lua function "expand".
    LUA::LUAValue call(const std::vector<LUA::LUAValue>& arguments) override;

    bool addTranslation(const TranslationInfo& info);
    bool removeTranslation(const std::string& languageID);
    void removeString(const std::string& stringID);
    // Writes every translation back into the folder, each file replaced as a whole, then
    // deletes the files of translations loaded from the folder and removed since.
    bool saveTranslations();

    VariableSet& getGlobalVariables() { return m_globalVariables; }
    const VariableSet& getGlobalVariables() const { return m_globalVariables; }
    LUA::LUAVM& getVM() { return m_vm; }

    // Translation aids.
    bool definitionsEnabled = false;
    bool samplingEnabled = false;
    std::int32_t samplesPerString = 25;

    void recordUse(const std::string& stringID, const VariableSet& variables);
    void recordSample(const std::string& stringID, const VariableSet& variables);
    bool saveDefinitions(Files::File& file) const;
    bool loadDefinitions(Files::File& file);
    bool saveSamples(Files::File& file) const;
    bool loadSamples(Files::File& file);
    bool writeDefinitions(XML::Element* element) const { return m_definitions.write(element); }
    bool readDefinitions(const XML::Element* element) { return m_definitions.read(element); }
    bool writeSamples(XML::Element* element) const;
    bool readSamples(const XML::Element* element);
    const SampleQueue* findSamples(const std::string& stringID) const;
    const VariableSet* getSample(const std::string& stringID, std::size_t index) const;
    void refreshTranslationAids();
    StringDefinitions& getDefinitions() { return m_definitions; }

private:
    // Loads one language file; false with why when it is to be skipped.
    bool loadFile(const std::string& path, const std::string& name, std::string& why);
    void skipFile(const std::string& name, const std::string& why);
    void trimSamples(SampleQueue& queue) const;

    VariableSet m_emptyVariables;
    std::string m_emptyText;
    VariableSet m_globalVariables;
    Translation* m_currentTranslation = nullptr;
    std::string m_currentLanguageID;
    StringDefinitions m_definitions;
    std::map<std::string, std::unique_ptr<Translation>> m_translations;
    // File name each translation was loaded from (by language ID): saving writes it back
    // there and deletes only such files.
    std::map<std::string, std::string> m_loadedFiles;
    std::map<std::string, std::string> m_skippedFiles;
    std::uint32_t m_failedFragments = 0;
    std::string m_lastFragmentError;
    LUA::LUAVM m_vm;
    std::unique_ptr<ResultRing> m_ring;
    std::uint32_t m_resultCount = 0;
    std::map<std::string, SampleQueue> m_samples;
    std::vector<const VariableSet*> m_evaluationStack;
    std::string m_folder;
    TranslationEventHandler* m_listener;
};

} // namespace Translation
