#pragma once

// What the application tests share: a temporary machine (program folder, start folder,
// home, XDG folders) with real branding files packed by kvtool and the real translation
// folder, stand-in windows and pages that record what the controller asks of them, and a
// message seam that records instead of showing.

#include "app/src/BasePage.h"
#include "app/src/KVController.h"
#include "app/src/MainWindowInterface.h"
#include "app/src/MessageSeam.h"
#include "app/src/Scan/ScanResult.h"
#include "app/src/Scan/ScanResultItem.h"
#include "app/src/Scan/ScanThreadEvent.h"
#include "app/src/StartupRunner.h"
#include "app/src/WindowFactory.h"
#include "core/src/File.h"
#include "recognition/src/FileInfo.h"
#include "settings/tests/SettingsTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace AppTest {

namespace fs = std::filesystem;

inline const std::string kKvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";
inline const std::string kKelvane = std::string(KV_BINARY_DIR) + "/bin/kelvane";
inline const std::string kLanguageFolder = std::string(KV_BINARY_DIR) + "/bin/lng";

using KvTest::ScopedEnv;

using KvTest::readText;
using KvTest::writeText;

// A branding manifest (kvtool oem pack's text form) with every entry start-up reads.
// `extra` lines are appended at the top level; `settingsExtra` inside "group Settings".
struct BrandingRecipe {
    std::string registryPath = "HKCU/Software/KelvaneTest/Kelvane";
    std::string languagePreference = "string LanguagePreference en";
    std::string samplesPerString;
    std::string brands = "    string \"01 All\" \".\"\n";
    std::string metaInfo = "    bool \"01 FileType\" true\n";
    bool withMetaInfo = true;
    std::string previewMaxHeight = "int MaxHeight 480";
    std::string settingsExtra;
    std::string extra;
    std::string marker = "default";

    std::string manifest() const
    {
        std::ostringstream text;
        text << "group Settings\n";
        if (!registryPath.empty())
            text << "  string RegistryPath \"" << registryPath << "\"\n";
        text << "  string AppDataPath Kelvane/Test\n"
                "  string TranslationPath lng\n"
                "  string Marker \"" << marker << "\"\n"
                "  int PreviewCacheMB 8\n"
                "  int ThumbCacheMB 4\n"
                "  bool PretendSaveErrors false\n"
                "  bool PretendScratchErrors false\n"
             << settingsExtra
             << "  group Translation\n"
                "    bool EnableDefinitions false\n"
                "    bool EnableSampling false\n"
             << "    " << languagePreference << "\n";
        if (!samplesPerString.empty())
            text << "    " << samplesPerString << "\n";
        text << "  group Brands\n" << brands;
        if (withMetaInfo)
            text << "  group MetaInfo\n" << metaInfo;
        text << "group UI\n"
                "  group Config\n"
                "    group Previews\n"
                "      " << previewMaxHeight << "\n"
                "      int MaxWidth 640\n"
                "    group Thumbnails\n"
                "      int ImageHeight 72\n"
                "      int ImageWidth 96\n"
             << extra;
        return text.str();
    }
};

// Packs the recipe into a branding file at `path` with kvtool; an empty text on success.
inline std::string packBranding(const BrandingRecipe& recipe, const std::string& path)
{
    const std::string manifest = path + ".txt";
    writeText(manifest, recipe.manifest());
    fs::create_directories(fs::path(path).parent_path());
    const KvTest::ToolResult result = KvTest::runToolWith({kKvtool, "oem", "pack", manifest, "-o", path}, {});
    if (result.exitCode != 0)
        return "kvtool oem pack failed: " + result.err;
    return {};
}

// A temporary machine: <root>/prog holds the program's folder, <root>/start the start
// folder, <root>/home the home folder; the XDG variables point below the root. The
// environment is restored when it goes.
class Machine {
public:
    Machine()
        : m_root("kv-app"),
          m_home("HOME", (m_root / "home").c_str()),
          m_config("XDG_CONFIG_HOME", (m_root / "config").c_str()),
          m_data("XDG_DATA_HOME", (m_root / "data").c_str()),
          m_cache("XDG_CACHE_HOME", (m_root / "cache").c_str()),
          m_documents("XDG_DOCUMENTS_DIR", nullptr),
          m_lcAll("LC_ALL", nullptr),
          m_lcMessages("LC_MESSAGES", nullptr),
          m_lang("LANG", "en_US.UTF-8")
    {
        fs::create_directories(m_root / "prog");
        fs::create_directories(m_root / "start");
        fs::create_directories(m_root / "home");
    }

    std::string root() const { return m_root.path(); }
    std::string path(const std::string& relative) const { return m_root / relative; }
    std::string programFolder() const { return m_root / "prog"; }
    std::string startFolder() const { return m_root / "start"; }

    Application::StartupOptions options() const
    {
        Application::StartupOptions options;
        options.programPath = programFolder() + "/kelvane";
        options.startFolder = startFolder();
        return options;
    }

    // A branding file in a folder relative to the root ("prog", "start", "share/kelvane").
    void putBranding(const std::string& folder, const BrandingRecipe& recipe = {}) const
    {
        const std::string problem = packBranding(recipe, path(folder + "/KV5.OEM"));
        ASSERT_TRUE(problem.empty()) << problem;
    }
    // The program's translation folder (the built English one) in a folder relative to the root.
    void putLanguages(const std::string& folder = "prog/lng") const
    {
        fs::create_directories(path(folder));
        fs::copy(kLanguageFolder, path(folder), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // The usual machine: branding and languages beside the program.
    void standard(const BrandingRecipe& recipe = {}) const
    {
        putBranding("prog", recipe);
        putLanguages();
    }
    // The settings store's file of the default recipe.
    std::string settingsFile() const { return path("config/Software/KelvaneTest/Kelvane.xml"); }

private:
    KvTest::TempFolder m_root;
    ScopedEnv m_home, m_config, m_data, m_cache, m_documents, m_lcAll, m_lcMessages, m_lang;
};

// Starts the chain; null with the failure text.
inline std::unique_ptr<KVController> start(const Machine& machine, std::string& failure, const UISeams& seams = {})
{
    return KVApp::startController(machine.options(), seams, failure);
}

// Ticks the controller as the GUI's timer does until the condition holds; false when it
// never does within the hang limit.
template <class Condition>
bool tickUntil(KVController& controller, Condition condition)
{
    return KvTest::eventually([&] {
        controller.onTick();
        return condition();
    });
}

// A found file of the type whose scratch file (at `scratchPath`, written with `bytes`) is
// complete: the scan thread's recoverable and completed events, handed to the result.
inline KVApp::ScanResultItem* addCompletedItem(KVApp::ScanResult& result, const std::string& scratchPath,
                                               const std::string& bytes, FileInf::FileTypeId type)
{
    writeText(scratchPath, bytes);
    KVApp::ScanThreadEventFileRecoverableContent found;
    found.fileType = static_cast<std::int32_t>(type);
    found.scratchPath = scratchPath;
    found.size = bytes.size();
    result.handleEvent(found);
    KVApp::ScanThreadEventFileRecoveryCompleted completed;
    completed.scratchPath = scratchPath;
    completed.fileInfo = std::make_unique<FileInf::FileInfo>();
    completed.fileInfo->setFileType(type);
    completed.fileInfo->setFileSize(bytes.size());
    auto file = std::make_unique<Files::File>(scratchPath);
    file->open(false);
    completed.scratchFile = std::move(file);
    result.handleEvent(completed);
    return result.findItem(scratchPath);
}

// Records what the controller asks of windows and pages, in order, as "Page3.UpdateTexts",
// "Window.addPage(3)" and the like.
struct CallLog {
    std::vector<std::string> calls;
    void add(const std::string& call) { calls.push_back(call); }
    std::string joined() const
    {
        std::string text;
        for (const std::string& call : calls)
            text += (text.empty() ? "" : " ") + call;
        return text;
    }
    void clear() { calls.clear(); }
};

class StandInPage : public BasePage {
public:
    StandInPage(int number, int width, int height, CallLog& log) : number(number), width(width), height(height), m_log(log)
    {
        record("create");
    }
    ~StandInPage() override { record("destroy"); }
    void CreateControls() override { record("CreateControls"); }
    void UpdateTexts() override { record("UpdateTexts"); }
    void UpdateControlStates() override { record("UpdateControlStates"); }
    void UpdateContents() override { record("UpdateContents"); }
    bool CanGoBack() override { return true; }
    bool CanGoNext() override { return true; }
    void OnTick() override { record("OnTick"); }
    void fillDeviceList() override { record("fillDeviceList"); }
    void requestOpenImage() override { record("requestOpenImage"); }
    void startScanController() override { record("startScanController"); }
    void startSaveController() override { record("startSaveController"); }

    int number, width, height;

private:
    void record(const std::string& what) { m_log.add("Page" + std::to_string(number) + "." + what); }
    CallLog& m_log;
};

class StandInWindow : public MainWindowInterface {
public:
    explicit StandInWindow(CallLog& log) : m_log(log) {}
    void loadResources() override { m_log.add("Window.loadResources"); }
    void updateTexts() override { m_log.add("Window.updateTexts"); }
    void updateNavigationButtons() override { m_log.add("Window.updateNavigationButtons"); }
    void updatePageHeader() override { m_log.add("Window.updatePageHeader"); }
    void removePage(BasePage& page) override { m_log.add("Window.removePage(" + number(page) + ")"); }
    void addPage(BasePage& page) override { m_log.add("Window.addPage(" + number(page) + ")"); }
    void freezePageArea() override { m_log.add("Window.freeze"); }
    void thawPageArea() override { m_log.add("Window.thaw"); }
    void setBusyCursor(bool busy) override { m_log.add(busy ? "Window.busy" : "Window.arrow"); }
    void show() override { m_log.add("Window.show"); }

private:
    static std::string number(BasePage& page) { return std::to_string(static_cast<StandInPage&>(page).number); }
    CallLog& m_log;
};

class StandInFactory : public WindowFactory, public PageFactory {
public:
    MainWindowInterface* createMainWindow(const std::string& title, int width, int height) override
    {
        log.add("createMainWindow(" + title + "," + std::to_string(width) + "x" + std::to_string(height) + ")");
        window = std::make_unique<StandInWindow>(log);
        return window.get();
    }
    void showSplash(const std::string& title, int width, int height, int seconds) override
    {
        log.add("showSplash(" + std::to_string(seconds) + ")");
    }
    std::unique_ptr<BasePage> createPage(int number, MainWindowInterface*, int width, int height) override
    {
        auto page = std::make_unique<StandInPage>(number, width, height, log);
        lastPage = page.get();
        return page;
    }
    UISeams seams(Application::MessageSeam* messages = nullptr) { return UISeams{this, this, messages}; }

    CallLog log;
    std::unique_ptr<StandInWindow> window;
    StandInPage* lastPage = nullptr;
};

// Records messages and the fatal box; endProcess returns, so the controller raises
// FatalError instead of ending the test program.
class RecordingMessages : public Application::MessageSeam {
public:
    int showMessage(const std::u16string& message, const std::u16string& caption, int flags, void* parent) override
    {
        messages.push_back(message);
        parents.push_back(parent);
        return answer;
    }
    void showFatalError(const std::u16string& message, const std::u16string& caption) override
    {
        fatalMessage = message;
        fatalCaption = caption;
    }
    void endProcess(int code) override { exitCode = code; }

    std::vector<std::u16string> messages;
    // The window each message was asked to open over (null: none).
    std::vector<void*> parents;
    int answer = mbOk;
    std::u16string fatalMessage;
    std::u16string fatalCaption;
    int exitCode = -1;
};

// The photos (their bytes by name) that lie whole in a regular file below the folder, by
// name, with the paths holding them (files over 1 MiB are not read).
inline std::map<std::string, std::set<std::string>> photosBelow(const std::string& folder,
                                                                const std::map<std::string, std::string>& photos)
{
    std::map<std::string, std::string> byBytes;
    for (const auto& [name, bytes] : photos)
        byBytes[bytes] = name;
    std::map<std::string, std::set<std::string>> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error || !it->is_regular_file() || it->is_symlink() || it->file_size() > (1 << 20))
            continue;
        const auto known = byBytes.find(KvTest::readText(it->path().string()));
        if (known != byBytes.end())
            found[known->second].insert(it->path().string());
    }
    return found;
}

} // namespace AppTest
