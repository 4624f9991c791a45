/*
 * Two tools share one TranslationManager interface: the check gathers required keys from a keys
 * file and a branding file into one KeyTable, then tests them and all reachable strings against a
 * loaded folder, while the expansion evaluates a single key. In the check the keys must be
 * complete and the language selected before strings are looked up. A key's variable names from the
 * table serve again as sample variables when its string is evaluated. Evaluation failures are
 * caught in two ways: by markers left in the resulting text and by error entries in the log.
 */
#include "LngCommand.h"

#include "CommandLine.h"
#include "core/src/File.h"
#include "core/src/LogDispatcher.h"
#include "core/src/LogDispatcherQueue.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/Definition.h"
#include "settings/src/Group.h"
#include "settings/src/TokenCode.h"
#include "settings/src/TokenContainer.h"
#include "settings/src/TokenStringID.h"
#include "settings/src/TokenVariable.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/Value.h"

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace KvTool {

namespace {

int usage()
{
    std::cerr << "usage: kvtool lng check FOLDER --branding FILE --keys FILE [--language ID]\n"
                 "       kvtool lng expand FOLDER LANG KEY [NAME=VALUE...]\n";
    return 2;
}

// Counts error entries while installed, so Lua failures of an evaluation can be told.
class ErrorCounter : public Log::LogDispatcher {
public:
    // Installs its own queue as the global dispatcher, with itself as the sink, so entries logged
    // from here until destruction reach write().
    ErrorCounter() : m_queue(std::make_unique<Log::LogDispatcherQueue>())
    {
        m_queue->addSink(this);
        Log::setDispatcher(m_queue.get());
    }
    ~ErrorCounter() override
    {
        // Undone in this order so that the global pointer no longer names the queue when the sink
        // is removed and the queue is destroyed. Afterwards no dispatcher is set.
        Log::setDispatcher(nullptr);
        m_queue->removeSink(this);
    }
    int errors = 0;
    std::string last;

protected:
    void write(const Log::LogEntry& entry) override
    {
        // Lower levels are ignored. With several errors the text of the latest one is kept, and
        // that is what runCheck prints.
        if (entry.getLevel() >= Log::kError) {
            ++errors;
            last = Log::formatEntry(entry);
        }
    }

private:
    std::unique_ptr<Log::LogDispatcherQueue> m_queue;
};

// Whether a "$(...)" sits inside a "${...}" (its value would become Lua code).
bool variableInCode(const Translation::Token* token, bool inCode)
{
    using namespace Translation;
    // Token parts may be absent, and an entry's root is passed in unchecked, so null ends the
    // recursion here.
    if (!token)
        return false;
    switch (token->getKind()) {
    case tkLiteral: return false;
    case tkContainer:
        for (const auto& child : static_cast<const TokenContainer*>(token)->getTokens())
            if (variableInCode(child.get(), inCode))
                return true;
        return false;
    case tkVariable:
        // For "${f($(X))}" the code token passes inCode as true, the containers below hand it on,
        // and the variable X is found. For "$(X)" alone inCode is still false, and the search goes
        // on into the variable's name, which may itself hold code.
        return inCode || variableInCode(static_cast<const TokenVariable*>(token)->getName(), inCode);
    case tkCode: return variableInCode(static_cast<const TokenCode*>(token)->getCode(), true);
    case tkStringID: return variableInCode(static_cast<const TokenStringID*>(token)->getStringID(), inCode);
    }
    return false;
}

using KeyTable = std::map<std::string, std::vector<std::string>>;

bool readKeys(const std::string& path, KeyTable& keys)
{
    std::ifstream in(path);
    if (!in) {
        std::cerr << "kvtool lng: cannot open " << path << "\n";
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        // Skips blank lines and lines whose first word begins with '#'. A '#' further along a line
        // is read as part of a variable name.
        if (!(words >> key) || key[0] == '#')
            continue;
        // Creates the entry even when no variable names follow, which makes the key required. A
        // key listed twice collects the names of both lines.
        std::vector<std::string>& variables = keys[key];
        for (std::string name; words >> name;)
            variables.push_back(name);
    }
    return true;
}

int lineCount(const OEM::Group& root, const std::string& path)
{
    if (!root.hasValue(path))
        return 0;
    const int count = root.getValue(path).getData().getInt32();
    // Counts outside 1 to 99 are taken as 0, so a wrong branding value cannot produce a flood of
    // keys.
    return count > 0 && count < 100 ? count : 0;
}

// The keys the list renderers make from the branding: brand lines, device lines, recorder lines.
void addBrandingKeys(const OEM::Group& root, KeyTable& keys)
{
    // With a count of 2, a brand whose display name is "X" requires "PageTypeBrand.Brands.XLine1"
    // and "PageTypeBrand.Brands.XLine2".
    const int brandLines = lineCount(root, "UI/Config/BrandList/LineCount");
    if (root.hasGroup("Settings/Brands")) {
        const OEM::Group& brands = root.getGroup("Settings/Brands");
        for (int i = 0; i < brands.getValueCount(); ++i) {
            const std::string name = BrandDefinition::makeDisplayName(brands.getValue(i).getName());
            for (int line = 1; line <= brandLines; ++line)
                keys["PageTypeBrand.Brands." + name + "Line" + std::to_string(line)];
        }
    }
    // These lines do not depend on the brands: a count of 2 gives six keys, two for each of the
    // three kinds. The bare keys[...] adds a key without variables and leaves one already read
    // from the keys file as it is.
    const int deviceLines = lineCount(root, "UI/Config/DeviceList/LineCount");
    for (const char* kind : {"LogicalDeviceLine", "PhysicalDeviceLine", "VirtualDeviceLine"})
        for (int line = 1; line <= deviceLines; ++line)
            keys[std::string("PageDevice.") + kind + std::to_string(line)];
    const int recorderLines = lineCount(root, "UI/Config/RecorderList/LineCount");
    for (int line = 1; line <= recorderLines; ++line)
        keys["WindowBurn.RecorderLine" + std::to_string(line)];
}

int runCheck(const std::vector<std::string>& args)
{
    std::string branding, keysPath, language = "en";
    std::vector<std::string> positional;
    const std::vector<CommandOption> known = {
        textOption("--branding", branding),
        textOption("--keys", keysPath),
        textOption("--language", language),
    };
    // The first argument is the action word, which runLngCommand has already matched, so parsing
    // starts behind it.
    if (!parseCommandLine("lng check", {args.begin() + 1, args.end()}, known, &positional))
        return usage();
    if (positional.size() != 1 || positional[0].empty() || branding.empty() || keysPath.empty())
        return usage();
    const std::string& folder = positional[0];

    KeyTable keys;
    if (!readKeys(keysPath, keys))
        return 1;
    OEM::Definition definition;
    {
        Files::File file(branding);
        if (!file.open(false) || !definition.read(file)) {
            std::cerr << "kvtool lng: " << branding << " is no readable branding file\n";
            return 1;
        }
    }
    addBrandingKeys(definition.getRoot(), keys);

    Translation::TranslationManager manager;
    if (!manager.load(folder)) {
        std::cerr << "kvtool lng: " << folder << " does not load\n";
        return 1;
    }
    // Given sample values before evaluation, because strings may use these variables without their
    // caller passing them.
    for (const char* name : {"ComputerName", "ApplicationBuildMode", "ShortAppVersion", "LongAppVersion"})
        manager.getGlobalVariables().set(name, "1");
    // Success of setLanguage is not enough: the language actually in use has to be the requested
    // one, or the check would report on another.
    if (!manager.setLanguage(language) || manager.getCurrentLanguageID() != language) {
        std::cerr << "kvtool lng: language " << language << " is not loaded\n";
        return 1;
    }

    int problems = 0;
    for (const auto& entry : keys) {
        if (!manager.hasString(entry.first)) {
            std::cout << "missing key: " << entry.first << "\n";
            ++problems;
        }
    }

    // Every string the language reaches, with its caller's variables when known.
    std::map<std::string, const Translation::StringEntry*> strings;
    // Remembers the translations already visited: insert() gives false for a repeated one, which
    // ends the walk even if the parent links form a circle.
    std::set<const Translation::Translation*> searched;
    for (const Translation::Translation* t = manager.getCurrentTranslation(); t && searched.insert(t).second;
         t = t->getParent())
        for (const auto& [id, entry] : t->getStrings())
            strings.emplace(id, entry.get());
    // emplace() above keeps the first entry for an ID, so a string of the language itself wins
    // over its parent's string of the same name.
    for (const auto& [id, entry] : strings) {
        if (variableInCode(entry->getRoot(), false)) {
            std::cout << id << ": \"$(\" inside \"${...}\"\n";
            ++problems;
        }
        Translation::VariableSet variables;
        const auto known = keys.find(id);
        if (known != keys.end())
            for (const std::string& name : known->second)
                variables.set(name, "1");
        // Created anew for each string, so that the errors counted belong to this evaluation
        // alone. It has to exist before getString runs.
        ErrorCounter counter;
        const std::string text = manager.getString(variables, id);
        // A marker in the text takes precedence over logged errors, so one evaluation adds at most
        // one problem. The nesting test above counts separately, and a string can therefore add
        // two.
        if (text.find("[UDS:") != std::string::npos || text.find("[UDV:") != std::string::npos ||
            text.find("[LOOP:") != std::string::npos) {
            std::cout << id << ": " << text << "\n";
            ++problems;
        } else if (counter.errors) {
            std::cout << id << ": " << counter.last << "\n";
            ++problems;
        }
    }
    std::cout << strings.size() << " strings, " << keys.size() << " required keys, " << problems << " problems\n";
    return problems ? 1 : 0;
}

int runExpand(const std::vector<std::string>& args)
{
    // args holds "expand", the folder, the language and the key at positions 0 to 3; variables
    // start at 4.
    if (args.size() < 4)
        return usage();
    Translation::TranslationManager manager;
    if (!manager.load(args[1])) {
        std::cerr << "kvtool lng: " << args[1] << " does not load\n";
        return 1;
    }
    if (!manager.setLanguage(args[2])) {
        std::cerr << "kvtool lng: language " << args[2] << " is not loaded\n";
        return 1;
    }
    Translation::VariableSet variables;
    for (std::size_t i = 4; i < args.size(); ++i) {
        // Splits at the first '=', so "A=b=c" sets A to "b=c", and "A=" sets it to an empty text.
        const std::size_t equals = args[i].find('=');
        if (equals == std::string::npos)
            return usage();
        variables.set(args[i].substr(0, equals), args[i].substr(equals + 1));
    }
    std::cout << manager.getString(variables, args[3]) << "\n";
    return 0;
}

} // namespace

int runLngCommand(const std::vector<std::string>& args)
{
    if (args.empty())
        return usage();
    if (args[0] == "check")
        return runCheck(args);
    if (args[0] == "expand")
        return runExpand(args);
    return usage();
}

} // namespace KvTool
