#pragma once

// What the two wizard walks (by mouse, by keyboard) share: the program's frame with the
// program's message window, image caches, device icons and idle handler, started in the
// language the walk was started in; the file and folder choosers answered from the walk
// card; a recording program as the folder opener; and the check of the dated folder at
// the end.
//
// A walk starts the program in its own constructor, once its message answerer is in place,
// and ends it in its own destructor, while that answerer is still there.

#include "gui/src/WXDeviceIconDecoder.h"
#include "gui/src/WXMessageSeam.h"
#include "gui/src/WXScanBitmapMaker.h"
#include "pages/tests/PageTestRig.h"
#include "testsupport/CardImage.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>
#include <wx/string.h>
#include <wx/uiaction.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class PageScan;
class wxGrid;

namespace PageTest {

class WalkFixture : public testing::Test, protected Rig {
protected:
    static constexpr int kStepLimit = 20000;  // a page's work, on a loaded machine
    static constexpr int kScanLimit = 120000; // the scan and the save (slower under the sanitizers)

    WalkFixture() = default;
    ~WalkFixture() override;

    static std::string utf8(const wxString& text);

    // Starts the program's frame with the walk's seams, in the walk's start language.
    void startProgram();
    // Stops a running scan, waits for the scan and the save to end, clears the page seams
    // and stops the program (idempotent).
    void endProgram();
    bool waitForPage(int number);
    // Runs act inside the first of the controller's ticks whose start finds ready true, then
    // lets the toolkit run until done holds (at most limit milliseconds). The ticks that fall
    // due meanwhile are skipped (a tick never runs inside another): the scan's events stay in
    // its queue, and the scan cannot end, before act has had its effect. True when act ran
    // and done held. begin, run once the tick listener is in place, starts what act waits
    // for (Next into the scan page): a scan of a small card can deliver its finds and end
    // in ticks that follow one another at once, before a listener added later would run.
    bool actWithinTick(const std::function<bool()>& ready, const std::function<void()>& act,
                       const std::function<bool()>& done, int limit, const std::function<void()>& begin = {});

    // Makes the destination folder, answers the device page's file chooser with the card
    // image, the review page's folder chooser with the destination and the save page's
    // with a second destination, and has the completed page open folders with a program
    // that writes its arguments into the file returned (in a temporary folder named after
    // the tag).
    std::string prepareWalk(const KvTest::CardImage& card, const std::string& tag);
    const std::string& destinationFolder() const { return m_destination; }
    const std::string& secondDestinationFolder() const { return m_secondDestination; }
    int fileDialogs() const { return m_fileDialogs; }
    // A path to the card image that can be typed key by key (a link with a plain name in a
    // temporary folder), for GTK's own file dialog.
    std::string typablePathOf(const KvTest::CardImage& card);
    // An image file of zeros, in which a scan finds nothing; the device page's file chooser
    // answers it from now on.
    std::string offerBlankImage();
    // The next save finds the destination full at its file number count (from 0), once.
    void outOfSpaceAtFile(int count);

    // The brand that admits the most file types.
    std::string widestBrand() const;
    // The last row of the grid whose first cell is the text; -1 when none is.
    static int rowOf(wxGrid& grid, const std::string& text);
    // Whether the scan page's labels show the walk card's camera (maker and model) verbatim.
    static bool showsModel(PageScan& scan);

    // The dated folder holds every photo of the card, live or deleted, byte for byte but
    // the unchecked one, and neither the video nor the sound; the card image is unchanged.
    // Returns how many files the folder holds.
    std::size_t expectSavedPhotos(const KvTest::CardImage& card, const std::vector<std::string>& saveFolders,
                                  const std::string& uncheckedDigest);

    WXUtils::WXMessageSeam m_messages;
    WXScanBitmapMaker m_bitmaps;
    WXDeviceIconDecoder m_deviceIcons;
    wxUIActionSimulator m_simulator;

private:
    std::string m_destination;
    std::string m_secondDestination;
    int m_fileDialogs = 0;
    std::unique_ptr<KvTest::TempFolder> m_openerFolder;
    std::unique_ptr<KvTest::TempFolder> m_typedFolder;
    std::unique_ptr<KvTest::TempFolder> m_blankFolder;
};

} // namespace PageTest
