// The review page over the default branding and English: the category line, the device
// line by device class, the destination fitted into its width with DejaVu Sans, the
// rounded boxes, and the destination chooser (default folder, cancel, refused folders).

#include "gui/tests/GuiTestSupport.h"

#include "pages/tests/PageTestRig.h"
#include "app/src/DeviceProperties.h"
#include "app/src/ScannedDeviceGuard.h"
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

TEST_F(ReviewTest, PathsAreFittedWithTheirRootAndTheLongestTailThatFits)
{
    wxBitmap probe(1, 1, 32);
    wxMemoryDC dc(probe);
    dc.SetFont(wxFont(wxFontInfo(10).FaceName(kTestFace)));
    const auto measure = [&dc](const wxString& text) { return dc.GetTextExtent(text).GetWidth(); };

    // Fifteen characters or fewer: never shortened, however narrow.
    EXPECT_EQ(PageReview::fitPath("/home/ann/Saved", 1, measure), "/home/ann/Saved");
    const wxString path = "/home/ann/Pictures/Recovered files/2024";
    // A path that fits is shown as it is.
    EXPECT_EQ(PageReview::fitPath(path, measure(path), measure), path);
    // Too wide: "/..." and the longest tail that fits.
    const int width = measure("/...Recovered files/2024");
    const wxString fitted = PageReview::fitPath(path, width, measure);
    EXPECT_EQ(fitted, "/...Recovered files/2024");
    EXPECT_LE(measure(fitted), width);
    EXPECT_GT(measure("/.../" + fitted.Mid(4)), width) << "one more character would not fit";
    // Down to 15 characters the text is shown even when it still does not fit.
    EXPECT_EQ(PageReview::fitPath(path, 5, measure), "/... files/2024");
    EXPECT_LE(PageReview::fitPath(path, 5, measure).length(), 15u);
    // A path without the root "/" keeps its first three characters.
    EXPECT_EQ(PageReview::fitPath("relative/folder/below/here", 5, measure), "rel...elow/here");
}

TEST_F(ReviewTest, ValueLinesAreShortenedInTheMiddleKeepingTheFileName)
{
    wxBitmap probe(1, 1, 32);
    wxMemoryDC dc(probe);
    dc.SetFont(wxFont(wxFontInfo(10).FaceName(kTestFace)));
    const auto measure = [&dc](const wxString& text) { return dc.GetTextExtent(text).GetWidth(); };
    const wxString image = "Image file /home/ann/Backups/Memory cards/Card of Ann & Bob.img";
    const wxString model = "SanDisk Extreme Pro 64 GB card";
    struct Case {
        wxString line;
        int width;
        wxString expected;
    };
    const Case cases[] = {
        // A line that fits is shown as it is, however long.
        {image, measure(image), image},
        // The head up to the path's "/", "..." and the longest tail that fits.
        {image, measure("Image file /...Card of Ann & Bob.img"), "Image file /...Card of Ann & Bob.img"},
        {image, measure("Image file /...Bob.img"), "Image file /...Bob.img"},
        // No path in it, or no room beside the head: equal shares of head and tail.
        {model, measure("SanDisk...GB card"), "SanDisk...GB card"},
        {image, measure("Imag...img"), "Imag...img"},
        {"", 0, ""},
        {model, 1, "..."},
    };
    for (const Case& c : cases) {
        const wxString fitted = PageReview::fitLine(c.line, c.width, measure);
        EXPECT_EQ(fitted, c.expected) << c.line << " in " << c.width;
        if (fitted != "...") {
            EXPECT_LE(measure(fitted), c.width) << fitted;
        }
    }

    // On the page: an image file by a long path fits the device value, shortened, and the
    // whole line is its tool tip; a line that fits is shown whole, without a tool tip.
    ASSERT_NE(page, nullptr);
    KvTest::TempFolder folder("kv-review");
    const std::string deep = folder / "Memory cards of the summer holiday at the lake/Camera of Ann and Bob";
    std::filesystem::create_directories(deep);
    const std::string cardImage = deep + "/Card of Ann & Bob.img";
    std::ofstream(cardImage, std::ios::binary) << std::string(64 * 1024, '\0');
    KV::DeviceReference* device = controller->addImageFileDevice(cardImage);
    ASSERT_NE(device, nullptr);
    controller->setSelectedDevice(device->getIdentifier());
    for (int category = 0; category < 4; ++category)
        controller->setCategoryEnabled(category, category == 0);
    page->UpdateContents();
    wxStaticText& value = *page->getDeviceValue();
    const std::string line = "Image file " + cardImage;
    wxClientDC valueDc(&value);
    valueDc.SetFont(value.GetFont());
    const auto measureValue = [&valueDc](const wxString& text) { return valueDc.GetTextExtent(text).GetWidth(); };
    const int width = value.GetClientSize().GetWidth();
    EXPECT_LE(measureValue(value.GetLabelText()), width) << shown(&value);
    EXPECT_EQ(whole(&value), line);
    EXPECT_EQ(shown(&value), WXUtils::toUtf8(PageReview::fitLine(WXUtils::fromUtf8(line), width, measureValue)));
    EXPECT_NE(shown(&value), line) << "the long line is shortened";
    EXPECT_EQ(shown(&value).rfind("Image file /...", 0), 0u) << shown(&value);
    EXPECT_EQ(shown(page->getCategoryValue()), "Images");
    EXPECT_TRUE(page->getCategoryValue()->GetToolTipText().empty());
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
