/*
 * Exercises the translation manager from loading a folder of language files, through choosing a
 * language and evaluating texts with Lua code in them, to saving the translations back. Tests that
 * add, break or delete files do so in temporary folders, filled from the fixtures or with files
 * built by languageFile. A listener counts the manager's notifications, and a log capture collects
 * the messages logged while it is in scope. A text needs a load and then a language: until one is
 * selected, getString gives an empty text.
 */
#include "testsupport/LogCapture.h"
#include "core/tests/TestFolders.h"
#include "settings/src/TranslationManager.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using Translation::TranslationManager;
using Translation::VariableSet;

using KvTest::kLanguageFixtures;

// Counts both notifications, so that a test can tell one call from none or several.
class CountingListener : public Translation::TranslationEventHandler {
public:
    int loaded = 0;
    int changed = 0;
    void translationsLoaded() override { ++loaded; }
    void languageChanged() override { ++changed; }
};

// A copy of the fixture folder (de, de_at, en, functions.lua, readme.txt) to change freely.
class FixtureFolder : public KvTest::TempFolder {
public:
    FixtureFolder() : KvTest::TempFolder("lng")
    {
        // The base class has made the folder by now, so paths can be built from this object. A
        // copy that fails throws, and the test ends before its body runs on half a folder.
        for (const auto& entry : std::filesystem::directory_iterator(kLanguageFixtures))
            std::filesystem::copy_file(entry.path(), *this / entry.path().filename().string());
    }
};

std::string languageFile(const std::string& language, const std::string& country, const std::string& strings)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Translation ISOLanguageID=\"" + language +
           "\" ISOCountryID=\"" + country +
           "\" EnglishLanguageName=\"L\" EnglishCountryName=\"\" LocalLanguageName=\"L\" LocalCountryName=\"\" "
           "WindowsLocaleID=\"0\"><Strings>" +
           strings + "</Strings></Translation>\n";
}

TEST(TranslationManagerLoad, SelectionAndFallbackNotifyOncePerCall)
{
    FixtureFolder folder;
    // The mixed case of the name does not matter for loading: the language is listed as fr.
    KvTest::writeBytes(folder / "Fr.LNG", languageFile("fr", "", "<String ID=\"Greeting\" Value=\"Bonjour\"/>"));
    CountingListener listener;
    TranslationManager manager(&listener);
    ASSERT_TRUE(manager.load(folder.path()));
    EXPECT_EQ(listener.loaded, 1);
    EXPECT_EQ(listener.changed, 0);
    // The leftover entry shows that getTranslationIDs replaces the content of the set and does not
    // add to it.
    std::set<std::string> ids{"stale"};
    manager.getTranslationIDs(ids);
    EXPECT_EQ(ids, (std::set<std::string>{"de", "de/at", "en", "fr"}));
    // Loading selects no language, and without one a text is empty, not the marker for a missing
    // string.
    EXPECT_EQ(manager.getCurrentTranslation(), nullptr);
    EXPECT_EQ(manager.getString(VariableSet::empty(), "Greeting"), "");

    struct Case {
        const char* request;
        bool selected;
        const char* current;
        const char* greeting;
    };
    // de/ch has no file and falls back to de, and fr/fr falls back to fr. For it/it there is
    // neither, and the selection is then cleared, not left at the fr of the case before; an empty
    // request clears it as well.
    const Case cases[] = {
        {"de/at", true, "de/at", "Grüß Gott"}, {"de/ch", true, "de", "Guten Tag"}, {"fr/fr", true, "fr", "Bonjour"},
        {"it/it", false, "", ""},              {"en", true, "en", "Hello"},        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const int before = listener.changed;
        EXPECT_EQ(manager.setLanguage(c.request), c.selected);
        // One notification for each call, whether the language was found directly, through a
        // fallback or not at all.
        EXPECT_EQ(listener.changed, before + 1);
        EXPECT_EQ(manager.getCurrentLanguageID(), c.current);
        EXPECT_EQ(manager.getString(VariableSet::empty(), "Greeting"), c.greeting);
        EXPECT_EQ(manager.hasString("Greeting"), c.selected);
    }
    ASSERT_TRUE(manager.setLanguage("de/at"));
    // The string is found by falling back to de, and its text ends in the greeting of de, not in
    // the "Grüß Gott" of the selected de/at.
    EXPECT_EQ(manager.getString(VariableSet::empty(), "OnlyGerman"), "Nur in de: Guten Tag");
    VariableSet variables;
    variables.setInt("FileCount", 3);
    EXPECT_EQ(manager.getString(variables, "Files"), "3 Dateien");
    ASSERT_TRUE(manager.setEnglishLanguage());
    EXPECT_EQ(manager.getString(variables, "Files"), "6 files");
    EXPECT_EQ(manager.getString(variables, "Nested"), "[Hello]");
}

std::size_t countStartingWith(const KvTest::LogCapture& log, const std::string& prefix)
{
    std::size_t count = 0;
    // With position 0, rfind can match only at the very start, so this is a test for a prefix.
    for (const std::string& text : log.texts())
        count += text.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

// A bad file costs only its own language: it is skipped with one line naming it and why,
// and every other language of the folder still loads.
TEST(TranslationManagerLoad, ABadFileIsSkippedWithOneLineAndTheOthersLoad)
{
    struct Case {
        const char* name;
        std::string content;
        const char* logText;
    };
    const Case cases[] = {
        {"fr.lng", languageFile("de", "", ""), "Language file fr.lng skipped: it contains language ID de - expected fr"},
        {"de_ch.lng", languageFile("de", "", ""),
         "Language file de_ch.lng skipped: it contains language ID de - expected de/ch"},
        {"it.lng", languageFile("it", "", "<String ID=\"A\" Value=\"$(\"/>"),
         "Language file it.lng skipped: the template of string A does not parse"},
        {"es.lng", languageFile("es", "", "<String ID=\"A\" Value=\"1\"/><String ID=\"A\" Value=\"2\"/>"),
         "Language file es.lng skipped: string ID A is given twice"},
        {"nl.lng", "<Translation", "Language file nl.lng skipped: it cannot be read or is no well-formed XML"},
        {"pl.lng", languageFile("pl", "", "<String Value=\"x\"/>"), "Language file pl.lng skipped: a string has no ID"},
        {"sv.lng", "<?xml version=\"1.0\"?><Translation/>", "Language file sv.lng skipped: its header is invalid"},
        // Bytes that are no UTF-8: a Latin-1 letter, an overlong slash, a UTF-16 surrogate,
        // a sequence cut off at the end; also where the file declares another encoding.
        {"fr.lng", languageFile("fr", "", "<String ID=\"A\" Value=\"caf\xe9\"/>"),
         "Language file fr.lng skipped: it is not valid UTF-8 (line 2)"},
        {"fi.lng", languageFile("fi", "", "\n<String ID=\"A\" Value=\"a\xc0\xaf" "b\"/>"),
         "Language file fi.lng skipped: it is not valid UTF-8 (line 3)"},
        {"da.lng", languageFile("da", "", "<String ID=\"\xed\xa0\x80\" Value=\"x\"/>"),
         "Language file da.lng skipped: it is not valid UTF-8 (line 2)"},
        {"cs.lng", languageFile("cs", "", "<String ID=\"A\" Value=\"x\"/>") + "<!-- \xe2\x82 -->",
         "Language file cs.lng skipped: it is not valid UTF-8 (line 3)"},
        {"pt.lng",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Translation ISOLanguageID=\"pt\" ISOCountryID=\"\" "
         "EnglishLanguageName=\"Portuguese\" EnglishCountryName=\"\" LocalLanguageName=\"Portugu\xeas\" "
         "LocalCountryName=\"\" WindowsLocaleID=\"0\"><Strings/></Translation>\n",
         "Language file pt.lng skipped: it is not valid UTF-8 (line 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so its bad file is the only one and exactly one line can
        // be expected.
        FixtureFolder folder;
        KvTest::writeBytes(folder / c.name, c.content);
        CountingListener listener;
        TranslationManager manager(&listener);
        // The capture has to exist before the load, as that is when skipped files are logged.
        KvTest::LogCapture log;
        ASSERT_TRUE(manager.load(folder.path()));
        EXPECT_TRUE(KvTest::containsLine(log, c.logText));
        EXPECT_EQ(countStartingWith(log, "Language file "), 1u);
        std::set<std::string> ids;
        manager.getTranslationIDs(ids);
        EXPECT_EQ(ids, (std::set<std::string>{"de", "de/at", "en"}));
        // Skipped files are kept under their file names, so a caller can look one up without the
        // log.
        EXPECT_EQ(manager.getSkippedFiles().size(), 1u);
        EXPECT_EQ(manager.getSkippedFiles().count(c.name), 1u);
        EXPECT_EQ(listener.loaded, 1);
        ASSERT_TRUE(manager.setLanguage("de"));
        EXPECT_EQ(manager.getString(VariableSet::empty(), "Greeting"), "Guten Tag");
    }

    // A second file of a language already loaded (the name differs only in case): one of
    // the two loads, the other is skipped, whichever the folder lists first.
    FixtureFolder folder;
    // On a case-sensitive file system this stands beside the de.lng of the fixtures, yet both give
    // the language ID de.
    KvTest::writeBytes(folder / "DE.lng", languageFile("de", "", ""));
    TranslationManager manager;
    KvTest::LogCapture log;
    ASSERT_TRUE(manager.load(folder.path()));
    EXPECT_EQ(countStartingWith(log, "Language file "), 1u);
    EXPECT_TRUE(log.contains("skipped: translation ID de is loaded already"));
    // Three in all: de from one of its two files, de/at and en.
    EXPECT_EQ(manager.getTranslations().size(), 3u);

    // Every file bad: nothing loads, and the load fails.
    KvTest::TempFolder bad("lng-bad");
    KvTest::writeBytes(bad / "en.lng", languageFile("en", "", "<String ID=\"A\" Value=\"$(\"/>"));
    TranslationManager none;
    EXPECT_FALSE(none.load(bad.path()));
    EXPECT_TRUE(none.getTranslations().empty());
    // A failed load leaves no folder set, but the list of skipped files remains to tell why
    // nothing loaded.
    EXPECT_EQ(none.getFolder(), "");
    EXPECT_EQ(none.getSkippedFiles().count("en.lng"), 1u);
}

TEST(TranslationManagerLoad, SkippedFilesAndEmptyFolders)
{
    FixtureFolder folder;
    // Not XML, a header typo, a name outside the pattern and a folder: all skipped.
    KvTest::writeBytes(folder / "nl.lng", "<Translation");
    std::string typo = languageFile("pl", "", "");
    // The 15 is the length of WindowsLocaleID. Only the case of the last letter changes, which is
    // enough to make the header invalid because XML attribute names are case-sensitive.
    typo.replace(typo.find("WindowsLocaleID"), 15, "WindowsLocaleId");
    KvTest::writeBytes(folder / "pl.lng", typo);
    // The content is valid; only the hyphen, where the name pattern has an underscore, keeps this
    // file out.
    KvTest::writeBytes(folder / "pt-br.lng", languageFile("pt", "br", ""));
    std::filesystem::create_directory(folder / "sv.lng");
    TranslationManager manager;
    ASSERT_TRUE(manager.load(folder.path()));
    std::set<std::string> ids;
    manager.getTranslationIDs(ids);
    EXPECT_EQ(ids, (std::set<std::string>{"de", "de/at", "en"}));

    KvTest::TempFolder empty("lng-empty");
    KvTest::writeBytes(empty / "readme.txt", "x");
    // The manager still holds the translations of the first folder. A load that fails drops them
    // and does not go on with the old ones.
    EXPECT_FALSE(manager.load(empty.path()));
    EXPECT_TRUE(manager.getTranslations().empty());
    EXPECT_FALSE(manager.load(empty / "missing"));
}

TEST(TranslationManagerCode, ExpandPreludesAndFailures)
{
    FixtureFolder folder;
    TranslationManager manager;
    ASSERT_TRUE(manager.load(folder.path()));
    ASSERT_TRUE(manager.setEnglishLanguage());
    manager.getGlobalVariables().set("ComputerName", "host-1");
    VariableSet locals;
    // The quote inside the value must reach the Lua code as data and not end the string that
    // carries it.
    locals.set("Name", "a\"b");
    locals.setInt("Count", 1);
    // ComputerName comes from the globals, Name and Count from the locals. Count is 1, so plural
    // picks its second argument.
    EXPECT_EQ(manager.evaluateCode(locals, "return ComputerName .. ':' .. Name .. ':' .. plural(Count, 'file', 'files')"),
              "host-1:a\"b:file");
    EXPECT_EQ(manager.getEvaluationDepth(), 0u);
    // A fragment that does not compile, or fails at run time, is empty: its error is counted
    // and kept for the log, never shown.
    const std::uint32_t failures = manager.getFailedFragmentCount();
    EXPECT_EQ(manager.evaluateCode(locals, "return +"), "");
    EXPECT_EQ(manager.getFailedFragmentCount(), failures + 1);
    EXPECT_EQ(manager.evaluateCode(locals, "error('boom')"), "");
    EXPECT_EQ(manager.getFailedFragmentCount(), failures + 2);
    EXPECT_NE(manager.getLastFragmentError().find("boom"), std::string::npos) << manager.getLastFragmentError();
    // expand: no argument or a number gives "[UDS:]".
    EXPECT_EQ(manager.evaluateCode(locals, "return expand()"), "[UDS:]");
    // A number is refused even though Lua would readily turn it into a string; only a real string
    // counts as an ID.
    EXPECT_EQ(manager.evaluateCode(locals, "return expand(7)"), "[UDS:]");
    EXPECT_EQ(manager.evaluateCode(locals, "return expand('Greeting')"), "Hello");
    // Called from outside any fragment.
    EXPECT_EQ(manager.call({}).text, "[UDS:]");

    // Without functions.lua there is no "expand": the fragment fails, and English, with no
    // other text of the string to fall back on, shows the text without it; the log says why.
    std::filesystem::remove(folder / "functions.lua");
    // After this second load expand is gone, so nothing defined by the earlier functions.lua lives
    // on in the manager's Lua state.
    ASSERT_TRUE(manager.load(folder.path()));
    ASSERT_TRUE(manager.setEnglishLanguage());
    KvTest::LogCapture log;
    EXPECT_EQ(manager.getString(VariableSet::empty(), "Nested"), "[]");
    EXPECT_TRUE(log.hasTextStartingWith("Text Nested of en failed: "));
    EXPECT_TRUE(log.contains("expand")) << log.text();
}

TEST(HostileTranslationManager, LoopsAndRunawayCodeEnd)
{
    KvTest::TempFolder folder("lng-loops");
    // The file may be empty but has to be there: without functions.lua the Lua code has no expand,
    // which the string Self calls.
    KvTest::writeBytes(folder / "functions.lua", "");
    KvTest::writeBytes(folder / "en.lng",
                       languageFile("en", "",
                                    "<String ID=\"A\" Value=\"$[B]\"/><String ID=\"B\" Value=\"$[A]\"/>"
                                    "<String ID=\"Self\" Value=\"&lt;${return expand('Self')}&gt;\"/>"
                                    "<String ID=\"Spin\" Value=\"${while true do end}\"/>"));
    TranslationManager manager;
    ASSERT_TRUE(manager.load(folder.path()));
    ASSERT_TRUE(manager.setEnglishLanguage());
    {
        KvTest::LogCapture log;
        const std::string loop = manager.getString(VariableSet::empty(), "A");
        EXPECT_NE(loop.find("[LOOP:"), std::string::npos) << loop;
        bool error = false;
        // One line at error level is enough, whichever it is. The lines and the levels of the
        // capture share their index.
        for (std::size_t i = 0; i < log.lines().size(); ++i)
            error = error || log.levels()[i] == Log::kError;
        EXPECT_TRUE(error);
    }
    // Ten nested fragments expand; the eleventh answers the marker.
    const std::string self = manager.getString(VariableSet::empty(), "Self");
    // The text asked for and the ten expansions inside it each add one pair of brackets, which
    // makes 11 on either side. The fragment of the innermost text is the eleventh and answers with
    // the marker.
    EXPECT_EQ(self, std::string(11, '<') + TranslationManager::kRecursionText + std::string(11, '>'));
    EXPECT_EQ(manager.getEvaluationDepth(), 0u);
    {
        // Runaway code is stopped; the text is then shown without it, and the log says why.
        KvTest::LogCapture log;
        EXPECT_EQ(manager.getString(VariableSet::empty(), "Spin"), "");
        EXPECT_TRUE(log.hasTextStartingWith("Text Spin of en failed: ")) << log.text();
        EXPECT_TRUE(log.contains("instruction limit")) << log.text();
    }
    // Asked again after the runaway code, the manager still answers. The marker stands at position
    // 0 because neither A nor B has any text of its own around its reference.
    EXPECT_EQ(manager.getString(VariableSet::empty(), "A").find("[LOOP:"), 0u);
}

// A text whose code fails is never shown with the error (once the default save folder got
// its name from one): the same string of the next translation up the chain is shown, then
// English's, else the text without the failed code; the log names the string and the error.
TEST(HostileTranslationManager, AFailingTemplateShowsAnotherTextAndLogsTheError)
{
    KvTest::TempFolder folder("lng-failing");
    // Calls a method on its argument, so shout(nil) in the German Count fails inside a library
    // function and not in the fragment itself.
    KvTest::writeBytes(folder / "functions.lua", "function shout(s) return s:upper() end");
    KvTest::writeBytes(
        folder / "en.lng",
        languageFile("en", "",
                     "<String ID=\"Generic.SaveDirectory\" Value=\"Recovered files\"/>"
                     "<String ID=\"Count\" Value=\"$(N) ${return tonumber(N) == 1 and 'file' or 'files'}\"/>"
                     "<String ID=\"Broken\" Value=\"a${error('boom')}b\"/>"
                     "<String ID=\"ViaExpand\" Value=\"[${return expand('Broken')}]\"/>"
                     "<String ID=\"Syntax\" Value=\"plain\"/>"
                     "<String ID=\"Spin\" Value=\"spun\"/>"));
    // Each German text but Outer and Home has code that fails, in a different way: a nil in a
    // concatenation, an error within shout, a syntax error and an endless loop. The English file
    // has a working text for each of them.
    KvTest::writeBytes(
        folder / "de.lng",
        languageFile("de", "",
                     "<String ID=\"Generic.SaveDirectory\" Value=\"${return nil .. 'x'}\"/>"
                     "<String ID=\"Count\" Value=\"$(N) ${return shout(nil)}\"/>"
                     "<String ID=\"Outer\" Value=\"&lt;$[Count]&gt;\"/>"
                     "<String ID=\"Home\" Value=\"Wiederhergestellt\"/>"
                     "<String ID=\"Syntax\" Value=\"x${return +}y\"/>"
                     "<String ID=\"Spin\" Value=\"${while true do end}\"/>"));
    // With level 0, error adds no position to its message, so the log line of this case can be
    // given with the bare word kaputt.
    KvTest::writeBytes(folder / "de_at.lng",
                       languageFile("de", "at", "<String ID=\"Home\" Value=\"${error('kaputt', 0)}\"/>"));
    TranslationManager manager;
    ASSERT_TRUE(manager.load(folder.path()));

    struct Case {
        const char* language;
        const char* id;
        const char* shown;
        const char* logged; // the start of the log line
        const char* error;  // a part of the error it names
    };
    // The search goes from de/at to de and then to en. The de/at file lacks Generic.SaveDirectory,
    // and the failing text comes from de, yet the log names de/at, the language selected. In Outer
    // only the inner Count is replaced, so the German brackets stay around the English "1 file".
    // Broken has no other text to fall back on and keeps its a and b without the failed code
    // between them.
    const Case cases[] = {
        {"de/at", "Home", "Wiederhergestellt", "Text Home of de/at failed: kaputt; shown as in de", "kaputt"},
        {"de", "Generic.SaveDirectory", "Recovered files", "Text Generic.SaveDirectory of de failed: ", "concatenate"},
        {"de/at", "Generic.SaveDirectory", "Recovered files", "Text Generic.SaveDirectory of de/at failed: ",
         "concatenate"},
        {"de", "Count", "1 file", "Text Count of de failed: ", "nil value"},
        {"de", "Outer", "<1 file>", "Text Count of de failed: ", "nil value"},
        {"de", "Syntax", "plain", "Text Syntax of de failed: ", "does not compile"},
        {"de", "Spin", "spun", "Text Spin of de failed: ", "instruction limit"},
        {"en", "Broken", "ab", "Text Broken of en failed: ", "boom"},
        {"en", "ViaExpand", "[ab]", "Text Broken of en failed: ", "boom"},
    };
    VariableSet variables;
    variables.set("N", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.id);
        ASSERT_TRUE(manager.setLanguage(c.language));
        KvTest::LogCapture log;
        // A fragment that fails directly in evaluateCode raises this counter. Within getString the
        // failure is handled by showing another text, and the counter has to be back at this value
        // afterwards.
        const std::uint32_t failures = manager.getFailedFragmentCount();
        EXPECT_EQ(manager.getString(variables, c.id), c.shown);
        EXPECT_TRUE(log.hasTextStartingWith(c.logged)) << log.text();
        EXPECT_TRUE(log.contains(c.error)) << log.text();
        // Dealt with: a text around this one does not fall back as well.
        EXPECT_EQ(manager.getFailedFragmentCount(), failures);
        EXPECT_EQ(manager.getEvaluationDepth(), 0u);
    }
    // A text whose code works is not touched.
    ASSERT_TRUE(manager.setEnglishLanguage());
    KvTest::LogCapture log;
    // The template compares tonumber(N) with 1, so 3 takes the branch for files.
    variables.set("N", "3");
    EXPECT_EQ(manager.getString(variables, "Count"), "3 files");
    EXPECT_FALSE(log.contains("failed")) << log.text();
}

TEST(TranslationManagerRing, ResultsStayValidFor512Texts)
{
    FixtureFolder folder;
    TranslationManager manager;
    ASSERT_TRUE(manager.load(folder.path()));
    ASSERT_TRUE(manager.setEnglishLanguage());
    // Bound as a reference on purpose: it refers to a slot of the result ring, and the checks
    // below watch that slot while other texts are made.
    const std::string& first = manager.getString(VariableSet::empty(), "Missing1");
    EXPECT_EQ(first, "[UDS:Missing1]");
    // The first text took one of the 512 slots and these take the other 511, so the first is still
    // untouched. The next request comes round to its slot and overwrites it.
    for (int i = 0; i < 511; ++i)
        manager.getString(VariableSet::empty(), "Other");
    EXPECT_EQ(first, "[UDS:Missing1]");
    manager.getString(VariableSet::empty(), "Other");
    EXPECT_EQ(first, "[UDS:Other]");
    // Counts the results handed out, 1 + 511 + 1 = 513, and is not capped at the 512 slots.
    EXPECT_EQ(manager.getResultCount(), 513u);
    manager.clear();
    EXPECT_EQ(manager.getResultCount(), 0u);
    EXPECT_TRUE(manager.getTranslations().empty());
}

TEST(TranslationManagerLanguage, LocaleNamesAndSources)
{
    struct Case {
        const char* locale;
        const char* id;
    };
    // The encoding after the dot and the modifier after the @ are cut off, the country is put in
    // lower case and the underscore becomes a slash. C and POSIX name no language and give an
    // empty ID, with or without an encoding.
    const Case cases[] = {{"de_AT.UTF-8@euro", "de/at"}, {"de_DE.UTF-8", "de/de"}, {"en", "en"}, {"C", ""},
                          {"POSIX", ""},                 {"C.UTF-8", ""},          {"", ""},     {"pt_BR", "pt/br"}};
    for (const Case& c : cases)
        EXPECT_EQ(TranslationManager::localeToLanguageID(c.locale), c.id) << c.locale;

    {
        // LC_ALL is set but empty, which must count as not set. LC_MESSAGES then comes before
        // LANG, so the result is fr/ca and not de/de.
        KvTest::ScopedEnv all("LC_ALL", "");
        KvTest::ScopedEnv messages("LC_MESSAGES", "fr_CA.UTF-8");
        KvTest::ScopedEnv lang("LANG", "de_DE.UTF-8");
        EXPECT_EQ(TranslationManager::userLanguageID(), "fr/ca");
    }
    {
        KvTest::ScopedEnv all("LC_ALL", nullptr);
        KvTest::ScopedEnv messages("LC_MESSAGES", nullptr);
        // With nothing from the two variables before it, LANG decides.
        KvTest::ScopedEnv lang("LANG", "de_AT.UTF-8@euro");
        EXPECT_EQ(TranslationManager::userLanguageID(), "de/at");

        KvTest::TempFolder root("lng-root");
        // This root has no etc/default/locale yet, so the answer comes from the environment, here
        // the LANG set above.
        EXPECT_EQ(TranslationManager::systemLanguageID(root.path()), "de/at");
        std::filesystem::create_directories(root / "etc/default");
        // The comment and the LANGUAGE line are passed over, and LANG is read in spite of the
        // spaces before it and the quotes round its value. The file now wins over the environment,
        // which still says de_AT.
        KvTest::writeBytes(root / "etc/default/locale", "# comment\nLANGUAGE=en\n  LANG=\"nl_BE.UTF-8\"\n");
        EXPECT_EQ(TranslationManager::systemLanguageID(root.path()), "nl/be");

        FixtureFolder folder;
        CountingListener listener;
        TranslationManager manager(&listener);
        ASSERT_TRUE(manager.load(folder.path()));
        // Goes by the environment, so de/at is chosen, and the listener hears of it once.
        EXPECT_TRUE(manager.setUserLanguage());
        EXPECT_EQ(manager.getCurrentLanguageID(), "de/at");
        EXPECT_EQ(listener.changed, 1);
    }
}

TEST(TranslationManagerSave, WritesBackAndDeletesOnlyRemovedLoadedFiles)
{
    FixtureFolder folder;
    KvTest::writeBytes(folder / "Fr.LNG", languageFile("fr", "", "<String ID=\"Greeting\" Value=\"Bonjour\"/>"));
    // This file is skipped by the load because of its header, so the manager holds no translation
    // for it.
    std::string typo = languageFile("pl", "", "");
    typo.replace(typo.find("WindowsLocaleID"), 15, "WindowsLocaleId");
    KvTest::writeBytes(folder / "pl.lng", typo);
    TranslationManager manager;
    ASSERT_TRUE(manager.load(folder.path()));
    ASSERT_TRUE(manager.setLanguage("de/at"));
    // The ampersand has to be escaped in the file and the variable has to stay a template, so both
    // are checked after the reload.
    ASSERT_TRUE(manager.findTranslation("de")->setString("New", "neu & $(x)"));
    ASSERT_TRUE(manager.addTranslation({"it", "it", "", "Italian", "", "Italiano", "", "", 0x410}));
    ASSERT_TRUE(manager.removeTranslation("de/at"));
    // Removing the selected translation moves the selection to English, not to the parent language
    // de.
    EXPECT_EQ(manager.getCurrentLanguageID(), "en");
    EXPECT_FALSE(manager.removeTranslation("de/at"));
    ASSERT_TRUE(manager.saveTranslations());

    // Only de_at.lng goes, the file of a translation that was loaded and then removed. The skipped
    // pl.lng stays: the save must not take a file it could not load for one that was removed.
    EXPECT_FALSE(std::filesystem::exists(folder / "de_at.lng"));
    EXPECT_TRUE(std::filesystem::exists(folder / "pl.lng"));
    EXPECT_TRUE(std::filesystem::exists(folder / "Fr.LNG"));
    // A translation is written back under the name it was loaded from, so no second fr file in
    // lower case appears beside Fr.LNG, which would clash at the next load.
    EXPECT_FALSE(std::filesystem::exists(folder / "fr.lng"));
    for (const char* name : {"de.lng", "en.lng", "it.lng", "Fr.LNG"})
        EXPECT_EQ(KvTest::xmllintComplaint(folder / name), "") << name;

    // A fresh manager sees only what is on disk, so these checks cannot pass on state left in the
    // first one.
    TranslationManager again;
    ASSERT_TRUE(again.load(folder.path()));
    std::set<std::string> ids;
    again.getTranslationIDs(ids);
    EXPECT_EQ(ids, (std::set<std::string>{"de", "en", "fr", "it"}));
    ASSERT_TRUE(again.setLanguage("de"));
    VariableSet variables;
    variables.set("x", "1");
    EXPECT_EQ(again.getString(variables, "New"), "neu & 1");
    EXPECT_EQ(again.findTranslation("it")->getInfo().windowsLocaleID, 0x410);

    // A header that cannot be written fails the save; the others are still written.
    ASSERT_TRUE(again.addTranslation({"zz", "zz", "", "", "", "", "", "", 0}));
    EXPECT_FALSE(again.saveTranslations());
    TranslationManager none;
    // This manager has loaded no folder, so it has no place to save to and reports failure.
    EXPECT_FALSE(none.saveTranslations());
}

TEST(TranslationManagerSave, RemoveStringAndUnload)
{
    FixtureFolder folder;
    TranslationManager manager;
    ASSERT_TRUE(manager.load(folder.path()));
    // Acts on all loaded translations at once. The loop asks each for its own string, since a text
    // found by falling back to another language would hide what was removed.
    manager.removeString("Greeting");
    for (const auto& entry : manager.getTranslations())
        EXPECT_FALSE(entry.second->hasOwnString("Greeting")) << entry.first;
    ASSERT_TRUE(manager.setLanguage("de"));
    manager.unloadAll();
    EXPECT_EQ(manager.getCurrentTranslation(), nullptr);
    EXPECT_EQ(manager.getString(VariableSet::empty(), "Greeting"), "");
    // Unloading drops the translations and the selection but keeps the folder, unlike a failed
    // load, which leaves the folder empty.
    EXPECT_EQ(manager.getFolder(), folder.path());
}

} // namespace
