/*
 * Loads a folder of language files, keeps one translation selected and answers text requests from
 * it. Lua code inside a text runs in evaluateCode; that code may call "expand", which enters
 * through call and starts a nested request with the variables on top of the evaluation stack.
 * Loading drops the earlier translations and selects none, so setLanguage must follow before
 * getString yields text. Saving compares the translations held now with the file names remembered
 * from loading to decide what to write and what to delete. Optional recording gathers variable
 * names and sample values for each string.
 */
#include "settings/src/TranslationManager.h"

#include "core/src/DirectoryIterator.h"
#include "core/src/File.h"
#include "core/src/LogEntry.h"
#include "core/src/TextUtils.h"
#include "settings/src/VariablePrelude.h"
#include "settings/src/XMLDocument.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace Translation {

namespace {

// "^[a-z0-9_]+[.]lng$", ignoring case.
bool isLanguageFileName(const std::string& name)
{
    const std::string lower = Utils::toLower(name);
    // The length test must come first: for a name under four characters, size() - 4 would wrap
    // round and compare would throw. Five is the least because ".lng" alone has no stem.
    if (lower.size() < 5 || lower.compare(lower.size() - 4, 4, ".lng") != 0)
        return false;
    // Only the stem is checked, so a second dot fails: "de_at.lng" passes, "de.at.lng" does not.
    for (std::size_t i = 0; i + 4 < lower.size(); ++i) {
        const char c = lower[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// The language ID a file name promises: de_at.lng expects de/at.
std::string expectedLanguageID(const std::string& name)
{
    std::string id = Utils::toLower(name.substr(0, name.find('.')));
    for (char& c : id)
        if (c == '_')
            c = '/';
    return id;
}

// The line (from 1) of the first byte that is no part of well-formed UTF-8; 0 when every
// byte is, and when the file cannot be read whole (the XML reader says why then).
int firstInvalidUtf8Line(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so tellg gives the file size; -1 stands for a file that
    // did not open.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory
    // here.
    if (size < 0 || size > static_cast<std::streamoff>(XML::Document::kMaxFileSize))
        return 0;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.seekg(0) || !in.read(bytes.data(), size))
        return 0;
    int line = 1;
    for (std::size_t i = 0; i < bytes.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = Utils::decodeUtf8(bytes, i, codePoint);
        if (length == 0)
            return line;
        // A newline is a single byte in UTF-8, so looking at the first byte of each sequence is
        // enough to count lines.
        line += bytes[i] == '\n' ? 1 : 0;
        i += length;
    }
    return 0;
}

// The reverse of expectedLanguageID: de/at becomes de_at.lng. Saving uses it for a translation
// that has no remembered file name.
std::string languageFileName(const std::string& languageID)
{
    std::string name = languageID;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name + ".lng";
}

} // namespace

TranslationManager::TranslationManager(TranslationEventHandler* listener)
    : m_ring(std::make_unique<ResultRing>()), m_listener(listener)
{
}

TranslationManager::~TranslationManager()
{
    unloadAll();
}

bool TranslationManager::load(const std::u16string& folder)
{
    return load(Utils::wideToUtf8(folder));
}

// Whatever was loaded before is gone even when this load fails. On success no language is selected
// yet, and the listener is told in that state.
bool TranslationManager::load(const std::string& folder)
{
    clear();
    m_folder = folder;

    Files::File script(folder + "/functions.lua");
    // The script is optional; without it the folder still loads, but "expand" is not registered.
    // The registration is repeated at each load because clear resets the Lua state.
    if (script.open(false)) {
        m_vm.loadSource(script);
        m_vm.registerCallback("expand", this);
    }

    for (Utils::DirectoryIterator it(folder); !it.getName().empty(); it.next()) {
        const std::string& name = it.getName();
        if (it.isDirectory() || !isLanguageFileName(name))
            continue;
        // One bad file costs only its own language: the others, English above all, must
        // still carry the program.
        std::string why;
        if (!loadFile(it.entryPath(), name, why))
            skipFile(name, why);
    }

    if (m_translations.empty()) {
        // What was skipped stays known: it is why the folder did not load.
        std::map<std::string, std::string> skipped = std::move(m_skippedFiles);
        // Removes what a failed load left behind, such as the script's functions and the folder
        // name. It would also empty the list of skipped files, hence the move before it and the
        // restore after it.
        clear();
        m_skippedFiles = std::move(skipped);
        return false;
    }
    if (m_listener)
        m_listener->translationsLoaded();
    return true;
}

// The checks run from cheap to costly, and the manager's maps change only after the last one has
// passed, so a refused file leaves no trace except the reason in why.
bool TranslationManager::loadFile(const std::string& path, const std::string& name, std::string& why)
{
    const std::string expectedID = expectedLanguageID(name);
    // Texts are UTF-8 everywhere in the program: bytes that are not would reach the windows
    // and file names as they stand, whatever encoding the file declares. Checked before the
    // XML reader, which steps over what it takes for a sequence, markup included.
    if (const int line = firstInvalidUtf8Line(path); line != 0) {
        why = "it is not valid UTF-8 (line " + std::to_string(line) + ")";
        return false;
    }
    XML::Document document;
    if (!document.loadFile(path)) {
        why = "it cannot be read or is no well-formed XML";
        return false;
    }
    TranslationInfo header;
    if (!Translation::parseHeader(document.RootElement(), header)) {
        why = "its header is invalid";
        return false;
    }
    // The file name and the header must agree: de_at.lng has to hold de/at, and a header saying de
    // is refused.
    if (header.id != expectedID) {
        why = "it contains language ID " + header.id + " - expected " + expectedID;
        return false;
    }
    // File names match without regard to case, so de.lng and DE.lng can lie side by side and both
    // promise de. The one the directory lists first wins.
    if (m_translations.count(header.id)) {
        why = "translation ID " + header.id + " is loaded already (from " + m_loadedFiles[header.id] + ")";
        return false;
    }
    auto translation = std::make_unique<Translation>(this);
    if (!translation->parse(document.RootElement(), why))
        return false;
    // The name is kept as it is spelled on disk, so saving DE.lng writes back to DE.lng and does
    // not create de.lng beside it.
    m_loadedFiles[header.id] = name;
    m_translations.emplace(header.id, std::move(translation));
    return true;
}

void TranslationManager::skipFile(const std::string& name, const std::string& why)
{
    KV_LOG("TranslationManager", Log::kError) << "Language file " << name << " skipped: " << why;
    m_skippedFiles[name] = why;
}

// Brings the manager back to the state before a load, except that the string definitions and the
// recording switches stay. The result ring is replaced, so references to texts obtained earlier
// must not be used afterwards.
void TranslationManager::clear()
{
    unloadAll();
    m_loadedFiles.clear();
    m_skippedFiles.clear();
    m_globalVariables = VariableSet();
    m_vm.reset();
    m_ring = std::make_unique<ResultRing>();
    m_resultCount = 0;
    m_folder.clear();
}

void TranslationManager::unloadAll()
{
    // The selection points into m_translations, which owns the objects, so it is dropped before
    // they are destroyed.
    m_currentTranslation = nullptr;
    m_currentLanguageID.clear();
    m_translations.clear();
    m_samples.clear();
}

// Tries the exact ID, then the language without its country: with only de loaded, de/at selects de
// and returns true. The shortened ID has no slash, so the recursion is one step deep and the
// listener is told once per request.
bool TranslationManager::setLanguage(const std::string& languageID)
{
    const auto it = m_translations.find(languageID);
    if (it != m_translations.end()) {
        m_currentTranslation = it->second.get();
        m_currentLanguageID = languageID;
        if (m_listener)
            m_listener->languageChanged();
        return true;
    }
    const std::size_t slash = languageID.find('/');
    if (slash != std::string::npos)
        return setLanguage(languageID.substr(0, slash));
    // An unknown language does not keep the previous one: from here getString returns the empty
    // text until another selection succeeds.
    m_currentTranslation = nullptr;
    m_currentLanguageID.clear();
    if (m_listener)
        m_listener->languageChanged();
    return false;
}

// Cuts off encoding and modifier, then splits at the underscore: "de_AT.UTF-8@euro" becomes
// "de_AT" and then "de/at", while "de" stays "de". "C", "C.UTF-8", "POSIX" and an empty locale
// name no language and give an empty ID.
std::string TranslationManager::localeToLanguageID(const std::string& locale)
{
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    const std::size_t underscore = name.find('_');
    const std::string language = Utils::toLower(name.substr(0, underscore));
    if (language.empty() || language == "c" || language == "posix")
        return "";
    const std::string country = underscore == std::string::npos ? "" : Utils::toLower(name.substr(underscore + 1));
    return country.empty() ? language : language + "/" + country;
}

std::string TranslationManager::userLanguageID()
{
    // This is the POSIX order of precedence. An empty variable counts as unset, but the first one
    // with a value decides, even if it is "C" and so gives an empty ID.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return localeToLanguageID(value);
    }
    return "";
}

// The root is put before the path, so an empty root reads the running system's own file. The
// environment is asked only when the file yields no LANG value; LANG=C counts as a value and
// returns an empty ID.
std::string TranslationManager::systemLanguageID(const std::string& root)
{
    std::ifstream in(root + "/etc/default/locale");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        // Comparing five characters including the equals sign keeps LANGUAGE= from matching.
        // Commented lines are passed over as well.
        if (start == std::string::npos || line.compare(start, 5, "LANG=") != 0)
            continue;
        std::string value = line.substr(start + 5);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        // Quotes are removed only as a matching pair, and the length test keeps a lone quote from
        // serving as both ends. LANG="de_AT.UTF-8" in quotes thus ends as de/at.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty())
            return localeToLanguageID(value);
    }
    return userLanguageID();
}

void TranslationManager::getTranslationIDs(std::set<std::string>& ids) const
{
    ids.clear();
    for (const auto& entry : m_translations)
        ids.insert(entry.first);
}

Translation* TranslationManager::findTranslation(const std::string& languageID) const
{
    const auto it = m_translations.find(languageID);
    return it == m_translations.end() ? nullptr : it->second.get();
}

const std::string& TranslationManager::getString(const VariableSet& variables, const std::string& stringID)
{
    if (!m_currentTranslation)
        return m_emptyText;
    return m_currentTranslation->getString(variables, stringID);
}

bool TranslationManager::hasString(const std::string& stringID) const
{
    return m_currentTranslation && m_currentTranslation->hasString(stringID);
}

std::string& TranslationManager::nextResultString()
{
    ++m_resultCount;
    return m_ring->next();
}

const std::string& TranslationManager::evaluateCode(const VariableSet& variables, const std::string& code)
{
    std::ostringstream program;
    // The globals are written before the request's own variables. Lua runs from top to bottom, so
    // a later assignment to the same name replaces the earlier one.
    writeVariablePrelude(m_globalVariables, program);
    writeVariablePrelude(variables, program);
    program << code << "\n";
    std::string& result = nextResultString();
    // A fragment that does not compile leaves the text untouched: it reads as empty.
    result.clear();
    // Lets call find the variables of the code now running, so that a nested "expand" sees the
    // same values. Only the address is kept, which is enough because the entry is popped before
    // this method returns.
    m_evaluationStack.push_back(&variables);
    const bool ran = m_vm.executeOneShot(program.str(), result);
    m_evaluationStack.pop_back();
    if (!ran) {
        // The error is for the log, not for the user: it must not become the text (a
        // folder name, a button).
        m_lastFragmentError = result.empty() ? std::string("it does not compile, or failed without a message") : result;
        result.clear();
        // An empty result alone does not show a failure, since code may rightly yield an empty
        // text; the counter and the stored message do.
        ++m_failedFragments;
    }
    return result;
}

// The target of "expand" in Lua. Its text comes from the selected translation, even when the
// running code belongs to a parent or to another language.
LUA::LUAValue TranslationManager::call(const std::vector<LUA::LUAValue>& arguments)
{
    LUA::LUAValue result;
    result.type = LUA::lvtString;
    // Stops strings that expand each other in a circle. Each nested evaluation adds one stack
    // entry; with a limit of 3, the code at depths 1 to 3 may still expand, and at depth 4 it gets
    // the fixed text instead.
    if (m_evaluationStack.size() > kMaxEvaluationDepth) {
        result.text = kRecursionText;
        return result;
    }
    if (arguments.empty() || m_evaluationStack.empty()) {
        result.text = "[UDS:]";
        return result;
    }
    result.text = getString(*m_evaluationStack.back(), arguments[0].text);
    return result;
}

// The new translation exists only in memory until saveTranslations writes it.
bool TranslationManager::addTranslation(const TranslationInfo& info)
{
    if (m_translations.count(info.id)) {
        KV_LOG("TranslationManager", Log::kError) << "Translation ID " << info.id << " already exists";
        return false;
    }
    m_translations.emplace(info.id, std::make_unique<Translation>(this, info));
    return true;
}

bool TranslationManager::removeTranslation(const std::string& languageID)
{
    const auto it = m_translations.find(languageID);
    if (it == m_translations.end())
        return false;
    // Compared before the erase, which destroys the object. The file of a removed translation
    // stays on disk, and its name in m_loadedFiles, until the next successful save deletes it.
    const bool selected = it->second.get() == m_currentTranslation;
    m_translations.erase(it);
    if (selected) {
        m_currentTranslation = nullptr;
        m_currentLanguageID.clear();
        setEnglishLanguage();
    }
    return true;
}

void TranslationManager::removeString(const std::string& stringID)
{
    m_definitions.remove(stringID);
    m_samples.erase(stringID);
    for (auto& entry : m_translations)
        entry.second->removeString(stringID);
}

// Works in three stages: build the documents in memory, write them, then delete the files of
// removed translations. Deletion comes last, so a failure while building or writing deletes
// nothing.
bool TranslationManager::saveTranslations()
{
    if (m_translations.empty())
        return false;
    bool complete = true;
    // File name -> (language ID, document).
    std::vector<std::pair<std::string, std::pair<std::string, std::unique_ptr<XML::Document>>>> documents;
    for (const auto& [id, translation] : m_translations) {
        auto document = std::make_unique<XML::Document>();
        document->InsertEndChild(XML::Declaration("1.0", "UTF-8", "yes"));
        XML::Element root("Translation");
        // A translation that cannot be saved ends the building. Those before it in ID order are
        // still written, but the result is false, and the deletions and the new file list are left
        // out.
        if (!translation->save(&root)) {
            complete = false;
            break;
        }
        document->InsertEndChild(root);
        const auto loaded = m_loadedFiles.find(id);
        documents.emplace_back(loaded != m_loadedFiles.end() ? loaded->second : languageFileName(id),
                               std::make_pair(id, std::move(document)));
    }
    for (const auto& [name, document] : documents) {
        if (!document.second->saveFile(m_folder + "/" + name)) {
            KV_LOG("TranslationManager", Log::kError) << "Could not write " << m_folder << "/" << name;
            return false;
        }
    }
    if (!complete)
        return false;

    // Only files this manager loaded are deleted: a file skipped at load (say, a header
    // typo) is never touched.
    for (const auto& [id, name] : m_loadedFiles) {
        if (m_translations.count(id))
            continue;
        const std::string path = m_folder + "/" + name;
        // A file that is already gone counts as deleted. That lets a failed save be repeated: if
        // de went but fr could not be deleted, the next call passes over de and tries fr again, as
        // the list is still the old one.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            KV_LOG("TranslationManager", Log::kError) << "Could not delete " << path;
            return false;
        }
    }
    // From now on the list names what was just written, so added translations have a file that a
    // later save can delete, and deleted ones are forgotten.
    m_loadedFiles.clear();
    for (const auto& [name, document] : documents)
        m_loadedFiles.emplace(document.first, name);
    return true;
}

// ---- Translation aids --------------------------------------------------------------------

void TranslationManager::recordUse(const std::string& stringID, const VariableSet& variables)
{
    // Variable names add up over all uses of a string, so a definition lists each name ever passed
    // for it, not just those of the last request.
    if (definitionsEnabled) {
        StringDefinition* definition = m_definitions.find(stringID);
        if (!definition)
            definition = m_definitions.create(stringID);
        for (const auto& entry : variables.getVariables())
            definition->addVariable(entry.first);
    }
    if (samplingEnabled)
        recordSample(stringID, variables);
}

void TranslationManager::trimSamples(SampleQueue& queue) const
{
    // Zero or a negative number means no limit. Otherwise the oldest samples go first: with a
    // limit of 3, a queue of 5 loses its first two.
    if (samplesPerString <= 0)
        return;
    while (queue.size() > static_cast<std::size_t>(samplesPerString))
        queue.pop_front();
}

void TranslationManager::recordSample(const std::string& stringID, const VariableSet& variables)
{
    // A use without any variable, own or global, has no values worth showing to a translator.
    if (variables.getVariables().empty() && m_globalVariables.getVariables().empty())
        return;
    SampleQueue& queue = m_samples[stringID];
    trimSamples(queue);
    for (const auto& sample : queue)
        if (sample->getVariables() == variables.getVariables())
            return;
    // The sample keeps values, not the request's parent link: the parent set may be gone
    // long before the samples are written.
    auto sample = std::make_unique<VariableSet>();
    for (const auto& [name, value] : variables.getVariables())
        sample->set(name, value);
    // Globals are stored with the sample because a later load clears them, and the sample must
    // stand on its own once it is in a file.
    for (const auto& [name, value] : m_globalVariables.getVariables())
        sample->emplace(name, value);
    queue.push_back(std::move(sample));
    trimSamples(queue);
}

bool TranslationManager::writeSamples(XML::Element* element) const
{
    for (const auto& [id, queue] : m_samples) {
        if (queue.empty())
            continue;
        XML::Element item("String");
        item.SetAttribute("ID", id);
        for (const auto& sample : queue) {
            XML::Element node("Sample");
            for (const auto& [name, value] : sample->getVariables()) {
                XML::Element variable("Variable");
                variable.SetAttribute("Name", name);
                variable.SetAttribute("Value", value);
                node.InsertEndChild(variable);
            }
            item.InsertEndChild(node);
        }
        element->InsertEndChild(item);
    }
    return true;
}

// Adds to the samples already held and works whether or not sampling is switched on. A String
// element without an ID ends the reading with false, but samples read before it stay. The limit
// per string applies here too, so of a long list only the newest remain.
bool TranslationManager::readSamples(const XML::Element* element)
{
    if (!element || element->ValueStr() != "TranslationSamples")
        return false;
    for (const XML::Element* item = element->FirstChildElement("String"); item;
         item = item->NextSiblingElement("String")) {
        const char* id = item->Attribute("ID");
        if (!id)
            return false;
        for (const XML::Element* node = item->FirstChildElement("Sample"); node;
             node = node->NextSiblingElement("Sample")) {
            VariableSet sample;
            for (const XML::Element* variable = node->FirstChildElement("Variable"); variable;
                 variable = variable->NextSiblingElement("Variable")) {
                const char* name = variable->Attribute("Name");
                const char* value = variable->Attribute("Value");
                // A variable lacking its name or value is left out, and the rest of the sample is
                // still used.
                if (name && value)
                    sample.emplace(name, value);
            }
            recordSample(id, sample);
        }
    }
    return true;
}

namespace {

bool saveAid(Files::File& file, const char* rootName, const std::function<bool(XML::Element*)>& write)
{
    XML::Document document;
    document.InsertEndChild(XML::Declaration("1.0", "UTF-8", "yes"));
    XML::Element root(rootName);
    // The root is filled before it is inserted, because the document keeps its own copy and later
    // changes to this one would not reach it.
    write(&root);
    document.InsertEndChild(root);
    return document.saveFile(file);
}

// The element returned belongs to the document, which is why the caller supplies it and must keep
// it alive while reading. Null means that the file could not be read or has no element.
const XML::Element* loadAid(Files::File& file, XML::Document& document)
{
    if (!document.loadFile(&file))
        return nullptr;
    return document.FirstChildElement();
}

} // namespace

bool TranslationManager::saveDefinitions(Files::File& file) const
{
    return saveAid(file, "TranslationDefinition", [this](XML::Element* root) { return writeDefinitions(root); });
}

bool TranslationManager::saveSamples(Files::File& file) const
{
    return saveAid(file, "TranslationSamples", [this](XML::Element* root) { return writeSamples(root); });
}

bool TranslationManager::loadDefinitions(Files::File& file)
{
    XML::Document document;
    const XML::Element* root = loadAid(file, document);
    return root && readDefinitions(root);
}

bool TranslationManager::loadSamples(Files::File& file)
{
    XML::Document document;
    const XML::Element* root = loadAid(file, document);
    return root && readSamples(root);
}

// The pointer leads into m_samples and must not be kept beyond a load, a removal of the string or
// a refresh.
const TranslationManager::SampleQueue* TranslationManager::findSamples(const std::string& stringID) const
{
    const auto it = m_samples.find(stringID);
    return it == m_samples.end() ? nullptr : &it->second;
}

// Index 0 is the oldest sample. Recording a further one may drop that sample, which shifts the
// indexes and ends the life of the set returned earlier.
const VariableSet* TranslationManager::getSample(const std::string& stringID, std::size_t index) const
{
    const SampleQueue* queue = findSamples(stringID);
    if (!queue || index >= queue->size())
        return nullptr;
    return (*queue)[index].get();
}

// Evaluates every known string in every translation and throws the texts away; what counts is the
// recording that happens on the way. Both switches are therefore forced on and put back at the
// end, a step that any early return added here would have to repeat.
void TranslationManager::refreshTranslationAids()
{
    const bool definitions = definitionsEnabled;
    const bool sampling = samplingEnabled;
    definitionsEnabled = true;
    samplingEnabled = true;

    // Taken from the definitions and from all translations, so a string missing in one language is
    // still evaluated there and can be answered by a parent.
    std::set<std::string> ids;
    m_definitions.collectIDs(ids);
    for (const auto& entry : m_translations)
        for (const auto& string : entry.second->getStrings())
            ids.insert(string.first);

    std::map<std::string, SampleQueue> stored;
    // The old samples are moved out because the evaluation below records into m_samples; replaying
    // straight from it would change a queue while it is being read. Samples whose ID is not among
    // the collected ones are not replayed and so disappear.
    stored.swap(m_samples);
    for (const std::string& id : ids)
        stored[id];

    for (const auto& entry : m_translations) {
        for (const std::string& id : ids) {
            const SampleQueue& queue = stored[id];
            if (queue.empty()) {
                // Without stored samples the string is still evaluated once, with no variables, so
                // that its use is noted.
                entry.second->getString(m_emptyVariables, id);
                continue;
            }
            for (const auto& sample : queue)
                entry.second->getString(*sample, id);
        }
    }
    definitionsEnabled = definitions;
    samplingEnabled = sampling;
}

} // namespace Translation
