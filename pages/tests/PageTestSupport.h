#pragma once

// What the page tests share: the global controller with the program's frame and pages on
// the default branding (or an edited copy of it, packed by kvtool), messages recorded
// instead of shown, and a device manager of the test's own when it brings one.

#include "gui/tests/GuiTestSupport.h"

#include "WXWindowFactory.h"
#include "pages/tests/PageTestRig.h"
#include "app/tests/AppTestSupport.h"
#include "gui/src/TransparentButton.h"
#include "gui/src/WXText.h"
#include "gui/src/WindowMain.h"
#include "settings/src/ConfigurationGroup.h"
#include "settings/src/ConfigurationValue.h"

#include <wx/uiaction.h>

#include <filesystem>
#include <functional>

namespace PageTest {

using namespace GuiTest;

// Packs the default branding manifest, edited, into folder/KV5.OEM; empty on success,
// else why not. The pictures are the default branding's own.
inline std::string packEditedBranding(const std::string& folder, const std::function<void(std::string&)>& edit)
{
    namespace fs = std::filesystem;
    const fs::path source = fs::path(KV_SOURCE_DIR) / "settings/data/branding";
    fs::create_directories(folder);
    std::string manifest = readFile((source / "branding.txt").string());
    edit(manifest);
    AppTest::writeText(folder + "/branding.txt", manifest);
    std::error_code ignored;
    fs::remove(fs::path(folder) / "images", ignored);
    fs::create_symlink(source / "images", fs::path(folder) / "images");
    const KvTest::ToolResult result = KvTest::runToolWith(
        {AppTest::kKvtool, "oem", "pack", folder + "/branding.txt", "-o", folder + "/KV5.OEM"}, {});
    return result.exitCode == 0 ? std::string() : "kvtool oem pack: " + result.err;
}

// Replaces the first line that starts with `start` (after blanks) and, when `through` is
// not empty, the lines after it up to the one before the first line starting with
// `through`, by `lines`.
inline void replaceLines(std::string& text, const std::string& start, const std::string& through,
                         const std::string& lines)
{
    const std::size_t from = text.find(start);
    if (from == std::string::npos)
        return;
    const std::size_t lineStart = text.rfind('\n', from) + 1;
    std::size_t end = text.find('\n', from) + 1;
    if (!through.empty())
        end = text.rfind('\n', text.find(through, end)) + 1;
    text.replace(lineStart, end - lineStart, lines);
}

// The program's frame and pages over a branding file, with recorded messages.
class Wizard : public Rig {
public:
    explicit Wizard(const std::string& branding = defaultBrandingFile(), Devices::DeviceManager* manager = nullptr)
    {
        Options options = withMessages(&messages);
        options.brandingFile = branding;
        options.deviceManager = manager;
        start(options);
    }
    ~Wizard() override { stop(); }

    AppTest::RecordingMessages messages;
};

inline void clickOn(wxWindow& target)
{
    wxUIActionSimulator simulator;
    simulator.MouseMove(target.GetScreenRect().GetPosition() + target.GetSize() / 2);
    simulator.MouseClick();
}

inline std::string utf8(const std::u16string& text)
{
    return WXUtils::toUtf8(WXUtils::fromWide(text));
}

} // namespace PageTest
