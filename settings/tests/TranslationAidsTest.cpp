/*
 * Checks what the translation manager records about string requests and how those records pass
 * through their XML files. A definition holds a string ID with the names of the variables it was
 * requested with, and a sample holds one set of variable values. Requests go in through getString,
 * recordUse or recordSample, and the tests read the result back with getDefinitions, findSamples
 * and getSample. The recording is steered by the manager's definitionsEnabled, samplingEnabled and
 * samplesPerString. Small wrappers join creating or opening a file to the manager's save or load,
 * so that a test gets a single bool.
 */
#include "core/src/File.h"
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

// False when the file cannot be created or the manager fails to write it; a failed create stops
// before the manager is called. The file object is gone on return, before a test reads the path
// again.
bool saveDefinitions(const TranslationManager& manager, const std::string& path)
{
    Files::File file(path);
    return file.create(false) && manager.saveDefinitions(file);
}

bool saveSamples(const TranslationManager& manager, const std::string& path)
{
    Files::File file(path);
    return file.create(false) && manager.saveSamples(file);
}

bool loadDefinitions(TranslationManager& manager, const std::string& path)
{
    Files::File file(path);
    return file.open(false) && manager.loadDefinitions(file);
}

bool loadSamples(TranslationManager& manager, const std::string& path)
{
    Files::File file(path);
    return file.open(false) && manager.loadSamples(file);
}

// Turns the null that findSamples gives for an ID without samples into 0, so that tests can
// compare counts directly.
std::size_t sampleCount(const TranslationManager& manager, const std::string& id)
{
    const auto* queue = manager.findSamples(id);
    return queue ? queue->size() : 0;
}

// Neither switch is touched, so this also fixes their defaults as off. The ID ends up with no
// queue at all, a null rather than an empty one.
TEST(TranslationAids, SwitchedOffRecordsNothing)
{
    TranslationManager manager;
    ASSERT_TRUE(manager.load(kLanguageFixtures));
    ASSERT_TRUE(manager.setEnglishLanguage());
    VariableSet variables;
    variables.set("FileCount", "2");
    manager.getString(variables, "Files");
    EXPECT_EQ(manager.getDefinitions().size(), 0u);
    EXPECT_EQ(manager.findSamples("Files"), nullptr);
}

TEST(TranslationAids, DefinitionsFileListsVariablesInNameOrder)
{
    KvTest::TempFolder folder("aids");
    TranslationManager manager;
    ASSERT_TRUE(manager.load(kLanguageFixtures));
    ASSERT_TRUE(manager.setEnglishLanguage());
    manager.definitionsEnabled = true;
    VariableSet parent;
    // This name sits only in the parent set. A definition lists the names of the request's own
    // set, so the file must not mention it.
    parent.set("FromParent", "p");
    VariableSet variables(&parent);
    variables.set("FileName", "a.jpg");
    variables.set("FileCount", "2");
    manager.getString(variables, "Files");
    manager.getString(VariableSet::empty(), "Greeting");
    // Nested references are requests too.
    manager.getString(VariableSet::empty(), "Nested");
    ASSERT_TRUE(saveDefinitions(manager, folder / "lng.def"));
    EXPECT_EQ(KvTest::xmllintComplaint(folder / "lng.def"), "");
    const std::string text = KvTest::readBytes(folder / "lng.def");
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>", 0), 0u) << text;
    // The names were set in the order FileName, FileCount, so finding FileCount at the smaller
    // offset shows that the file sorts them.
    const std::size_t count = text.find("<Variable Name=\"FileCount\"");
    const std::size_t name = text.find("<Variable Name=\"FileName\"");
    ASSERT_NE(count, std::string::npos) << text;
    EXPECT_LT(count, name);
    EXPECT_EQ(text.find("FromParent"), std::string::npos);
    // A request without variables is still defined, as an element with no children.
    EXPECT_NE(text.find("<String ID=\"Greeting\" />"), std::string::npos) << text;

    TranslationManager reader;
    ASSERT_TRUE(loadDefinitions(reader, folder / "lng.def"));
    ASSERT_NE(reader.getDefinitions().find("Files"), nullptr);
    EXPECT_EQ(reader.getDefinitions().find("Files")->getVariables(), (std::set<std::string>{"FileCount", "FileName"}));
    EXPECT_NE(reader.getDefinitions().find("Greeting"), nullptr);

    // A samples file offered as definitions is refused by its root element and leaves the
    // manager's definitions empty.
    KvTest::writeBytes(folder / "wrong.def", "<TranslationSamples><String ID=\"X\"/></TranslationSamples>");
    TranslationManager wrong;
    EXPECT_FALSE(loadDefinitions(wrong, folder / "wrong.def"));
    EXPECT_EQ(wrong.getDefinitions().size(), 0u);
    // A variable without a name is passed over, but a string without an ID ends the load. A, which
    // comes first, stays with its one variable v, and B, which comes after, is not reached. A
    // false result therefore does not mean that nothing was loaded.
    KvTest::writeBytes(folder / "partial.def",
                       "<TranslationDefinition><String ID=\"A\"><Variable/><Variable Name=\"v\"/></String>"
                       "<String/><String ID=\"B\"/></TranslationDefinition>");
    EXPECT_FALSE(loadDefinitions(wrong, folder / "partial.def"));
    EXPECT_NE(wrong.getDefinitions().find("A"), nullptr);
    EXPECT_EQ(wrong.getDefinitions().find("A")->getVariables().size(), 1u);
    EXPECT_EQ(wrong.getDefinitions().find("B"), nullptr);
}

TEST(TranslationAids, SampleLimitAndDuplicateRule)
{
    TranslationManager manager;
    manager.samplingEnabled = true;
    // Thirty samples, N from 0 to 29, meet the default limit of 25. The five oldest, 0 to 4, leave
    // at the front, so index 0 holds 5 and index 24 holds 29.
    for (int i = 0; i < 30; ++i) {
        VariableSet variables;
        variables.setInt("N", i);
        manager.recordUse("S", variables);
    }
    ASSERT_EQ(sampleCount(manager, "S"), 25u);
    EXPECT_EQ(manager.getSample("S", 0)->find("N"), "5");
    EXPECT_EQ(manager.getSample("S", 24)->find("N"), "29");
    // An index just past the end and an unknown ID both give null, not an empty set.
    EXPECT_EQ(manager.getSample("S", 25), nullptr);
    EXPECT_EQ(manager.getSample("T", 0), nullptr);

    // Equal to a sample already stored, although set as text and not through setInt. It must not
    // be added, and so must not push out the oldest sample either.
    VariableSet same;
    same.set("N", "29");
    manager.recordUse("S", same);
    EXPECT_EQ(sampleCount(manager, "S"), 25u);
    EXPECT_EQ(manager.getSample("S", 0)->find("N"), "5");

    // No variables and no globals: a definition but no sample.
    manager.definitionsEnabled = true;
    manager.recordUse("Empty", VariableSet::empty());
    EXPECT_EQ(manager.findSamples("Empty"), nullptr);
    ASSERT_NE(manager.getDefinitions().find("Empty"), nullptr);
    EXPECT_TRUE(manager.getDefinitions().find("Empty")->getVariables().empty());

    // Globals join each sample (a request's own value wins), so the same request is stored
    // again while the globals hold a name it lacks.
    manager.getGlobalVariables().set("ComputerName", "host");
    manager.getGlobalVariables().set("N", "global");
    VariableSet own;
    own.set("N", "own");
    manager.recordUse("G", own);
    manager.recordUse("G", own);
    ASSERT_EQ(sampleCount(manager, "G"), 2u);
    EXPECT_EQ(manager.getSample("G", 0)->find("N"), "own");
    EXPECT_EQ(manager.getSample("G", 0)->find("ComputerName"), "host");
    // The request is as empty as before, but now the globals give the sample something to hold, so
    // one is stored.
    manager.recordUse("Empty", VariableSet::empty());
    EXPECT_EQ(sampleCount(manager, "Empty"), 1u);

    // No limit at 0 or below.
    manager.samplesPerString = 0;
    // Thirty is more than the default of 25, so a limit still in force would show in the count.
    for (int i = 0; i < 30; ++i) {
        VariableSet variables;
        variables.setInt("N", i);
        manager.recordSample("U", variables);
    }
    EXPECT_EQ(sampleCount(manager, "U"), 30u);
}

TEST(TranslationAids, SamplesFileRoundTripAndLimitOnLoad)
{
    KvTest::TempFolder folder("aids");
    TranslationManager writer;
    writer.samplingEnabled = true;
    VariableSet variables;
    // Markup characters, quotes and a line break put the escaping to the test. A conforming XML
    // parser reads a raw line break in an attribute as a space, so that character is the easiest
    // to lose.
    variables.set("Name", "card <1> & \"quoted\"\n");
    variables.set("Serial", "0042");
    writer.recordUse("PageScan.MetaInfoHeader", variables);
    ASSERT_TRUE(saveSamples(writer, folder / "lng.smp"));
    EXPECT_EQ(KvTest::xmllintComplaint(folder / "lng.smp"), "");

    TranslationManager reader;
    ASSERT_TRUE(loadSamples(reader, folder / "lng.smp"));
    ASSERT_EQ(sampleCount(reader, "PageScan.MetaInfoHeader"), 1u);
    EXPECT_EQ(reader.getSample("PageScan.MetaInfoHeader", 0)->getVariables(), variables.getVariables());

    // With a limit of 2, the first of the three samples drops out and index 0 holds v=2. A name
    // repeated within a sample keeps its first value, so "ignored" does not appear, and a variable
    // without a value is left out, so the last sample holds v alone.
    KvTest::writeBytes(folder / "three.smp",
                       "<TranslationSamples><String ID=\"X\">"
                       "<Sample><Variable Name=\"v\" Value=\"1\"/></Sample>"
                       "<Sample><Variable Name=\"v\" Value=\"2\"/><Variable Name=\"v\" Value=\"ignored\"/></Sample>"
                       "<Sample><Variable Name=\"v\" Value=\"3\"/><Variable Name=\"w\"/></Sample>"
                       "</String></TranslationSamples>");
    TranslationManager limited;
    limited.samplesPerString = 2;
    ASSERT_TRUE(loadSamples(limited, folder / "three.smp"));
    ASSERT_EQ(sampleCount(limited, "X"), 2u);
    EXPECT_EQ(limited.getSample("X", 0)->find("v"), "2");
    EXPECT_EQ(limited.getSample("X", 1)->getVariables().size(), 1u);

    KvTest::writeBytes(folder / "bad.smp", "not xml");
    EXPECT_FALSE(loadSamples(limited, folder / "bad.smp"));
}

TEST(TranslationAids, RefreshEvaluatesEveryStringWithStoredSamples)
{
    TranslationManager manager;
    ASSERT_TRUE(manager.load(kLanguageFixtures));
    // An ID known to the definitions but to no language file has to outlast the refresh.
    manager.getDefinitions().create("Only.Defined");
    VariableSet variables;
    variables.set("FileCount", "4");
    // Stored directly, with sampling switched off. The refresh evaluates Files with it, which is
    // how FileCount gets into the definition of Files.
    manager.recordSample("Files", variables);
    manager.refreshTranslationAids();
    EXPECT_FALSE(manager.definitionsEnabled);
    EXPECT_FALSE(manager.samplingEnabled);
    for (const char* id : {"Greeting", "OnlyGerman", "Files", "Nested", "Only.Defined"})
        EXPECT_NE(manager.getDefinitions().find(id), nullptr) << id;
    EXPECT_EQ(manager.getDefinitions().find("Files")->getVariables(), (std::set<std::string>{"FileCount"}));
    // Still one: evaluating a string with its stored sample does not store that sample a second
    // time.
    ASSERT_EQ(sampleCount(manager, "Files"), 1u);
    EXPECT_EQ(manager.getSample("Files", 0)->find("FileCount"), "4");
}

} // namespace
