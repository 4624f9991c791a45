// The start-up chain on a temporary machine: which branding file and translation folder
// it finds, the start-up failures and their texts, the settings store and its file.

#include "AppTestSupport.h"
#include "settings/src/ConfigurationGroup.h"

#include "app/src/FatalError.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/Group.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/Value.h"
#include "settings/src/VariableSet.h"
#include "testsupport/Prerequisites.h"

#include <sys/stat.h>

namespace {

using namespace AppTest;

// Reads back the marker a test's recipe packed into its branding, which tells the tests which of
// several candidate files start-up loaded.
std::string markerOf(KVController& controller)
{
    return controller.getOEMValue("Settings/Marker").getData().getString();
}

// A branding file cut in half: it exists and opens, but does not read.
void putCorruptBranding(const Machine& machine, const std::string& folder)
{
    // The whole file is packed in a folder outside the candidates, so the only file start-up can
    // meet in the given folder is the cut one.
    const std::string scratch = machine.path("scratch/KV5.OEM");
    // An empty result is the success case. A fatal assertion returns from this helper alone, not
    // from the test that called it, so the caller would go on without the corrupt file, with the
    // failure recorded.
    ASSERT_TRUE(packBranding(BrandingRecipe{}, scratch).empty());
    const std::string bytes = readText(scratch);
    writeText(machine.path(folder + "/KV5.OEM"), bytes.substr(0, bytes.size() / 2));
}

// Each case lays out good and cut branding files on its own machine, starts the program and reads
// from the marker which file won. The order the table pins down is prog, then share/kelvane, then
// start.
TEST(StartupBranding, CandidatesInOrderAndCorruptOnesPassedOver)
{
    struct Case {
        const char* name;
        std::vector<std::string> valid;   // folders with a good branding (marker = folder)
        std::vector<std::string> corrupt; // folders with a half branding
        // It serves twice: as the marker to read back and as the folder in which the reported
        // branding path must lie.
        const char* expected;             // marker, or null for a start-up failure
    };
    // For example, with a cut file in prog and good ones in share/kelvane and start, the marker
    // must read share/kelvane: a candidate that does not read is passed over, and the search goes
    // on in the same order.
    const Case cases[] = {
        {"program folder wins over start folder", {"prog", "start"}, {}, "prog"},
        {"program folder wins over installed data folder", {"prog", "share/kelvane"}, {}, "prog"},
        {"installed data folder before start folder", {"share/kelvane", "start"}, {}, "share/kelvane"},
        {"corrupt program branding falls to the data folder", {"share/kelvane", "start"}, {"prog"}, "share/kelvane"},
        {"corrupt program branding falls to the start folder", {"start"}, {"prog"}, "start"},
        {"only the start folder", {"start"}, {}, "start"},
        {"every candidate corrupt", {}, {"prog", "start"}, nullptr},
        {"no candidate", {}, {}, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Machine machine;
        // The languages are there in every case, so that the branding alone decides whether the
        // start succeeds.
        machine.putLanguages();
        for (const std::string& folder : test.valid) {
            BrandingRecipe recipe;
            recipe.marker = folder;
            machine.putBranding(folder, recipe);
        }
        for (const std::string& folder : test.corrupt)
            putCorruptBranding(machine, folder);
        std::string failure;
        testing::internal::CaptureStderr();
        std::unique_ptr<KVController> controller = start(machine, failure);
        // The capture ends before the first assertion. A failing ASSERT leaves the test at once,
        // and googletest allows only one stderr capture at a time.
        const std::string errors = testing::internal::GetCapturedStderr();
        if (test.expected) {
            ASSERT_TRUE(controller) << failure;
            EXPECT_EQ(markerOf(*controller), test.expected);
            // Only the tail of the path is known here, since the machine's own folder comes before
            // it; hence a search and not a comparison.
            EXPECT_NE(controller->getBrandingPath().find(std::string(test.expected) + "/KV5.OEM"), std::string::npos);
        } else {
            EXPECT_FALSE(controller);
            EXPECT_EQ(failure, "Could not load OEM");
            // A search leaves room for other lines on stderr beside the final message.
            EXPECT_NE(errors.find("Could not load OEM"), std::string::npos);
        }
    }
}

// Each case packs one language preference and one samples entry, starts under a given LANG and
// checks the language selected, or the failure when no entry of the preference leads to a
// language.
TEST(StartupTranslations, LanguagePreferenceAndSamples)
{
    struct Case {
        const char* name;
        // A whole manifest line with type, name and value, so that a case can also give the entry
        // a wrong type.
        std::string preference;
        std::string samples;
        const char* language; // selected language, or null for a start-up failure
        std::int32_t samplesPerString;
        // Rows that leave out the last field run under the German locale.
        const char* locale = "de_DE.UTF-8";
    };
    // Under fr_FR the order user,system,en ends at en, because no French file is there, while user
    // alone has nothing to fall back on and ends the start. For the samples, an empty entry gives
    // 25, 7 stays 7, and both -3 and a string "7" give 0.
    const Case cases[] = {
        {"the default order under a German locale", "string LanguagePreference user,system,en", "", "de", 25},
        {"the default order under a locale without its file", "string LanguagePreference user,system,en", "", "en",
         25, "fr_FR.UTF-8"},
        {"system then English, no French loaded", "string LanguagePreference \"System, EN\"", "", "en", 25,
         "fr_FR.UTF-8"},
        {"user language without its file", "string LanguagePreference user", "", nullptr, 0, "fr_FR.UTF-8"},
        {"an integer preference", "int LanguagePreference 7", "", nullptr, 0},
        {"unknown language only", "string LanguagePreference xx,yy", "", nullptr, 0},
        {"language with country falls to the language", "string LanguagePreference en/GB", "", "en", 25},
        {"negative samples per string", "string LanguagePreference en", "int SamplesPerString -3", "en", 0},
        {"samples per string", "string LanguagePreference en", "int SamplesPerString 7", "en", 7},
        {"samples per string of another type", "string LanguagePreference en", "string SamplesPerString 7", "en", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Machine machine;
        // LANG has to be set before start, because the system entry of the preference is resolved
        // from it during start-up.
        ScopedEnv locale("LANG", test.locale);
        BrandingRecipe recipe;
        recipe.languagePreference = test.preference;
        recipe.samplesPerString = test.samples;
        machine.standard(recipe);
        std::string failure;
        testing::internal::CaptureStderr();
        std::unique_ptr<KVController> controller = start(machine, failure);
        const std::string errors = testing::internal::GetCapturedStderr();
        if (!test.language) {
            EXPECT_FALSE(controller);
            EXPECT_EQ(failure, "Could not load translations");
            // The whole of stderr is compared, so the message must appear once and with nothing
            // beside it.
            EXPECT_EQ(errors, "Could not load translations\n");
            continue;
        }
        ASSERT_TRUE(controller) << failure;
        Translation::TranslationManager* translations = controller->getTranslations();
        ASSERT_NE(translations, nullptr);
        EXPECT_EQ(translations->getCurrentLanguageID(), test.language);
        EXPECT_EQ(translations->samplesPerString, test.samplesPerString);
        const Translation::VariableSet& globals = translations->getGlobalVariables();
        EXPECT_EQ(globals.find("ShortAppVersion"), controller->getShortVersion());
        EXPECT_EQ(globals.find("LongAppVersion"), controller->getLongVersion());
        EXPECT_EQ(globals.find("ApplicationBuildMode"), "Release");
        // The value differs from one test machine to the next, so only its presence is checked.
        EXPECT_TRUE(globals.contains("ComputerName"));
    }
}

// The cases vary one thing each from a complete recipe. A start that fails must report the
// branding as the cause, although the file itself reads well.
TEST(StartupBranding, RequiredEntriesAndLimitsEndStartupCleanly)
{
    struct Case {
        const char* name;
        BrandingRecipe recipe;
        bool starts;
    };
    std::vector<Case> cases;
    cases.push_back({"complete branding", BrandingRecipe{}, true});
    {
        BrandingRecipe recipe;
        recipe.withMetaInfo = false;
        cases.push_back({"no Settings/MetaInfo", recipe, false});
    }
    {
        BrandingRecipe recipe;
        // In contrast to the missing MetaInfo group, a group without brands is accepted.
        recipe.brands.clear();
        cases.push_back({"an empty brand group", recipe, true});
    }
    // The height must be an integer from 1 to 4096. These values miss that by type (string, float)
    // or by range: 0 and -1 lie below it, 4097 is one above. The text is also the name of the
    // case.
    for (const char* value : {"string MaxHeight 480", "int MaxHeight 0", "int MaxHeight -1", "int MaxHeight 4097",
                              "float MaxHeight 480"}) {
        BrandingRecipe recipe;
        recipe.previewMaxHeight = value;
        cases.push_back({value, recipe, false});
    }
    {
        BrandingRecipe recipe;
        // The upper limit itself is still valid; together with 4097 above it fixes the exact edge.
        recipe.previewMaxHeight = "int MaxHeight 4096";
        cases.push_back({"the largest preview size", recipe, true});
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Machine machine;
        machine.standard(test.recipe);
        std::string failure;
        testing::internal::CaptureStderr();
        std::unique_ptr<KVController> controller = start(machine, failure);
        const std::string errors = testing::internal::GetCapturedStderr();
        if (test.starts) {
            EXPECT_TRUE(controller) << failure;
            continue;
        }
        EXPECT_FALSE(controller);
        EXPECT_EQ(failure, "Could not load OEM");
        EXPECT_EQ(errors, "Could not load OEM\n");
        // A failed start saves nothing: the store's file is the empty one start-up made.
        EXPECT_EQ(readText(machine.settingsFile()).find("EnabledDataTypeCategories"), std::string::npos);
    }
}

TEST(StartupFolders, SystemInformationHomeAndApplicationData)
{
    Machine machine;
    machine.standard();
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;
    // The program and start folders end in a slash, while the home, data and translation folders
    // below do not. Code that appends a file name depends on this difference.
    EXPECT_EQ(controller->getProgramFolder(), machine.programFolder() + "/");
    EXPECT_EQ(controller->getProgramFileName(), "kelvane");
    EXPECT_EQ(controller->getStartFolder(), machine.startFolder() + "/");
    EXPECT_EQ(controller->getUserHomeFolder(), machine.path("home"));
    EXPECT_EQ(controller->getAppDataFolder(), machine.path("data/Kelvane/Test"));
    // The folder must exist on disk after start-up, not just be named.
    EXPECT_TRUE(fs::is_directory(controller->getAppDataFolder()));
    EXPECT_EQ(controller->getShortVersion(), "5.0");
    EXPECT_EQ(controller->getLongVersion(), "5.0.0.0");
    EXPECT_EQ(controller->getTranslationFolder(), machine.programFolder() + "/lng");
    EXPECT_EQ(controller->getSettingsStorePath(), machine.settingsFile());
}

TEST(StartupSettings, WithoutAStoreTheChoicesLiveInMemoryAndNothingIsWritten)
{
    Machine machine;
    BrandingRecipe recipe;
    // An empty registry path in the branding is what makes the program run without a store.
    recipe.registryPath.clear();
    machine.standard(recipe);
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;
    EXPECT_FALSE(controller->hasSettingsStore());
    controller->setCategoryEnabled(KVApp::dtcImage, true);
    EXPECT_TRUE(controller->isCategoryEnabled(KVApp::dtcImage));
    // Settings are written when the controller is destroyed, so it has to go before the disk is
    // checked; earlier, the check would prove nothing.
    controller.reset();
    EXPECT_FALSE(fs::exists(machine.path("config")));
}

// Settings survive a run: written at exit with mode 0600 and read by the next run, also
// when the process runs under a German locale (a decimal comma must not leak into the file).
TEST(StartupSettings, WrittenPrivatelyAtExitAndReadBackNextRun)
{
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        // The check stands before the locale is changed, so leaving the test here has nothing to
        // put back.
        if (!KvTest::localeInstalled(locale))
            KV_SKIP_OR_FAIL() << locale << " is not installed (scripts/setup.sh makes de_DE.UTF-8)";
        // The text is copied because a later setlocale call may overwrite the storage the returned
        // pointer refers to.
        const std::string previous = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, locale);
        Machine machine;
        machine.standard();
        {
            std::string failure;
            std::unique_ptr<KVController> controller = start(machine, failure);
            ASSERT_TRUE(controller) << failure;
            controller->setCategoryEnabled(KVApp::dtcAudio, true);
            controller->setSelectedDevice("/dev/sdz");
            // 1.25 has an exact binary form, so the comparison after reading back can be exact.
            // With a decimal comma it would be written as 1,25.
            controller->getSettings().getOrCreateValue("Windows/Test/Scale").setFloat(1.25f);
        }
        struct stat info {};
        ASSERT_EQ(::stat(machine.settingsFile().c_str(), &info), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        {
            // The first controller was destroyed at the end of its block, so this one can know the
            // values only from the file.
            std::string failure;
            std::unique_ptr<KVController> controller = start(machine, failure);
            ASSERT_TRUE(controller) << failure;
            EXPECT_TRUE(controller->isCategoryEnabled(KVApp::dtcAudio));
            // A category nobody switched on must stay off, which shows that the audio choice was
            // really read.
            EXPECT_FALSE(controller->isCategoryEnabled(KVApp::dtcImage));
            EXPECT_EQ(controller->getSelectedDevice(), "/dev/sdz");
            // The fallback differs from the stored value, so a lost or unreadable entry fails
            // here.
            EXPECT_EQ(controller->getFloat("Windows/Test/Scale", 0.0f), 1.25f);
        }
        std::setlocale(LC_ALL, previous.c_str());
    }
}

// Two runs share one machine: the first writes the definition and sample files when it ends, the
// second starts with them in place.
TEST(StartupTranslations, AidsWrittenAtExitAndReadNextRunWhenEnabled)
{
    Machine machine;
    BrandingRecipe recipe;
    // The preference is pasted into the manifest as text, so line breaks inside it add two more
    // entries to the same group.
    recipe.languagePreference = "string LanguagePreference en\n    bool EnableDefinitions true\n    bool EnableSampling true";
    // The recipe's own "false" flags come first in the group; drop them.
    std::string manifest = recipe.manifest();
    // The search text includes "false", so it cannot hit the "true" lines added above. Both lines
    // must be present in the manifest: erase throws when find returns npos.
    for (const char* line : {"    bool EnableDefinitions false\n", "    bool EnableSampling false\n"})
        manifest.erase(manifest.find(line), std::string(line).size());
    writeText(machine.path("prog/KV5.OEM.txt"), manifest);
    // The edited manifest no longer matches any recipe, so it is packed directly with the tool.
    ASSERT_EQ(KvTest::runToolWith({kKvtool, "oem", "pack", machine.path("prog/KV5.OEM.txt"), "-o",
                                   machine.path("prog/KV5.OEM")}, {}).exitCode, 0);
    machine.putLanguages();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::string failure;
        std::unique_ptr<KVController> controller = start(machine, failure);
        ASSERT_TRUE(controller) << failure;
        EXPECT_TRUE(controller->getTranslations()->definitionsEnabled);
        EXPECT_TRUE(controller->getTranslations()->samplingEnabled);
        Translation::VariableSet variables;
        variables.set("Name", "sample " + std::to_string(run));
        // The text translated here is what the definition file must name after the runs. The
        // variable differs per run: "sample 0", then "sample 1".
        controller->translate("Generic.SaveDirectory", variables);
    }
    // Both controllers are gone by now, each destroyed at the end of its loop pass, so the files
    // written at exit can be checked.
    EXPECT_TRUE(fs::is_regular_file(machine.path("prog/lng/lng.def")));
    EXPECT_TRUE(fs::is_regular_file(machine.path("prog/lng/lng.smp")));
    EXPECT_NE(readText(machine.path("prog/lng/lng.def")).find("Generic.SaveDirectory"), std::string::npos);
}

} // namespace
