// The page gallery: the program's frame on the welcome page naming where it kept the finds
// of a run stopped before its save, on the type-and-brand, device and review pages and on
// the scan page at work past its first finds and after its end, the toolkit's folder
// chooser that the review page opens, and the device image dialog during a copy, on the
// default branding, written as PNG files into the folder given as argument. The scanned
// card is an image file with photos spread over it and empty stretches between them, so
// the scan can be caught at work. Run on an X server with a fresh home
// (scripts/screenshots.sh runs it under xvfb-run):
//
//     kv_page_gallery OUT_DIR
//
// The branding and the translations are those beside the program; the language is the one
// the locale chooses. The screen is read
// back through Xlib (XGetImage), so no other program is needed.

#include "WXWindowFactory.h"
#include "app/src/KVController.h"
#include "app/src/MessageSeam.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "app/src/Save/SaveThread.h"
#include "devices/src/BackupThread.h"
#include "engine/src/DeviceReference.h"
#include "gui/gallery/ScreenShot.h"
#include "gui/src/DialogSave.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXDeviceIconDecoder.h"
#include "gui/src/WXImageKit.h"
#include "gui/src/WXScanBitmapMaker.h"
#include "gui/src/WXText.h"
#include "gui/src/WXThumbnails.h"
#include "gui/src/WindowMain.h"
#include "gui/src/WindowSplash.h"
#include "pages/src/PageReview.h"
#include "pages/src/PageScan.h"
#include "pages/src/PageWelcome.h"
#include "scratch/src/FindRecord.h"
#include "scratch/src/ScratchFileSource.h"
#include "scratch/src/WorkDirectories.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/generic/statbmpg.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

std::optional<ScreenShot> g_shots;

// Messages go to standard output: the gallery answers nothing.
class PrintedMessages : public Application::MessageSeam {
public:
    int showMessage(const std::u16string& message, const std::u16string&, int, void*) override
    {
        std::cout << "message: " << WXUtils::toUtf8(WXUtils::fromWide(message)) << "\n";
        return mbOk;
    }
    void showFatalError(const std::u16string& message, const std::u16string&) override
    {
        std::cerr << "kv_page_gallery: " << WXUtils::toUtf8(WXUtils::fromWide(message)) << "\n";
    }
    void endProcess(int exitCode) override { std::_Exit(exitCode); }
};

// The dialog copying slowly, so that it can be seen at work.
class SlowDialog : public DialogSave {
public:
    using DialogSave::DialogSave;

protected:
    std::unique_ptr<Devices::BackupThread> createThread(const std::string& path) override
    {
        const KV::DeviceReference* device = KVController::getInstance()->findSelectedDevice();
        if (!device || !device->getDevice())
            return nullptr;
        Devices::BackupThread::Options options;
        options.overwrite = true;
        options.maxBytesPerSecond = 64 << 20;
        return std::make_unique<Devices::BackupThread>(*device->getDevice(), path, options);
    }
};

// The screen rectangle, in device pixels, of the top window the X server shows.
wxRect topWindowRect()
{
    Display* display = static_cast<Display*>(wxGetDisplay());
    wxRect rect;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!display || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return rect;
    for (unsigned i = count; i-- > 0 && rect.IsEmpty();) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            attributes.width > 1 && attributes.height > 1)
            rect = wxRect(attributes.x, attributes.y, attributes.width, attributes.height);
    }
    if (children)
        XFree(children);
    return rect;
}

// Photos made here, laid at `step` bytes apart (the first one step in) into an image file
// of `size` bytes whose rest stays empty (a sparse file).
bool writeCard(const std::string& path, std::uint64_t size, int photos, std::uint64_t step)
{
    std::ofstream card(path, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < photos && card; ++i) {
        wxImage picture(480, 360);
        for (int y = 0; y < picture.GetHeight(); ++y)
            for (int x = 0; x < picture.GetWidth(); ++x)
                picture.SetRGB(x, y, static_cast<unsigned char>((x + 40 * i) & 0xFF),
                               static_cast<unsigned char>((y * 2 + 90 * i) & 0xFF),
                               static_cast<unsigned char>(((x ^ y) + 30 * i) & 0xFF));
        wxMemoryOutputStream bytes;
        if (!picture.SaveFile(bytes, wxBITMAP_TYPE_JPEG))
            return false;
        std::string data(bytes.GetLength(), '\0');
        bytes.CopyTo(data.data(), data.size());
        card.seekp(static_cast<std::streamoff>((i + 1) * step));
        card.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    card.seekp(static_cast<std::streamoff>(size - 1));
    card.put('\0');
    return static_cast<bool>(card);
}

// Leaves in the program's temporary folder what a run killed before its save leaves: three
// finds written whole and recorded, which the program keeps at its start and names on its
// first page, with what may be done with them; beside them, six folders of finds that
// earlier runs kept, more than the page has rows for.
bool leaveFindsOfStoppedRun()
{
    // A user's cache folder deep in long folder names: the first page names the folder in a
    // line of its own width, shortened in its middle.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
        const std::string deep = std::string(cache) +
                                 "/Folders of a user who keeps everything in long names/Cached files of the "
                                 "programs started from the desktop";
        ::setenv("XDG_CACHE_HOME", deep.c_str(), 1);
    }
    const std::string temp = WorkDirectories().getTempFolder();
    std::error_code error;
    if (temp.empty() || (std::filesystem::create_directories(temp, error), error))
        return false;
    std::filesystem::permissions(temp, std::filesystem::perms::owner_all, error);
    KVApp::FolderScratchSource killed(WorkDirectories::scratchFolderOf(temp));
    if (!killed.holdAndClean()) {
        std::cerr << "kv_page_gallery: " << killed.getRefusal() << "\n";
        return false;
    }
    for (int i = 1; i <= 3; ++i) {
        const std::string bytes(2000, static_cast<char>('0' + i));
        Utils::Result result = Utils::resOK;
        std::unique_ptr<Files::File> file = killed.createScratchFile(bytes.size(), result);
        if (!file)
            return false;
        file->seek(0, Utils::RandomAccessStream::seekBegin);
        if (file->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != bytes.size())
            return false;
        file->close();
        FindRecord::Find find;
        find.extension = "jpg";
        find.name = "IMG_000" + std::to_string(i) + ".JPG";
        killed.findWhole(*file, find);
    }
    for (int run = 1; run <= 6; ++run) {
        const std::string kept = temp + "/2024-05-0" + std::to_string(run) + " 07.0" + std::to_string(run) + " unsaved";
        std::filesystem::create_directories(kept, error);
        for (int i = 1; i <= run + 9; ++i)
            std::ofstream(kept + "/File" + std::to_string(100 + i) + ".JPG") << "photo";
    }
    return true;
}

} // namespace

class PageGalleryApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    void takePictures();
    void takeLongReviewPicture(WXUtils::WindowMain& frame);
    void takeScanPictures(WXUtils::WindowMain& frame);
    // The first page while the kept finds of its first row are saved (the first files
    // saved, the rest held), then after.
    void takeKeptSavePictures(WXUtils::WindowMain& frame);
    // A find whose bytes the engine could not vouch for, in the strip of the ended scan.
    void takeNotVerifiedPicture(WXUtils::WindowMain& frame);
    void takeFolderDialogPicture();
    // Lets the toolkit run (the controller's tick among it) until the condition holds or
    // `milliseconds` have passed; whether it holds.
    static bool settleUntil(const std::function<bool()>& condition, int milliseconds);

    PrintedMessages m_messages;
    WXWindowFactory m_windows;
    WXDeviceIconDecoder m_icons;
    WXScanBitmapMaker m_bitmaps;
    std::unique_ptr<KVController> m_controller;
    std::string m_work;
    std::unique_ptr<KVApp::FolderScratchSource> m_scratch;
};

bool PageGalleryApp::OnInit()
{
    UIResources::registerImageHandlers();
    if (!leaveFindsOfStoppedRun()) {
        std::cerr << "kv_page_gallery: could not leave the finds of a stopped run\n";
        g_shots->fail();
    }
    // The program's image kit, which the thumbnail and preview producers decode with.
    Image::WXImageKit::installDefault();
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    Application::StartupOptions options;
    options.brandingFile = (self.parent_path() / "KV5.OEM").string();
    options.translationFolder = (self.parent_path() / "lng").string();
    UISeams seams;
    seams.windows = &m_windows;
    seams.pages = &m_windows;
    seams.messages = &m_messages;
    m_controller = std::make_unique<KVController>(options, seams);
    // The start-up picture stays above the frame for its time: not in these pictures.
    WXUtils::WindowSplash::closeAll();
    m_controller->setDeviceIconDecoder(&m_icons);
    // Thumbnails and previews on toolkit bitmaps, as in the program.
    m_controller->useImageCaches(&m_bitmaps);
    if (!m_controller->getMainWindow()) {
        std::cerr << "kv_page_gallery: the main window did not open\n";
        g_shots->fail();
        return false;
    }
    // The deferred page actions (the device refresh) run on idle, as in the program.
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        event.Skip();
        if (m_controller)
            m_controller->onIdle();
    });
    m_work = g_shots->getFolder() + "/.gallery-work";
    std::filesystem::create_directories(m_work, error);
    CallAfter([this] { takePictures(); });
    return true;
}

void PageGalleryApp::takePictures()
{
    auto* frame = dynamic_cast<WXUtils::WindowMain*>(m_controller->getMainWindow());
    ScreenShot::settle(400);
    g_shots->shoot(*frame, "page-welcome-kept.png", 600);
    takeKeptSavePictures(*frame);
    m_controller->setCategoryEnabled(0, true);
    m_controller->setCategoryEnabled(1, true);
    m_controller->setSelectedBrand("Canon");
    m_controller->showPage(1);
    g_shots->shoot(*frame, "page-typebrand.png", 600);

    // An image file stands in for a card, so the page shows the same rows everywhere.
    const std::string image = m_work + "/card.img";
    // Spread over the card, so that the scan is seen at work well past its start.
    if (!writeCard(image, std::uint64_t(1) << 30, 8, std::uint64_t(96) << 20)) {
        std::cerr << "kv_page_gallery: could not write " << image << "\n";
        g_shots->fail();
    }
    if (const KV::DeviceReference* device = m_controller->addImageFileDevice(image))
        m_controller->setSelectedDevice(device->getIdentifier());
    m_controller->showPage(2);
    g_shots->shoot(*frame, "page-device.png", 800);

    SlowDialog dialog(frame);
    wxTimer timer;
    bool taken = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (taken || !dialog.IsShownOnScreen())
            return;
        taken = true;
        g_shots->shoot(dialog, "dialog-save.png", 1500);
        wxCommandEvent cancel(wxEVT_BUTTON, DialogSave::idCancel);
        cancel.SetEventObject(dialog.getCancelButton());
        dialog.getCancelButton()->GetEventHandler()->ProcessEvent(cancel);
    });
    timer.Start(50);
    dialog.startBackup(m_work + "/Backup.IMG");
    timer.Stop();
    if (!taken) {
        std::cerr << "kv_page_gallery: the device image dialog did not show\n";
        g_shots->fail();
    }
    takeScanPictures(*frame);
    frame->Close(true);
}

void PageGalleryApp::takeFolderDialogPicture()
{
    // The toolkit's own folder chooser, as the review page's destination button opens it:
    // its buttons and places speak the user's language.
    struct DialogCatcher : wxModalDialogHook {
        wxDialog* dialog = nullptr;
        int Enter(wxDialog* shown) override
        {
            dialog = shown;
            return wxID_NONE;
        }
        void Exit(wxDialog*) override {}
    } catcher;
    catcher.Register();
    wxTimer timer;
    bool taken = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (taken || !catcher.dialog || !catcher.dialog->IsShownOnScreen())
            return;
        taken = true;
        // The native dialog's size is GTK's, not the toolkit window's: the picture is the
        // window the X server shows on top, with the frame it opens over.
        ScreenShot::settle(1500);
        wxRect shown = topWindowRect();
        if (wxWindow* frame = dynamic_cast<wxWindow*>(m_controller->getMainWindow()))
            shown.Union(ScreenShot::serverRect(*frame));
        g_shots->save(ScreenShot::grabScreen(shown), "dialog-folder.png");
        catcher.dialog->EndModal(wxID_CANCEL);
    });
    timer.Start(50);
    if (auto* page = dynamic_cast<wxWindow*>(m_controller->getCurrentPage())) {
        wxCommandEvent click(wxEVT_BUTTON, PageReview::kDestinationButtonId);
        page->GetEventHandler()->ProcessEvent(click);
    }
    timer.Stop();
    catcher.Unregister();
    if (!taken) {
        std::cerr << "kv_page_gallery: the folder dialog did not show\n";
        g_shots->fail();
    }
}

bool PageGalleryApp::settleUntil(const std::function<bool()>& condition, int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition())
            return true;
        ScreenShot::settle(20);
    }
    return condition();
}

void PageGalleryApp::takeLongReviewPicture(WXUtils::WindowMain& frame)
{
    // An image file and a destination deep in folders with long names: the review rows
    // shorten and wrap them.
    const std::string device = m_controller->getSelectedDevice();
    const std::string saveDirectory = m_controller->getSaveDirectory();
    const std::string deep = m_work + "/Speicherkarten vom Sommerurlaub am See/Sicherungen/Kamera von Anna und Bernd";
    const std::string destination = m_work + "/Wiederhergestellte Dateien vom Sommer/Urlaub am See/Bilder der Kamera";
    std::filesystem::create_directories(deep);
    std::filesystem::create_directories(destination);
    std::ofstream(deep + "/card.img", std::ios::binary) << std::string(64 * 1024, '\0');
    if (const KV::DeviceReference* image = m_controller->addImageFileDevice(deep + "/card.img"))
        m_controller->setSelectedDevice(image->getIdentifier());
    m_controller->setSaveDirectory(destination);
    g_shots->shoot(frame, "page-review-long.png", 600);
    m_controller->setSelectedDevice(device);
    m_controller->setSaveDirectory(saveDirectory);
}

void PageGalleryApp::takeScanPictures(WXUtils::WindowMain& frame)
{
    m_controller->setSaveDirectory(m_work + "/Recovered");
    m_scratch = std::make_unique<KVApp::FolderScratchSource>(m_work + "/scratch");
    m_controller->setScratchFileSource(m_scratch.get());
    m_controller->showPage(KVController::pgReview);
    g_shots->shoot(frame, "page-review.png", 600);
    takeFolderDialogPicture();
    takeLongReviewPicture(frame);

    m_controller->showPage(KVController::pgScan);
    auto* page = dynamic_cast<PageScan*>(m_controller->getCurrentPage());
    KVApp::ScanResult& result = m_controller->getScanResult();
    const std::function<std::size_t()> completed = [&result] {
        std::size_t count = 0;
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            count += result.getItem(i)->getStatus() == KVApp::ScanResultItem::stCompleted ? 1 : 0;
        return count;
    };
    // The scan at work, as the user sees it: a few finds with their thumbnails and the first
    // one's preview, and the progress going on. It is held at the third find until the
    // pictures are in, then goes on for the picture.
    if (!page || !settleUntil([&] { return m_controller->isScanning() && completed() >= 3; }, 60000)) {
        std::cerr << "kv_page_gallery: the scan found nothing (running " << m_controller->isScanning() << ")\n";
        g_shots->fail();
        return;
    }
    m_controller->pauseScan();
    m_controller->updateControlStates();
    settleUntil([&] { return page->getStrip()->getItemCount() >= 2; }, 5000);
    page->getStrip()->setSelection(0);
    const std::function<bool()> pictures = [&] {
        bool thumbnails = result.getItemCount() > 0;
        for (std::size_t i = 0; i < result.getItemCount(); ++i)
            thumbnails = thumbnails && (result.getItem(i)->getStatus() != KVApp::ScanResultItem::stCompleted ||
                                        result.getItem(i)->getThumbnailState() == KVApp::ScanResultItem::isLoaded);
        return thumbnails && page->getPreviewImage()->GetBitmap().IsOk();
    };
    settleUntil(pictures, 10000);
    m_controller->resumeScan();
    m_controller->updateControlStates();
    settleUntil([&] { return !m_controller->isScanPaused(); }, 2000);
    g_shots->shoot(frame, "page-scan-running.png", 150);
    if (!m_controller->isScanning() || m_controller->isScanPaused()) {
        std::cerr << "kv_page_gallery: the scan was not running for its picture\n";
        g_shots->fail();
    }
    if (!settleUntil([&] { return !m_controller->isScanning(); }, 120000)) {
        std::cerr << "kv_page_gallery: the scan did not end\n";
        g_shots->fail();
        return;
    }
    m_controller->updateControlStates();
    g_shots->shoot(frame, "page-scan-end.png", 600);
    takeNotVerifiedPicture(frame);
}

void PageGalleryApp::takeKeptSavePictures(WXUtils::WindowMain& frame)
{
    auto* page = dynamic_cast<PageWelcome*>(m_controller->getCurrentPage());
    if (!page) {
        std::cerr << "kv_page_gallery: the first page is not shown\n";
        g_shots->fail();
        return;
    }
    const std::string saveDirectory = m_controller->getSaveDirectory();
    m_controller->setSaveDirectory(m_work + "/Recovered kept");
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<int>>(0);
    m_controller->setKeptFindsSaveThreadFactory([released, started](bool) {
        auto thread = std::make_unique<KVApp::SaveThread>(false);
        thread->setJobStartHook([released, started](const std::string&) {
            if (++*started > 4)
                while (!released->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        return thread;
    });
    page->saveKeptFinds(0);
    settleUntil([&] { return started->load() > 4; }, 5000);
    g_shots->shoot(frame, "page-welcome-kept-saving.png", 300);
    released->store(true);
    if (!settleUntil([&] { return !m_controller->isSaving(); }, 20000)) {
        std::cerr << "kv_page_gallery: the save of kept finds did not end\n";
        g_shots->fail();
    }
    g_shots->shoot(frame, "page-welcome-kept-saved.png", 600);
    m_controller->setKeptFindsSaveThreadFactory({});
    m_controller->setSaveDirectory(saveDirectory);
}

void PageGalleryApp::takeNotVerifiedPicture(WXUtils::WindowMain& frame)
{
    KVApp::ScanResult& result = m_controller->getScanResult();
    if (result.getItemCount() == 0)
        return;
    // Copies of the first find as files found by name, one in each state a find that is not
    // whole can be in: a check found it damaged, nothing could vouch for it, its check runs.
    struct Shown {
        const char* name;
        const char* scratch;
        FileInf::FindVerdict verdict;
    };
    const Shown shown[] = {
        {"IMG_0042.JPG", "KV00000000000000AB",
         FileInf::FindVerdict::contradicted(4096, "its picture data stop decoding; cut where they stop")},
        {"IMG_0043.JPG", "KV00000000000000AC",
         FileInf::FindVerdict::notVerified("the volume was rebuilt with a layout its directories do not confirm")},
        {"IMG_0044.JPG", "KV00000000000000AD", FileInf::FindVerdict().pending()},
    };
    for (const Shown& find : shown) {
        const std::string scratch = m_work + "/scratch/" + find.scratch;
        std::error_code error;
        std::filesystem::copy_file(result.getItem(0)->getScratchPath(), scratch,
                                   std::filesystem::copy_options::overwrite_existing, error);
        KVApp::ScanThreadEventFileRecoverableFileSystem event;
        event.name = find.name;
        event.scratchPath = scratch;
        event.verdict = find.verdict;
        result.handleEvent(event);
    }
    if (auto* page = dynamic_cast<PageScan*>(m_controller->getCurrentPage())) {
        page->getStrip()->setScrollPosition(1 << 20);
        // The damaged one selected: its details say why.
        page->getStrip()->setSelection(page->getStrip()->getItemCount() - 3);
    }
    m_controller->updateControlStates();
    g_shots->shoot(frame, "page-scan-not-verified.png", 600);
}

int PageGalleryApp::OnExit()
{
    m_controller.reset();
    std::error_code error;
    std::filesystem::remove_all(m_work, error);
    return wxApp::OnExit();
}

wxIMPLEMENT_APP_NO_MAIN(PageGalleryApp);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: kv_page_gallery OUT_DIR\n";
        return 2;
    }
    g_shots.emplace("kv_page_gallery", argv[1]);
    // As in the program: a toolkit assertion must not open its dialog over the windows
    // being photographed.
    wxDisableAsserts();
    const int result = wxEntry(argc, argv);
    return g_shots->hasFailed() ? 1 : result;
}
