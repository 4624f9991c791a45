// The device page and the device image dialog over a fixture machine whose card reader's
// node holds a FAT image made by mkfs.vfat: opening image files (names with "&" and
// template text), the file dialogs' requests and cancels, when the image can be saved,
// a selection that disappears, and the copy into an image file with its gauge, messages,
// Cancel, refused destinations and close requests.

#include "PageTestSupport.h"

#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/src/BackupThread.h"
#include "devices/tests/FakeSystemProbe.h"
#include "devices/tests/FaultyDevice.h"
#include "devices/tests/SysfsFixture.h"
#include "engine/src/DeviceReference.h"
#include "gui/src/DialogSave.h"
#include "gui/src/GridCellRendererDevice.h"
#include "gui/src/TransparentText.h"
#include "pages/src/PageDevice.h"
#include "pages/tests/FileDialogTyper.h"
#include "pages/tests/MemoryDialog.h"
#include "pages/tests/ReadGate.h"
#include "scratch/src/FindRecord.h"
#include "scratch/src/ScratchFileSource.h"
#include "scratch/src/WorkDirectories.h"
#include "settings/src/TranslationManager.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/grid.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace PageTest;
namespace fs = std::filesystem;

// Restores the page's default file chooser and copier.
struct SeamGuard {
    // The chooser and the copier are set on the class, not on one page, so they outlast a test.
    // The lambdas set by the tests capture local variables by reference and must not be left for
    // the next test to call.
    ~SeamGuard()
    {
        PageDevice::setFileChooser({});
        PageDevice::setImageCopier({});
    }
};

// A FAT file system made by mkfs.vfat in a file of the size (KiB); empty when made.
std::string makeFat(const std::string& path, int kilobytes)
{
    // Problems come back as text instead of a failed assertion, so that a constructor can call
    // this and leave it to the test to skip or fail.
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat"}); !missing.empty())
        return missing + " is not installed (scripts/setup.sh installs it)";
    // With -C the tool creates the file itself, and the last argument is its size in blocks of
    // 1,024 bytes.
    const KvTest::ToolResult made = KvTest::runTool("mkfs.vfat", {"-C", path, std::to_string(kilobytes)});
    return made.exitCode == 0 ? std::string() : "mkfs.vfat failed: " + made.err;
}

// The tests compare this with an image device's identifier, which has symbolic links resolved. The
// file must exist, since fs::canonical throws for a missing path.
std::string canonical(const std::string& path)
{
    return fs::canonical(path).string();
}

// In a wx label a single "&" marks a shortcut letter and is not drawn, and the other parts have
// the form of template expressions. A layer that interprets any of them changes the text, and the
// comparison with this constant fails.
const std::string kHostileLabel = "A&B $[PageDevice.LabelOpenFile] $(Identifier) ${return 1}";

// A machine with a USB card reader whose medium is a 2 MiB FAT image with one volume, and
// a DVD drive without a disc (never ready).
class CardMachine {
public:
    CardMachine()
    {
        const std::string image = folder / "medium.img";
        problem = makeFat(image, 2048);
        // The manager stays null after this return, so a user of the class has to look at problem
        // before anything else.
        if (!problem.empty())
            return;
        bytes = readFile(image);
        KvTest::DiskSpec reader;
        reader.name = "sdc";
        reader.parentPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/host7/target7:0:0/7:0:0:0";
        reader.dev = "8:32";
        // 2 MiB are 2,097,152 bytes, or 4,096 sectors of 512 bytes. The partition below begins at
        // sector 2,048 and takes the remaining 2,048.
        reader.sizeSectors = bytes.size() / 512;
        reader.removable = true;
        reader.deviceAttributes = {{"vendor", "Generic-"}, {"model", "SD/MMC"}, {"rev", "1.00"}};
        fx.addDisk(reader);
        // The node holds the same bytes that are kept in the member, so a test can compare a
        // finished copy, or the node itself, with them.
        fx.writeNode("sdc", bytes);
        // A volume whose label, read from the medium, looks like template text.
        fx.addPartition("sdc", "sdc1", 1, 2048, reader.sizeSectors - 2048, "8:33");
        // The label comes from the fake probe, which is keyed by the node's path. The key must
        // therefore be built by node(), with the fixture's device root in front.
        probe->volumes[node("sdc1")] = {"vfat", "filesystem", kHostileLabel, "1A2B-3C4D", "", "dos", "0xc"};
        KvTest::DiskSpec dvd;
        dvd.name = "sr0";
        dvd.parentPath = "/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0";
        dvd.dev = "11:0";
        dvd.removable = true;
        dvd.logicalBlockSize = 2048;
        dvd.deviceAttributes = {{"vendor", "HL-DT-ST"}, {"model", "DVDRAM GH24NSD1"}, {"rev", "LG00"}};
        // Unlike the card reader, this drive gets neither a size nor a node with content. It is
        // listed, but there is nothing in it to copy.
        fx.addDisk(dvd);
        // The manager comes last because it works on the disks and the probe prepared above. It is
        // also declared after them, so it is destroyed before them.
        manager = std::make_unique<Devices::Linux::DeviceManagerImpl>(fx.context(probe));
    }

    std::string node(const char* name) const { return fx.devRoot() + "/" + name; }

    KvTest::TempFolder folder{"kv-card"};
    KvTest::SysfsFixture fx;
    std::shared_ptr<KvTest::FakeSystemProbe> probe = std::make_shared<KvTest::FakeSystemProbe>();
    std::unique_ptr<Devices::Linux::DeviceManagerImpl> manager;
    std::string bytes;
    std::string problem;
};

// The identifier of the disk whose node is the path.
std::string diskAt(KVController& controller, const std::string& node)
{
    // The class is compared as well as the path, so that only a whole disk matches. A device may
    // have no path, so the pointer is tested before a string is made from it. Without a match the
    // result is empty, which callers check.
    for (const KV::DeviceReference* device : controller.getAllDevices())
        if (device->getDeviceClass() == Devices::dcPhysical && device->getUniquePath() &&
            std::string(device->getUniquePath()) == node)
            return device->getIdentifier();
    return {};
}

// Copies the grid's own array type into a vector, which the tests can compare with a list of
// expected rows and print when they differ.
std::vector<int> selectedRows(wxGrid& grid)
{
    std::vector<int> rows;
    for (const int row : grid.GetSelectedRows())
        rows.push_back(row);
    return rows;
}

// Column 0 holds the device's identifier, not the text drawn in the row; the drawn lines come from
// the renderer. Counting the rows shows a device listed twice, which rowOf() would hide by
// stopping at the first match.
int rowsWithText(wxGrid& grid, const std::string& text)
{
    int count = 0;
    for (int row = 0; row < grid.GetNumberRows(); ++row)
        count += WXUtils::toUtf8(grid.GetCellValue(row, 0)) == text ? 1 : 0;
    return count;
}

// Gives -1 when no row matches. A test that expects the selection to equal the result therefore
// also fails when the device is missing from the list, as no selected row is -1.
int rowOf(wxGrid& grid, const std::string& text)
{
    for (int row = 0; row < grid.GetNumberRows(); ++row)
        if (WXUtils::toUtf8(grid.GetCellValue(row, 0)) == text)
            return row;
    return -1;
}

class DevicePageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // After a failed set-up of the card there is no device manager, so neither the wizard nor
        // the page may be built.
        if (!card.problem.empty()) {
            KV_SKIP_OR_FAIL() << card.problem;
        }
        // The wizard gets a plain pointer to the manager, which the card keeps owning. The card
        // must outlive the wizard.
        wizard = std::make_unique<Wizard>(std::string(KV_BINARY_DIR) + "/bin/KV5.OEM", card.manager.get());
        ASSERT_NE(wizard->frame, nullptr);
        // The page belongs to the wizard's window; this pointer is good only while that page is
        // shown and the wizard exists.
        page = wizard->show<PageDevice>(2);
        ASSERT_NE(page, nullptr);
        reader = diskAt(*wizard->controller, card.node("sdc"));
        ASSERT_FALSE(reader.empty()) << listing();
    }
    // Takes down the window and the controller while the card's manager and the chooser and copier
    // seams are still in place.
    void TearDown() override { wizard.reset(); }
    std::string listing() const
    {
        std::string text;
        for (const KV::DeviceReference* device : wizard->controller->getAllDevices())
            text += std::string(device->getIdentifier()) + " at " +
                    (device->getUniquePath() ? device->getUniquePath() : "(none)") + "\n";
        return text;
    }

    SeamGuard seams;
    CardMachine card;
    std::unique_ptr<Wizard> wizard;
    PageDevice* page = nullptr;
    std::string reader;
};

TEST_F(DevicePageTest, ImageWithAmpersandAndTemplateTextInItsNameIsListedOnceAndDrawnVerbatim)
{
    // The folder's name carries template text as well, because the full path is drawn in the row
    // and stored as a setting.
    const std::string folder = card.folder / "odd $(Identifier) folder";
    fs::create_directories(folder);
    const std::string name = "card & $[x].img";
    const std::string problem = makeFat(folder + "/" + name, 1024);
    ASSERT_TRUE(problem.empty()) << problem;
    int asked = 0;
    // The chooser stands in for the dialog. It counts how often it is asked and hands back the
    // folder and the name separately, as the page expects them.
    PageDevice::setFileChooser([&](const PageDevice::FileRequest&) {
        ++asked;
        return std::optional<PageDevice::FileChoice>(PageDevice::FileChoice{WXUtils::fromUtf8(folder),
                                                                            WXUtils::fromUtf8(name)});
    });
    wxGrid& list = *page->getDeviceList();
    const int before = list.GetNumberRows();

    // The button asks for the dialog; it opens on the next idle event.
    wxCommandEvent click(wxEVT_BUTTON, PageDevice::idOpenImage);
    // The event goes straight to the button's handler without a mouse, so its source has to be
    // filled in by hand.
    click.SetEventObject(page->getOpenButton());
    page->getOpenButton()->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(page->isOpenRequested());
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(pumpUntil([&] { return asked == 1; }));
    // The command "Mount" does the same.
    wizard->controller->executeCommand("Mount");
    // Still one directly after the command: like the button, it only asks for the dialog, which
    // opens when events are processed.
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(pumpUntil([&] { return asked == 2; }));
    settle(30);

    const std::string id = canonical(folder + "/" + name);
    EXPECT_EQ(rowsWithText(list, id), 1);
    // The same file was chosen twice, once by the button and once by the command, yet the list has
    // grown by a single row.
    EXPECT_EQ(list.GetNumberRows(), before + 1);
    EXPECT_EQ(wizard->setting("SelectedDevice"), id);
    EXPECT_EQ(selectedRows(list), std::vector<int>{rowOf(list, id)});
    EXPECT_TRUE(wizard->nextEnabled());
    EXPECT_EQ(wizard->setting("OpenFilePath"), folder);
    // The row's lines hold the name and the path as they are.
    const std::vector<wxString> lines = page->getRenderer()->getLines(id);
    // The first line is the file's name and the third its full path; the middle line is not
    // checked here.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(WXUtils::toUtf8(lines[0]), name);
    EXPECT_EQ(WXUtils::toUtf8(lines[2]), id);
    // An image file cannot be saved as an image.
    EXPECT_FALSE(page->getSaveButton()->IsEnabled());
}

TEST_F(DevicePageTest, VolumeLabelFromTheMediumIsDrawnVerbatim)
{
    // The volume is looked up by class and node path, not by its label, so that a label changed on
    // the way shows up in the comparison at the end and not as a missing device.
    std::string volume;
    for (const KV::DeviceReference* device : wizard->controller->getListedDevices())
        if (device->getDeviceClass() == Devices::dcLogical && device->getUniquePath() &&
            std::string(device->getUniquePath()) == card.node("sdc1"))
            volume = device->getIdentifier();
    ASSERT_FALSE(volume.empty()) << listing();
    EXPECT_EQ(rowsWithText(*page->getDeviceList(), volume), 1);
    const std::vector<wxString> lines = page->getRenderer()->getLines(volume);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(WXUtils::toUtf8(lines[0]), kHostileLabel);
}

TEST_F(DevicePageTest, FileDialogsAskAsTheyShouldAndCancelChangesNothing)
{
    std::vector<PageDevice::FileRequest> requests;
    // An empty optional is what the page gets when the user cancels. Each request is stored first,
    // so its fields can be checked afterwards.
    PageDevice::setFileChooser([&](const PageDevice::FileRequest& request) {
        requests.push_back(request);
        return std::optional<PageDevice::FileChoice>();
    });
    int copies = 0;
    // Counts and reports success. If a cancelled save still went on to copy, the count would not
    // be 0 at the end.
    PageDevice::setImageCopier([&](wxWindow*, const std::string&) { return ++copies, true; });
    wizard->controller->getSettings().getOrCreateValue("OpenFilePath").setString("/srv/images");
    // Saving needs a device that can be copied; without this selection saveImage() would have no
    // source to ask a destination for.
    wizard->controller->setSelectedDevice(reader);

    // Called directly and not through the buttons, so both requests are there as soon as the calls
    // return and no events need processing in between.
    page->openImage();
    page->saveImage();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].style, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    EXPECT_EQ(requests[0].wildcard, "All files (*)|*");
    EXPECT_EQ(requests[0].message, "Open an image file");
    EXPECT_EQ(requests[0].folder, "/srv/images");
    // Both dialogs belong to the frame, over which they open (not to the page).
    EXPECT_EQ(requests[0].parent, static_cast<wxWindow*>(wizard->frame));
    EXPECT_EQ(requests[1].parent, static_cast<wxWindow*>(wizard->frame));
    EXPECT_EQ(requests[1].style, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(requests[1].file, "Backup.IMG");
    EXPECT_EQ(requests[1].wildcard, "Image files (*.IMG;*.img)|*.IMG;*.img");
    EXPECT_EQ(requests[1].message, "Save an image file");
    EXPECT_EQ(requests[1].folder, "/srv/images");
    // The folder, the selection and the number of copies are as they were set before the two
    // cancelled dialogs.
    EXPECT_EQ(wizard->setting("OpenFilePath"), "/srv/images");
    EXPECT_EQ(wizard->setting("SelectedDevice"), reader);
    EXPECT_EQ(copies, 0);
}

TEST_F(DevicePageTest, APathTypedIntoTheRealFileDialogOpensThatImage)
{
    // GTK's own chooser, started in another folder; the image's full path typed into its
    // location entry and Return: that file is opened, not the folder the dialog showed.
    const std::string image = card.folder.file("medium.img");
    // The dialog starts in a folder other than the image's. The check of OpenFilePath below can
    // then tell the folder of the typed path from the one the dialog showed.
    KvTest::TempFolder elsewhere("kv-dialog-start");
    wizard->controller->getSettings().getOrCreateValue("OpenFilePath").setString(elsewhere.path());
    PageDevice::setFileChooser({});
    // The typer has to exist before openImage() is called, because that call does not return until
    // the dialog has been answered.
    FileDialogTyper typer(image);
    page->openImage();
    EXPECT_EQ(typer.dialogsSeen(), 1);
    ASSERT_FALSE(typer.gaveUp()) << "the dialog did not take the typed path";
    // GTK's dialog belongs to the frame and opens over it: no larger, and centred (half a
    // title bar either way), wherever the window manager would have found room.
    EXPECT_EQ(typer.dialogParent(), static_cast<wxWindow*>(wizard->frame));
    const wxRect frame = serverGeometry(*wizard->frame).frame;
    const wxRect dialog = typer.dialogFrame();
    EXPECT_TRUE(frame.Contains(dialog)) << "the dialog " << dialog.width << "x" << dialog.height << "+" << dialog.x
                                        << "+" << dialog.y << " over the frame " << frame.width << "x" << frame.height
                                        << "+" << frame.x << "+" << frame.y;
    // The middles are compared, not the corners. With a frame at x 100 and 800 wide the middle is
    // 500; a dialog at x 202 and 600 wide has its middle at 502, an offset of 2, well within the
    // 12 allowed.
    const wxPoint offset = (dialog.GetPosition() + dialog.GetSize() / 2) - (frame.GetPosition() + frame.GetSize() / 2);
    EXPECT_LE(std::abs(offset.x), 12) << "off the frame's middle by " << offset.x << "," << offset.y;
    EXPECT_LE(std::abs(offset.y), 12) << "off the frame's middle by " << offset.x << "," << offset.y;
    EXPECT_EQ(wizard->setting("SelectedDevice"), canonical(image));
    EXPECT_EQ(wizard->setting("OpenFilePath"), card.folder.path());
    EXPECT_EQ(rowsWithText(*page->getDeviceList(), canonical(image)), 1);
    EXPECT_TRUE(page->CanGoNext());
    EXPECT_TRUE(wizard->messages.messages.empty());
}

TEST_F(DevicePageTest, AnImageThatCannotBeOpenedSaysWhyOverTheFrame)
{
    // A missing file, a folder, a file that may not be read and an image whose copy map does
    // not fit it: each is a message naming the path and the reason, over the main frame; no
    // device is added.
    KvTest::TempFolder folder("kv-open-image");
    const std::string unreadable = folder.file("locked.img");
    KvTest::writeWholeFile(unreadable, std::string(4096, 'x'));
    ::chmod(unreadable.c_str(), 0);
    // Mode 0 does not stop root, so whether the file is locked is found by asking. The case for
    // refused access is added only where the file really cannot be read.
    const bool readable = ::access(unreadable.c_str(), R_OK) == 0; // root reads anyway
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::string mapped = folder.file("with-map.img");
    KvTest::writeWholeFile(mapped, std::string(4096, 'x'));
    // The image itself is readable; it is the file beside it, with ".map" added to the name, that
    // makes the open fail.
    KvTest::writeWholeFile(mapped + ".map", std::string("not a map"));
    std::vector<Case> cases = {{folder.file("missing.img"), "it could not be found"},
                               {folder.path(), "is not a file that can be searched"},
                               {mapped, "with-map.img.map, which lists the blocks its copy could not read, does not fit"}};
    if (!readable)
        cases.push_back({unreadable, "access was refused"});
    for (const Case& c : cases) {
        // The path is split into parent folder and last name because that is how the chooser
        // answers. A folder given as the path is split the same way, as if its name had been
        // typed.
        const fs::path chosen(c.path);
        PageDevice::setFileChooser([&](const PageDevice::FileRequest&) {
            return std::optional<PageDevice::FileChoice>(PageDevice::FileChoice{
                wxString::FromUTF8(chosen.parent_path().string()), wxString::FromUTF8(chosen.filename().string())});
        });
        const std::size_t devices = wizard->controller->getAllDevices().size();
        // Messages and parents are both emptied for each case, since the checks below read entry 0
        // of each list.
        wizard->messages.messages.clear();
        wizard->messages.parents.clear();
        page->openImage();
        ASSERT_EQ(wizard->messages.messages.size(), 1u) << c.path;
        const std::string message = utf8(wizard->messages.messages[0]);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find(fs::path(c.path).filename().string()), std::string::npos) << message;
        // Result constants have names such as resAccessDenied. A message that printed the constant
        // instead of a sentence would contain "res", so the file names used in this test must not
        // contain those letters.
        EXPECT_EQ(message.find("res"), std::string::npos) << message;
        // The recorded parent is an untyped pointer. The frame is converted to wxWindow* first,
        // because the address of a base class part can differ from that of the whole object.
        EXPECT_EQ(wizard->messages.parents[0], static_cast<void*>(static_cast<wxWindow*>(wizard->frame))) << c.path;
        EXPECT_EQ(wizard->controller->getAllDevices().size(), devices);
        EXPECT_FALSE(page->CanGoNext());
    }
}

TEST_F(DevicePageTest, AFailedImageOpenKeepsTheDeviceChosenBeforeIt)
{
    // The card reader is chosen, then a file that is no image is opened: the message tells
    // why, and the card stays chosen, selected in the list, with Next enabled.
    wizard->controller->setSelectedDevice(reader);
    // Refilling the list puts the selection on the reader's row. This is the state each failed
    // open has to leave unchanged, so Next is checked once before the loop.
    page->fillDeviceList();
    ASSERT_TRUE(page->CanGoNext());
    KvTest::TempFolder folder("kv-open-failed");
    for (const std::string& path : {folder.file("missing.img"), folder.path()}) {
        const fs::path chosen(path);
        PageDevice::setFileChooser([&](const PageDevice::FileRequest&) {
            return std::optional<PageDevice::FileChoice>(PageDevice::FileChoice{
                wxString::FromUTF8(chosen.parent_path().string()), wxString::FromUTF8(chosen.filename().string())});
        });
        wizard->messages.messages.clear();
        page->openImage();
        EXPECT_EQ(wizard->messages.messages.size(), 1u) << path;
        EXPECT_EQ(wizard->setting("SelectedDevice"), reader) << path;
        // The setting and the selected row are checked separately: a list refilled without its
        // selection would keep the setting and still show nothing chosen.
        EXPECT_EQ(selectedRows(*page->getDeviceList()), std::vector<int>{rowOf(*page->getDeviceList(), reader)})
            << path;
        EXPECT_TRUE(page->CanGoNext()) << path;
    }
}

TEST_F(DevicePageTest, SaveImageOnlyForAReadyDiskOrVolume)
{
    const std::string image = card.folder / "plain.img";
    ASSERT_TRUE(makeFat(image, 256).empty());
    // The image is added through the controller, not the page, so no dialog and no selection by
    // the page take part in this test.
    const KV::DeviceReference* file = wizard->controller->addImageFileDevice(image);
    ASSERT_NE(file, nullptr);
    // The identifier is copied into a string, so the cases below do not depend on the device
    // object staying in place while selections change.
    const std::string fileId = file->getIdentifier();
    const std::string dvd = diskAt(*wizard->controller, card.node("sr0"));
    ASSERT_FALSE(dvd.empty());
    struct Case {
        std::string device;
        bool save, next;
    };
    // Saving and going on are separate answers. The image file and the empty drive allow Next but
    // not a save, and an identifier that no device has allows neither.
    const Case cases[] = {
        {reader, true, true}, {fileId, false, true}, {dvd, false, true}, {"no such device", false, false},
    };
    for (const Case& c : cases) {
        // Nothing is called on the page itself: the selection made in the controller must reach
        // the page's buttons and the frame's Next button on its own.
        wizard->controller->setSelectedDevice(c.device);
        EXPECT_EQ(page->getSaveButton()->IsEnabled(), c.save) << c.device;
        EXPECT_EQ(wizard->nextEnabled(), c.next) << c.device;
        EXPECT_TRUE(page->getOpenButton()->IsEnabled()) << c.device;
    }
}

TEST_F(DevicePageTest, SelectedDeviceGoneAfterARefreshDisablesNext)
{
    wizard->controller->setSelectedDevice(reader);
    wxGrid& list = *page->getDeviceList();
    // Starts from a selected, listed reader, so that the checks after the refresh show a change
    // and not a state that was there from the beginning.
    EXPECT_EQ(selectedRows(list), std::vector<int>{rowOf(list, reader)});
    EXPECT_TRUE(wizard->nextEnabled());
    // The reader is unplugged.
    fs::remove(card.fx.sysRoot() + "/class/block/sdc");
    // What the controller does on the idle event after the page is shown.
    wizard->controller->refreshDevices();
    // The refresh changes the controller's devices; the rows follow when the page fills its list
    // again.
    page->fillDeviceList();
    EXPECT_EQ(rowOf(*page->getDeviceList(), reader), -1);
    EXPECT_TRUE(selectedRows(*page->getDeviceList()).empty());
    EXPECT_FALSE(wizard->nextEnabled());
    EXPECT_FALSE(page->getSaveButton()->IsEnabled());
}

TEST_F(DevicePageTest, CopyOfTheDiskEqualsItAndBecomesTheSelectedDevice)
{
    wizard->controller->setSelectedDevice(reader);
    const std::string folder = card.folder / "out";
    fs::create_directories(folder);
    PageDevice::setFileChooser([&](const PageDevice::FileRequest&) {
        return std::optional<PageDevice::FileChoice>(PageDevice::FileChoice{WXUtils::fromUtf8(folder), "card.IMG"});
    });
    // Also marks "not copied yet": the wait below ends as soon as the copier has stored a value of
    // 0 or more.
    int gauge = -1;
    wxWindow* parent = nullptr;
    // Runs the real dialog, but from the test, so that its gauge, button and title can be read
    // after the copy has ended and before the dialog is destroyed.
    PageDevice::setImageCopier([&](wxWindow* owner, const std::string& path) {
        parent = owner;
        DialogSave dialog(owner, "DialogSave", wxSize(400, 300));
        const bool copied = dialog.startBackup(path);
        gauge = dialog.getGauge()->GetValue();
        EXPECT_TRUE(dialog.getCancelButton()->IsEnabled()) << "Cancel was never pressed";
        EXPECT_EQ(WXUtils::toUtf8(dialog.GetTitle()), "Saving an image file");
        return copied;
    });
    clickOn(*page->getSaveButton());
    const std::string image = folder + "/card.IMG";
    ASSERT_TRUE(pumpUntil([&] { return gauge >= 0; }, 20000));
    EXPECT_EQ(parent, wizard->frame);
    EXPECT_EQ(gauge, 100);
    // Compared inside EXPECT_TRUE so that a difference prints the short message and not two images
    // of 2 MiB.
    EXPECT_TRUE(readFile(image) == card.bytes) << "the image differs from the disk";
    // The copy uses a file of another name while it runs; after success only the image itself may
    // be left.
    EXPECT_FALSE(fs::exists(Devices::BackupThread::partialPathOf(image)));
    ASSERT_EQ(wizard->messages.messages.size(), 1u);
    EXPECT_NE(utf8(wizard->messages.messages[0]).find("is complete"), std::string::npos)
        << utf8(wizard->messages.messages[0]);
    settle(30);
    const std::string id = canonical(image);
    EXPECT_EQ(wizard->setting("SelectedDevice"), id);
    wxGrid& list = *page->getDeviceList();
    EXPECT_EQ(selectedRows(list), std::vector<int>{rowOf(list, id)});
    EXPECT_TRUE(wizard->nextEnabled());
    EXPECT_EQ(wizard->setting("OpenFilePath"), folder);
}

TEST_F(DevicePageTest, DestinationOnTheCopiedDiskIsRefused)
{
    // The message gives the real reason and what to do, in each language, not the general
    // sentence for refused access.
    struct Case {
        // Two fragments for each language: one has to be in the message, the other must not be. A
        // right reason with the general sentence added to it would fail too.
        const char* language;
        const char* reason;
        const char* general;
    };
    const Case cases[] = {
        {"de", "liegt auf dem Datentr\u00e4ger, der kopiert wird. W\u00e4hlen Sie einen Ordner auf einem anderen",
         "Zugriff wurde verweigert"},
        {"en", "it lies on the disk being copied. Choose a folder on another disk.", "access was refused"},
    };
    wizard->controller->setSelectedDevice(reader);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        wizard->controller->setLanguage(c.language);
        ASSERT_EQ(wizard->controller->getTranslations()->getCurrentLanguageID(), c.language);
        wizard->messages.messages.clear();
        DialogSave dialog(wizard->frame);
        // The destination is the node of the disk that is being copied, the plainest case of a
        // destination on that disk.
        EXPECT_FALSE(dialog.startBackup(card.node("sdc")));
        // The result code is the one for refused access, so only the message can tell this case
        // from a missing permission.
        EXPECT_EQ(dialog.getOutcome(), Utils::resAccessDenied);
        ASSERT_EQ(wizard->messages.messages.size(), 1u);
        const std::string message = utf8(wizard->messages.messages[0]);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_EQ(message.find(c.general), std::string::npos) << message;
        // The refusal has to come before anything is written: the node still holds the original
        // bytes.
        EXPECT_TRUE(readFile(card.node("sdc")) == card.bytes);
    }
}

TEST(PageDevice, OpenAndSaveButtonsFollowTheBranding)
{
    // The type in the manifest matters as well as the value. "int ShowOpenFile 1" and "int
    // ShowSaveFile 1" leave the controls hidden; only a bool with the value true shows them.
    struct Case {
        const char* open;
        const char* save;
        bool openShown, saveShown;
    };
    const Case cases[] = {
        {"bool ShowOpenFile true", "bool ShowSaveFile false", true, false},
        {"bool ShowOpenFile false", "int ShowSaveFile 1", false, false},
        {"int ShowOpenFile 1", "bool ShowSaveFile true", false, true},
    };
    AppTest::Machine machine;
    int index = 0;
    for (const Case& c : cases) {
        // Each case is packed into a folder of its own, so no branding file of an earlier case can
        // be picked up.
        const std::string folder = machine.path("branding" + std::to_string(index++));
        const std::string problem = packEditedBranding(folder, [&](std::string& manifest) {
            // Each entry is replaced as a whole line, which lets a case change the type of the
            // value and not just the value.
            replaceLines(manifest, "bool ShowOpenFile", "", std::string("  ") + c.open + "\n");
            replaceLines(manifest, "bool ShowSaveFile", "", std::string("  ") + c.save + "\n");
        });
        ASSERT_TRUE(problem.empty()) << problem;
        Wizard wizard(folder + "/KV5.OEM");
        auto* page = wizard.show<PageDevice>(2);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->getOpenButton()->IsShown(), c.openShown) << c.open;
        EXPECT_EQ(page->getOpenLabel()->IsShown(), c.openShown) << c.open;
        EXPECT_EQ(page->getSaveButton()->IsShown(), c.saveShown) << c.save;
        EXPECT_EQ(page->getSaveLabel()->IsShown(), c.saveShown) << c.save;
    }
}

TEST(PageDevice, ImagePathIsFolderSlashName)
{
    // Exactly one slash joins the two, whether or not the folder ends in one. A backslash is an
    // ordinary character in a Linux file name and stays as it is.
    EXPECT_EQ(PageDevice::imagePath("/home/u", "a.IMG"), "/home/u/a.IMG");
    EXPECT_EQ(PageDevice::imagePath("/", "a.IMG"), "/a.IMG");
    EXPECT_EQ(PageDevice::imagePath("/home/u/", "back\\slash.img"), "/home/u/back\\slash.img");
}

// A machine with a SATA disk whose one volume is mounted on a test folder: the work
// folders' candidate the device listing adds, which start-up did not look at.
class MountedDiskMachine {
public:
    MountedDiskMachine()
    {
        KvTest::DiskSpec sata;
        sata.name = "sda";
        sata.parentPath = "/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
        sata.dev = "8:0";
        sata.sizeSectors = 4096;
        sata.deviceAttributes = {{"vendor", "ATA     "}, {"model", "Samsung SSD 860 "}, {"rev", "2B6Q"}};
        fx.addDisk(sata);
        fx.addPartition("sda", "sda1", 1, 2048, 2048, "8:1");
        probe->volumes[fx.devRoot() + "/sda1"] = {"ext4", "filesystem", "data", "", "", "dos", "0x83"};
        // The device number 8:1 links this mount to the partition added above. With another number
        // the volume would not be known as mounted on the test folder.
        fx.setMountInfo("40 27 8:1 / " + mountPoint.path() + " rw,relatime - ext4 /dev/sda1 rw\n");
        manager = std::make_unique<Devices::Linux::DeviceManagerImpl>(fx.context(probe));
    }

    KvTest::TempFolder mountPoint{"kv-mounted"};
    KvTest::SysfsFixture fx;
    std::shared_ptr<KvTest::FakeSystemProbe> probe = std::make_shared<KvTest::FakeSystemProbe>();
    std::unique_ptr<Devices::Linux::DeviceManagerImpl> manager;
};

// Leaves in the scratch folder what a run killed before its save leaves: a find written
// whole and recorded as such, its scratch file never removed.
void leaveFindOfKilledRun(const std::string& scratchFolder, const std::string& bytes)
{
    // The source lives only in this function and goes at its end, so the folder is no longer in
    // use when a wizard is started on it.
    KVApp::FolderScratchSource killed(scratchFolder);
    // The folder is taken into use before a file is created in it. A failed assertion ends only
    // this helper; the calling test goes on and then fails at its own check of the kept finds.
    ASSERT_TRUE(killed.holdAndClean()) << killed.getRefusal();
    Utils::Result result = Utils::resOK;
    std::unique_ptr<Files::File> file = killed.createScratchFile(bytes.size(), result);
    ASSERT_TRUE(file) << Utils::resultName(result);
    file->seek(0, Utils::RandomAccessStream::seekBegin);
    ASSERT_EQ(file->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
    // All bytes are written and the file is closed before it is recorded as a whole find; nothing
    // afterwards removes it.
    file->close();
    FindRecord::Find find;
    find.extension = "jpg";
    killed.findWhole(*file, find);
}

// The device page names where the finds of a killed run were kept when its listing found
// them on a volume the first page could not look at, in a line of its own below the list;
// with nothing kept the line stays hidden.
TEST(PageDevice, SaysWhereTheListingKeptTheFindsOfAStoppedRun)
{
    for (const bool stoppedRun : {true, false}) {
        SCOPED_TRACE(stoppedRun ? "a stopped run left a find" : "no stopped run");
        MountedDiskMachine disk;
        const std::string bytes = "the bytes of a photo found whole";
        // The find has to be in place before the wizard exists, because showing the page lists the
        // devices, and that listing is what should come upon it.
        if (stoppedRun)
            leaveFindOfKilledRun(WorkDirectories::scratchFolderOf(disk.mountPoint.path()), bytes);
        Wizard wizard(defaultBrandingFile(), disk.manager.get());
        ASSERT_NE(wizard.frame, nullptr);
        auto* page = wizard.show<PageDevice>(2);
        ASSERT_NE(page, nullptr);
        const auto& kept = wizard.controller->getKeptFindsOfStoppedRuns();
        ASSERT_EQ(kept.size(), stoppedRun ? 1u : 0u) << wizard.controller->getWorkDirectories().toString();
        WXUtils::TransparentText& line = *page->getKeptFindsText();
        EXPECT_EQ(line.IsShown(), stoppedRun);
        if (!stoppedRun) {
            // Hidden is not enough: a text left in the label could appear later, when something
            // shows the line again.
            EXPECT_EQ(line.GetLabel(), "");
            continue;
        }
        // Tells a find kept during the device listing from one kept at start-up, so the test does
        // not pass by the other way.
        EXPECT_TRUE(kept[0].byDeviceList);
        const std::string said = WXUtils::toUtf8(line.GetLabel());
        EXPECT_NE(said.find("1 file found by an earlier run"), std::string::npos) << said;
        EXPECT_NE(said.find(kept[0].folder), std::string::npos) << said;
        // The name given to the kept file is not fixed here, so the folder is read: it must hold
        // one file, and that file the planted bytes.
        const std::vector<std::string> names = KvTest::namesIn(kept[0].folder);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(AppTest::readText(kept[0].folder + "/" + names[0]), bytes);
        // Its place on the page: below the list, within the page, wrapped to its width.
        const wxRect shown = line.GetRect();
        // The line's and the list's rectangles are both relative to the page, so they can be
        // compared directly, and the page's client size gives the limits to the right and below.
        EXPECT_GE(shown.GetTop(), page->getDeviceList()->GetRect().GetBottom());
        EXPECT_LE(shown.GetRight(), page->GetClientSize().GetWidth());
        EXPECT_LE(shown.GetBottom(), page->GetClientSize().GetHeight());
        // A new language's texts keep it.
        page->UpdateTexts();
        EXPECT_TRUE(line.IsShown());
        EXPECT_EQ(WXUtils::toUtf8(line.GetLabel()), said);
    }
}

// ---- The device image dialog over devices in memory --------------------------------------

class DeviceImageDialogTest : public testing::Test {
protected:
    DeviceImageDialogTest()
    {
        // 4,096 blocks of 512 bytes, all with the same value.
        medium->bytes.assign(4096 * 512, 0x5A);
        // Every read of the medium passes through the gate first, which lets a test stop a copy at
        // a known block and look at the dialog meanwhile.
        medium->onRead = [this](std::uint64_t first, std::uint32_t) { gate.hold(first); };
    }
    // A test that ends early may leave a copy waiting in a read. It is let go before the members
    // it uses are destroyed.
    ~DeviceImageDialogTest() override { gate.release(); }

    static void pressCancel(DialogSave& dialog)
    {
        wxCommandEvent click(wxEVT_BUTTON, DialogSave::idCancel);
        click.SetEventObject(dialog.getCancelButton());
        dialog.getCancelButton()->GetEventHandler()->ProcessEvent(click);
    }

    Wizard wizard;
    KvTest::TempFolder folder{"kv-dialog"};
    ReadGate gate;
    std::shared_ptr<KvTest::FaultyMedium> medium = std::make_shared<KvTest::FaultyMedium>();
};

TEST_F(DeviceImageDialogTest, CancelStopsTheCopyAndKeepsAnEarlierImage)
{
    const std::string source = folder / "source.bin";
    AppTest::writeText(source, std::string(medium->bytes.begin(), medium->bytes.end()));
    KvTest::FaultyDevice device(medium, source);
    const std::string image = folder / "Backup.IMG";
    // The destination already exists, so the test can show that a cancelled copy leaves the old
    // file as it was.
    AppTest::writeText(image, "an earlier image");
    MemoryDialog dialog(wizard.frame, device);
    bool cancelledAtOnce = false, vetoed = false, stillShown = false;
    int gauge = -1;
    // The function is called again and again while the copy runs. It returns early until the copy
    // hangs at the wanted place, and after Cancel the disabled button keeps it from acting twice.
    const bool copied = dialog.copyWhile(image, [&] {
        // The first chunk of four is copied and shown; the second read hangs.
        if (!gate.waiting() || !dialog.getCancelButton()->IsEnabled() || dialog.getGauge()->GetValue() == 0)
            return;
        gauge = dialog.getGauge()->GetValue();
        // The copy hangs in its second read: a close the user may be refused is refused.
        wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog.GetId());
        close.SetEventObject(&dialog);
        // Only an event that may be vetoed gives the dialog the choice to refuse and keep the copy
        // going.
        close.SetCanVeto(true);
        dialog.GetEventHandler()->ProcessEvent(close);
        vetoed = close.GetVeto();
        stillShown = dialog.IsModal();
        // Cancel comes before the gate is opened. In the other order the hanging read could return
        // and the copy go on before it was told to stop. The button is read in between, while the
        // copy still hangs, so its state comes from the press.
        pressCancel(dialog);
        cancelledAtOnce = !dialog.getCancelButton()->IsEnabled();
        gate.release();
    });
    EXPECT_FALSE(copied);
    EXPECT_EQ(gauge, 25) << "1,024 of 4,096 blocks";
    EXPECT_TRUE(vetoed);
    EXPECT_TRUE(stillShown);
    EXPECT_TRUE(cancelledAtOnce);
    EXPECT_EQ(dialog.getOutcome(), Utils::resCancelled);
    ASSERT_EQ(wizard.messages.messages.size(), 1u);
    EXPECT_NE(utf8(wizard.messages.messages[0]).find("you stopped it"), std::string::npos)
        << utf8(wizard.messages.messages[0]);
    EXPECT_EQ(readFile(image), "an earlier image");
    // The read was let go, so the copy could end while the dialog waited for it and nothing was
    // handed to the application.
    EXPECT_FALSE(wizard.controller->hasAdoptedThreads());
}

TEST_F(DeviceImageDialogTest, DeviceWithoutBlocksCompletesAtOnce)
{
    // With no blocks there is no share to compute, so the gauge must reach 100 without a single
    // step, and the image is a file of 0 bytes.
    medium->bytes.clear();
    const std::string source = folder / "empty.bin";
    AppTest::writeText(source, "");
    KvTest::FaultyDevice device(medium, source);
    MemoryDialog dialog(wizard.frame, device);
    // The function does nothing: no read takes place, so there is nothing to hold up or let go.
    EXPECT_TRUE(dialog.copyWhile(folder / "empty.IMG", [] {}));
    EXPECT_EQ(dialog.getGauge()->GetValue(), 100);
    ASSERT_EQ(wizard.messages.messages.size(), 1u);
    EXPECT_NE(utf8(wizard.messages.messages[0]).find("is complete"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder / "empty.IMG"));
    EXPECT_EQ(fs::file_size(folder / "empty.IMG"), 0u);
}

TEST_F(DeviceImageDialogTest, StuckCopyAfterCancelGoesToTheApplication)
{
    const std::string source = folder / "source.bin";
    AppTest::writeText(source, std::string(medium->bytes.begin(), medium->bytes.end()));
    KvTest::FaultyDevice device(medium, source);
    MemoryDialog dialog(wizard.frame, device);
    // A short limit keeps the test quick: after Cancel the dialog waits this long for the copy and
    // then closes without it.
    dialog.setStuckLimit(std::chrono::milliseconds(200));
    const std::string image = folder / "stuck.IMG";
    const bool copied = dialog.copyWhile(image, [&] {
        // The gate stays shut here, unlike in the test above, so the copy cannot react to Cancel.
        // The check of the button makes sure it is pressed once.
        if (gate.waiting() && dialog.getCancelButton()->IsEnabled())
            pressCancel(dialog);
    });
    EXPECT_FALSE(copied);
    EXPECT_EQ(dialog.getOutcome(), Utils::resCancelled);
    ASSERT_EQ(wizard.messages.messages.size(), 1u);
    EXPECT_NE(utf8(wizard.messages.messages[0]).find("you stopped it"), std::string::npos);
    // The copy still hangs in its read; the application holds it, and the device lists
    // stay as they are until it ends.
    EXPECT_TRUE(wizard.controller->hasAdoptedThreads());
    gate.release();
    // The test must not end before the copy does, because its read goes through the gate and the
    // medium of this fixture.
    EXPECT_TRUE(pumpUntil([&] { return !wizard.controller->hasAdoptedThreads(); }, 10000));
    EXPECT_FALSE(fs::exists(image));
}

// The copy of an image file device ends with a message that names the file once, in each
// language: the messages speak of the image file already ("the image file of image file
// ..." otherwise).
TEST_F(DeviceImageDialogTest, AnImageFileIsNamedOnceInTheEndMessage)
{
    const std::string source = folder / "card.img";
    AppTest::writeText(source, std::string(64 * 1024, '\x5A'));
    const KV::DeviceReference* device = wizard.controller->addImageFileDevice(source);
    ASSERT_NE(device, nullptr);
    wizard.controller->setSelectedDevice(std::string(device->getIdentifier()));
    struct Case {
        const char* language;
        // The words that would stand in the message if the device's own description, which begins
        // with the kind of device, were put into a sentence that names the kind already.
        const char* twice;
    };
    for (const Case& c : {Case{"en", "image file of Image file"}, Case{"de", "Abbilddatei von Abbilddatei"}}) {
        SCOPED_TRACE(c.language);
        wizard.controller->setLanguage(c.language);
        wizard.messages.messages.clear();
        // This dialog is given no device, unlike MemoryDialog; it copies the one selected in the
        // controller above.
        DialogSave dialog(wizard.frame);
        EXPECT_TRUE(dialog.startBackup(folder / (std::string(c.language) + ".img")));
        ASSERT_EQ(wizard.messages.messages.size(), 1u);
        const std::string message = utf8(wizard.messages.messages[0]);
        EXPECT_EQ(message.find(c.twice), std::string::npos) << message;
        // Together with the check before it: the doubled words are gone, but the file's path must
        // still be in the message.
        EXPECT_NE(message.find(source), std::string::npos) << message;
        EXPECT_NE(WXUtils::toUtf8(dialog.getHeader()->GetLabel()).find(source), std::string::npos);
    }
}

} // namespace
