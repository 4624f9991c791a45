// The wizard's geometry at the frame's 800 x 600: every page with real content (a FAT card
// image made by mtools and ImageMagick, scanned and saved for real) and every dialog, each
// visible control inside its parent's client area and clear of its siblings, Previous and
// Next visible inside the frame, no text clipped (a long path shortened in its middle). The
// start-up picture's window as large as its picture. Then the frame at the display's scale:
// its size on the X server (xwininfo, import) and the pixels of its texts and of every style
// font against a run at scale 1 (see run-scaled-layout.sh).

#include "PageTestSupport.h"

#include "app/src/Burn/SavedFileSource.h"
#include "app/src/DiscRec/DriveService.h"
#include "app/src/Scan/ScanController.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "scratch/src/ScratchFileSource.h"
#include "engine/src/DeviceReference.h"
#include "gui/src/BrandStyles.h"
#include "gui/src/MessageWindow.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXScanBitmapMaker.h"
#include "gui/src/WXThumbnails.h"
#include "gui/src/WindowAbout.h"
#include "gui/src/WindowBurn.h"
#include "gui/src/WindowOptions.h"
#include "gui/src/WindowSplash.h"
#include "pages/src/PageReview.h"
#include "pages/src/PageSave.h"
#include "pages/src/PageScan.h"
#include "pages/src/PageWelcome.h"
#include "pages/tests/MemoryDialog.h"
#include "settings/src/BrandDefinition.h"
#include "settings/src/Definition.h"
#include "settings/src/Group.h"
#include "settings/src/TranslationManager.h"
#include "settings/src/VariableSet.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/generic/statbmpg.h>
#include <wx/grid.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace {

using namespace PageTest;
using WXUtils::TransparentText;
using WXUtils::WindowMain;
namespace fs = std::filesystem;

// ---- Geometry ---------------------------------------------------------------------------

wxRect clientOnScreen(const wxWindow& window)
{
    return wxRect(window.ClientToScreen(wxPoint(0, 0)), window.GetClientSize());
}

std::string describe(const wxWindow& window)
{
    std::ostringstream out;
    out << WXUtils::toUtf8(window.GetClassInfo()->GetClassName()) << " \"" << WXUtils::toUtf8(window.GetName()) << "\"";
    if (window.GetId() >= 0)
        out << " id " << window.GetId();
    const wxString label = window.GetLabel();
    if (!label.empty())
        out << " '" << WXUtils::toUtf8(label.Left(40)) << "'";
    return out.str();
}

std::string text(const wxRect& rect)
{
    std::ostringstream out;
    out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
    return out.str();
}

// Windows whose children are their own business (grids, lists, text fields) are checked as
// one control; panels are walked into.
bool walkInto(const wxWindow& window)
{
    return window.IsKindOf(wxCLASSINFO(wxPanel)) || window.IsKindOf(wxCLASSINFO(wxDialog)) ||
           window.IsKindOf(wxCLASSINFO(wxFrame));
}

bool labelled(const wxWindow& window)
{
    return !window.GetLabel().empty() &&
           (window.IsKindOf(wxCLASSINFO(TransparentText)) || window.IsKindOf(wxCLASSINFO(wxStaticText)));
}

// Whether the label's text block (wrapped as the control draws it) fits the control.
std::string clipped(TransparentText& label)
{
    if (!label.IsShown() || label.GetLabel().empty())
        return {};
    wxClientDC dc(&label);
    dc.SetFont(label.GetFont());
    const TransparentText::Layout layout = label.computeLayout(dc);
    const wxSize client = label.GetClientSize();
    if (layout.block.width <= client.x && layout.block.height <= client.y)
        return {};
    std::ostringstream out;
    out << describe(label) << ": text " << layout.block.width << "x" << layout.block.height << " in "
        << client.x << "x" << client.y;
    return out.str();
}

std::string text(const wxSize& size)
{
    return std::to_string(size.x) + "x" + std::to_string(size.y);
}

// The pictures a control shows fit it: every state picture of a button within the button
// (a larger one is cut, or spills over its neighbours while the pointer is on it), the
// label a controller drew into a button's pictures within the picture, and a static
// picture within its window.
void checkPictures(const wxWindow& child, const std::string& where, std::vector<std::string>& problems)
{
    const wxSize room = child.GetClientSize();
    const auto fits = [&room](const wxBitmap& bitmap) {
        return !bitmap.IsOk() || (bitmap.GetScaledWidth() <= room.x && bitmap.GetScaledHeight() <= room.y);
    };
    if (const auto* button = dynamic_cast<const WXUtils::TransparentButton*>(&child)) {
        static const char* const states[] = {"normal", "hover", "pressed", "disabled", "focused"};
        for (int state = 0; state < WXUtils::TransparentButton::State_Max; ++state) {
            const wxBitmap& bitmap = button->GetBitmap(static_cast<WXUtils::TransparentButton::State>(state));
            if (!fits(bitmap))
                problems.push_back(where + ": the " + states[state] + " picture " + text(bitmap.GetScaledSize()) +
                                   " of " + describe(child) + " is larger than the button " + text(room));
        }
        const wxBitmap& normal = button->GetBitmapLabel();
        const wxRect box = button->getPictureTextBox();
        if (!button->getPictureText().empty() && normal.IsOk() &&
            !wxRect(wxPoint(0, 0), normal.GetScaledSize()).Contains(box))
            problems.push_back(where + ": the label '" + WXUtils::toUtf8(button->getPictureText()) + "' " + text(box) +
                               " is cut by the picture " + text(normal.GetScaledSize()) + " of " + describe(child));
    } else if (const auto* picture = dynamic_cast<const wxStaticBitmapBase*>(&child)) {
        const wxBitmap bitmap = picture->GetBitmap();
        if (!fits(bitmap))
            problems.push_back(where + ": the picture " + text(bitmap.GetScaledSize()) + " of " + describe(child) +
                               " is larger than its window " + text(room));
    }
}

// A static text whose label (as wrapped) does not fit its window: its words cut off.
std::string clippedStatic(const wxWindow& child)
{
    const auto* label = dynamic_cast<const wxStaticText*>(&child);
    if (!label || label->GetLabelText().empty() ||
        label->HasFlag(wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END))
        return {};
    wxClientDC dc(const_cast<wxStaticText*>(label));
    dc.SetFont(label->GetFont());
    const wxSize text = dc.GetMultiLineTextExtent(label->GetLabelText());
    const wxSize room = label->GetClientSize();
    if (text.x <= room.x && text.y <= room.y)
        return {};
    return describe(child) + ": text " + std::to_string(text.x) + "x" + std::to_string(text.y) + " in " +
           std::to_string(room.x) + "x" + std::to_string(room.y);
}

// A text button lower than its label's text (its words cut), as a window squeezed by the
// window manager's title bar shows it; empty when it is not one.
std::string squashedText(const wxWindow& child)
{
    const auto* button = dynamic_cast<const wxButton*>(&child);
    if (!button || button->GetLabelText().empty())
        return {};
    wxClientDC dc(const_cast<wxButton*>(button));
    dc.SetFont(button->GetFont());
    const int textHeight = dc.GetTextExtent(button->GetLabelText()).y;
    if (button->GetSize().y >= textHeight)
        return {};
    return describe(child) + " is " + std::to_string(button->GetSize().y) + " high for a text " +
           std::to_string(textHeight) + " high";
}

// Every shown child of parent, and so on down: inside the parent's client area, clear of
// its shown siblings (a text over a picture, a picture over a text), not collapsed to
// nothing while it has a label to show, no label's or static text's words cut off, a
// text button at least as tall as its text, and its pictures within it.
void checkTree(const wxWindow& parent, const std::string& where, std::vector<std::string>& problems)
{
    const wxRect client = clientOnScreen(parent);
    std::vector<const wxWindow*> shown;
    for (const wxWindow* child : parent.GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        shown.push_back(child);
        const wxRect rect = child->GetScreenRect();
        if (std::getenv("KV_LAYOUT_DUMP"))
            std::cerr << where << ": " << describe(*child) << " " << text(rect) << " in " << text(client) << "\n";
        if (rect.IsEmpty()) {
            if (labelled(*child))
                problems.push_back(where + ": " + describe(*child) + " has no room (" + text(rect) + ")");
            continue;
        }
        if (auto* label = dynamic_cast<TransparentText*>(const_cast<wxWindow*>(child)))
            if (std::string problem = clipped(*label); !problem.empty())
                problems.push_back(where + ": clipped " + problem);
        checkPictures(*child, where, problems);
        if (std::string problem = squashedText(*child); !problem.empty())
            problems.push_back(where + ": " + problem);
        if (std::string problem = clippedStatic(*child); !problem.empty())
            problems.push_back(where + ": clipped " + problem);
        if (!client.Contains(rect))
            problems.push_back(where + ": " + describe(*child) + " at " + text(rect) + " leaves " + describe(parent) +
                               " " + text(client));
        if (walkInto(*child))
            checkTree(*child, where, problems);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const wxRect a = shown[i]->GetScreenRect();
            const wxRect b = shown[j]->GetScreenRect();
            if (!a.IsEmpty() && !b.IsEmpty() && a.Intersects(b))
                problems.push_back(where + ": " + describe(*shown[i]) + " " + text(a) + " overlaps " +
                                   describe(*shown[j]) + " " + text(b));
        }
    }
}

// The review page's four value lines (plain static texts, which the tree walk does not
// measure): each shown text fits its value's width, and a shortened one carries its whole
// line as the tool tip; the device line names the image file.
std::vector<std::string> checkReviewValues(PageReview& page, const std::string& imagePath)
{
    std::vector<std::string> problems;
    wxStaticText* const values[] = {page.getCategoryValue(), page.getDeviceValue(), page.getBrandValue(),
                                    page.getDestinationValue()};
    for (wxStaticText* value : values) {
        wxClientDC dc(value);
        dc.SetFont(value->GetFont());
        const wxString shown = value->GetLabelText();
        const int width = dc.GetTextExtent(shown).GetWidth();
        if (width > value->GetClientSize().GetWidth())
            problems.push_back("review: clipped value '" + WXUtils::toUtf8(shown) + "': text " +
                               std::to_string(width) + " wide in " + std::to_string(value->GetClientSize().GetWidth()));
    }
    wxStaticText& device = *page.getDeviceValue();
    const wxString tip = device.GetToolTipText();
    const std::string line = WXUtils::toUtf8(tip.empty() ? device.GetLabelText() : tip);
    if (line.find(imagePath) == std::string::npos)
        problems.push_back("review: the device line '" + line + "' does not name " + imagePath);
    if (!tip.empty() && device.GetLabelText() == tip)
        problems.push_back("review: the device line has a tool tip but is not shortened");
    return problems;
}

// The save page's destination: a path too long for its line is shown with its middle left
// out, its start and its dated folder at the end kept, and the whole path as the tool tip.
std::vector<std::string> checkSaveDestination(PageSave& page, const std::string& folder)
{
    std::vector<std::string> problems;
    const wxStaticText& value = *page.getDestinationValue();
    const std::string shown = WXUtils::toUtf8(value.GetLabelText());
    const std::string tip = WXUtils::toUtf8(value.GetToolTipText());
    const std::string name = fs::path(folder).filename().string();
    if (tip != folder)
        problems.push_back("save: the destination's tool tip '" + tip + "' is not " + folder);
    if (shown == folder || shown.find("...") == std::string::npos)
        problems.push_back("save: the destination '" + shown + "' is not shortened in its middle");
    if (shown.rfind(folder.substr(0, 5), 0) != 0 || shown.size() < name.size() ||
        shown.compare(shown.size() - name.size(), name.size(), name) != 0)
        problems.push_back("save: the destination '" + shown + "' does not keep the start and the end of " + folder);
    return problems;
}

std::vector<TransparentText*> frameTexts(const WindowMain& frame)
{
    std::vector<TransparentText*> texts = {frame.getStepLabel(), frame.getPageName(), frame.getPageDescription(),
                                           frame.getPreviousLabel(), frame.getNextLabel()};
    // The application name and the three button labels of the top area.
    std::vector<wxWindow*> pending{frame.GetChildren().begin(), frame.GetChildren().end()};
    while (!pending.empty()) {
        wxWindow* window = pending.back();
        pending.pop_back();
        if (window->GetId() == WindowMain::idHeaderArea || window->GetId() == WindowMain::idPageArea ||
            window->GetId() == WindowMain::idFooter)
            continue;
        if (auto* label = dynamic_cast<TransparentText*>(window))
            texts.push_back(label);
        for (wxWindow* child : window->GetChildren())
            pending.push_back(child);
    }
    return texts;
}

// The frame with its current page: the tree (the header and footer texts among it) and the
// navigation buttons.
std::vector<std::string> checkFrame(WindowMain& frame, const std::string& where, bool firstPage)
{
    std::vector<std::string> problems;
    checkTree(frame, where, problems);
    const wxRect client = clientOnScreen(frame);
    for (const int id : {WindowMain::idPrevious, WindowMain::idNext}) {
        wxWindow* button = frame.getButton(id);
        wxWindow* label = id == WindowMain::idNext ? static_cast<wxWindow*>(frame.getNextLabel())
                                                   : static_cast<wxWindow*>(frame.getPreviousLabel());
        const bool expected = id == WindowMain::idNext || !firstPage;
        for (wxWindow* window : {button, label}) {
            if (window->IsShownOnScreen() != expected)
                problems.push_back(where + ": " + describe(*window) + (expected ? " is not shown" : " is shown"));
            else if (expected && (window->GetScreenRect().IsEmpty() || !client.Contains(window->GetScreenRect())))
                problems.push_back(where + ": " + describe(*window) + " " + text(window->GetScreenRect()) +
                                   " is not inside the frame " + text(client));
        }
    }
    return problems;
}

std::vector<std::string> checkDialog(wxDialog& dialog, const std::string& where)
{
    std::vector<std::string> problems;
    checkTree(dialog, where, problems);
    return problems;
}

// How long a check waits for the X server and the window manager to settle, in ms: each of
// its looks at the server starts programs (xwininfo, xprop), which take a second or more on
// a loaded machine. A check that holds ends the wait at once.
constexpr int kSettleLimit = 30000;

// How much larger than designed a dialog may grow for its content, in logical pixels.
constexpr int kGrowth = 8;

// The dialog as the X server has it: the client area it is designed for (when it has a
// designed size; the window manager's title bar and borders come around it), and its frame
// centred over the main frame's.
std::vector<std::string> checkPlacement(const wxTopLevelWindow& dialog, const WindowMain& frame, const wxSize& designed,
                                        const std::string& where)
{
    std::vector<std::string> problems;
    const double scale = dialog.GetContentScaleFactor();
    const ServerGeometry shown = serverGeometry(dialog);
    const ServerGeometry under = serverGeometry(frame);
    if (!shown.problem.empty() || !under.problem.empty())
        return {where + ": " + shown.problem + under.problem};
    if (designed != wxDefaultSize) {
        // At least the designed size; more only where the content needs it (the theme's
        // controls are taller than the layout allows for), which the tree check finds whole.
        const wxSize expected(std::lround(designed.x * scale), std::lround(designed.y * scale));
        const wxSize size = shown.client.GetSize();
        if (size.x < expected.x || size.y < expected.y || size.x > expected.x + kGrowth * scale ||
            size.y > expected.y + kGrowth * scale)
            problems.push_back(where + ": the client area is " + text(size) + ", designed " + text(expected));
    }
    const wxPoint centre = shown.frame.GetPosition() + shown.frame.GetSize() / 2;
    const wxPoint middle = under.frame.GetPosition() + under.frame.GetSize() / 2;
    const int tolerance = std::lround(4 * scale);
    if (std::abs(centre.x - middle.x) > tolerance || std::abs(centre.y - middle.y) > tolerance)
        problems.push_back(where + ": the window " + text(shown.frame) + " is not centred over the frame " +
                           text(under.frame));
    return problems;
}

std::string joined(const std::vector<std::string>& problems)
{
    std::string out;
    for (const std::string& problem : problems)
        out += "\n  " + problem;
    return out;
}

// ---- The card -----------------------------------------------------------------------------

// A 4 MiB FAT card with three photos, a PNG and a text file by long names; one photo deleted.
KvTest::CachedFixture card()
{
    return KvTest::cachedFixture(
        "layout-card", "layout-card-v1", {"convert", "mkfs.vfat", "mcopy", "mdel"},
        [](const std::string& folder) -> std::string {
            KvTest::ToolOptions options;
            options.workingDir = folder;
            options.environment = {"MTOOLS_SKIP_CHECK=1"};
            const std::vector<std::vector<std::string>> steps = {
                {"convert", "-size", "320x240", "gradient:red-blue", "-quality", "90", "Holiday at the lake 001.jpg"},
                {"convert", "-size", "240x320", "gradient:green-white", "-quality", "90",
                 "Holiday at the lake 002 portrait.jpg"},
                {"convert", "-size", "640x120", "plasma:fractal", "-seed", "7", "-quality", "85", "Panorama.jpg"},
                {"convert", "-size", "200x160", "xc:green", "-fill", "white", "-draw", "circle 100,80 60,60",
                 "Drawing.png"},
                {"mkfs.vfat", "-C", "card.img", "4096"},
                {"mcopy", "-i", "card.img", "Holiday at the lake 001.jpg", "Holiday at the lake 002 portrait.jpg",
                 "Panorama.jpg", "Drawing.png", "::/"},
                {"mdel", "-i", "card.img", "::/Panorama.jpg"},
            };
            for (const auto& step : steps) {
                const KvTest::ToolResult result = KvTest::runToolWith(step, options);
                if (result.exitCode != 0)
                    return step[0] + ": " + result.err;
            }
            return {};
        });
}

class FileList : public SavedFileSource {
public:
    std::vector<SavedFile> getSavedFiles() const override { return files; }
    std::vector<SavedFile> files;
};

class LayoutTest : public testing::Test {
protected:
    LayoutTest() { DiscRec::DriveService::instance().setRealDrivesEnabled(false); }
    ~LayoutTest() override
    {
        if (wizard) {
            KVController& c = *wizard->controller;
            if (c.isScanning())
                c.cancelScan();
            pumpUntil([&c] {
                c.runTick();
                return !c.isScanning() && !c.isSaving();
            });
            c.setScratchFileSource(nullptr);
        }
        wizard.reset();
        DiscRec::DriveService::instance().removePseudoRecorders();
    }
    void start()
    {
        wizard = std::make_unique<Wizard>();
        wizard->controller->useImageCaches(&bitmaps);
    }
    KVController& controller() { return *wizard->controller; }
    WindowMain& frame() { return *wizard->frame; }
    // Runs the controller's ticks and the toolkit's events until the condition holds.
    bool tickUntil(const std::function<bool()>& condition, int limitMilliseconds = 30000)
    {
        return pumpUntil(
            [&] {
                controller().runTick();
                return condition();
            },
            limitMilliseconds);
    }
    // Shows the page and waits until the frame has laid it out on screen.
    void show(int number)
    {
        controller().showPage(number);
        ASSERT_TRUE(pumpUntil([&] {
            wxWindow* page = dynamic_cast<wxWindow*>(controller().getCurrentPage());
            return page && isOnScreen(*page) && controller().getCurrentPageNumber() == number;
        }));
        wizard->idle();
    }

    // The wizard in another language than the machine's (empty: leave it).
    void useLanguage(const std::string& language)
    {
        if (language.empty())
            return;
        controller().setLanguage(language);
        ASSERT_EQ(controller().getTranslations()->getCurrentLanguageID(), language);
        frame().updateTexts();
    }
    void checkEveryPage(const std::string& language);
    void checkDialogs(const std::string& language);
    void checkKeptFinds(const std::string& language);

    KvTest::TempFolder scratchFolder{"kv-layout-scratch"};
    KVApp::FolderScratchSource scratch{scratchFolder.path()};
    WXScanBitmapMaker bitmaps;
    std::unique_ptr<Wizard> wizard;
};

// Every page with content, in the language (empty: the machine's, English here).
void LayoutTest::checkEveryPage(const std::string& language)
{
    const KvTest::CachedFixture fixture = card();
    if (!fixture.problem.empty())
        KV_SKIP_OR_FAIL() << "the card could not be made (scripts/setup.sh installs the tools): " << fixture.problem;
    start();
    ASSERT_NE(wizard->frame, nullptr);
    useLanguage(language);
    EXPECT_EQ(frame().GetClientSize(), wxSize(800, 600));
    // On the X server too: the window manager's title bar and borders come around it.
    const double scale = frame().GetContentScaleFactor();
    const wxSize designed(std::lround(800 * scale), std::lround(600 * scale));
    ServerGeometry shown;
    pumpUntil([&] { return (shown = serverGeometry(frame())).client.GetSize() == designed; });
    EXPECT_EQ(shown.client.GetSize(), designed) << shown.problem;
    controller().setScratchFileSource(&scratch);
    for (int category = 0; category < 4; ++category)
        controller().setCategoryEnabled(category, true);
    controller().setSelectedBrand(controller().getBrands().front()->getDisplayName());
    // A long destination, which the review page and the save page shorten.
    const std::string destination =
        wizard->machine.path("home/Pictures/Recovered from the memory card of the summer holiday at the lake");
    fs::create_directories(destination);
    controller().setSaveDirectory(destination);
    // The device list: the card and two more image files, one by a long name.
    for (const char* name : {"Backup of the old camera card.IMG", "usb stick.img"})
        AppTest::writeText(wizard->machine.path(name), std::string(256 * 1024, '\0'));
    controller().addImageFileDevice(wizard->machine.path("Backup of the old camera card.IMG"));
    controller().addImageFileDevice(wizard->machine.path("usb stick.img"));
    // The card itself in a folder by a long name: the review page's device line shortens it.
    const std::string cardPath =
        wizard->machine.path("Memory cards/Summer holiday at the lake, the camera of Ann and Bob/card.img");
    fs::create_directories(fs::path(cardPath).parent_path());
    fs::copy_file(fixture.folder + "/card.img", cardPath);
    const KV::DeviceReference* device = controller().addImageFileDevice(cardPath);
    ASSERT_NE(device, nullptr);
    controller().setSelectedDevice(device->getIdentifier());

    std::vector<std::string> problems;
    for (int number = 0; number <= 6; ++number) {
        show(number);
        const std::string where = "page " + std::to_string(number);
        if (number == KVController::pgScan) {
            auto* page = dynamic_cast<PageScan*>(controller().getCurrentPage());
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(tickUntil([&] {
                return page->getScanController() && page->getScanController()->isFinished() &&
                       !controller().isScanning();
            })) << "the scan did not end";
            ASSERT_GE(page->getStrip()->getItemCount(), 3) << "the card's photos are in the strip";
            page->getStrip()->setSelection(0);
            tickUntil([&] { return page->getPreviewImage()->GetBitmap().IsOk(); }, 10000);
        }
        if (number == KVController::pgSave) {
            auto* page = dynamic_cast<PageSave*>(controller().getCurrentPage());
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(tickUntil([&] { return page->getSaveController() && !controller().isSaving(); }))
                << "the save did not end";
            ASSERT_GE(page->getFileList()->GetItemCount(), 3) << "the saved files are listed";
        }
        // A page settles after its first paints (wrapped labels ask for their lines then):
        // what is still wrong after a while is wrong.
        std::vector<std::string> found;
        tickUntil(
            [&] {
                found = checkFrame(frame(), where, number == KVController::pgWelcome);
                if (number == KVController::pgSave) {
                    auto* save = dynamic_cast<PageSave*>(controller().getCurrentPage());
                    const std::vector<std::string> values =
                        save ? checkSaveDestination(*save, controller().getSaveFolderPath())
                             : std::vector<std::string>{"page 5 is not the save page"};
                    found.insert(found.end(), values.begin(), values.end());
                }
                if (number == KVController::pgReview) {
                    auto* review = dynamic_cast<PageReview*>(controller().getCurrentPage());
                    const std::vector<std::string> values =
                        review ? checkReviewValues(*review, cardPath)
                               : std::vector<std::string>{"page 3 is not the review page"};
                    found.insert(found.end(), values.begin(), values.end());
                }
                return found.empty();
            },
            kSettleLimit);
        problems.insert(problems.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(problems.empty()) << problems.size() << " layout problems:" << joined(problems);
}

TEST_F(LayoutTest, EveryPageWithContentFitsTheFrame)
{
    checkEveryPage("");
}

TEST_F(LayoutTest, EveryPageWithContentFitsTheFrameInGerman)
{
    checkEveryPage("de");
}

void LayoutTest::checkDialogs(const std::string& language)
{
    KvTest::TempFolder discs("kv-layout-discs");
    std::string error;
    ASSERT_EQ(DiscRec::DriveService::instance().addPseudoRecorder(
                  "stdio:" + discs.file("disc") + ",sectors=20000,type=DVDPlusR", error),
              Utils::resOK)
        << error;
    start();
    ASSERT_NE(wizard->frame, nullptr);
    useLanguage(language);
    // The dialogs open over the frame once the window manager has placed it, as a user opens
    // them from it. The frame counts as shown as soon as the toolkit has asked for it to be
    // mapped; until the manager has framed it, the toolkit may take it for a title bar's
    // height higher than it will stand (it reads the corner of the still unframed window as
    // its client area's), and a dialog opened then is centred over that place and stays
    // there.
    const bool windowManager = hasWindowManager();
    ASSERT_TRUE(pumpUntil([&] { return isPlaced(frame(), windowManager); }, kSettleLimit))
        << "the frame is not placed: " << text(frame().GetRect()) << " at scale " << frame().GetContentScaleFactor()
        << ", on the server " << text(serverGeometry(frame()).frame)
        << (serverGeometry(frame()).managed ? " framed" : " unframed") << serverGeometry(frame()).problem;
    std::vector<std::string> problems;
    // Each dialog over the frame, with its designed client size (wxDefaultSize: the size of
    // its content), once it is on the screen and has settled.
    const auto look = [&](wxDialog& dialog, const std::string& where, const wxSize& designed = wxDefaultSize) {
        pumpUntil([&] { return isOnScreen(dialog); });
        std::vector<std::string> found;
        tickUntil(
            [&] {
                found = checkDialog(dialog, where);
                const std::vector<std::string> placed = checkPlacement(dialog, frame(), designed, where);
                found.insert(found.end(), placed.begin(), placed.end());
                return found.empty();
            },
            kSettleLimit);
        problems.insert(problems.end(), found.begin(), found.end());
    };
    const auto check = [&](wxDialog& dialog, const std::string& where, const wxSize& designed = wxDefaultSize) {
        dialog.Show();
        look(dialog, where, designed);
        dialog.Hide();
    };

    {
        WXUtils::WindowOptions options(&frame(), "WindowOptions", wxSize(600, 200),
                                       [](const wxString&, const wxString&, const wxString&, const wxString&,
                                          wxWindow*) { return wxString(); });
        options.fill();
        check(options, "Options", wxSize(600, 200));
    }
    {
        WXUtils::WindowAbout about(&frame(), "WindowAbout", wxSize(450, 400), [](const std::string&) {});
        check(about, "About", wxSize(450, 400));
    }
    {
        const WXUtils::BrandStyles styles(controller().getOEM().getRoot());
        WXUtils::MessageWindow message(&frame(), styles, [this](const std::string& key) {
            return WXUtils::fromWide(controller().translate(key, Translation::VariableSet::empty()));
        });
        message.prepare("Stop the scan? The files found so far are kept and can still be saved.", "Kelvane",
                        WXUtils::MessageWindow::mbYes | WXUtils::MessageWindow::mbNo |
                            WXUtils::MessageWindow::mbDefaultNo);
        check(message, "message window");
    }
    {
        // The device image dialog copying a small image file device, as its copy shows it
        // (its texts name that device).
        const std::string source = wizard->machine.path("source card.img");
        AppTest::writeText(source, std::string(512 * 1024, '\x5A'));
        const KV::DeviceReference* device = controller().addImageFileDevice(source);
        ASSERT_NE(device, nullptr);
        controller().setSelectedDevice(device->getIdentifier());
        EXPECT_TRUE(MemoryDialog::lookDuringCopy(&frame(), wizard->machine.path("held card.img"),
                                                 wizard->machine.path("Backup.IMG"),
                                                 [&](MemoryDialog& dialog) { look(dialog, "device image dialog"); }))
            << "the device image dialog was not looked at during its copy, or the copy failed";
    }
    {
        FileList files;
        const std::string path = wizard->machine.path("Holiday at the lake 001.jpg");
        AppTest::writeText(path, std::string(5000, 'x'));
        files.files.push_back(SavedFile{path, 5000, true});
        WXUtils::WindowBurn burn(&frame());
        burn.prepare(files);
        check(burn, "burn window");
        burn.finish();
    }
    EXPECT_TRUE(problems.empty()) << problems.size() << " layout problems:" << joined(problems);
}

// The start-up picture's window on the X server is its picture, at the display's scale
// too: a window of the picture's device pixels would show it in a corner of a grey area
// twice its size.
TEST_F(LayoutTest, SplashWindowIsItsPictureOnTheServer)
{
    start();
    const wxBitmap picture = UIResources::loadBitmap(controller().getOEMValue("UI/Graphics/WindowSplash/Splash"));
    ASSERT_TRUE(picture.IsOk());
    const wxSize logical = picture.GetLogicalSize();
    auto* splash = new WXUtils::WindowSplash("WindowSplash", wxSize(400, 300), 30);
    splash->Show();
    ASSERT_TRUE(pumpUntil([&] { return isOnScreen(*splash); }));
    const double scale = splash->GetContentScaleFactor();
    EXPECT_EQ(text(splash->GetClientSize()), text(logical));
    const wxSize expected(std::lround(logical.x * scale), std::lround(logical.y * scale));
    ServerGeometry shown;
    pumpUntil([&] { return (shown = serverGeometry(*splash)).client.GetSize() == expected; }, kSettleLimit);
    EXPECT_EQ(text(shown.client.GetSize()), text(expected)) << "at scale " << scale << shown.problem;
    WXUtils::WindowSplash::closeAll();
    settle(30);
}

TEST_F(LayoutTest, DialogsKeepTheirControlsInside)
{
    checkDialogs("");
}

TEST_F(LayoutTest, DialogsKeepTheirControlsInsideInGerman)
{
    checkDialogs("de");
}

// Seven folders of kept finds, more than the welcome page has rows for: the rows name the
// two oldest, one more line counts the other five (the newest among them) and their files and
// names the folder that holds them, with Open folder; all of it inside the page, and no line
// ending inside a path. As folders are let go, the line counts fewer and goes once every
// folder has a row.
void LayoutTest::checkKeptFinds(const std::string& language)
{
    start();
    ASSERT_NE(wizard->frame, nullptr);
    useLanguage(language);
    const std::string parent = wizard->machine.path("cache/kelvane");
    std::vector<std::string> folders;
    std::size_t hiddenFiles = 0;
    for (int run = 0; run < 7; ++run) {
        const std::string folder = parent + "/2026-12-1" + std::to_string(run) + " 16.46 unsaved";
        fs::create_directories(folder);
        for (int file = 0; file <= run + 1; ++file)
            AppTest::writeText(folder + "/File" + std::to_string(100 + file) + ".JPG", "photo");
        if (run >= 2)
            hiddenFiles += static_cast<std::size_t>(run) + 2;
        folders.push_back(folder);
    }
    controller().keepFindsOfStoppedRuns();
    ASSERT_EQ(controller().getKeptFindsOfStoppedRuns().size(), folders.size());
    show(KVController::pgWelcome);
    auto* welcome = dynamic_cast<PageWelcome*>(controller().getCurrentPage());
    ASSERT_NE(welcome, nullptr);
    welcome->UpdateTexts();
    const std::string noBreak = "\u00A0";
    std::vector<std::string> problems;
    tickUntil(
        [&] {
            problems = checkFrame(frame(), "the welcome page with kept finds", true);
            return problems.empty();
        },
        kSettleLimit);
    EXPECT_TRUE(problems.empty()) << problems.size() << " layout problems:" << joined(problems);
    for (std::size_t row = 0; row < PageWelcome::kKeptRows; ++row) {
        EXPECT_EQ(welcome->getKeptRows()[row].folder, folders[row]);
        const std::string said = WXUtils::toUtf8(welcome->getKeptRows()[row].text->GetLabel());
        EXPECT_NE(said.find("16.46" + noBreak + "unsaved"), std::string::npos) << "a line may end inside " << said;
    }
    ASSERT_TRUE(welcome->getMoreKeptText()->IsShownOnScreen()) << "five folders of kept finds are not told";
    ASSERT_TRUE(welcome->getMoreKeptOpen()->IsShownOnScreen());
    EXPECT_EQ(welcome->getMoreKeptFolder(), parent);
    const std::string more = WXUtils::toUtf8(welcome->getMoreKeptText()->GetLabel());
    const std::string count = std::to_string(hiddenFiles);
    const std::string expected = language == "de" ? "5 weitere Ordner" : "5 more folders";
    EXPECT_NE(more.find(expected), std::string::npos) << more;
    EXPECT_NE(more.find(count + (language == "de" ? " aufbewahrte Dateien" : " kept files")), std::string::npos)
        << more;
    EXPECT_NE(more.find("kelvane"), std::string::npos) << more;
    std::string opened;
    PageWelcome::setFolderOpener([&opened](const std::string& folder) {
        opened = folder;
        return true;
    });
    clickOn(*welcome->getMoreKeptOpen());
    pumpUntil([&] { return !opened.empty(); });
    PageWelcome::setFolderOpener({});
    EXPECT_EQ(opened, parent);

    // Let go of the oldest, one at a time: the others move up into the rows.
    wizard->messages.answer = Application::MessageSeam::mbYes;
    for (std::size_t left = folders.size() - 1; left >= PageWelcome::kKeptRows; --left) {
        welcome->letKeptFindsGo(0);
        ASSERT_EQ(controller().getKeptFindsOfStoppedRuns().size(), left);
        const bool told = left > PageWelcome::kKeptRows;
        EXPECT_EQ(welcome->getMoreKeptText()->IsShown(), told) << left << " folders left";
        EXPECT_EQ(welcome->getMoreKeptOpen()->IsShown(), told) << left << " folders left";
        if (left == PageWelcome::kKeptRows + 1) {
            const std::string one = WXUtils::toUtf8(welcome->getMoreKeptText()->GetLabel());
            EXPECT_NE(one.find(language == "de" ? "1 weiterer Ordner" : "1 more folder in"), std::string::npos)
                << one;
            EXPECT_NE(one.find(language == "de" ? "8 aufbewahrte Dateien" : "8 kept files"), std::string::npos)
                << one;
        }
    }
}

TEST_F(LayoutTest, WelcomePageTellsEveryFolderOfKeptFinds)
{
    checkKeptFinds("");
}

TEST_F(LayoutTest, WelcomePageTellsEveryFolderOfKeptFindsInGerman)
{
    checkKeptFinds("de");
}

// The checks above find what they are for: a window of made faults, each one alone.
TEST(LayoutChecks, FindPicturesLargerThanTheirBoxesCutLabelsAndOverlaps)
{
    const auto picture = [](int width, int height) {
        wxBitmap bitmap(width, height);
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxBLUE_BRUSH);
        dc.Clear();
        return bitmap;
    };
    struct Case {
        const char* fault;
        std::function<void(wxPanel&)> make;
        const char* found;
    };
    const Case cases[] = {
        {"none",
         [&](wxPanel& panel) {
             auto* button = new WXUtils::TransparentButton(&panel, wxID_ANY);
             button->SetBitmapLabel(picture(40, 30));
             button->SetSize(5, 5, 40, 30);
             auto* label = new TransparentText(&panel, "Options");
             label->SetPosition(wxPoint(5, 40));
         },
         nullptr},
        {"a button's hover picture larger than the button (a 120-pixel picture in a 90-pixel box)",
         [&](wxPanel& panel) {
             auto* button = new WXUtils::TransparentButton(&panel, wxID_ANY);
             button->SetBitmapLabel(picture(80, 30));
             button->SetBitmapCurrent(picture(120, 36));
             button->SetSize(5, 5, 90, 36);
         },
         "hover picture 120x36"},
        {"a label drawn into a picture and cut by its edges",
         [&](wxPanel& panel) {
             auto* button = new WXUtils::TransparentButton(&panel, wxID_ANY);
             button->SetBitmapLabel(picture(120, 36));
             button->SetSize(5, 5, 120, 36);
             button->setPictureText("Write to disc and more", wxRect(-10, 10, 140, 16));
         },
         "is cut by the picture"},
        {"a static picture larger than its window",
         [&](wxPanel& panel) {
             auto* bitmap = new wxStaticBitmap(&panel, wxID_ANY, picture(64, 64));
             bitmap->SetSize(5, 5, 32, 32);
         },
         "is larger than its window"},
        {"a label cut by its window",
         [&](wxPanel& panel) {
             auto* label = new TransparentText(&panel, "A caption much longer than its window", wxST_NO_AUTORESIZE);
             label->SetSize(5, 5, 40, 20);
         },
         "clipped"},
        {"a text button squeezed below its text's height",
         [&](wxPanel& panel) {
             auto* button = new wxButton(&panel, wxID_ANY, "Cancel");
             button->SetSize(5, 5, 90, 10);
         },
         "high for a text"},
        {"a static text cut by its window",
         [&](wxPanel& panel) {
             auto* label = new wxStaticText(&panel, wxID_ANY, "A heading longer than its window", wxDefaultPosition,
                                            wxDefaultSize, wxST_NO_AUTORESIZE);
             label->SetSize(5, 5, 60, 20);
         },
         "clipped wxStaticText"},
        {"a text over a picture",
         [&](wxPanel& panel) {
             auto* bitmap = new wxStaticBitmap(&panel, wxID_ANY, picture(48, 48));
             bitmap->SetSize(5, 5, 48, 48);
             auto* label = new TransparentText(&panel, "Caption");
             label->SetPosition(wxPoint(20, 30));
         },
         "overlaps"},
    };
    for (const Case& c : cases) {
        wxFrame frame(nullptr, wxID_ANY, "Layout checks", wxPoint(50, 50), wxSize(300, 200));
        auto* panel = new wxPanel(&frame);
        c.make(*panel);
        frame.Show();
        pumpUntil([&frame] { return isOnScreen(frame); });
        // A window manager places the frame after it is mapped: what the checks say once
        // the frame has settled.
        std::vector<std::string> problems;
        pumpUntil(
            [&] {
                problems.clear();
                checkTree(frame, "test", problems);
                return c.found ? joined(problems).find(c.found) != std::string::npos : problems.empty();
            },
            kSettleLimit);
        if (!c.found)
            EXPECT_TRUE(problems.empty()) << c.fault << ":" << joined(problems);
        else
            EXPECT_TRUE(joined(problems).find(c.found) != std::string::npos)
                << c.fault << " is not found; the checks say:" << joined(problems);
        frame.Hide();
    }
}

// ---- The frame at the display's scale ------------------------------------------------------

// Measures of one run, "<name> <number>" a line: the scale-2 run compares its own with
// those of a run at scale 1 (run-scaled-layout.sh makes both).
using Measures = std::map<std::string, double>;

Measures readMeasures(const std::string& path)
{
    Measures measures;
    std::ifstream in(path);
    std::string name;
    double value = 0;
    while (in >> name >> value)
        measures[name] = value;
    return measures;
}

void writeMeasures(const std::string& path, const Measures& measures)
{
    std::ofstream out(path);
    for (const auto& [name, value] : measures)
        out << name << ' ' << value << '\n';
}

// Where the X server has the top-level window of the title, in its own pixels (xwininfo).
struct ServerWindow {
    int x = 0, y = 0, width = 0, height = 0;
    std::string problem;
};

ServerWindow serverWindow(const wxString& title)
{
    ServerWindow window;
    const KvTest::ToolResult result =
        KvTest::runToolWith({"xwininfo", "-name", WXUtils::toUtf8(title)}, displayToolOptions());
    if (result.exitCode != 0) {
        window.problem = "xwininfo: " + result.err;
        return window;
    }
    const auto number = [&](const std::string& key) {
        const std::size_t at = result.out.find(key);
        return at == std::string::npos ? -1 : std::atoi(result.out.c_str() + at + key.size());
    };
    window.x = number("Absolute upper-left X:");
    window.y = number("Absolute upper-left Y:");
    window.width = number("Width:");
    window.height = number("Height:");
    return window;
}

// The bounding box of the pixels of the colour (the glyphs' solid parts) inside area.
wxRect inkBox(const wxImage& image, const wxRect& area, const wxColour& colour)
{
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    const Rgb ink{colour.Red(), colour.Green(), colour.Blue()};
    for (int y = std::max(0, area.y); y < std::min(image.GetHeight(), area.GetBottom() + 1); ++y)
        for (int x = std::max(0, area.x); x < std::min(image.GetWidth(), area.GetRight() + 1); ++x)
            if (near(pixel(image, x, y), ink, 40)) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? wxRect() : wxRect(left, top, right - left + 1, bottom - top + 1);
}

TEST_F(LayoutTest, FrameAndTextsScaleWithTheDisplay)
{
    start();
    ASSERT_NE(wizard->frame, nullptr);
    show(KVController::pgTypeBrand);
    const double scale = frame().GetContentScaleFactor();
    Measures measures;
    measures["scale"] = scale;

    // The frame's 800 x 600, in the server's pixels scale times as many.
    if (!KvTest::toolExists("xwininfo") || !KvTest::toolExists("import"))
        KV_SKIP_OR_FAIL() << "xwininfo or import is missing (scripts/setup.sh installs x11-utils and imagemagick)";
    const ServerWindow window = serverWindow(frame().GetTitle());
    ASSERT_TRUE(window.problem.empty()) << window.problem;
    EXPECT_EQ(frame().GetClientSize(), wxSize(800, 600));
    EXPECT_EQ(window.width, std::lround(800 * scale));
    EXPECT_EQ(window.height, std::lround(600 * scale));
    // The frame cannot grow: a window manager offers no maximising (where one manages the
    // screen, it lists what it offers the window).
    const KvTest::ToolResult actions = KvTest::runToolWith(
        {"xprop", "-id", std::to_string(xWindowOf(frame())), "_NET_WM_ALLOWED_ACTIONS"}, displayToolOptions());
    EXPECT_EQ(actions.out.find("MAXIMIZE"), std::string::npos) << actions.out;
    EXPECT_EQ(actions.out.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions.out;
    const wxRect frameRect(window.x, window.y, window.width, window.height);
    wxImage shot;
    ASSERT_TRUE(pumpUntil(
        [&] {
            shot = screenPixels(frameRect);
            // Drawn: the page name's ink is there.
            return shot.IsOk() && !inkBox(shot, wxRect(wxPoint(0, 0), shot.GetSize()),
                                          controller().getStyleTextColor("PageName"))
                                       .IsEmpty();
        },
        10000));
    EXPECT_EQ(shot.GetSize(), wxSize(window.width, window.height)) << "the frame's screenshot";
    measures["frame.width"] = shot.GetWidth();
    measures["frame.height"] = shot.GetHeight();

    // No header or footer text clipped, once the frame has settled.
    std::vector<std::string> cut;
    tickUntil(
        [&] {
            cut.clear();
            for (TransparentText* label : frameTexts(frame()))
                if (std::string problem = clipped(*label); !problem.empty())
                    cut.push_back(problem);
            return cut.empty();
        },
        kSettleLimit);
    EXPECT_TRUE(cut.empty()) << joined(cut);

    // The texts' glyphs on the server, in its pixels.
    struct Shown {
        const char* name;
        TransparentText* label;
        const char* style;
    };
    const Shown shown[] = {{"pagename", frame().getPageName(), "PageName"},
                           {"next", frame().getNextLabel(), "PrevNextLabel"},
                           {"previous", frame().getPreviousLabel(), "PrevNextLabel"}};
    for (const Shown& s : shown) {
        const wxRect logical = s.label->GetScreenRect();
        // The shot is of the client area (a window manager's frame lies around it).
        const wxPoint origin = frame().ClientToScreen(wxPoint(0, 0));
        const wxRect physical(std::lround((logical.x - origin.x) * scale), std::lround((logical.y - origin.y) * scale),
                              std::lround(logical.width * scale), std::lround(logical.height * scale));
        const wxRect ink = inkBox(shot, physical, controller().getStyleTextColor(s.style));
        EXPECT_FALSE(ink.IsEmpty()) << s.name << " shows no glyphs";
        measures[std::string("ink.") + s.name + ".width"] = ink.width;
        measures[std::string("ink.") + s.name + ".height"] = ink.height;
    }

    // Every style font: a sample's extent in the server's pixels.
    const OEM::Group& styles = controller().getOEM().getRoot().getGroup("UI/Styles");
    wxClientDC dc(&frame());
    for (int i = 0; i < styles.getGroupCount(); ++i) {
        const OEM::Group& style = styles.getGroup(i);
        if (style.findGroup("Font") < 0)
            continue;
        dc.SetFont(controller().getStyleFont(style.getName()));
        const wxSize extent = dc.GetTextExtent("Kelvane Hg 0123");
        measures["font." + style.getName() + ".width"] = std::lround(extent.x * scale);
        measures["font." + style.getName() + ".height"] = std::lround(extent.y * scale);
    }

    if (const char* out = std::getenv("KV_LAYOUT_MEASURES"); out && *out)
        writeMeasures(out, measures);
    const char* referencePath = std::getenv("KV_LAYOUT_REFERENCE");
    if (!referencePath || !*referencePath)
        return;
    // Against the run at scale 1: every measure scale times as large.
    const Measures reference = readMeasures(referencePath);
    ASSERT_EQ(reference.count("scale"), 1u) << "no measures in " << referencePath;
    const double factor = scale / reference.at("scale");
    EXPECT_GT(factor, 1.5) << "run the reference at scale 1 and this run at scale 2";
    for (const auto& [name, value] : reference) {
        if (name == "scale")
            continue;
        ASSERT_EQ(measures.count(name), 1u) << name;
        const double expected = value * factor;
        // Glyphs are hinted at each size: a few pixels either way.
        const double tolerance = std::max(3.0, expected * 0.08);
        EXPECT_NEAR(measures.at(name), expected, tolerance) << name << " at scale 1: " << value;
    }
}

} // namespace
