// Every text the wizard shows follows the language: each page, shown in English and then
// re-translated into German as the Options dialog does, keeps no English text, apart from
// names that are the same in both (paths, brand and product names). So do the windows
// besides the frame (About with its agreement, the burn window with the program's own
// image-file recorder), the start-up picture's subtitle and the names of the file dialogs'
// filters.

#include "gui/tests/GuiTestSupport.h"

#include "pages/tests/PageTestRig.h"
#include "app/src/Burn/SavedFileSource.h"
#include "app/src/DiscRec/DriveService.h"
#include "engine/src/DeviceReference.h"
#include "gui/src/GridCellRenderer.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowAbout.h"
#include "gui/src/WindowBurn.h"
#include "gui/src/WindowMain.h"
#include "gui/src/WindowOptions.h"
#include "gui/src/WindowSplash.h"
#include "pages/src/PageDevice.h"
#include "testsupport/TempFolder.h"

#include <wx/filefn.h>
#include <wx/grid.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <fstream>
#include <map>

namespace {

using namespace GuiTest;

class PageLanguageTest : public testing::Test, protected PageTest::Rig {
protected:
    PageLanguageTest() { start(); }
    ~PageLanguageTest() override { stop(); }

    // The labels of every shown window in the frame, by window.
    std::map<const wxWindow*, wxString> labels() const
    {
        std::map<const wxWindow*, wxString> found;
        collect(*frame, found);
        return found;
    }

    void translateInto(const char* language)
    {
        controller->setLanguage(language);
        frame->updateTexts();
        if (BasePage* page = controller->getCurrentPage()) {
            page->UpdateTexts();
            page->UpdateContents();
        }
        settle(50);
    }

private:
    static void collect(const wxWindow& window, std::map<const wxWindow*, wxString>& found)
    {
        for (const wxWindow* child : window.GetChildren()) {
            if (!child->IsShown())
                continue;
            const wxString label = child->GetLabel();
            if (!label.empty())
                found[child] = label;
            collect(*child, found);
        }
    }
};

// Texts that read the same in every language: a path or a name of a thing.
bool languageNeutral(const wxString& text, const std::vector<wxString>& names)
{
    if (text.Find('/') != wxNOT_FOUND)
        return true;
    for (const wxString& name : names)
        if (text == name)
            return true;
    for (const wxUniChar c : text)
        if (wxIsalpha(c))
            return false;
    return true; // numbers, sizes without a unit word, punctuation
}

TEST_F(PageLanguageTest, NoPageKeepsEnglishTextInGerman)
{
    KvTest::TempFolder folder("kv-language");
    const std::string image = folder / "card.img";
    std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\0');
    KV::DeviceReference* device = controller->addImageFileDevice(image);
    ASSERT_NE(device, nullptr);
    controller->setSelectedDevice(device->getIdentifier());
    for (int category = 0; category < 4; ++category)
        controller->setCategoryEnabled(category, true);
    // The catch-all brand, whose name is a word of the language.
    controller->setSelectedBrand("All file types");
    ASSERT_EQ(controller->getSelectedBrand(), "All file types");
    controller->setSaveDirectory(folder / "Saved");
    // The product, the image file, and words both languages share.
    const std::vector<wxString> names = {"Kelvane", "card.img", "Videos", "Status:"};

    for (const int number : {KVController::pgWelcome, KVController::pgTypeBrand, KVController::pgDevice,
                             KVController::pgReview, KVController::pgScan, KVController::pgSave,
                             KVController::pgCompleted}) {
        SCOPED_TRACE(KVController::getPageName(number));
        translateInto("en");
        controller->showPage(number);
        idle();
        settle(50);
        const std::map<const wxWindow*, wxString> english = labels();
        translateInto("de");
        const std::map<const wxWindow*, wxString> german = labels();
        for (const auto& [window, text] : german) {
            const auto before = english.find(window);
            if (before == english.end() || before->second != text || languageNeutral(text, names))
                continue;
            ADD_FAILURE() << "\"" << WXUtils::toUtf8(text) << "\" stays English (" << window->GetName() << ")";
        }
    }
}

// The labels of the window's shown controls and the values of its text boxes, in the order
// of the controls.
void collectInOrder(const wxWindow& window, std::vector<wxString>& found)
{
    for (const wxWindow* child : window.GetChildren()) {
        if (!child->IsShown())
            continue;
        const auto* box = dynamic_cast<const wxTextCtrl*>(child);
        const wxString text = box ? box->GetValue() : child->GetLabel();
        if (!text.empty())
            found.push_back(text);
        collectInOrder(*child, found);
    }
}

// The texts of a window: its title and those of its controls, each line on its own, keyed by
// where they come from (the windows are made afresh for each language, with the same
// controls in the same order).
void addWindowTexts(const std::string& name, wxTopLevelWindow& window, std::map<std::string, wxString>& texts)
{
    texts[name + " title"] = window.GetTitle();
    std::vector<wxString> all;
    collectInOrder(window, all);
    int index = 0;
    for (const wxString& text : all) {
        int line = 0;
        for (const wxString& part : wxSplit(text, '\n', '\0'))
            if (!part.empty())
                texts[name + " #" + std::to_string(index) + "." + std::to_string(line++)] = part;
        ++index;
    }
}

class NoSavedFiles : public SavedFileSource {
public:
    std::vector<SavedFile> getSavedFiles() const override { return {}; }
};

class WindowLanguageTest : public testing::Test, protected PageTest::Rig {
protected:
    WindowLanguageTest()
    {
        // The program's recorder that writes disc images into a folder, and no real drive.
        DiscRec::DriveService::instance().setRealDrivesEnabled(false);
        std::string error;
        EXPECT_EQ(DiscRec::DriveService::instance().addPseudoRecorder(
                      "stdio:" + discs.path() + ",sectors=20000,type=DVDPlusR", error),
                  Utils::resOK)
            << error;
        recorder = "stdio:" + discs.path();
        start();
    }
    ~WindowLanguageTest() override
    {
        PageDevice::setFileChooser({});
        stop();
        DiscRec::DriveService::instance().removePseudoRecorders();
    }

    // Every text of the windows besides the frame, in the language.
    std::map<std::string, wxString> textsIn(const char* language)
    {
        controller->setLanguage(language);
        std::map<std::string, wxString> texts;
        {
            WXUtils::WindowAbout about(frame, "WindowAbout", wxSize(450, 400), [](const std::string&) {});
            addWindowTexts("About", about, texts);
        }
        factory.showSplash("WindowSplash", 400, 300, 5);
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* splash = dynamic_cast<WXUtils::WindowSplash*>(window))
                texts["splash subtitle"] = splash->getSubtitle();
        WXUtils::WindowSplash::closeAll();
        // The names of the filters as the toolkit's file dialog shows them.
        const auto addFilters = [&texts](const std::string& dialog, const wxString& wildcard) {
            wxArrayString names, patterns;
            wxParseCommonDialogsFilter(wildcard, names, patterns);
            for (std::size_t i = 0; i < names.size(); ++i)
                texts[dialog + " filter " + std::to_string(i)] = names[i];
        };
        auto* device = show<PageDevice>(KVController::pgDevice);
        if (device) {
            std::vector<wxString> wildcards;
            PageDevice::setFileChooser([&wildcards](const PageDevice::FileRequest& request) {
                wildcards.push_back(request.wildcard);
                return std::optional<PageDevice::FileChoice>();
            });
            device->openImage();
            device->saveImage();
            EXPECT_EQ(wildcards.size(), 2u);
            for (std::size_t i = 0; i < wildcards.size(); ++i)
                addFilters(i == 0 ? "open image" : "save image", wildcards[i]);
        }
        {
            wxString wildcard;
            WXUtils::WindowOptions options(
                frame, "WindowOptions", wxSize(600, 200),
                [&wildcard](const wxString&, const wxString&, const wxString&, const wxString& filter, wxWindow*) {
                    wildcard = filter;
                    return wxString();
                });
            wxCommandEvent browse(wxEVT_BUTTON, WXUtils::WindowOptions::idBrowse);
            options.GetEventHandler()->ProcessEvent(browse);
            addFilters("log file", wildcard);
        }
        {
            NoSavedFiles files;
            WXUtils::WindowBurn burn(frame);
            burn.prepare(files);
            addWindowTexts("burn window", burn, texts);
            // The recorder's lines as the list draws them.
            wxGrid& grid = *burn.getGrid();
            EXPECT_EQ(grid.GetNumberRows(), 1);
            if (grid.GetNumberRows() > 0) {
                EXPECT_EQ(WXUtils::toUtf8(grid.GetCellValue(0, 0)), recorder);
                wxGridCellRenderer* renderer = grid.GetCellRenderer(0, 0);
                if (auto* lines = dynamic_cast<GridCellRenderer*>(renderer)) {
                    int index = 0;
                    for (const wxString& line : lines->getLines(recorder))
                        texts["recorder line " + std::to_string(index++)] = line;
                }
                renderer->DecRef();
            }
            burn.finish();
        }
        return texts;
    }

    KvTest::TempFolder discs{"kv-language-discs"};
    std::string recorder;
};

TEST_F(WindowLanguageTest, NoWindowSplashOrFileFilterKeepsEnglishTextInGerman)
{
    const std::map<std::string, wxString> english = textsIn("en");
    const std::map<std::string, wxString> german = textsIn("de");
    // The product, and the version line, which reads the same in both.
    const std::vector<wxString> names = {"Kelvane", "Version " + WXUtils::fromUtf8(controller->getLongVersion())};
    for (const char* shown : {"splash subtitle", "open image filter 0", "save image filter 0", "log file filter 0",
                              "recorder line 0", "About #0.0"})
        EXPECT_FALSE(german.count(shown) == 0 || german.at(shown).empty()) << shown << " shows nothing";
    for (const auto& [where, text] : german) {
        const auto before = english.find(where);
        if (before == english.end() || before->second != text || languageNeutral(text, names))
            continue;
        ADD_FAILURE() << "\"" << WXUtils::toUtf8(text) << "\" stays English (" << where << ")";
    }
}

} // namespace
