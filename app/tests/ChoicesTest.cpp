// The user's choices kept by the application controller: brands, categories and the file
// types handed to the engine, meta-information, language, device and save folder.

#include "AppTestSupport.h"

#include "core/src/TextUtils.h"
#include "engine/src/Kelvane.h"
#include "recognition/src/FileInfo.h"
#include "recognition/src/FileTypes.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/TranslationManager.h"

#include <set>

namespace {

using namespace AppTest;

// Finds a type by trying the ids from 0 to kFileTypeCount - 1 and comparing names exactly, case
// included. An unknown name is recorded as a test failure but does not stop the test: the caller
// goes on with type 0, so later mismatches may only be a consequence of this one.
FileInf::FileTypeId typeNamed(const std::string& name)
{
    for (FileInf::FileTypeId type = 0; type < FileInf::kFileTypeCount; ++type)
        if (name == FileInf::getFileTypeName(type))
            return type;
    ADD_FAILURE() << "no file type " << name;
    return 0;
}

// Writes the machine's files from the recipe first, because the controller reads them while
// starting. ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is
// only recorded here and null is returned; callers must assert the pointer before using it.
std::unique_ptr<KVController> startWith(Machine& machine, const BrandingRecipe& recipe)
{
    machine.standard(recipe);
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    EXPECT_TRUE(controller) << failure;
    return controller;
}

// Reads the flags held by the engine, not the settings, so it shows what was really handed over.
// The result is a set, which leaves the order of the types out of the comparison.
std::set<std::string> enabledTypes(KVController& controller)
{
    std::set<std::string> names;
    for (const FileInf::FileTypeId type : controller.getRecoverableFileTypes())
        if (controller.getEngine().isFileTypeEnabled(type))
            names.insert(FileInf::getFileTypeName(type));
    return names;
}

TEST(Brands, ListedInByteOrderOfTheirFullNames)
{
    BrandingRecipe recipe;
    // The number in front only sorts and is not part of the shown name. Byte order gives "1 A",
    // "10 B", "2 C", "Plain": after the common "1" a space (0x20) sorts before "0" (0x30), and
    // digits sort before letters. Numeric order would have put C before B.
    recipe.brands = "    string \"2 C\" \"JPEG\"\n"
                    "    string \"10 B\" \"PNG\"\n"
                    "    string \"1 A\" \".\"\n"
                    "    string Plain \"GIF\"\n";
    Machine machine;
    std::unique_ptr<KVController> controller = startWith(machine, recipe);
    ASSERT_TRUE(controller);
    std::vector<std::string> names;
    for (const auto& brand : controller->getBrands())
        names.push_back(brand->getDisplayName());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "Plain"}));
    // Lookup goes by the shown name without its number, and case counts: neither the full name "10
    // B" nor "b" finds the brand.
    EXPECT_NE(controller->findBrand("B"), nullptr);
    EXPECT_EQ(controller->findBrand("10 B"), nullptr);
    EXPECT_EQ(controller->findBrand("b"), nullptr);
}

TEST(RecoverableTypes, OrderedByCategoryThenShortName)
{
    Machine machine;
    std::unique_ptr<KVController> controller = startWith(machine, BrandingRecipe{});
    ASSERT_TRUE(controller);
    const std::vector<FileInf::FileTypeId>& types = controller->getRecoverableFileTypes();
    // Together with the strict ordering below, the equal count shows that no type is listed twice
    // or left out.
    ASSERT_EQ(types.size(), controller->getEngine().getFileTypeCount());
    for (std::size_t i = 1; i < types.size(); ++i) {
        const auto& a = FileInf::getFileTypeInfo(types[i - 1]);
        const auto& b = FileInf::getFileTypeInfo(types[i]);
        // The comparison is strict, so two equal neighbours fail as well. One side has to be a
        // std::string: with two plain character pointers, < would compare addresses instead of
        // text.
        EXPECT_TRUE(a.category < b.category || (a.category == b.category && std::string(a.shortName) < b.shortName))
            << a.shortName << " before " << b.shortName;
    }
}

TEST(ApplyEnabledTypes, ExactlyWhatTheBrandAllowsInTheEnabledCategories)
{
    BrandingRecipe recipe;
    // A brand's value is a list of patterns separated by semicolons and searched for in the type
    // names. "." fits every name, "JPEG" without anchors fits ExifJPEG, GenericJPEG and JFIFJPEG,
    // while "^CR2$" fits that one name only. "([" is no valid expression.
    recipe.brands = "    string \"1 All\" \".\"\n"
                    "    string \"2 Canon\" \"^CR2$; JPEG; ^MOV$; ^WAV$\"\n"
                    "    string \"3 Broken\" \"([; ^PNG$\"\n";
    Machine machine;
    std::unique_ptr<KVController> controller = startWith(machine, recipe);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(enabledTypes(*controller).empty()) << "no brand chosen at start";

    std::set<std::string> everyOther;
    // The expected set for the Other category is gathered from the type table, so a type added to
    // that category does not need a change here.
    for (const FileInf::FileTypeId type : controller->getRecoverableFileTypes())
        if (KVApp::dataTypeCategoryOf(FileInf::getFileTypeInfo(type).category) == KVApp::dtcOther)
            everyOther.insert(FileInf::getFileTypeName(type));
    const std::set<std::string> canonImages = {"CR2", "ExifJPEG", "GenericJPEG", "JFIFJPEG"};

    struct Case {
        const char* brand;
        // Bit n stands for category n: 0x3 is Image and Video, which for Canon gives CR2, the
        // three JPEG types and MOV but leaves out WAV, although the brand allows it.
        std::uint32_t categories; // bit set of data-type categories
        std::set<std::string> expected;
        // What getSelectedBrand must return after applying; it differs from the chosen brand only
        // where that brand is not listed.
        const char* storedBrand;
    };
    // The cases share one controller, so each sets the brand and all four categories anew and
    // depends on none before it.
    const Case cases[] = {
        {"", 0xF, {}, ""},
        {"Nikon", 0xF, {}, ""}, // not in the list: reset to empty
        {"All", 0x0, {}, "All"},
        {"Canon", 0x1, canonImages, "Canon"},
        {"Canon", 0x2, {"MOV"}, "Canon"},
        {"Canon", 0x4, {"WAV"}, "Canon"},
        {"Canon", 0x8, {}, "Canon"},
        {"Canon", 0x3, {"CR2", "ExifJPEG", "GenericJPEG", "JFIFJPEG", "MOV"}, "Canon"},
        {"Broken", 0xF, {"PNG"}, "Broken"}, // the invalid pattern is dropped
        {"All", 0x8, everyOther, "All"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.brand) + " categories " + std::to_string(test.categories));
        controller->setSelectedBrand(test.brand);
        // All four bits are written, the cleared ones too; setting only the wanted ones would
        // leave categories of the previous case switched on.
        for (int category = 0; category < 4; ++category)
            controller->setCategoryEnabled(category, (test.categories >> category) & 1);
        // Stale state from the previous case must not survive.
        for (const FileInf::FileTypeId type : controller->getRecoverableFileTypes())
            controller->getEngine().setFileTypeEnabled(type, true);
        // Every flag was switched on after the brand and the categories were set, so this call has
        // to switch off what is not allowed and not merely add what is.
        controller->applyEnabledTypes();
        EXPECT_EQ(enabledTypes(*controller), test.expected);
        EXPECT_EQ(controller->getSelectedBrand(), test.storedBrand);
        // This answer depends on the category bits alone: for Nikon with 0xF it is true, although
        // not one type is enabled.
        EXPECT_EQ(controller->anyCategoryEnabled(), test.categories != 0);
    }
}

TEST(ApplyEnabledTypes, AStoredBrandNoLongerListedIsResetWhenRead)
{
    Machine machine;
    machine.standard();
    // The file has to be in place before the start, which reads it. 15 sets all four category
    // bits, so the missing brand is the only reason left for an empty set of types.
    writeText(machine.settingsFile(), "<Config Type=\"Group\">\n"
                                      "    <EnabledDataTypeCategories Type=\"Integer\" Value=\"15\" />\n"
                                      "    <SelectedBrand Type=\"String\" Value=\"Gone\" />\n"
                                      "</Config>\n");
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;
    EXPECT_TRUE(enabledTypes(*controller).empty());
    // Looks at the stored value itself rather than at getSelectedBrand, to show that the setting
    // was emptied and not just hidden from the caller. The value stays in the group as an empty
    // string.
    EXPECT_EQ(controller->getSettings().findValueAtPath("SelectedBrand")->getString(), "");
}

TEST(MetaInfo, LayersAddButNeverRemove)
{
    BrandingRecipe recipe;
    // Three layers apply to a type: the top level, its category's group and the group named after
    // the type. Only a bool that is true adds a property. A false one takes nothing away, and the
    // integer for Author, the unknown NoSuchProperty and "x7 Artist", whose prefix is no number,
    // are passed over.
    recipe.metaInfo = "    bool \"01 FileType\" true\n"
                      "    bool \"02 FileSize\" true\n"
                      "    bool \"09 Title\" false\n"
                      "    int \"08 Author\" 1\n"
                      "    group Image\n"
                      "      bool \"03 Width\" true\n"
                      "      bool \"09 Title\" true\n"
                      "      group ExifJPEG\n"
                      "        bool \"03 Width\" false\n"
                      "        bool \"02 FileSize\" false\n"
                      "        bool \"04 Height\" true\n"
                      "        bool \"05 NoSuchProperty\" true\n"
                      "        bool \"x7 Artist\" true\n"
                      "    group Audio\n"
                      "      bool \"07 Artist\" true\n";
    Machine machine;
    std::unique_ptr<KVController> controller = startWith(machine, recipe);
    ASSERT_TRUE(controller);
    // Turns the property ids into names and keeps their order, so the comparisons below check the
    // order as well as the content.
    auto names = [&](const char* type) {
        std::vector<std::string> list;
        for (const std::uint32_t property : controller->getMetaInfoProperties(typeNamed(type)))
            list.push_back(FileInf::getFileInfoPropertyName(property));
        return list;
    };
    using Names = std::vector<std::string>;
    // FileType and FileSize come from the top level, Width and Title from Image, Height from
    // ExifJPEG. The false entries for Width and FileSize in the innermost group change nothing.
    // The list does not follow the layers: Height stands before Title, though its layer is the
    // later one.
    EXPECT_EQ(names("ExifJPEG"), (Names{"FileType", "FileSize", "Width", "Height", "Title"}));
    // PNG has no group of its own and gets the Image layer without Height, which belongs to
    // ExifJPEG alone.
    EXPECT_EQ(names("PNG"), (Names{"FileType", "FileSize", "Width", "Title"}));
    EXPECT_EQ(names("MP3"), (Names{"FileType", "FileSize", "Artist"}));
    // Types whose category has no group in the recipe, and the unknown type, still get the top
    // level.
    EXPECT_EQ(names("ZIP"), (Names{"FileType", "FileSize"}));
    EXPECT_EQ(names("Unknown"), (Names{"FileType", "FileSize"}));
}

TEST(MetaInfo, StripNumberPrefix)
{
    // The text up to the first space is dropped with that one space if it is a whole number, a
    // sign included, or empty. So "1  Width" keeps its second space, " Width" loses its only one,
    // and "3a Title" stays whole because "3a" is not entirely a number.
    const std::pair<const char*, const char*> cases[] = {
        {"01 FileType", "FileType"}, {"10 Width", "Width"},     {"Width", "Width"},   {"x1 Width", "x1 Width"},
        {"1  Width", " Width"},      {" Width", "Width"},       {"-3 Title", "Title"}, {"3a Title", "3a Title"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(KVApp::stripNumberPrefix(text), expected) << "'" << text << "'";
}

// Texts read from a medium are variable values: they come out as they are, never evaluated.
TEST(MetaInfo, PropertiesFromTheFileAreShownVerbatim)
{
    BrandingRecipe recipe;
    recipe.metaInfo = "    bool \"01 FileType\" true\n"
                      "    bool \"02 Title\" true\n"
                      "    bool \"03 Width\" true\n";
    Machine machine;
    std::unique_ptr<KVController> controller = startWith(machine, recipe);
    ASSERT_TRUE(controller);
    // The first three have the form of an expression, a variable and a reference to another text;
    // evaluated, they would no longer match the title. The last holds a byte that is not valid
    // UTF-8. The space after \xff also ends the escape: without it the b would be read as another
    // hex digit.
    const char* hostile[] = {"${1+1}", "$(Width)", "$[Generic.SaveDirectory]", "a \xff b"};
    for (const char* title : hostile) {
        SCOPED_TRACE(title);
        FileInf::FileInfo info;
        info.setFileType(typeNamed("ExifJPEG"));
        info.setTitle(title);
        info.setWidth(640);
        std::vector<std::pair<std::u16string, std::u16string>> lines;
        controller->getMetaInfo(info, lines);
        // Has to stop the test on a wrong count, since the rows are accessed by index below.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(Utils::wideToUtf8(lines[0].first), "File type");
        EXPECT_EQ(Utils::wideToUtf8(lines[0].second), "JPEG photo");
        EXPECT_EQ(Utils::wideToUtf8(lines[1].first), "Title");
        // The expected text goes through toDisplayableText too, because a title with a broken byte
        // cannot come out of the conversion to wide text unchanged.
        EXPECT_EQ(Utils::wideToUtf8(lines[1].second), FileInf::toDisplayableText(title));
        // With no height set, the width stays a row of its own with a bare number; the joined size
        // row needs both.
        EXPECT_EQ(Utils::wideToUtf8(lines[2].second), "640");
    }
}

// What a person reads: a file type they know, the size with its unit, the date in the
// language's form, the maker once (one camera row), width and height as one size row,
// and no row for a value the file does not have.
TEST(MetaInfo, RowsAPersonReads)
{
    BrandingRecipe recipe;
    // Eight properties are asked for and five rows come out: width and height share one, so do
    // brand and model, and the title is never set.
    recipe.metaInfo = "    bool \"01 FileType\" true\n"
                      "    bool \"02 FileSize\" true\n"
                      "    bool \"03 Width\" true\n"
                      "    bool \"04 Height\" true\n"
                      "    bool \"05 TimeStamp\" true\n"
                      "    bool \"06 DeviceBrand\" true\n"
                      "    bool \"07 DeviceModel\" true\n"
                      "    bool \"08 Title\" true\n";
    Machine machine;
    std::unique_ptr<KVController> controller = startWith(machine, recipe);
    ASSERT_TRUE(controller);
    FileInf::FileInfo info;
    info.setFileType(typeNamed("ExifJPEG"));
    // Shown as 1.2 MB whether a megabyte is taken as 1000000 bytes (1.23) or as 1048576 (1.18), so
    // this value does not settle which unit is used.
    info.setFileSize(1234567);
    info.setWidth(640);
    info.setHeight(480);
    // The date comes with colons between its parts, as Exif writes it. The English form puts the
    // month first, drops leading zeros and leaves out the seconds: 5/1/2024 12:30.
    info.setTimeStamp("2024:05:01 12:30:00");
    info.setDeviceBrand("Canon");
    // The model already begins with the brand, so the camera row must not become "Canon Canon
    // PowerShot S40".
    info.setDeviceModel("Canon PowerShot S40");
    std::vector<std::pair<std::u16string, std::u16string>> lines;
    controller->getMetaInfo(info, lines);
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& [label, value] : lines)
        shown.emplace_back(Utils::wideToUtf8(label), Utils::wideToUtf8(value));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"File type", "JPEG photo"}, {"File size", "1.2 MB"},  {"Size", "640 x 480 pixels"},
        {"Date", "5/1/2024 12:30"},  {"Camera", "Canon PowerShot S40"},
    };
    EXPECT_EQ(shown, expected);
}

// Exposure and aperture as a camera shows them, not as the file stores them: a reduced
// fraction of a second up to a quarter, seconds from there on, the F-number with "f/", in
// each language's decimal form; values that are no time or aperture make no row.
TEST(MetaInfo, ExposureAndApertureAsCamerasShowThem)
{
    BrandingRecipe recipe;
    recipe.metaInfo = "    bool \"01 ExposureTime\" true\n"
                      "    bool \"02 FNumber\" true\n";
    Machine machine;
    std::unique_ptr<KVController> controller = startWith(machine, recipe);
    ASSERT_TRUE(controller);
    struct Case {
        // Both parts span the full 64 bits. ~0 is 18446744073709551615, which a double cannot hold
        // exactly; the nearest one is 2 to the power of 64, hence the 616 at the end of the
        // expected texts.
        std::uint64_t numerator, denominator;
        float fNumber;
        // The values of all rows joined by "|", exposure first; an empty text means that no row
        // may appear at all.
        const char* english;
        const char* german;
    };
    // 10/770 reduces to 1/77, and 761035/100000000 is about 1/131.4, rounded to 1/131. 1/4 is
    // still written as a fraction, 3/10 already as 0.3. Seconds get one decimal, dropped when it
    // is zero: 0.96 rounds to 1.0 and reads "1 s".
    const Case cases[] = {
        {10, 770, 2.8f, "1/77 s|f/2.8", "1/77 s|f/2,8"},
        {761035, 100000000, 4.0f, "1/131 s|f/4", "1/131 s|f/4"},
        {1, 4000, 1.4f, "1/4000 s|f/1.4", "1/4000 s|f/1,4"},
        {1, 4, 22.0f, "1/4 s|f/22", "1/4 s|f/22"},
        {3, 10, 5.6f, "0.3 s|f/5.6", "0,3 s|f/5,6"},
        {5, 2, 8.0f, "2.5 s|f/8", "2,5 s|f/8"},
        {30, 1, 11.0f, "30 s|f/11", "30 s|f/11"},
        {96, 100, 3.5f, "1 s|f/3.5", "1 s|f/3,5"},
        // A time or an aperture that is none: no row.
        {0, 1, 0.0f, "", ""},
        {1, 0, -2.0f, "", ""},
        {~std::uint64_t(0), 1, 0.0f, "18446744073709551616 s", "18446744073709551616 s"},
        {1, ~std::uint64_t(0), 0.0f, "1/18446744073709551616 s", "1/18446744073709551616 s"},
    };
    // The language is switched on the running controller, so the decimal sign has to follow the
    // current language and not the one found at the start.
    for (const char* language : {"en", "de"}) {
        controller->setLanguage(language);
        for (const Case& c : cases) {
            FileInf::FileInfo info;
            info.setFileType(typeNamed("ExifJPEG"));
            info.setExposureTime(c.numerator, c.denominator);
            info.setFNumber(c.fNumber);
            std::vector<std::pair<std::u16string, std::u16string>> lines;
            controller->getMetaInfo(info, lines);
            std::string shown;
            // The separator goes in front of every row but the first, so a single row carries no
            // stray "|".
            for (const auto& line : lines)
                shown += (shown.empty() ? "" : "|") + Utils::wideToUtf8(line.second);
            EXPECT_EQ(shown, std::string(language) == "en" ? c.english : c.german)
                << language << " " << c.numerator << "/" << c.denominator << " f" << c.fNumber;
        }
    }
}

TEST(Language, SelectingStoresOnlyWhatLoaded)
{
    Machine machine;
    BrandingRecipe recipe;
    // The order in which languages are tried when the wanted one cannot be loaded; the two blocks
    // below walk through it.
    recipe.languagePreference = "string LanguagePreference user,system,en";
    std::unique_ptr<KVController> controller = startWith(machine, recipe);
    ASSERT_TRUE(controller);
    Configuration::Group& settings = controller->getSettings();
    // A language without a file is not stored; the texts fall back to the user's
    // language, the system's, then English, and never go empty.
    {
        // Lasts until the end of the block, so the next block starts without it. The region and
        // the encoding are ignored: de_DE.UTF-8 selects "de".
        ScopedEnv locale("LANG", "de_DE.UTF-8");
        controller->setLanguage("xx");
        EXPECT_FALSE(settings.hasValue("Language"));
        EXPECT_EQ(controller->getTranslations()->getCurrentLanguageID(), "de");
    }
    {
        // The system language has no translation here either, so the search goes on to the last
        // entry, "en".
        ScopedEnv locale("LANG", "fr_FR.UTF-8");
        controller->setLanguage("xx");
        EXPECT_FALSE(settings.hasValue("Language"));
        EXPECT_EQ(controller->getTranslations()->getCurrentLanguageID(), "en");
        EXPECT_EQ(controller->translate("Generic.SaveDirectory", Translation::VariableSet::empty()),
                  u"Recovered files");
    }
    controller->setLanguage("en/GB");
    // A language that can be selected is stored under the id that was asked for, region included.
    EXPECT_EQ(settings.findValueAtPath("Language")->getString(), "en/GB");
    EXPECT_EQ(controller->translate("Generic.SaveDirectory", Translation::VariableSet::empty()), u"Recovered files");
}

TEST(Language, AStoredLanguageIsSelectedAtStart)
{
    Machine machine;
    machine.standard();
    // Written after standard() and before the start, so the controller meets the language as a
    // setting from an earlier run; setLanguage is not called in this test.
    writeText(machine.settingsFile(), "<Config Type=\"Group\">\n"
                                      "    <Language Type=\"String\" Value=\"en/US\" />\n"
                                      "</Config>\n");
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;
    // No "en/US" translation: its language part is selected, and the setting stays.
    EXPECT_EQ(controller->getTranslations()->getCurrentLanguageID(), "en");
    EXPECT_EQ(controller->getSettings().findValueAtPath("Language")->getString(), "en/US");
}

// Puts a plain flag in place of a running scan, so the rule can be tested without a thread, and
// counts the device notifications on the way to the base class.
class ScanningController : public KVController {
public:
    using KVController::KVController;
    bool hasScanThread() const override { return scanning; }
    void onDeviceChanged() override
    {
        ++deviceChanges;
        // The base class still has to do its own work; the override only adds the count.
        KVController::onDeviceChanged();
    }
    bool scanning = false;
    int deviceChanges = 0;
};

TEST(SelectedDevice, IgnoredWhileAScanThreadExists)
{
    Machine machine;
    machine.standard();
    // Built directly, because startWith hands back a plain KVController, which has neither the
    // flag nor the counter.
    ScanningController controller(machine.options());
    controller.setSelectedDevice("/dev/sdb");
    EXPECT_EQ(controller.deviceChanges, 1);
    controller.setSelectedDevice("/dev/sdb");
    EXPECT_EQ(controller.deviceChanges, 1) << "the same device again is no change";
    controller.scanning = true;
    // The request is dropped while the scan exists and not kept for later: the old device stays
    // selected and no notification is sent. The caller has to ask again once the scan is gone.
    controller.setSelectedDevice("/dev/sdc");
    EXPECT_EQ(controller.getSelectedDevice(), "/dev/sdb");
    EXPECT_EQ(controller.deviceChanges, 1);
    controller.scanning = false;
    controller.setSelectedDevice("/dev/sdc");
    EXPECT_EQ(controller.getSelectedDevice(), "/dev/sdc");
    EXPECT_EQ(controller.deviceChanges, 2);
    // The selected name is kept even if no known device goes by it; looking up the device itself
    // then gives null.
    EXPECT_EQ(controller.findSelectedDevice(), nullptr);
}

TEST(SaveDirectory, DefaultUnderTheDocumentsFolderAndStoredEmptyWhenChosen)
{
    Machine machine;
    const std::string documents = machine.path("my documents");
    // Has to stay set for the whole test, since the default folder is asked for again further
    // down.
    ScopedEnv env("XDG_DOCUMENTS_DIR", documents.c_str());
    std::unique_ptr<KVController> controller = startWith(machine, BrandingRecipe{});
    ASSERT_TRUE(controller);
    const std::string expected = documents + "/Recovered files";
    EXPECT_EQ(controller->getDefaultSaveDirectory(), expected);
    EXPECT_TRUE(fs::is_directory(documents)) << "the documents folder is made when missing";
    EXPECT_EQ(controller->getSaveDirectory(), expected);

    Configuration::Group& settings = controller->getSettings();
    controller->setSaveDirectory("/srv/rescued");
    EXPECT_EQ(settings.findValueAtPath("SaveDir")->getString(), "/srv/rescued");
    EXPECT_EQ(controller->getSaveDirectory(), "/srv/rescued");
    // Choosing the default folder stores an empty text and not the path. An empty setting reads
    // back as the current default, so it follows when the documents folder or the translated name
    // changes.
    controller->setSaveDirectory(expected);
    EXPECT_EQ(settings.findValueAtPath("SaveDir")->getString(), "");
    EXPECT_EQ(controller->getSaveDirectory(), expected);
}

// The save directory's name comes from the English texts. One that fails to expand (shown
// empty, or as what is left of it), or names no single folder of its own, gives the fixed
// "Recovered files" in the documents folder: never the documents folder itself, a hidden
// folder or one elsewhere.
TEST(SaveDirectory, HostileTranslatedNamesFallBackToAFixedName)
{
    // Each pair is the text put into the translation file and the folder name expected from it.
    // The texts go into an XML attribute unescaped, so they may hold no double quote, ampersand or
    // less-than sign.
    const std::pair<const char*, const char*> cases[] = {
        {"${error('boom')}", "Recovered files"},
        {"..${error('boom')}", "Recovered files"},
        {"../Elsewhere", "Recovered files"},
        {"Gerettete Fotos", "Gerettete Fotos"},
    };
    Machine machine;
    std::unique_ptr<KVController> controller = startWith(machine, BrandingRecipe{});
    ASSERT_TRUE(controller);
    const std::string english = machine.path("prog/lng/en.lng");
    const std::string original = readText(english);
    const std::string entry = "<String ID=\"Generic.SaveDirectory\" Value=\"Recovered files\" />";
    const std::size_t at = original.find(entry);
    // The entry must be found exactly as spelled above; otherwise the replace below would throw
    // because of its position.
    ASSERT_NE(at, std::string::npos);
    for (const auto& [text, name] : cases) {
        SCOPED_TRACE(text);
        // Every case starts from the untouched file, because the position was taken from it and
        // fits no edited copy.
        std::string content = original;
        content.replace(at, entry.size(), std::string("<String ID=\"Generic.SaveDirectory\" Value=\"") + text + "\" />");
        writeText(english, content);
        // The controller keeps the texts it has loaded, so the changed file has no effect until it
        // is read again.
        controller->loadTranslations();
        EXPECT_EQ(controller->getDefaultSaveDirectory(), machine.path("home/Documents/") + name);
    }
}

TEST(SaveDirectory, DocumentsFromTheUserDirsFileElseTheHomeFolder)
{
    {
        Machine machine;
        // The comment and the desktop entry have to be skipped, and $HOME is replaced by the
        // machine's home folder. "Dokumente" differs from the built-in "Documents", so the result
        // can only come from this file.
        writeText(machine.path("config/user-dirs.dirs"), "# written by xdg-user-dirs-update\n"
                                                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
        std::unique_ptr<KVController> controller = startWith(machine, BrandingRecipe{});
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->getDefaultSaveDirectory(), machine.path("home/Dokumente/Recovered files"));
    }
    {
        Machine machine;
        std::unique_ptr<KVController> controller = startWith(machine, BrandingRecipe{});
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->getDefaultSaveDirectory(), machine.path("home/Documents/Recovered files"));
        // A documents folder that cannot be made: the home folder's "Recovered".
        fs::remove_all(machine.path("home/Documents"));
        // A plain file under that name makes creating the folder fail for every user, which taking
        // away permissions would not do for root. The controller is not restarted: the folder is
        // worked out anew on each call.
        writeText(machine.path("home/Documents"), "a file in the way");
        EXPECT_EQ(controller->getDefaultSaveDirectory(), machine.path("home/Recovered"));
    }
}

TEST(Categories, NamesAndBits)
{
    // -1 and 4 lie just outside the valid range on either side and must give "None" instead of
    // reading past the names.
    const std::pair<int, const char*> names[] = {{-1, "None"}, {0, "Image"}, {1, "Video"},
                                                 {2, "Audio"}, {3, "Other"}, {4, "None"}};
    for (const auto& [category, name] : names)
        EXPECT_EQ(KVApp::Controller::getCategoryName(category), name);

    Machine machine;
    std::unique_ptr<KVController> controller = startWith(machine, BrandingRecipe{});
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->anyCategoryEnabled());
    controller->setCategoryEnabled(KVApp::dtcOther, true);
    controller->setCategoryEnabled(KVApp::dtcVideo, true);
    controller->setCategoryEnabled(KVApp::dtcOther, false);
    // Other is bit 3 and Video bit 1, so the value goes from 8 to 10 and, once Other is cleared,
    // to 2. Clearing one category must leave the others alone.
    EXPECT_EQ(controller->getSettings().findValueAtPath("EnabledDataTypeCategories")->getInt(), 2);
    EXPECT_TRUE(controller->isCategoryEnabled(KVApp::dtcVideo));
    // Video is 1, so 33 modulo 32 leads back to the same bit.
    EXPECT_TRUE(controller->isCategoryEnabled(KVApp::dtcVideo + 32)) << "the bit is taken modulo 32";
}

} // namespace
