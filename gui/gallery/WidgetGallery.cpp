// The widget gallery: every control of the widget kit on the default branding, and the
// message window (the scan's stop question, and its notice of a pause because the list of
// found files could not be written, in the language the locale chooses, English when it has
// no language file), written as PNG files into the folder given as argument.
// Run on an X server (scripts/screenshots.sh runs it under xvfb-run):
//
//     kv_widget_gallery OUT_DIR [--branding FILE]
//
// The branding defaults to KV5.OEM beside the program, the texts to the lng folder there. The screen is read back
// through Xlib (XGetImage), so no other program is needed.

#include "ScreenShot.h"
#include "core/src/File.h"
#include "core/src/Result.h"
#include "gui/src/BrandStyles.h"
#include "gui/src/GradientPanel.h"
#include "gui/src/MessageWindow.h"
#include "gui/src/StateIndicator.h"
#include "gui/src/TransparentBitmap.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/TransparentText.h"
#include "gui/src/UIResources.h"
#include "gui/src/WXPushButtonController.h"
#include "gui/src/WXText.h"
#include "gui/src/WXToggleButtonController.h"
#include "settings/src/Definition.h"
#include "settings/src/Group.h"
#include "settings/src/TranslationManager.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

std::string g_brandingFile;
std::optional<ScreenShot> g_shots;

} // namespace

class GalleryApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

private:
    void buildGallery();
    void showMessageWindows();
    // The message window with the texts of the keys, until its picture is taken; a question
    // that names its answers gets the texts of the button keys (by button flag), as the
    // program passes them.
    void showMessageWindow(Translation::TranslationManager& texts, const std::string& file,
                           const std::string& messageKey, const std::string& captionKey, int flags,
                           const Translation::VariableSet& variables,
                           const std::map<int, std::string>& buttonKeys = {});

    std::unique_ptr<OEM::Definition> m_branding;
    std::unique_ptr<WXUtils::BrandStyles> m_styles;
    WXUtils::WXPushButtonController m_next, m_about;
    WXUtils::WXToggleButtonController m_images, m_videos;
    wxFrame* m_frame = nullptr;
};

bool GalleryApp::OnInit()
{
    UIResources::registerImageHandlers();
    Files::File file(g_brandingFile);
    m_branding = std::make_unique<OEM::Definition>();
    if (!file.open(false) || !m_branding->read(file)) {
        std::cerr << "kv_widget_gallery: cannot read the branding file " << g_brandingFile << "\n";
        g_shots->fail();
        return false;
    }
    m_styles = std::make_unique<WXUtils::BrandStyles>(m_branding->getRoot());
    try {
        buildGallery();
    } catch (const std::exception& error) {
        std::cerr << "kv_widget_gallery: " << error.what() << "\n";
        g_shots->fail();
        return false;
    }
    CallAfter([this] {
        g_shots->shoot(*m_frame, "gallery.png", 600);
        showMessageWindows();
        m_frame->Destroy();
    });
    return true;
}

int GalleryApp::OnExit()
{
    m_next.setButton(nullptr);
    m_about.setButton(nullptr);
    m_images.setButton(nullptr);
    m_videos.setButton(nullptr);
    return wxApp::OnExit();
}

void GalleryApp::buildGallery()
{
    const OEM::Group& root = m_branding->getRoot();
    m_frame = new wxFrame(nullptr, wxID_ANY, "Kelvane widget gallery", wxPoint(10, 10), wxSize(640, 420));
    auto* column = new wxBoxSizer(wxVERTICAL);

    // A gradient area with a title, a picture and a state indicator on it.
    auto* header = new WXUtils::GradientPanel(m_frame);
    m_styles->applyStyle("FooterArea", *header);
    auto* headerRow = new wxBoxSizer(wxHORIZONTAL);
    auto* logo = new WXUtils::TransparentBitmap(header);
    UIResources::setStaticBitmap(*logo, root.getValue("UI/Graphics/PageWelcome/Logo"));
    headerRow->Add(logo, 0, wxALL | wxALIGN_CENTER_VERTICAL, 8);
    auto* title = new WXUtils::TransparentText(header, "Kelvane");
    m_styles->applyStyle("AppName", *title);
    headerRow->Add(title, 1, wxALL | wxALIGN_CENTER_VERTICAL, 8);
    auto* indicator = new WXUtils::StateIndicator(header, wxID_ANY, "Scan finished");
    indicator->SetForegroundColour(*wxWHITE);
    indicator->SetBackgroundColour(wxColour(0xB5, 0x72, 0xDC));
    indicator->setOnImage(UIResources::loadBitmap(root.getValue("UI/Graphics/PageScan/CheckboxThumbnail/NormalChecked")));
    indicator->setOffImage(
        UIResources::loadBitmap(root.getValue("UI/Graphics/PageScan/CheckboxThumbnail/NormalUnchecked")));
    indicator->setState(true);
    headerRow->Add(indicator, 0, wxALL | wxALIGN_CENTER_VERTICAL, 8);
    header->SetSizer(headerRow);
    column->Add(header, 0, wxEXPAND);

    // A plain area with a wrapped text and the buttons.
    auto* body = new WXUtils::GradientPanel(m_frame);
    body->SetBackgroundColour(*wxWHITE);
    body->setGradientStyle(0);
    auto* bodyColumn = new wxBoxSizer(wxVERTICAL);
    auto* text = new WXUtils::TransparentText(
        body, "Every picture, colour, font and size of these controls comes from the branding file. Texts wrap "
              "at word boundaries inside their width and show the background around their glyphs & signs.");
    m_styles->applyStyle("GenericText", *text);
    bodyColumn->Add(text, 0, wxEXPAND | wxALL, 12);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    const auto pushButton = [&](WXUtils::WXPushButtonController& controller, const char* group, const char* label,
                                bool enabled) {
        auto* button = new WXUtils::TransparentButton(body, wxID_ANY);
        m_styles->applyStyle("ButtonLabel", *button);
        controller.loadFromOEM(root.getGroup(group));
        controller.setButton(button);
        controller.setLabel(label);
        button->SetInitialSize(button->GetBestSize());
        button->Enable(enabled);
        buttons->Add(button, 0, wxALL, 6);
    };
    // Text buttons carry their label in the picture; symbol buttons and toggles have
    // captions of their own beside them in the windows, so their pictures stay as drawn.
    pushButton(m_next, "UI/Graphics/PageScan/ButtonPause", "Pause", true);
    pushButton(m_about, "UI/Graphics/PageScan/ButtonStop", "Stop", false);
    const auto toggleButton = [&](WXUtils::WXToggleButtonController& controller, const char* group, const char* label,
                                  bool down) {
        auto* button = new WXUtils::TransparentButton(body, wxID_ANY);
        controller.loadFromOEM(root.getGroup(group));
        if (*label)
            controller.setLabel(label);
        controller.setButton(button);
        controller.setDown(down);
        button->SetInitialSize(button->GetBestSize());
        buttons->Add(button, 0, wxALL, 6);
    };
    toggleButton(m_images, "UI/Graphics/PageTypeBrand/ButtonImage", "", true);
    toggleButton(m_videos, "UI/Graphics/PageTypeBrand/ButtonVideo", "", false);
    bodyColumn->Add(buttons, 0, wxALL, 6);
    body->SetSizer(bodyColumn);
    column->Add(body, 1, wxEXPAND);

    m_frame->SetSizer(column);
    m_frame->Layout();
    m_frame->Show();
}

void GalleryApp::showMessageWindows()
{
    // The program's texts, chosen as its default preference "user,system,en" does.
    Translation::TranslationManager texts;
    const std::string folder = (std::filesystem::path(g_brandingFile).parent_path() / "lng").string();
    if (!texts.load(folder) || !(texts.setUserLanguage() || texts.setSystemLanguage() || texts.setEnglishLanguage())) {
        std::cerr << "kv_widget_gallery: cannot load the texts in " << folder << "\n";
        g_shots->fail();
        return;
    }
    showMessageWindow(texts, "message-window.png", "Scan.MessageConfirmCancel", "Scan.CaptionConfirmCancel", 0x8A,
                      Translation::VariableSet::empty());
    // The scan's notice (OK, information icon) when a line of the record of its finds could
    // not be written for want of room.
    // It names the folder (deep in long names, shortened in its middle as the scan does) and
    // the finds it let go.
    const std::string scratch = "/home/user/.cache/A folder of a user...ld names/kelvane/.kvc.scratch";
    Translation::VariableSet full;
    full.set("ErrorCode", Utils::resultName(Utils::resOutOfSpace));
    full.set("WorkFolder", scratch);
    full.setInt("LetGoCount", 2);
    showMessageWindow(texts, "message-paused-record.png", "Scan.MessagePausedRecord", "Scan.CaptionPausedRecord", 5,
                      full);
    // The same notice where only the line of a find already whole failed: nothing was let go.
    showMessageWindow(texts, "message-paused-record-nothing-let-go.png", "Scan.MessagePausedRecordNothingLetGo",
                      "Scan.CaptionPausedRecord", 5, full);
    // The scan's notices when no work folder takes the next find: every folder tried, with why.
    const auto line = [&texts](const std::string& key, const std::string& folder, Utils::Result error) {
        Translation::VariableSet variables;
        variables.set("WorkFolder", folder);
        variables.setInt64("FreeBytes", 18350080);
        variables.setInt64("NeededBytes", 41943040);
        variables.set("ErrorCode", Utils::resultName(error));
        return texts.getString(variables, key);
    };
    Translation::VariableSet noRoom;
    noRoom.set("WorkFolders", line("Scan.WorkFolderFull", scratch, Utils::resOutOfSpace) + "\n" +
                                  line("Scan.WorkFolderNotChosen", "/.kvc.scratch", Utils::resOK));
    showMessageWindow(texts, "message-work-folder-full.png", "Scan.MessagePausedOutOfSpace",
                      "Scan.CaptionPausedOutOfSpace", 5, noRoom);
    Translation::VariableSet noFolder;
    noFolder.set("WorkFolders", line("Scan.WorkFolderRefused", "/run/user/1000/cache/kelvane/.kvc.scratch",
                                     Utils::resReadOnly) +
                                    "\n" + line("Scan.WorkFolderOnScannedDevice", "/media/card/.kvc.scratch",
                                                 Utils::resOK));
    showMessageWindow(texts, "message-no-work-folder.png", "Scan.MessagePausedAccess", "Scan.CaptionPausedAccess", 5,
                      noFolder);
    // The close during a scan, and the first page's question before kept finds go.
    showMessageWindow(texts, "message-close-scan.png", "Scan.MessageConfirmClose", "Scan.CaptionConfirmClose", 0x8A,
                      Translation::VariableSet::empty(),
                      {{WXUtils::MessageWindow::mbYes, "Scan.ButtonStopAndClose"},
                       {WXUtils::MessageWindow::mbNo, "Scan.ButtonGoOnScanning"}});
    Translation::VariableSet kept;
    kept.setInt("KeptCount", 1708);
    kept.set("KeptFolder", "/home/user/.cache/kelvane/2024-05-06 07.08 unsaved");
    showMessageWindow(texts, "message-let-kept-go.png", "PageWelcome.MessageLetKeptGo", "PageWelcome.CaptionLetKeptGo",
                      0x8A, kept,
                      {{WXUtils::MessageWindow::mbYes, "PageWelcome.ButtonLetGo"},
                       {WXUtils::MessageWindow::mbNo, "PageWelcome.ButtonKeepThem"}});
}

void GalleryApp::showMessageWindow(Translation::TranslationManager& texts, const std::string& file,
                                   const std::string& messageKey, const std::string& captionKey, int flags,
                                   const Translation::VariableSet& variables,
                                   const std::map<int, std::string>& buttonKeys)
{
    const auto text = [&texts](const std::string& key) {
        return WXUtils::fromUtf8(texts.getString(Translation::VariableSet::empty(), key));
    };
    WXUtils::MessageWindow::ButtonTexts buttons;
    for (const auto& [flag, key] : buttonKeys)
        buttons[flag] = WXUtils::fromUtf8(texts.getString(variables, key));
    WXUtils::MessageWindow window(m_frame, *m_styles, text);
    wxTimer timer;
    bool taken = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (taken || !window.IsModal() || !window.IsShownOnScreen())
            return;
        taken = true;
        g_shots->shoot(window, file, 400);
        window.EndModal(wxID_CANCEL);
    });
    timer.Start(50);
    window.showModal(WXUtils::fromUtf8(texts.getString(variables, messageKey)),
                     WXUtils::fromUtf8(texts.getString(Translation::VariableSet::empty(), captionKey)), flags,
                     buttons);
    timer.Stop();
}

wxIMPLEMENT_APP_NO_MAIN(GalleryApp);

int main(int argc, char** argv)
{
    std::string outFolder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--branding") == 0 && i + 1 < argc)
            g_brandingFile = argv[++i];
        else if (outFolder.empty())
            outFolder = argv[i];
    }
    if (outFolder.empty()) {
        std::cerr << "usage: kv_widget_gallery OUT_DIR [--branding FILE]\n";
        return 2;
    }
    g_shots.emplace("kv_widget_gallery", outFolder);
    std::error_code error;
    if (g_brandingFile.empty()) {
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        g_brandingFile = (self.parent_path() / "KV5.OEM").string();
    }
    // As in the program: a toolkit assertion must not open its dialog over the windows
    // being photographed.
    wxDisableAsserts();
    const int result = wxEntry(argc, argv);
    return g_shots->hasFailed() ? 1 : result;
}
