// Every text the wizard shows follows the language: each page, shown in English and then
// re-translated into German as the Options dialog does, keeps no English text, apart from
// names that are the same in both (paths, brand and product names).

#include "gui/tests/GuiTestSupport.h"

#include "pages/tests/PageTestRig.h"
#include "engine/src/DeviceReference.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowMain.h"
#include "testsupport/TempFolder.h"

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

} // namespace
