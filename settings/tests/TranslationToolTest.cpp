// kvtool lng check and expand over the program's language files and damaged copies of the
// English one; every translation against the English texts; the language the locale picks.

#include "core/tests/TestFolders.h"
#include "settings/src/StringEntry.h"
#include "settings/src/TokenCode.h"
#include "settings/src/TokenContainer.h"
#include "settings/src/TokenLiteral.h"
#include "settings/src/TokenStringID.h"
#include "settings/src/TokenVariable.h"
#include "settings/src/Translation.h"
#include "settings/src/TranslationManager.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using KvTest::kKvtool;
// The language files are read from the source tree and the branding file from the build tree, so
// the latter must exist there before the tests run.
const std::string kLngDir = std::string(KV_SOURCE_DIR) + "/settings/data/lng";
const std::string kBranding = std::string(KV_BINARY_DIR) + "/bin/KV5.OEM";

// Runs kvtool with the arguments; its exit code, standard output into `output`.
int kvtoolWithOutput(const std::string& arguments, const KvTest::TempFolder& folder, std::string* output = nullptr)
{
    // Each call overwrites this file, so one folder can serve several calls in a row.
    const std::string outputFile = folder / "stdout.txt";
    // The command is a single shell line without quoting, so folders and arguments must contain no
    // spaces or shell characters. Error output is dropped and never reaches the caller.
    const int status = std::system((kKvtool + " " + arguments + " >" + outputFile + " 2>/dev/null").c_str());
    if (output)
        *output = KvTest::readBytes(outputFile);
    // Anything but a normal exit becomes -1, which differs from the codes 0, 1 and 2 the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string checkArguments(const std::string& folder)
{
    // The keys come from the shipped folder even when a damaged copy is checked. A string deleted
    // from the copy is thus still on the list and gets reported.
    return "lng check " + folder + " --branding " + kBranding + " --keys " + kLngDir + "/en.keys";
}

// A copy of the English folder with one replacement made in en.lng.
std::string damagedCopy(const KvTest::TempFolder& folder, const std::string& from, const std::string& to)
{
    const std::string copy = folder / "lng";
    fs::create_directories(copy);
    // The copy receives en.lng and functions.lua; the keys list and the other languages stay
    // behind.
    fs::copy_file(kLngDir + "/functions.lua", copy + "/functions.lua");
    std::string text = KvTest::readBytes(kLngDir + "/en.lng");
    // Only the first occurrence is replaced, so the searched text should be long enough to single
    // out the intended string.
    const std::size_t at = text.find(from);
    // A text that is not found marks the test as failed but still returns the unchanged copy.
    // ASSERT_NE cannot be used here, because it returns without a value and this function returns
    // a string.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    KvTest::writeBytes(copy + "/en.lng", text);
    return copy;
}

// What one template reads: variable names ($(Name), Name or Vars.Name inside code) and the
// string IDs it pulls in ($[ID], expand('ID')). Variables are UpperCamelCase names; the Lua
// helpers and the standard library are lower case, so inside code every identifier that
// starts with a capital letter (or follows "Vars.") is taken for a variable.
struct TemplateUses {
    // Sets make templates comparable across languages, where the same names may appear in another
    // order or more than once.
    std::set<std::string> variables;
    std::set<std::string> references;
    std::set<std::string> computed;  // names or IDs that are themselves templates
};

// Appends the plain text of a token tree and returns true, or returns false at the first part that
// needs expanding. A container of "Mount" and "Point0" gives "MountPoint0". After a failure the
// text may hold the parts read so far, so callers use it only on true.
bool literalText(const Translation::Token* token, std::string& text)
{
    using namespace Translation;
    // An absent token counts as empty text, not as a failure.
    if (!token)
        return true;
    if (token->getKind() == tkLiteral) {
        text += static_cast<const TokenLiteral*>(token)->getText();
        return true;
    }
    if (token->getKind() != tkContainer)
        return false;
    for (const auto& child : static_cast<const TokenContainer*>(token)->getTokens())
        if (!literalText(child.get(), text))
            return false;
    return true;
}

// Scans Lua code in one pass without parsing it, remembering just the last word and the last
// symbol. In first(Vars.MountPoint1, UniquePath) the word first is lower case and ignored,
// MountPoint1 counts because Vars and a dot precede it, and UniquePath counts for its capital
// letter. In expand('X') the remembered word and parenthesis turn the string X into a reference.
void luaUses(const std::string& code, TemplateUses& uses)
{
    std::size_t i = 0;
    std::string previousWord;
    char previousSymbol = 0;
    // Expects i on the opening quote and leaves it behind the closing one. A backslash is dropped
    // and the character after it kept, so an escaped quote does not end the string. Without a
    // closing quote i ends up past the end of the code, which stops the main loop.
    const auto readString = [&](char quote) {
        std::string text;
        for (++i; i < code.size() && code[i] != quote; ++i) {
            if (code[i] == '\\' && i + 1 < code.size())
                ++i;
            text += code[i];
        }
        ++i;
        return text;
    };
    while (i < code.size()) {
        const char c = code[i];
        // Comments are skipped up to the line break, so capitalised words in them are not taken
        // for variables.
        if (c == '-' && code.compare(i, 2, "--") == 0) {
            i = code.find('\n', i);
            i = i == std::string::npos ? code.size() : i;
        } else if (c == '\'' || c == '"') {
            const std::string text = readString(c);
            // The text counts as a reference only as the first thing after "expand(". Other
            // strings are passed over, and their capitalised words are not variables.
            if (previousWord == "expand" && previousSymbol == '(')
                uses.references.insert(text);
            previousWord.clear();
            previousSymbol = 0;
        } else if (c == '[' && code.compare(i, 2, "[[") == 0) {
            // Text in long brackets is skipped as a whole; if it is not closed, the rest of the
            // code is skipped.
            const std::size_t end = code.find("]]", i + 2);
            i = end == std::string::npos ? code.size() : end + 2;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t end = i;
            while (end < code.size() && (std::isalnum(static_cast<unsigned char>(code[end])) || code[end] == '_'))
                ++end;
            const std::string word = code.substr(i, end - i);
            // After a dot or colon the word is a field and counts only if its owner is Vars,
            // whatever its case. Vars.MountPoint1 is a variable, while a capitalised field of
            // another table is not.
            const bool field = previousSymbol == '.' || previousSymbol == ':';
            if (field ? previousWord == "Vars" : (std::isupper(static_cast<unsigned char>(word[0])) && word != "Vars"))
                uses.variables.insert(word);
            previousWord = word;
            // The symbol is cleared so that a dot applies to just the one word behind it.
            previousSymbol = 0;
            i = end;
        } else {
            if (c == '.' && i + 1 < code.size() && code[i + 1] == '.') {
                // ".." and "..." are operators, not field access.
                while (i < code.size() && code[i] == '.')
                    ++i;
                // Without this step the Name in a..Name would pass for a field of a and be missed.
                previousWord.clear();
                previousSymbol = 0;
                continue;
            }
            // White space changes neither the word nor the symbol, so "expand ( 'X' )" is read
            // like "expand('X')". An opening parenthesis keeps the word too, because the string
            // branch needs to see expand in front of it.
            if (!std::isspace(static_cast<unsigned char>(c))) {
                // "a.b" keeps the word before the dot; any other symbol ends it.
                if (c != '.' && c != ':' && c != '(')
                    previousWord.clear();
                previousSymbol = c;
            }
            ++i;
        }
    }
}

// Walks a template's token tree and sorts what it reads into the three sets. A name, ID or code
// that is not plain text is recorded just by its form, and the tokens inside it are not visited:
// $(A$(B)) yields "$(...)" and no B.
void collectUses(const Translation::Token* token, TemplateUses& uses)
{
    using namespace Translation;
    if (!token)
        return;
    std::string text;
    switch (token->getKind()) {
    case tkLiteral:
        return;
    case tkContainer:
        for (const auto& child : static_cast<const TokenContainer*>(token)->getTokens())
            collectUses(child.get(), uses);
        return;
    case tkVariable:
        if (literalText(static_cast<const TokenVariable*>(token)->getName(), text))
            uses.variables.insert(text);
        else
            uses.computed.insert("$(...)");
        return;
    case tkStringID:
        if (literalText(static_cast<const TokenStringID*>(token)->getStringID(), text))
            uses.references.insert(text);
        else
            uses.computed.insert("$[...]");
        return;
    case tkCode:
        // Code is scanned only when it is plain text as a whole, because the scanner needs the
        // finished Lua source.
        if (literalText(static_cast<const TokenCode*>(token)->getCode(), text))
            luaUses(text, uses);
        else
            uses.computed.insert("${...}");
        return;
    }
}

// The keys file: key -> the variables its callers pass.
std::map<std::string, std::set<std::string>> readKeysFile(const std::string& path)
{
    std::map<std::string, std::set<std::string>> keys;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        // Blank lines give no first word and are skipped, as are lines whose first word starts
        // with "#".
        if (!(words >> key) || key[0] == '#')
            continue;
        // The entry is created even if no names follow, so a key without variables is still a
        // known key. A line "K X Y" gives K the set {X, Y}, and a repeated key adds to its earlier
        // set.
        std::set<std::string>& variables = keys[key];
        for (std::string name; words >> name;)
            variables.insert(name);
    }
    return keys;
}

// Every string of the folder's English translation that reads a variable its callers do not
// pass, directly or through the strings it pulls in: "ID: Name" per variable. Keys missing
// from the keys file (the brand lines) are asked for without variables.
std::vector<std::string> variablesBeyondCallers(const std::string& folder, const std::string& keysPath)
{
    // These names are accepted in any template without being listed for its key.
    static const std::set<std::string> globals = {"ComputerName", "ApplicationBuildMode", "ShortAppVersion", "LongAppVersion"};
    std::vector<std::string> problems;
    Translation::TranslationManager manager;
    // The failure is returned as a problem line, so the caller's comparison fails with a readable
    // reason instead of passing on an empty list.
    if (!manager.load(folder) || !manager.setLanguage("en"))
        return {"the folder does not load"};
    std::map<std::string, const Translation::StringEntry*> strings;
    // The walk goes from the language to its parents, and emplace keeps the entry already there,
    // so a language's own text wins over an inherited one.
    for (const Translation::Translation* t = manager.getCurrentTranslation(); t && strings.size() < 100000; t = t->getParent())
        for (const auto& [id, entry] : t->getStrings())
            strings.emplace(id, entry.get());
    const auto keys = readKeysFile(keysPath);
    for (const auto& [id, entry] : strings) {
        const auto known = keys.find(id);
        TemplateUses uses;
        // The string itself counts as visited from the start. Each string enters the work list at
        // most once, so references that lead back in a circle come to an end.
        std::set<std::string> visited = {id};
        std::vector<const Translation::StringEntry*> work = {entry};
        while (!work.empty()) {
            const Translation::StringEntry* next = work.back();
            work.pop_back();
            // Variables and computed forms add up over all the strings reached, while references
            // only serve to find the next strings.
            TemplateUses own;
            collectUses(next->getRoot(), own);
            uses.variables.insert(own.variables.begin(), own.variables.end());
            uses.computed.insert(own.computed.begin(), own.computed.end());
            for (const std::string& reference : own.references) {
                const auto found = strings.find(reference);
                // An ID with no string behind it is passed over here. It is tested before the
                // insertion, so visited holds existing strings.
                if (found != strings.end() && visited.insert(reference).second)
                    work.push_back(found->second);
            }
        }
        // A key absent from the list has no variables of its own, so any name outside the globals
        // is a problem there. Strings come in ID order and names in alphabetical order, which
        // fixes the order of the expected lists.
        for (const std::string& name : uses.variables)
            if (!globals.count(name) && (known == keys.end() || !known->second.count(name)))
                problems.push_back(id + ": " + name);
        for (const std::string& form : uses.computed)
            problems.push_back(id + ": computed " + form);
    }
    return problems;
}

TEST(TranslationTool, EnglishPassesAndDamagedCopiesFailNamingTheProblem)
{
    KvTest::TempFolder folder("lngtool");
    std::string output;
    // The shipped folder has to pass first; otherwise an exit code of 1 for a damaged copy would
    // prove nothing.
    ASSERT_EQ(kvtoolWithOutput(checkArguments(kLngDir), folder, &output), 0) << output;

    struct Case {
        const char* from;
        const char* to;
        const char* report;
    };
    // Each row makes one kind of damage: a removed key, a renamed one, a reference or variable
    // that does not exist, code that fails when run, and "$(" placed inside code. Joining nil with
    // ".." is a run-time error in Lua; the expected report stops after the ID, so the wording of
    // the error is left open.
    const Case cases[] = {
        {"<String ID=\"WindowAbout.Close\" Value=\"Close\" />", "", "missing key: WindowAbout.Close"},
        // Branding-derived keys: a brand line and a device line.
        {"<String ID=\"PageTypeBrand.Brands.CanonLine1\" Value=\"Canon\" />", "",
         "missing key: PageTypeBrand.Brands.CanonLine1"},
        {"ID=\"PageDevice.VirtualDeviceLine3\"", "ID=\"PageDevice.VirtualDeviceLine9\"",
         "missing key: PageDevice.VirtualDeviceLine3"},
        {"ID=\"WindowAbout.Close\" Value=\"Close\"", "ID=\"WindowAbout.Close\" Value=\"$[No.Such.Key]\"",
         "WindowAbout.Close: [UDS:No.Such.Key]"},
        {"ID=\"WindowAbout.Close\" Value=\"Close\"", "ID=\"WindowAbout.Close\" Value=\"$(NoSuchVariable)\"",
         "WindowAbout.Close: [UDV:NoSuchVariable]"},
        {"ID=\"WindowAbout.Close\" Value=\"Close\"", "ID=\"WindowAbout.Close\" Value=\"${return nil .. 1}\"",
         "WindowAbout.Close: "},
        {"Value=\"$(Filename)\"", "Value=\"${return '$(Filename)'}\"", "PageScan.MetaInfoHeader: \"$(\" inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        // A new folder per row keeps one row's damage out of the next; it holds both the copy and
        // the tool's output.
        KvTest::TempFolder work("lngtool");
        const std::string copy = damagedCopy(work, c.from, c.to);
        EXPECT_EQ(kvtoolWithOutput(checkArguments(copy), work, &output), 1);
        // The exit code alone could come from some other problem, so the report must also name
        // this one.
        EXPECT_NE(output.find(c.report), std::string::npos) << output;
    }
}

TEST(TranslationTool, ExpandPrintsOneText)
{
    KvTest::TempFolder folder("lngtool");
    std::string output;
    ASSERT_EQ(kvtoolWithOutput("lng expand " + kLngDir + " en PageScan.ProgressScanActive Progress=42", folder, &output), 0);
    EXPECT_EQ(output, "Scanning... 42%\n");
    ASSERT_EQ(kvtoolWithOutput("lng expand " + kLngDir + " en/gb MetaInfo.Width.Value Width=640", folder, &output), 0);
    EXPECT_EQ(output, "640\n");
    // Code 1 stands for a request that cannot be met, here a language and then a folder that does
    // not exist. Code 2 stands for an incomplete command line.
    EXPECT_EQ(kvtoolWithOutput("lng expand " + kLngDir + " fr Any.Key", folder), 1);
    EXPECT_EQ(kvtoolWithOutput("lng expand " + (folder / "none") + " en Any.Key", folder), 1);
    EXPECT_EQ(kvtoolWithOutput("lng", folder), 2);
}

TEST(TranslationTool, EveryTemplateReadsOnlyTheVariablesItsCallersPass)
{
    EXPECT_EQ(variablesBeyondCallers(kLngDir, kLngDir + "/en.keys"), std::vector<std::string>{});

    // Damaged copies: a variable of another device class, one read as Vars.Name, one reached
    // through a string reference and one through expand.
    struct Case {
        const char* from;
        const char* to;
        std::vector<std::string> problems;
    };
    // A problem is charged to the string the callers ask for, not to the one where the variable is
    // written. LabelVirtualDevice is listed with three names that stand in PhysicalDeviceLine1,
    // because it now pulls that string in. PhysicalDeviceLine1 itself is not listed, since its own
    // callers do pass them.
    const Case cases[] = {
        {"Value=\"$(UniquePath)\"", "Value=\"$(VolumeLabel)\"", {"PageDevice.PhysicalDeviceLine3: VolumeLabel"}},
        {"first(MountPoint0, UniquePath)}\" />", "first(Vars.MountPoint1, UniquePath)}\" />", {"PageDevice.LogicalDeviceLine3: MountPoint1"}},
        {"Value=\"Image file $(FileName)\"", "Value=\"$[PageDevice.PhysicalDeviceLine1]\"",
         {"PageReview.LabelVirtualDevice: HardwareModel", "PageReview.LabelVirtualDevice: HardwareVendor",
          "PageReview.LabelVirtualDevice: PhysicalDeviceType"}},
        {"Value=\"Step $(PageIndex) of 6\"", "Value=\"${return expand('WindowBurn.WriteProgress')}\"",
         {"WindowMain.LabelStep: Progress"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        KvTest::TempFolder work("lngvars");
        const std::string copy = damagedCopy(work, c.from, c.to);
        // The callers' lists still come from the shipped folder, so the changed template is
        // measured against unchanged callers.
        EXPECT_EQ(variablesBeyondCallers(copy, kLngDir + "/en.keys"), c.problems);
    }
}

TEST(TranslationTool, DeviceAndRecorderLinesShowTheirProperties)
{
    Translation::TranslationManager manager;
    ASSERT_TRUE(manager.load(kLngDir));
    ASSERT_TRUE(manager.setLanguage("en"));
    struct Case {
        const char* key;
        std::vector<std::pair<const char*, const char*>> variables;
        const char* text;
    };
    // Sizes are block count times block size in decimal units: 3906250*512 is 2000000000, shown as
    // 2.0 GB, and 3*512 is 1536, shown as 1.5 KB. Below 1000 the bytes are written out. Empty or
    // blank names fall back to a general word such as Disk or Volume. VIRTIO right after "PD:"
    // gives a virtual disk, but behind USBSTOR it does not.
    const Case cases[] = {
        {"PageDevice.PhysicalDeviceLine1", {{"HardwareVendor", "SanDisk"}, {"HardwareModel", "Ultra"}}, "SanDisk Ultra"},
        {"PageDevice.PhysicalDeviceLine1", {{"HardwareVendor", ""}, {"HardwareModel", "Ultra"}}, "Ultra"},
        {"PageDevice.PhysicalDeviceLine1", {{"HardwareVendor", ""}, {"HardwareModel", ""}}, "Disk"},
        // A disk without names is called by its kind.
        {"PageDevice.PhysicalDeviceLine1",
         {{"HardwareVendor", ""}, {"HardwareModel", ""}, {"Identifier", "PD:VIRTIO\\0x1af4&\\1016"}},
         "Virtual disk"},
        {"PageDevice.PhysicalDeviceLine1",
         {{"HardwareVendor", ""}, {"HardwareModel", ""}, {"PhysicalDeviceType", "pdtRemovableDisk"}},
         "Removable disk"},
        {"PageDevice.PhysicalDeviceLine1",
         {{"HardwareVendor", ""}, {"HardwareModel", ""}, {"PhysicalDeviceType", "pdtCDDVD"}},
         "CD/DVD drive"},
        {"PageDevice.PhysicalDeviceLine1",
         {{"HardwareVendor", ""}, {"HardwareModel", ""}, {"Identifier", "PD:USBSTOR\\VIRTIO\\1"}},
         "Disk"},
        {"PageDevice.PhysicalDeviceLine2", {{"BlockCount", "3906250"}, {"BlockSize", "512"}}, "2.0 GB"},
        {"PageDevice.LogicalDeviceLine2", {{"BlockCount", "3"}, {"BlockSize", "512"}}, "1.5 KB"},
        {"PageDevice.VirtualDeviceLine2", {{"BlockCount", "1"}, {"BlockSize", "512"}}, "512 bytes"},
        {"PageDevice.LogicalDeviceLine1", {{"VolumeLabel", "  "}}, "Volume"},
        {"PageDevice.LogicalDeviceLine3", {{"MountPoint0", ""}, {"UniquePath", "/dev/sdb1"}}, "/dev/sdb1"},
        {"PageDevice.VirtualDeviceLine1", {{"FileName", "/home/u/cards/card 1.img"}}, "card 1.img"},
        {"PageReview.LabelPhysicalDevice",
         {{"HardwareVendor", "Kingston"}, {"HardwareModel", "DT"}, {"BlockCount", "62500000"}, {"BlockSize", "512"}},
         "Kingston DT (32.0 GB)"},
        {"WindowBurn.RecorderLine1", {{"VendorID", "HL-DT-ST"}, {"ProductID", "DVDRAM GH24NSD1"}}, "HL-DT-ST DVDRAM GH24NSD1"},
        {"WindowBurn.RecorderLine2", {{"MountPoints", ""}, {"VolumeName", "/dev/sr0"}, {"ID", "r0"}}, "/dev/sr0"},
        {"PageSave.LabelSaveStatusCompletedNoErrors", {{"FileCount", "1"}}, "All 1 file saved."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The set is new for each row, so a row that leaves out a variable tests it as truly
        // absent, not as a leftover value.
        Translation::VariableSet variables;
        for (const auto& [name, value] : c.variables)
            variables.set(name, value);
        EXPECT_EQ(manager.getString(variables, c.key), c.text);
    }

    // German sizes: its word for bytes and its decimal comma.
    ASSERT_TRUE(manager.setLanguage("de"));
    // The same manager is switched to German, so these rows also show that a change of language
    // takes effect on later lookups. A size of 1500 becomes 1,5 KB, and an empty size gives empty
    // text instead of zero bytes.
    const Case german[] = {
        {"PageDevice.PhysicalDeviceLine2", {{"BlockCount", "3906250"}, {"BlockSize", "512"}}, "2,0 GB"},
        {"PageDevice.VirtualDeviceLine2", {{"BlockCount", "1"}, {"BlockSize", "512"}}, "512 Bytes"},
        {"PageSave.FileListSize", {{"FileSize", "424"}}, "424 Bytes"},
        {"PageSave.FileListSize", {{"FileSize", "1500"}}, "1,5 KB"},
        {"PageSave.FileListSize", {{"FileSize", ""}}, ""},
    };
    for (const Case& c : german) {
        SCOPED_TRACE(std::string("de ") + c.key);
        Translation::VariableSet variables;
        for (const auto& [name, value] : c.variables)
            variables.set(name, value);
        EXPECT_EQ(manager.getString(variables, c.key), c.text);
    }
}

// Every language file beside en.lng has exactly the English string IDs, and each of its
// templates reads the same variables and pulls in the same strings as the English one, so a
// caller's variables fit every language; each passes kvtool lng check in its own language.
TEST(TranslationTool, EveryTranslationMatchesTheEnglishIDsAndVariables)
{
    Translation::TranslationManager manager;
    ASSERT_TRUE(manager.load(kLngDir));
    std::set<std::string> languages;
    manager.getTranslationIDs(languages);
    ASSERT_TRUE(languages.count("en"));
    ASSERT_TRUE(languages.count("de")) << "the German texts are shipped";
    const Translation::Translation* english = manager.findTranslation("en");
    KvTest::TempFolder folder("lngall");
    for (const std::string& language : languages) {
        // English is the yardstick and is not compared with itself.
        if (language == "en")
            continue;
        SCOPED_TRACE(language);
        const Translation::Translation* translation = manager.findTranslation(language);
        std::vector<std::string> missing, extra, differing;
        // The question is whether the language has the string itself; a text inherited from a
        // parent language would still count as missing.
        for (const auto& [id, entry] : english->getStrings())
            if (!translation->hasOwnString(id))
                missing.push_back(id);
        for (const auto& [id, entry] : translation->getStrings()) {
            const Translation::StringEntry* original = english->findOwnEntry(id);
            // A string unknown to English has nothing to be compared with, so it is listed as
            // extra and skipped.
            if (!original) {
                extra.push_back(id);
                continue;
            }
            // The first set holds the English uses, the second those of the language under test.
            TemplateUses theirs, ours;
            collectUses(original->getRoot(), theirs);
            collectUses(entry->getRoot(), ours);
            if (theirs.variables != ours.variables || theirs.references != ours.references ||
                theirs.computed != ours.computed)
                differing.push_back(id + ": " + entry->getSource());
        }
        // The differences are gathered in lists first, so a failure prints all the IDs concerned
        // and not just the first.
        EXPECT_EQ(missing, std::vector<std::string>{});
        EXPECT_EQ(extra, std::vector<std::string>{});
        EXPECT_EQ(differing, std::vector<std::string>{});

        std::string output;
        EXPECT_EQ(kvtoolWithOutput(checkArguments(kLngDir) + " --language " + language, folder, &output), 0) << output;
    }

    // The check tells a German template that reads a variable English does not.
    KvTest::TempFolder work("lngall");
    const std::string copy = work / "lng";
    fs::create_directories(copy);
    // The whole folder is copied this time, because the damage goes into de.lng while English must
    // stay intact beside it. copy_file takes plain files, so the folder must have no subfolders.
    for (const auto& entry : fs::directory_iterator(kLngDir))
        fs::copy_file(entry.path(), fs::path(copy) / entry.path().filename());
    std::string german = KvTest::readBytes(copy + "/de.lng");
    const std::string from = "Value=\"Schritt $(PageIndex)/6\"";
    // Stops the test if the German wording has changed; the replacement below would otherwise
    // start from an invalid position and throw.
    ASSERT_NE(german.find(from), std::string::npos);
    german.replace(german.find(from), from.size(), "Value=\"Schritt $(PageNumber)/6\"");
    KvTest::writeBytes(copy + "/de.lng", german);
    std::string output;
    EXPECT_EQ(kvtoolWithOutput(checkArguments(copy) + " --language de", work, &output), 1);
    // The unknown variable shows up as a mark in the middle of the expanded text, where the page
    // number would stand.
    EXPECT_NE(output.find("WindowMain.LabelStep: Schritt [UDV:PageNumber]/6"), std::string::npos) << output;
}

// No text a person reads names a result code ("resOutOfSpace") or a device's internal
// identifier: every string of each shipped language, expanded with the variables its
// callers pass (a result code in ErrorCode and Error, an internal identifier in Identifier
// and PropertyIdentifier), and the files themselves, which never insert $(Identifier) or a
// result variable as it is.
TEST(TranslationTool, UserTextsNameNoResultCodeNorInternalIdentifier)
{
    const auto keys = readKeysFile(kLngDir + "/en.keys");
    // The capital letter after "res" separates code names from ordinary words: "resOutOfSpace"
    // matches, "result" and "rescue" do not.
    const std::regex resultName("res[A-Z]");
    const std::string identifier = "PD:VIRTIO-7f3a";
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        Translation::TranslationManager manager;
        ASSERT_TRUE(manager.load(kLngDir));
        ASSERT_TRUE(manager.setLanguage(language));
        std::vector<std::string> problems;
        for (const auto& [id, entry] : manager.getCurrentTranslation()->getStrings()) {
            Translation::VariableSet variables;
            const auto known = keys.find(id);
            // Listed variables get "1", a value that works both as text and as a number in
            // templates that calculate.
            if (known != keys.end())
                for (const std::string& name : known->second)
                    variables.set(name, "1");
            // These values are set after the listed ones, because the key's own list may contain
            // the same names and would otherwise leave them at "1".
            for (const char* name : {"ErrorCode", "Error"})
                variables.set(name, "resOutOfSpace");
            for (const char* name : {"Identifier", "PropertyIdentifier"})
                variables.set(name, identifier);
            // The expanded text is searched, so a code that arrives through a referenced string is
            // found as well.
            const std::string text = manager.getString(variables, id);
            if (std::regex_search(text, resultName) || text.find(identifier) != std::string::npos)
                problems.push_back(id + ": " + text);
        }
        EXPECT_EQ(problems, std::vector<std::string>{});
        const std::string file = KvTest::readBytes(kLngDir + "/" + language + ".lng");
        // The expansion above follows just the branches these values lead to. Searching the file
        // itself also finds a raw insertion in a branch that was not taken.
        for (const char* raw : {"$(Identifier)", "$(PropertyIdentifier)", "$(ErrorCode)", "$(Error)", "return ErrorCode}"})
            EXPECT_EQ(file.find(raw), std::string::npos) << raw;
    }
    // The result sentence: one for each code the save and the scan meet, a plain one for
    // the rest.
    Translation::TranslationManager manager;
    ASSERT_TRUE(manager.load(kLngDir));
    ASSERT_TRUE(manager.setLanguage("en"));
    // The last row is a value without a sentence of its own and must get the general one.
    const std::pair<const char*, const char*> sentences[] = {
        {"resOutOfSpace", "there is no space left"},
        {"resAccessDenied", "access was refused"},
        {"resInvalidConfiguration", "the destination is not allowed (it may lie on the device being recovered)"},
        {"resCancelled", "you stopped it"},
        {"<Unknown>", "an unexpected error occurred"},
    };
    for (const auto& [code, sentence] : sentences) {
        Translation::VariableSet variables;
        variables.set("ErrorCode", code);
        EXPECT_EQ(manager.getString(variables, "Generic.ResultText"), sentence) << code;
    }
}

// The program's default preference "user,system,en" starts with the user's locale: LC_ALL,
// then LC_MESSAGES, then LANG, as POSIX orders them; a language without a file (and the C
// locale) ends in English.
TEST(TranslationTool, TheLocaleChoosesTheShippedLanguage)
{
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        const char* welcome;
    };
    // A null pointer stands for a variable that is not set. The row with an empty LC_ALL shows
    // that empty counts as unset, so LC_MESSAGES decides before LANG. In the row after it, C.UTF-8
    // in LC_ALL beats two German settings and gives English. Country, encoding and modifier do not
    // prevent a match: de_AT.UTF-8@euro ends at de.
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de", "Willkommen"},
        {nullptr, nullptr, "de_AT.UTF-8@euro", "de", "Willkommen"},
        {nullptr, nullptr, "fr_FR.UTF-8", "en", "Welcome"},
        {nullptr, nullptr, "C", "en", "Welcome"},
        {nullptr, nullptr, nullptr, "en", "Welcome"},
        {"", "de_CH.UTF-8", "en_US.UTF-8", "de", "Willkommen"},
        {"C.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "en", "Welcome"},
        {nullptr, "en_GB.UTF-8", "de_DE.UTF-8", "en", "Welcome"},
    };
    for (const Case& c : cases) {
        // An unset variable is printed as "-", which keeps it apart from an empty one.
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") + " " +
                     (c.lang ? c.lang : "-"));
        // All three variables are set in each row, so the locale of the machine running the tests
        // has no influence. The objects must stay alive until the language has been chosen below.
        KvTest::ScopedEnv all("LC_ALL", c.lcAll);
        KvTest::ScopedEnv messages("LC_MESSAGES", c.lcMessages);
        KvTest::ScopedEnv lang("LANG", c.lang);
        Translation::TranslationManager manager;
        ASSERT_TRUE(manager.load(kLngDir));
        // English is tried only when no language fits the user's locale, which is the order of the
        // default preference.
        ASSERT_TRUE(manager.setUserLanguage() || manager.setEnglishLanguage());
        EXPECT_EQ(manager.getCurrentLanguageID(), c.language);
        EXPECT_EQ(manager.getString(Translation::VariableSet(), "PageWelcome.Title"), c.welcome);
        Translation::VariableSet variables;
        variables.set("PageIndex", "3");
        // The number is passed in, so this also checks that the chosen language's template is
        // filled, not just that a fixed title is found.
        EXPECT_EQ(manager.getString(variables, "WindowMain.LabelStep"),
                  std::string(c.language) == "de" ? "Schritt 3/6" : "Step 3 of 6");
    }
}

} // namespace
