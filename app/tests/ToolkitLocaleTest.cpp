// The process locale of a program with windows: the toolkit's own texts (GTK's file and
// folder dialogs) speak the language the program speaks, from start-up on and after a
// language chosen in Options, while numbers keep the C locale's form.

#include "AppTestSupport.h"

#include "app/src/ToolkitLocale.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/TranslationManager.h"
#include "testsupport/Prerequisites.h"

#include <libintl.h>

#include <clocale>
#include <cstdio>
#include <filesystem>

namespace {

using namespace AppTest;

// GTK's own catalogue: the label of its Cancel button.
std::string gtkCancel()
{
    return ::dgettext("gtk30", "_Cancel");
}

std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Puts the process locale back as the test found it.
class ProcessLocale {
public:
    ProcessLocale() : m_saved(std::setlocale(LC_ALL, nullptr)) {}
    ~ProcessLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }

private:
    std::string m_saved;
};

bool germanToolkitInstalled()
{
    return KvTest::localeInstalled("de_DE.UTF-8") &&
           std::filesystem::exists("/usr/share/locale/de/LC_MESSAGES/gtk30.mo");
}

TEST(ToolkitLocale, CandidatesForATranslation)
{
    struct Case {
        const char* translation;
        const char* environment;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"de", "de_AT.UTF-8", {"de_AT.UTF-8", "de_DE.UTF-8"}},
        {"de", "de_DE.UTF-8", {"de_DE.UTF-8"}},
        // An environment in another language, or in ISO-8859-1: the language's own country, in UTF-8.
        {"de", "en_US.UTF-8", {"de_DE.UTF-8"}},
        {"de", "de_CH.ISO-8859-1@euro", {"de_CH.UTF-8", "de_DE.UTF-8"}},
        {"de/at", "", {"de_AT.UTF-8", "de_DE.UTF-8"}},
        {"de/at", "de_CH.UTF-8", {"de_AT.UTF-8", "de_DE.UTF-8"}},
        {"fr", "C", {"fr_FR.UTF-8"}},
        // English is the toolkit's untranslated text: C.UTF-8 always speaks it.
        {"en", "de_DE.UTF-8", {"en_US.UTF-8", "en_GB.UTF-8", "C.UTF-8"}},
        {"en/gb", "en_GB.UTF-8", {"en_GB.UTF-8", "en_US.UTF-8", "C.UTF-8"}},
        // Nothing selected, or an ID that is no language name: nothing to try.
        {"", "de_DE.UTF-8", {}},
        {"../de", "", {}},
        {"de/a t", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVApp::ToolkitLocale::candidates(c.translation, c.environment), c.names)
            << c.translation << " in " << c.environment;
}

TEST(ToolkitLocale, FollowsTheEnvironmentAtStartAndTheLanguageChosenLater)
{
    if (!germanToolkitInstalled())
        KV_SKIP_OR_FAIL() << "de_DE.UTF-8 or GTK's German catalogue is missing (scripts/setup.sh installs both)";
    ProcessLocale restore;
    std::setlocale(LC_ALL, "C");
    Machine machine;
    BrandingRecipe recipe;
    recipe.languagePreference = "string LanguagePreference user,system,en";
    machine.standard(recipe);
    KvTest::ScopedEnv german("LANG", "de_DE.UTF-8");
    StandInFactory windows;
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure, windows.seams());
    ASSERT_TRUE(controller) << failure;
    ASSERT_EQ(controller->getTranslations()->getCurrentLanguageID(), "de");
    EXPECT_EQ(gtkCancel(), "_Abbrechen");
    // Numbers keep their C form: a decimal comma would reach files and Lua fragments.
    EXPECT_EQ(decimal(1.5), "1.5");

    // English chosen in Options: the next dialog speaks English, and German again after.
    controller->setLanguage("en");
    EXPECT_EQ(gtkCancel(), "_Cancel");
    controller->setLanguage("de");
    EXPECT_EQ(gtkCancel(), "_Abbrechen");
}

TEST(ToolkitLocale, AStoredLanguageRulesOverTheEnvironment)
{
    if (!germanToolkitInstalled())
        KV_SKIP_OR_FAIL() << "de_DE.UTF-8 or GTK's German catalogue is missing (scripts/setup.sh installs both)";
    ProcessLocale restore;
    std::setlocale(LC_ALL, "C");
    Machine machine;
    machine.standard();
    writeText(machine.settingsFile(), "<Config Type=\"Group\">\n"
                                      "    <Language Type=\"String\" Value=\"de\" />\n"
                                      "</Config>\n");
    StandInFactory windows;
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure, windows.seams());
    ASSERT_TRUE(controller) << failure;
    EXPECT_EQ(gtkCancel(), "_Abbrechen") << "LANG is en_US.UTF-8, German was chosen before";
}

TEST(ToolkitLocale, AProgramWithoutWindowsLeavesTheProcessLocaleAlone)
{
    ProcessLocale restore;
    std::setlocale(LC_ALL, "C");
    Machine machine;
    machine.standard();
    KvTest::ScopedEnv german("LANG", "de_DE.UTF-8");
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");
}

} // namespace
