// Language files built to break the loader: deep element and template nesting, and random
// byte damage to the English texts. Every load ends, fails as a whole or gives a manager
// whose strings all evaluate.

#include "testsupport/LogCapture.h"
#include "core/tests/TestFolders.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/XMLDocument.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Translation::TranslationManager;
using KvTest::repeat;
using Translation::VariableSet;

const std::string kHead =
    "<Translation ISOLanguageID=\"en\" ISOCountryID=\"\" EnglishLanguageName=\"E\" EnglishCountryName=\"\" "
    "LocalLanguageName=\"E\" LocalCountryName=\"\" WindowsLocaleID=\"0x409\">";

TEST(HostileLanguageFile, DeepNestingFailsTheLoad)
{
    struct Case {
        const char* what;
        std::string file;
    };
    const Case cases[] = {
        {"elements", kHead + "<Strings>" + repeat("<a>", 5000) + repeat("</a>", 5000) + "</Strings></Translation>"},
        {"templates", kHead + "<Strings><String ID=\"N\" Value=\"" + repeat("$(", 5000) + "x" + repeat(")", 5000) +
                          "\"/></Strings></Translation>"},
        {"unclosed", kHead + "<Strings><String ID=\"N\" Value=\"" + repeat("${", 100) + "\"/></Strings></Translation>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvTest::TempFolder folder("lng-deep");
        KvTest::writeBytes(folder / "en.lng", c.file);
        KvTest::LogCapture log;
        TranslationManager manager;
        EXPECT_FALSE(manager.load(folder.path()));
        EXPECT_TRUE(manager.getTranslations().empty());
    }
    // Just inside the template limit: loads and evaluates.
    KvTest::TempFolder folder("lng-deep");
    KvTest::writeBytes(folder / "en.lng", kHead + "<Strings><String ID=\"N\" Value=\"" + repeat("$[", 60) + "N" +
                                              repeat("]", 60) + "\"/></Strings></Translation>");
    KvTest::LogCapture log;
    TranslationManager manager;
    ASSERT_TRUE(manager.load(folder.path()));
    ASSERT_TRUE(manager.setEnglishLanguage());
    EXPECT_FALSE(manager.getString(VariableSet::empty(), "N").empty());
}

TEST(HostileLanguageFile, DamagedEnglishLoadsOrFailsAsAWhole)
{
    const std::string english = KvTest::readBytes(std::string(KV_SOURCE_DIR) + "/settings/data/lng/en.lng");
    ASSERT_FALSE(english.empty());
    static const char kBytes[] = "<>\"'&$(){}[]/=\\ \n\0x";
    std::mt19937 random(27);
    KvTest::TempFolder folder("lng-damage");
    KvTest::LogCapture log;
    int loaded = 0;
    for (int round = 0; round < 60; ++round) {
        std::string damaged = english;
        std::uniform_int_distribution<std::size_t> position(0, damaged.size() - 1);
        std::uniform_int_distribution<int> pick(0, sizeof kBytes - 2);
        for (int n = 0; n < 4; ++n)
            damaged[position(random)] = kBytes[pick(random)];
        KvTest::writeBytes(folder / "en.lng", damaged);
        TranslationManager manager;
        if (!manager.load(folder.path())) {
            EXPECT_TRUE(manager.getTranslations().empty());
            continue;
        }
        ++loaded;
        ASSERT_TRUE(manager.setEnglishLanguage());
        VariableSet variables;
        variables.set("Progress", "1");
        for (const auto& entry : manager.getCurrentTranslation()->getStrings())
            manager.getString(variables, entry.first);
        EXPECT_EQ(manager.getEvaluationDepth(), 0u);
    }
    EXPECT_GT(loaded, 0);
}

} // namespace

namespace {

// A damaged language file whose text ends inside a UTF-8 sequence the XML library steps
// over; before the XML layer padded its text, the library read past the end (seen by
// AddressSanitizer).
TEST(HostileLanguageFile, Utf8SequenceAtTheEndStaysInsideTheText)
{
    KvTest::TempFolder folder("lng-utf8");
    KvTest::writeBytes(folder / "en.lng",
                       KvTest::readBytes(std::string(KV_SOURCE_DIR) + "/settings/tests/data/hostile/utf8-step-past-end.lng"));
    KvTest::LogCapture log;
    TranslationManager manager;
    manager.load(folder.path());
    XML::Document document;
    document.loadFile(folder / "en.lng");
}

} // namespace
