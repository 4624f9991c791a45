// The wizard on a copy of a card that stopped before the card's end: a FAT32 card (mkfs.vfat,
// 512-byte clusters, photos made by ImageMagick copied into DCIM by mtools) cut inside one of
// its photos, opened as an image file and scanned on the wizard's road. The scan page's end,
// the save page's summary and the completed page say that the device ends before its volume
// and how much of it is missing, in English and in German; the photos that lie whole in the
// copy are saved whole with their own bytes. The whole card says nothing of the kind.
// With KV_SCREENSHOTS set (scripts/screenshots.sh), the three pages are written there in
// both languages.

#include "gui/tests/GuiTestSupport.h"

#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/tests/AppTestSupport.h"
#include "engine/src/Kelvane.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WXScanBitmapMaker.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowMain.h"
#include "pages/src/PageCompleted.h"
#include "pages/src/PageSave.h"
#include "pages/src/PageScan.h"
#include "pages/tests/PageTestRig.h"
#include "scratch/src/ScratchFileSource.h"
#include "settings/src/BrandDefinition.h"
#include "testsupport/FileBytes.h"
#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/ToolRunner.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace GuiTest;

constexpr int kPhotos = 20;
// ".", ".." and 14 photos fill DCIM's first cluster; its second lies after the photos.
constexpr int kPhotosBeforeTheCut = 14;

std::string photoName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
    return name;
}

std::string run(const std::vector<std::string>& argv, const std::string& folder)
{
    KvTest::ToolOptions options;
    options.workingDir = folder;
    options.environment = {"MTOOLS_SKIP_CHECK=1", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
    return result.exitCode == 0 ? std::string() : argv[0] + " failed: " + result.err;
}

// card.img and photos/IMG_NNNN.JPG: the photos copied into DCIM by one mcopy, which puts the
// folder's later clusters after them.
KvTest::CachedFixture card()
{
    return KvTest::cachedFixture(
        "cut-image-pages-card",
        "convert -size 320x256 xc: +noise Random -seed 1150 -crop 64x64 +repage -quality 85 tile-%02d.jpg; "
        "mkfs.vfat -F 32 -S 512 -s 1 -n CARD -C card.img 40960; mmd DCIM; one mcopy of IMG_0001.JPG.. into DCIM",
        {"convert", "mkfs.vfat", "mmd", "mcopy"}, [](const std::string& folder) {
            fs::create_directories(folder + "/photos");
            if (std::string problem = run({"convert", "-size", "320x256", "xc:", "+noise", "Random", "-seed", "1150",
                                           "-crop", "64x64", "+repage", "-quality", "85", "photos/tile-%02d.jpg"},
                                          folder);
                !problem.empty())
                return problem;
            std::vector<std::string> copy = {"mcopy", "-i", "card.img"};
            for (int i = 0; i < kPhotos; ++i) {
                char tile[32];
                std::snprintf(tile, sizeof tile, "photos/tile-%02d.jpg", i);
                std::error_code error;
                fs::rename(folder + "/" + tile, folder + "/photos/" + photoName(i), error);
                if (error)
                    return std::string("convert made no ") + tile;
                copy.push_back("photos/" + photoName(i));
            }
            copy.push_back("::/DCIM/");
            for (const auto& step : {std::vector<std::string>{"mkfs.vfat", "-F", "32", "-S", "512", "-s", "1", "-n",
                                                              "CARD", "-C", "card.img", "40960"},
                                     std::vector<std::string>{"mmd", "-i", "card.img", "::/DCIM"}, copy})
                if (std::string problem = run(step, folder); !problem.empty())
                    return problem;
            return std::string();
        });
}

class CutImagePages : public testing::Test, protected PageTest::Rig {
protected:
    CutImagePages()
    {
        Options options = withMessages(&messages);
        options.bitmaps = &bitmaps;
        start(options);
        controller->setSaveDirectory(machine.path("saved"));
        for (int category = 0; category < 4; ++category)
            controller->setCategoryEnabled(category, true);
        controller->setSelectedBrand(controller->getBrands().front()->getDisplayName());
        fs::create_directories(machine.path("scratch"));
        scratch = std::make_unique<KVApp::FolderScratchSource>(machine.path("scratch/.kvc"));
        controller->setScratchFileSource(scratch.get());
    }
    ~CutImagePages() override { stop(); }

    // The image opened as a device and scanned on the scan page to its end.
    PageScan* scanOnThePage(const std::string& image)
    {
        controller->getEngine().addVirtualDevice(image, 512, 0, 0);
        controller->refreshDevices();
        controller->setSelectedDevice(image);
        controller->showPage(KVController::pgScan);
        auto* page = current<PageScan>();
        if (!page)
            return nullptr;
        const bool ended = pumpUntil(
            [&] {
                controller->onIdle();
                controller->runTick();
                return page->getScanController() && page->getScanController()->isFinished() &&
                       !controller->isScanning();
            },
            60000);
        EXPECT_TRUE(ended);
        controller->runTick();
        settle(30);
        return page;
    }
    void changeLanguage(const char* language)
    {
        controller->setLanguage(language);
        frame->updateTexts();
        controller->getCurrentPage()->UpdateTexts();
        controller->getCurrentPage()->UpdateContents();
        settle(30);
    }
    // scripts/screenshots.sh sets KV_SCREENSHOTS to a folder: the frame is written there.
    void shoot(const std::string& name, const char* language)
    {
        const char* folder = std::getenv("KV_SCREENSHOTS");
        if (!folder || !*folder)
            return;
        settle(300);
        // In the X server's pixels, with the window manager's frame where there is one: twice
        // the toolkit's under GDK_SCALE=2.
        const ServerGeometry placed = serverGeometry(*frame);
        const wxImage shot = placed.problem.empty() ? screenPixels(placed.frame) : screenshot(*frame);
        if (shot.IsOk())
            shot.SaveFile(std::string(folder) + "/" + name + "-" + language + ".png", wxBITMAP_TYPE_PNG);
    }
    static std::string shown(wxWindow* text)
    {
        wxString lines = text->GetToolTipText().empty() ? text->GetLabel() : text->GetToolTipText();
        lines.Replace("\n", " ");
        return WXUtils::toUtf8(lines);
    }

    AppTest::RecordingMessages messages;
    WXScanBitmapMaker bitmaps;
    std::unique_ptr<KVApp::FolderScratchSource> scratch;
};

// What each page says of the missing 41,228,288 bytes (41.2 MB), by language.
const std::map<std::string, std::string> kScanEnd = {
    {"en", "Scan completed. The device ends 41.2 MB before the end of its volume."},
    {"de", "Suche abgeschlossen. Das Gerät endet 41,2 MB vor dem Ende seines Laufwerks."}};
const std::map<std::string, std::string> kSummary = {
    {"en", "The device ends before its volume: the last 41.2 MB of the volume are missing, so files that lay there "
           "were not found."},
    {"de", "Das Gerät endet vor seinem Laufwerk: Die letzten 41,2 MB des Laufwerks fehlen, daher wurden Dateien, die "
           "dort lagen, nicht gefunden."}};

TEST_F(CutImagePages, TheScanSaveAndCompletedPagesSayTheDeviceEndsBeforeItsVolume)
{
    const KvTest::CachedFixture made = card();
    if (!made.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << made.problem;
    const std::vector<std::uint8_t> whole = KvTest::readWholeFile(made.folder + "/card.img");
    const std::vector<std::uint8_t> cutPhoto =
        KvTest::readWholeFile(made.folder + "/photos/" + photoName(kPhotosBeforeTheCut));
    const auto at = std::search(whole.begin(), whole.end(), cutPhoto.begin(), cutPhoto.end());
    ASSERT_NE(at, whole.end());
    // Cut on a sector's border inside the 15th photo: 41,228,288 bytes of the card are missing.
    const std::size_t cut = (static_cast<std::size_t>(at - whole.begin()) / 512 + 2) * 512;
    const std::string image = machine.path("cut.img");
    ASSERT_TRUE(KvTest::writeWholeFile(image, std::vector<std::uint8_t>(whole.begin(), whole.begin() + cut)));
    const double missingMB = static_cast<double>(whole.size() - cut) / 1e6;
    char rounded[16];
    std::snprintf(rounded, sizeof rounded, "%.1f", missingMB);
    ASSERT_EQ(std::string(rounded), "41.2") << "the card's layout moved: the expected texts no longer fit";

    PageScan* scan = scanOnThePage(image);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(controller->getScanResult().getBytesPastEnd(), whole.size() - cut);
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        changeLanguage(language);
        EXPECT_EQ(shown(scan->getProgressText()), kScanEnd.at(language));
        shoot("page-5-scan-cut", language);
    }

    // Every find saved: the photos that lie whole in the copy are saved whole, right.
    for (std::size_t i = 0; i < controller->getScanResult().getItemCount(); ++i)
        controller->getScanResult().getItem(i)->setSelected(true);
    controller->showPage(KVController::pgSave);
    auto* save = current<PageSave>();
    ASSERT_NE(save, nullptr);
    idle();
    ASSERT_TRUE(pumpUntil([&] { return save->getSaveController() && !controller->isSaving(); }, 20000));
    settle(30);
    std::set<std::vector<std::uint8_t>> saved;
    for (const auto& entry : fs::directory_iterator(controller->getSaveFolderPath()))
        if (entry.path().extension() != ".partial")
            saved.insert(KvTest::readWholeFile(entry.path().string()));
    for (int i = 0; i < kPhotosBeforeTheCut; ++i)
        EXPECT_TRUE(saved.count(KvTest::readWholeFile(made.folder + "/photos/" + photoName(i)))) << photoName(i);
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        changeLanguage(language);
        EXPECT_NE(shown(save->getStatusValue()).find(kSummary.at(language)), std::string::npos)
            << shown(save->getStatusValue());
        shoot("page-6-save-cut", language);
    }

    controller->showPage(KVController::pgCompleted);
    auto* completed = current<PageCompleted>();
    ASSERT_NE(completed, nullptr);
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        changeLanguage(language);
        EXPECT_NE(shown(completed->getInfoText()).find(kSummary.at(language)), std::string::npos)
            << shown(completed->getInfoText());
        shoot("page-7-completed-cut", language);
    }
}

TEST_F(CutImagePages, TheWholeCardSaysNothingOfItsEnd)
{
    const KvTest::CachedFixture made = card();
    if (!made.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << made.problem;
    PageScan* scan = scanOnThePage(made.folder + "/card.img");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(controller->getScanResult().getBytesPastEnd(), 0u);
    EXPECT_EQ(shown(scan->getProgressText()), "Scan completed");
}

} // namespace
