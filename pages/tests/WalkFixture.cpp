/*
 * Drives the whole program through a recovery in tests, with its file and folder dialogs replaced
 * by functions that answer at once. startProgram() brings the controller up, prepareWalk()
 * installs the answers, and the waiting helpers pump events until a condition holds or a limit
 * runs out. The answers are set on the page classes, not on a window, so endProgram() has to take
 * them back before the fixture goes. The remaining helpers provoke special cases, such as a full
 * disk or a blank image, and compare what was saved with the card's digests.
 */
#include "pages/tests/WalkFixture.h"

#include "gui/tests/GuiTestSupport.h"

#include "app/src/KVController.h"
#include "app/src/KVControllerEventHandler.h"
#include "app/src/Save/SaveThread.h"
#include "core/src/ShellOpen.h"
#include "gui/src/TransparentText.h"
#include "gui/src/WXImageKit.h"
#include "gui/src/WXText.h"
#include "pages/src/PageCompleted.h"
#include "pages/src/PageDevice.h"
#include "pages/src/PageReview.h"
#include "pages/src/PageSave.h"
#include "pages/src/PageScan.h"
#include "pages/tests/WalkCard.h"
#include "settings/src/BrandDefinition.h"
#include "testsupport/FileBytes.h"

#include <wx/filedlg.h>
#include <wx/grid.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace PageTest {

using GuiTest::pumpUntil;

namespace {

// The language the walk was started in (its CTest entry sets LANG); the temporary machine
// sets its own, which the walk puts back before the controller starts.
const std::string g_startLanguage = [] {
    // Copied into a string because a later setenv may invalidate the pointer getenv returns. An
    // unset LANG becomes an empty string, which startProgram() takes as nothing to put back.
    const char* language = std::getenv("LANG");
    return std::string(language ? language : "");
}();

} // namespace

namespace {

// The tick listener of WalkFixture::actWithinTick.
class TickAction : public KVControllerEventHandler {
public:
    // Keeps references to the three functions, not copies, so they must outlive the listener.
    // actWithinTick() sees to that, as its arguments live until it returns.
    TickAction(const std::function<bool()>& ready, const std::function<void()>& act,
               const std::function<bool()>& done, int limit)
        : m_ready(ready), m_act(act), m_done(done), m_limit(limit)
    {
    }
    void onBrandingChanged() override {}
    void onTranslationsChanged() override {}
    void onSettingsChanged() override {}
    void onMessage(const std::string&) override {}
    void onTick() override
    {
        if (ran || !m_ready())
            return;
        // Set before the action, because the nested pump below can deliver further ticks to this
        // same listener; they must return at once and not act again.
        ran = true;
        m_act();
        // Waits inside the tick, so the tick that called this listener cannot go on until m_done
        // holds or the limit is reached.
        held = pumpUntil(m_done, m_limit);
    }

    bool ran = false;
    bool held = false;

private:
    const std::function<bool()>& m_ready;
    const std::function<void()>& m_act;
    const std::function<bool()>& m_done;
    int m_limit;
};

} // namespace

// Runs act inside the first tick at which ready holds, and keeps that tick open until done holds.
// The result is false both when ready never held within kScanLimit and when done did not hold
// within limit.
bool WalkFixture::actWithinTick(const std::function<bool()>& ready, const std::function<void()>& act,
                                const std::function<bool()>& done, int limit, const std::function<void()>& begin)
{
    TickAction action(ready, act, done, limit);
    // Registered before begin runs, so that no tick that begin brings about is missed. The
    // listener lives on the stack and has to be removed before the return.
    controller->addListener(&action);
    if (begin)
        begin();
    pumpUntil([&] { return action.ran; }, kScanLimit);
    // The tick that ran the action has ended once its nested wait is over.
    controller->removeListener(&action);
    return action.ran && action.held;
}

WalkFixture::~WalkFixture()
{
    endProgram();
}

std::string WalkFixture::utf8(const wxString& text)
{
    return WXUtils::toUtf8(text);
}

void WalkFixture::startProgram()
{
    // The program's image kit for the caches' producers (TIFF among them).
    Image::WXImageKit::installDefault();
    // Has to come before start(), which brings up the controller under the language then set.
    if (!g_startLanguage.empty())
        ::setenv("LANG", g_startLanguage.c_str(), 1);
    Options options = withMessages(&m_messages);
    options.bitmaps = &m_bitmaps;
    options.deviceIcons = &m_deviceIcons;
    options.idleActions = true;
    // The kill sweep ends the walk as a session would (scripts/kill-sweep.py).
    if (const char* sessionEnd = std::getenv("KV_WALK_SESSION_END"); sessionEnd && *sessionEnd == '1')
        options.sessionEndSignals = options.exitOnSessionEnd = true;
    start(options);
}

// Takes the program down in order: the dialog answers first, then a running scan, then the program
// itself. A save is not cancelled but given up to kScanLimit to finish. A missing controller is
// allowed for, so this also works if the program never started.
void WalkFixture::endProgram()
{
    // The file chooser captures this fixture to count its calls; left in place, it would point to
    // a destroyed object.
    PageDevice::setFileChooser({});
    PageReview::setFolderChooser({});
    PageSave::setFolderChooser({});
    PageCompleted::setSeams({});
    if (controller && controller->isScanning())
        controller->cancelScan();
    // Cancelling alone is not taken as the end: events are pumped until neither a scan nor a save
    // is reported, and only then does stop() run.
    pumpUntil([this] { return !controller || (!controller->isScanning() && !controller->isSaving()); }, kScanLimit);
    stop();
}

bool WalkFixture::waitForPage(int number)
{
    return pumpUntil([&] { return controller->getCurrentPageNumber() == number; }, kStepLimit);
}

// Returns the path of a record that comes into being only once the program opens a folder. It lies
// in m_openerFolder, so it can be read only as long as the fixture keeps that folder.
std::string WalkFixture::prepareWalk(const KvTest::CardImage& card, const std::string& tag)
{
    m_destination = machine.path("Recovered photos");
    std::filesystem::create_directories(m_destination);
    const std::string folder = card.folder;
    PageDevice::setFileChooser([this, folder](const PageDevice::FileRequest& request) -> std::optional<PageDevice::FileChoice> {
        ++m_fileDialogs;
        EXPECT_TRUE(request.style & wxFD_OPEN);
        return PageDevice::FileChoice{wxString::FromUTF8(folder), wxString::FromUTF8(WalkCard::kImageName)};
    });
    const std::string destination = m_destination;
    PageReview::setFolderChooser(
        [destination](wxWindow*, const wxString&, const wxString&) { return wxString::FromUTF8(destination); });
    m_secondDestination = machine.path("Second disk");
    std::filesystem::create_directories(m_secondDestination);
    const std::string second = m_secondDestination;
    PageSave::setFolderChooser(
        [second](wxWindow*, const wxString&, const wxString&) { return wxString::FromUTF8(second); });

    m_openerFolder = std::make_unique<KvTest::TempFolder>(tag);
    const std::string openedRecord = m_openerFolder->file("opened.txt");
    const std::string opener = m_openerFolder->file("opener.sh");
    // The script writes each argument it is given on a line of its own. The quoted "$@" keeps a
    // path with a blank, such as "Recovered photos", in one piece. Each call overwrites the
    // record, so it shows the last call only.
    KvTest::writeWholeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + openedRecord + "'\n");
    ::chmod(opener.c_str(), 0755);
    PageCompleted::Seams completedSeams;
    completedSeams.openFolder = [opener](const std::string& folder) { return Utils::shellOpenWith(opener, folder, {}); };
    PageCompleted::setSeams(completedSeams);
    return openedRecord;
}

// Gives the image a second path without the blanks and "&" of its real name. It is a link, so the
// program reads the same image and not a copy.
std::string WalkFixture::typablePathOf(const KvTest::CardImage& card)
{
    m_typedFolder = std::make_unique<KvTest::TempFolder>("typed");
    const std::string path = m_typedFolder->file("card.img");
    std::filesystem::create_symlink(card.image, path);
    return path;
}

// Replaces the file chooser set by prepareWalk(), so it must be called after it. Dialogs go on
// being counted in m_fileDialogs.
std::string WalkFixture::offerBlankImage()
{
    m_blankFolder = std::make_unique<KvTest::TempFolder>("blank");
    const std::string path = m_blankFolder->file("blank.img");
    // 4 << 20 is 4,194,304, so the image is 4 MiB of zero bytes.
    KvTest::writeWholeFile(path, std::string(4 << 20, '\0'));
    PageDevice::setFileChooser([this, path](const PageDevice::FileRequest&) -> std::optional<PageDevice::FileChoice> {
        ++m_fileDialogs;
        const std::filesystem::path chosen(path);
        return PageDevice::FileChoice{wxString::FromUTF8(chosen.parent_path().string()),
                                      wxString::FromUTF8(chosen.filename().string())};
    });
    return path;
}

// Needs a running controller and a count of zero or more. With count 2 the draws are 50, 50, 0,
// and 50 from then on.
void WalkFixture::outOfSpaceAtFile(int count)
{
    // The save thread's fault draws: none (50) for the first files, then "out of space" (0).
    auto draws = std::make_shared<std::deque<std::uint64_t>>(static_cast<std::size_t>(count), 50);
    draws->push_back(0);
    controller->setSaveThreadFactory([draws](bool) {
        auto thread = std::make_unique<KVApp::SaveThread>(true);
        thread->setRandomSource([draws] {
            if (draws->empty())
                return std::uint64_t{50};
            const std::uint64_t draw = draws->front();
            draws->pop_front();
            return draw;
        });
        return thread;
    });
}

// On a tie the first brand wins, since only a longer list replaces it: with 3, 7 and 7 file types
// the second is chosen. With no brands, at() throws.
std::string WalkFixture::widestBrand() const
{
    const auto& brands = controller->getBrands();
    std::size_t widest = 0;
    for (std::size_t i = 1; i < brands.size(); ++i)
        if (brands[i]->getFileTypes().size() > brands[widest]->getFileTypes().size())
            widest = i;
    return brands.at(widest)->getDisplayName();
}

// Searches the first column and returns -1 if nothing matches. The loop runs to the end, so of
// several equal cells the last row is returned.
int WalkFixture::rowOf(wxGrid& grid, const std::string& text)
{
    int found = -1;
    for (int row = 0; row < grid.GetNumberRows(); ++row)
        if (utf8(grid.GetCellValue(row, 0)) == text)
            found = row;
    return found;
}

// The label must match in full, the make written by walkCard() and then the model, so a lost "&"
// or bracket counts as not shown.
bool WalkFixture::showsModel(PageScan& scan)
{
    for (const auto& pair : scan.getLabelPairs())
        if (utf8(pair.second->GetLabel()) == std::string("Kelvane ") + WalkCard::kModel)
            return true;
    return false;
}

// Compares by content, so the names the files were saved under do not matter. Each photo must turn
// up exactly once over all the folders together, the one with uncheckedDigest not at all, and the
// video and sound neither. The returned number of files lets the caller notice extra ones: 50 if
// every photo was saved, 49 with one unchecked.
std::size_t WalkFixture::expectSavedPhotos(const KvTest::CardImage& card, const std::vector<std::string>& saveFolders,
                                           const std::string& uncheckedDigest)
{
    std::vector<std::string> savedPaths;
    for (const std::string& saveFolder : saveFolders)
        for (const auto& entry : std::filesystem::directory_iterator(saveFolder))
            savedPaths.push_back(entry.path().string());
    // A multiset, so that a photo saved twice counts as 2 and fails the check.
    std::multiset<std::string> savedDigests;
    for (const auto& [path, digest] : KvTest::sha256Of(savedPaths))
        savedDigests.insert(digest);
    for (const std::string& name : WalkCard::photos()) {
        const std::string& digest = card.digests.at(name);
        EXPECT_EQ(savedDigests.count(digest), digest == uncheckedDigest ? 0u : 1u) << name;
    }
    for (const std::string& name : WalkCard::others())
        EXPECT_EQ(savedDigests.count(card.digests.at(name)), 0u) << name;
    // The image must still have the digest recorded for it, which shows that the walk changed
    // nothing on the card.
    EXPECT_EQ(KvTest::sha256Of({card.image})[card.image], card.digests.at(WalkCard::kImageName));
    return savedPaths.size();
}

} // namespace PageTest
