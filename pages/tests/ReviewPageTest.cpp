// The review page over the default branding and English: the category line, the device
// line by device class, the destination fitted into its width with DejaVu Sans, the
// rounded boxes, and the destination chooser (default folder, cancel, refused folders).

#include "gui/tests/GuiTestSupport.h"

#include "pages/tests/PageTestRig.h"
#include "pages/src/FolderChooser.h"
#include "app/src/Devices/DeviceProperties.h"
#include "app/src/Devices/ScannedDeviceGuard.h"
#include "app/tests/AppTestSupport.h"
#include "engine/src/DeviceReference.h"
#include "gui/src/TransparentBitmap.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowMain.h"
#include "pages/src/PageReview.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/ConfigurationValue.h"
#include "settings/src/VariableSet.h"
#include "testsupport/TempFolder.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/stattext.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace GuiTest;

class ReviewTest : public testing::Test, protected PageTest::Rig {
protected:
    ReviewTest()
    {
        start();
        controller->showPage(3);
        page = dynamic_cast<PageReview*>(controller->getCurrentPage());
        settle(50);
    }
    ~ReviewTest() override
    {
        PageReview::setFolderChooser({});
        stop();
    }
    std::string saveDirSetting() const
    {
        const Configuration::Value* value = controller->getSettings().findValueAtPath("SaveDir");
        return value ? value->getString() : std::string("<none>");
    }
    std::string shown(wxStaticText* text) const { return WXUtils::toUtf8(text->GetLabelText()); }
    // The whole line of a value: its tool tip when the value shows it shortened.
    std::string whole(wxStaticText* text) const
    {
        const wxString tip = text->GetToolTipText();
        return WXUtils::toUtf8(tip.empty() ? text->GetLabelText() : tip);
    }

    PageReview* page = nullptr;
};

TEST_F(ReviewTest, CategoriesAreJoinedInTheirOrderAndTheirSymbolsFollow)
{
    ASSERT_NE(page, nullptr);
    struct Case {
        int bits;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {0xF, "Images, Videos, Music, Other files"},
        {0xA, "Videos, Other files"},
        {0x4, "Music"},
        {0x9, "Images, Other files"},
    };
    for (const Case& c : cases) {
        for (int category = 0; category < 4; ++category)
            controller->setCategoryEnabled(category, (c.bits >> category) & 1);
        page->UpdateContents();
        EXPECT_EQ(whole(page->getCategoryValue()), c.text) << c.bits;
        for (int category = 0; category < 4; ++category)
            EXPECT_EQ(page->getCategorySymbol(category)->IsShown(), bool((c.bits >> category) & 1))
                << c.bits << " " << category;
    }
    // scripts/screenshots.sh sets KV_SCREENSHOTS to a folder: the page is written there.
    if (const char* folder = std::getenv("KV_SCREENSHOTS"); folder && *folder) {
        settle(300);
        const wxImage shot = screenshot(*frame);
        if (shot.IsOk())
            shot.SaveFile(std::string(folder) + "/page-review.png", wxBITMAP_TYPE_PNG);
    }
}

TEST(ReviewFit, LinesKeepThePathsStartAndLastFolderAndWrapAtWordAndFolderBoundaries)
{
    // One unit per character, so that the widths read as character counts.
    const auto measure = [](const wxString& text) { return static_cast<int>(text.length()); };
    const wxString image = "Image file /home/ann/Backups/Memory cards/Card of Ann.img";
    const wxString folder = "/home/ann/Pictures/Recovered files/2024";
    struct Case {
        wxString line;
        int width;
        std::size_t keepLast;
        wxString expected;
    };
    const Case cases[] = {
        // A line that fits is shown as it is.
        {image, 100, 2, image},
        // Whole folders leave the path's middle; its start and its last folder with the
        // file name stay.
        {"Image file /home/annabelle/Backups/Memory cards/Card of Ann.img", 60, 2,
         "Image file /home/.../Backups/Memory cards/Card of Ann.img"},
        {image, 49, 2, "Image file /home/.../Memory cards/Card of Ann.img"},
        // Narrower still: the shortest such line, wrapped at a folder boundary.
        {image, 33, 2, "Image file /home/.../Memory cards\n/Card of Ann.img"},
        // A folder keeps its last folder.
        {folder, 30, 1, "/home/.../Recovered files/2024"},
        {folder, 14, 1, "/home/.../2024"},
        // A refused folder: the reason and both ends of the path, on two lines when the
        // line is too narrow for both.
        {"Not writable: /home/ann/a/b/c/last", 30, 1, "Not writable: /home/.../c/last"},
        {"Not writable: /home/ann/a/b/c/last", 16, 1, "Not writable:\n/home/.../last"},
        {"Not writable: relative/aaaa/bbbb/last part", 30, 1, "Not writable: relative/...\n/last part"},
        // Lines without a path wrap between words, never inside one.
        {"Images, Videos, Music, Other files", 20, 2, "Images, Videos,\nMusic, Other files"},
        {"Bilder, Videos, Musik, Andere Dateien", 25, 2, "Bilder, Videos, Musik,\nAndere Dateien"},
        {"", 0, 2, ""},
    };
    for (const Case& c : cases) {
        const wxString fitted = PageReview::fitLine(c.line, c.width, measure, c.keepLast);
        EXPECT_EQ(fitted, c.expected) << c.line << " in " << c.width;
        for (const wxString& line : wxSplit(fitted, '\n', '\0'))
            EXPECT_LE(measure(line), c.width) << line;
        EXPECT_EQ(PageReview::isShortened(fitted, c.line), fitted.Contains("...") && !c.line.Contains("..."))
            << fitted;
    }
    // Only a single word wider than the line is cut, in its middle.
    const wxString cut = PageReview::fitLine("Supercalifragilistic", 10, measure);
    EXPECT_LE(measure(cut), 10);
    EXPECT_TRUE(cut.StartsWith("Sup") && cut.Contains("...") && cut.EndsWith("c")) << cut;
}

// The review page at its size with a long image path and a long destination, in English
// and in German: each value uses the row beside its prefix and symbols, every line of it
// fits its width, the category line is whole, and the paths show their start and their
// last folder.
TEST_F(ReviewTest, RowsUseTheirWidthAndKeepWordsAndBothEndsOfThePathsInEnglishAndGerman)
{
    ASSERT_NE(page, nullptr);
    KvTest::TempFolder folder("kv-review-rows");
    const std::string lastFolder = "Kamera von Anna und Bernd";
    const std::string deep = folder / ("Speicherkarten vom Sommerurlaub am See/Sicherungen/" + lastFolder);
    std::filesystem::create_directories(deep);
    const std::string cardImage = deep + "/card.img";
    std::ofstream(cardImage, std::ios::binary) << std::string(64 * 1024, '\0');
    KV::DeviceReference* device = controller->addImageFileDevice(cardImage);
    ASSERT_NE(device, nullptr);
    controller->setSelectedDevice(device->getIdentifier());
    const std::string destination = folder / "Wiederhergestellte Dateien vom Sommer/Urlaub am See/Bilder der Kamera";
    std::filesystem::create_directories(destination);
    controller->setSaveDirectory(destination);
    for (int category = 0; category < 4; ++category)
        controller->setCategoryEnabled(category, true);
    // The path's first folder, as "/tmp".
    const std::string pathStart = "/" + std::filesystem::path(cardImage).relative_path().begin()->string();
    const auto bare = [](wxString text) {
        text.Replace("\n", "");
        text.Replace(" ", "");
        return WXUtils::toUtf8(text);
    };
    struct Language {
        const char* id;
        const char* categories;
    };
    for (const Language& language : {Language{"en", "Images, Videos, Music, Other files"},
                                     Language{"de", "Bilder, Videos, Musik, Andere Dateien"}}) {
        SCOPED_TRACE(language.id);
        controller->setLanguage(language.id);
        page->UpdateTexts();
        page->UpdateContents();
        settle(50);
        for (int box = 0; box < 4; ++box) {
            wxStaticText* value = box == 0   ? page->getCategoryValue()
                                  : box == 1 ? page->getDeviceValue()
                                  : box == 2 ? page->getBrandValue()
                                             : page->getDestinationValue();
            const int width = value->GetClientSize().GetWidth();
            EXPECT_GT(width, page->getBox(box)->GetClientSize().GetWidth() / 2) << "box " << box;
            wxClientDC dc(value);
            dc.SetFont(value->GetFont());
            for (const wxString& line : wxSplit(value->GetLabelText(), '\n', '\0'))
                EXPECT_LE(dc.GetTextExtent(line).GetWidth(), width) << "box " << box << ": " << line;
            // A wrapped value is as high as its lines.
            EXPECT_GE(value->GetSize().GetHeight(), dc.GetMultiLineTextExtent(value->GetLabelText()).GetHeight() - 1)
                << "box " << box;
        }
        EXPECT_EQ(bare(page->getCategoryValue()->GetLabelText()), bare(language.categories));
        for (wxStaticText* value : {page->getDeviceValue(), page->getDestinationValue()}) {
            const std::string shown = bare(value->GetLabelText());
            EXPECT_NE(shown.find(bare(pathStart)), std::string::npos) << shown;
        }
        EXPECT_NE(bare(page->getDeviceValue()->GetLabelText()).find(bare(lastFolder + "/card.img")),
                  std::string::npos)
            << shown(page->getDeviceValue());
        EXPECT_NE(bare(page->getDestinationValue()->GetLabelText()).find(bare("/Bilder der Kamera")),
                  std::string::npos)
            << shown(page->getDestinationValue());
        // A shortened line has its whole text as the tool tip; a whole one, wrapped or not, none.
        const std::string deviceLine = language.id == std::string("en") ? "Image file " + cardImage
                                                                         : "Abbilddatei " + cardImage;
        if (PageReview::isShortened(page->getDeviceValue()->GetLabelText(), WXUtils::fromUtf8(deviceLine))) {
            EXPECT_EQ(whole(page->getDeviceValue()), deviceLine);
        }
        EXPECT_TRUE(page->getCategoryValue()->GetToolTipText().empty());
        if (const char* shots = std::getenv("KV_SCREENSHOTS"); shots && *shots) {
            settle(300);
            const wxImage shot = screenshot(*frame);
            if (shot.IsOk())
                shot.SaveFile(std::string(shots) + "/page-review-long-" + language.id + ".png", wxBITMAP_TYPE_PNG);
        }
    }
    controller->setLanguage("en");
}

TEST_F(ReviewTest, TheFolderChooserOpensOnTheNearestExistingFolder)
{
    // The save folder is made only when the first file is saved: a chooser asked to start
    // there opens on the nearest folder above it that exists (GTK's chooser would otherwise
    // show "Recent"), and on the home folder when nothing of it exists.
    ASSERT_NE(page, nullptr);
    KvTest::TempFolder folder("kv-review-start");
    struct Case {
        std::string saveDirectory;
        std::string expected;
    };
    const Case cases[] = {
        {folder / "not yet/made either", folder.path()},
        {folder.path(), folder.path()},
        {folder.path() + "/", folder.path()},
    };
    for (const Case& c : cases) {
        controller->setSaveDirectory(c.saveDirectory);
        std::string offered;
        wxWindow* parent = nullptr;
        PageReview::setFolderChooser([&](wxWindow* owner, const wxString&, const wxString& start) {
            offered = WXUtils::toUtf8(start);
            parent = owner;
            return wxString();
        });
        page->chooseDestination();
        EXPECT_EQ(offered, c.expected) << c.saveDirectory;
        // The dialog belongs to the frame, over which it opens (not to the page).
        EXPECT_EQ(parent, wxGetTopLevelParent(page)) << c.saveDirectory;
        EXPECT_TRUE(parent && parent->IsTopLevel());
    }
    EXPECT_EQ(FolderChooser::nearestExistingFolder("relative/path"), "");
    EXPECT_EQ(FolderChooser::nearestExistingFolder(folder / "a/b/c"), folder.path());
}

TEST_F(ReviewTest, ARefusedLongFolderShowsTheReasonAndBothEndsOfThePathWithinTheLine)
{
    ASSERT_NE(page, nullptr);
    // A long relative folder is refused; its line is the reason and the folder shortened in
    // the middle, the whole line within the value's width (the end of the path is kept).
    const std::string folder = "relative/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/last part";
    PageReview::setFolderChooser([&](wxWindow*, const wxString&, const wxString&) { return WXUtils::fromUtf8(folder); });
    page->chooseDestination();
    ASSERT_EQ(page->getRefusal(), "access");
    wxStaticText& value = *page->getDestinationValue();
    wxClientDC valueDc(&value);
    valueDc.SetFont(value.GetFont());
    const int width = value.GetSize().GetWidth();
    ASSERT_GT(width, 50);
    EXPECT_LE(valueDc.GetTextExtent(value.GetLabelText()).GetWidth(), width) << shown(&value);
    EXPECT_EQ(shown(&value).rfind("Not writable: rel", 0), 0u) << shown(&value);
    const std::string tail = "last part";
    EXPECT_EQ(shown(&value).compare(shown(&value).size() - tail.size(), tail.size(), tail), 0) << shown(&value);
}

TEST_F(ReviewTest, BoxesAreRoundedOnTheirParentsColour)
{
    ASSERT_NE(page, nullptr);
    wxPanel* box = page->getBox(0);
    const wxSize size = box->GetClientSize();
    ASSERT_GT(size.GetWidth(), 30);
    ASSERT_GT(size.GetHeight(), 20);
    const wxImage image = renderToImage(size, [box](wxDC& dc) { PageReview::paintBox(*box, dc); });
    const wxColour parent = box->GetParent()->GetBackgroundColour();
    const Rgb corner = pixel(image, 0, 0);
    EXPECT_TRUE(near(corner, {parent.Red(), parent.Green(), parent.Blue()}, 2)) << text(corner);
    // ReviewBox: 0x00F9ECF4.
    const Rgb centre = pixel(image, size.GetWidth() / 2, size.GetHeight() / 2);
    EXPECT_TRUE(near(centre, {0xF4, 0xEC, 0xF9}, 2)) << text(centre);
}

TEST_F(ReviewTest, TheDeviceLineFollowsTheDeviceClass)
{
    ASSERT_NE(page, nullptr);
    KvTest::TempFolder folder("kv-review");
    const std::string image = folder / "card & co.img";
    std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\0');
    KV::DeviceReference* device = controller->addImageFileDevice(image);
    ASSERT_NE(device, nullptr);
    controller->setSelectedDevice(device->getIdentifier());
    page->UpdateContents();
    EXPECT_EQ(whole(page->getDeviceValue()), "Image file " + image) << "the name shown literally";

    // Every class of device the machine lists gets its own line.
    controller->refreshDevices();
    const std::pair<Devices::EDeviceClass, const char*> keys[] = {
        {Devices::dcPhysical, "PageReview.LabelPhysicalDevice"}, {Devices::dcLogical, "PageReview.LabelLogicalDevice"}};
    for (const auto& [deviceClass, key] : keys) {
        for (KV::DeviceReference* listed : controller->getAllDevices()) {
            if (listed->getDeviceClass() != deviceClass)
                continue;
            controller->setSelectedDevice(listed->getIdentifier());
            page->UpdateContents();
            Translation::VariableSet properties;
            KVApp::getDeviceProperties(*listed, properties);
            EXPECT_EQ(whole(page->getDeviceValue()), WXUtils::toUtf8(WXUtils::fromWide(controller->translate(key, properties))))
                << listed->getIdentifier();
            break;
        }
    }
}

TEST_F(ReviewTest, ChoosingTheDefaultFolderStoresEmptyAndCancellingChangesNothing)
{
    ASSERT_NE(page, nullptr);
    KvTest::TempFolder folder("kv-review-dest");
    const std::string chosen = folder.path();
    PageReview::setFolderChooser([&](wxWindow*, const wxString&, const wxString&) { return WXUtils::fromUtf8(chosen); });
    page->chooseDestination();
    EXPECT_EQ(saveDirSetting(), chosen);
    EXPECT_TRUE(page->CanGoNext());

    const std::string defaultFolder = controller->getDefaultSaveDirectory();
    PageReview::setFolderChooser(
        [&](wxWindow*, const wxString&, const wxString&) { return WXUtils::fromUtf8(defaultFolder); });
    page->chooseDestination();
    EXPECT_EQ(saveDirSetting(), "");
    EXPECT_EQ(controller->getSaveDirectory(), defaultFolder);

    controller->setSaveDirectory(chosen);
    bool asked = false;
    PageReview::setFolderChooser([&](wxWindow*, const wxString&, const wxString& start) {
        asked = true;
        EXPECT_EQ(WXUtils::toUtf8(start), chosen) << "the dialog starts at the present folder";
        return wxString();
    });
    page->chooseDestination();
    EXPECT_TRUE(asked);
    EXPECT_EQ(saveDirSetting(), chosen);
}

// The device that holds a path, among the devices the machine lists: the volume node or
// the disk node named by the file system's device number.
KV::DeviceReference* deviceHolding(KVController& controller, const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return nullptr;
    const std::string link = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                             std::to_string(minor(info.st_dev));
    std::error_code error;
    const std::string name = std::filesystem::canonical(link, error).filename().string();
    if (error || name.empty())
        return nullptr;
    for (KV::DeviceReference* device : controller.getAllDevices()) {
        const char* unique = device->getUniquePath();
        if (device->getDeviceClass() != Devices::dcVirtual && unique && std::string(unique) == "/dev/" + name)
            return device;
    }
    return nullptr;
}

TEST_F(ReviewTest, AFolderOnTheDeviceToBeScannedIsRefusedAndNextIsDisabled)
{
    ASSERT_NE(page, nullptr);
    KvTest::TempFolder folder("kv-review-dest");
    controller->refreshDevices();
    KV::DeviceReference* holder = deviceHolding(*controller, folder.path());
    if (!holder)
        GTEST_SKIP() << "the test folder lies on no block device this machine lists (overlay or tmpfs)";
    controller->setSelectedDevice(holder->getIdentifier());
    const std::string before = saveDirSetting();
    PageReview::setFolderChooser(
        [&](wxWindow*, const wxString&, const wxString&) { return WXUtils::fromUtf8(folder / "out"); });
    page->chooseDestination();
    EXPECT_EQ(page->getRefusal(), "device");
    EXPECT_FALSE(page->CanGoNext());
    EXPECT_EQ(saveDirSetting(), before) << "a refused folder is not stored";
    EXPECT_EQ(shown(page->getDestinationValue()).rfind("On the device to scan: ", 0), 0u)
        << shown(page->getDestinationValue());
    EXPECT_FALSE(frame->getButton(WXUtils::WindowMain::idNext)->IsEnabled());

    // The stored folder (here the default one, on the same disk) is refused as well.
    page->UpdateContents();
    EXPECT_EQ(page->getRefusal(), "device");
    EXPECT_EQ(PageReview::destinationRefusal(folder / "out", KVApp::ScannedDeviceGuard::of(*holder).get()), "device");
    EXPECT_EQ(PageReview::destinationRefusal(folder / "out", nullptr), "");
}

TEST(ReviewRefusal, RelativeAndMissingRootsAreRefused)
{
    EXPECT_EQ(PageReview::destinationRefusal("", nullptr), "access");
    EXPECT_EQ(PageReview::destinationRefusal("relative/folder", nullptr), "access");
    KvTest::TempFolder folder("kv-review-file");
    const std::string file = folder / "plain";
    std::ofstream(file) << "x";
    EXPECT_EQ(PageReview::destinationRefusal(file + "/below", nullptr), "access") << "a file is in the way";
    EXPECT_EQ(PageReview::destinationRefusal(folder / "new/deeper", nullptr), "");
}

} // namespace
