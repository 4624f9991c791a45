// The services of the chain's first link: layered settings reads, the listener registry
// under changes made inside notifications, and the debug log.

#include "AppTestSupport.h"

#include "app/src/ControllerEventHandler.h"
#include "core/src/LogEntry.h"
#include "settings/src/ConfigurationGroup.h"

namespace {

using namespace AppTest;

// The files are written before the start that reads them. A failed start is recorded and returned
// as null, so each test asserts the pointer before using it.
std::unique_ptr<KVController> startStandard(Machine& machine, const BrandingRecipe& recipe = {})
{
    machine.standard(recipe);
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    EXPECT_TRUE(controller) << failure;
    return controller;
}

TEST(LayeredSettings, UserValueOfTheRightTypeThenBrandingDefaultThenDefault)
{
    BrandingRecipe recipe;
    // DefaultConfig repeats the paths of the user's settings: "Layer/BrandInt" here stands behind
    // "Layer/BrandInt" there. The entry's declared type decides, not its look: IntAsText is a
    // string although its value is 12.
    recipe.extra = "group DefaultConfig\n"
                   "  group Layer\n"
                   "    int BrandInt 11\n"
                   "    string BrandText \"branding\"\n"
                   "    float BrandFloat 2.5\n"
                   "    string IntAsText 12\n"
                   "    int64 Wide 13\n";
    Machine machine;
    std::unique_ptr<KVController> controller = startStandard(machine, recipe);
    ASSERT_TRUE(controller);
    Configuration::Group& settings = controller->getSettings();
    settings.getOrCreateValue("Layer/BrandInt").setString("user text over a branding int");
    settings.getOrCreateValue("Layer/UserInt").setInt(21);
    settings.getOrCreateValue("Layer/BrandText").setString("user");
    // One path can answer differently for each type: an integer read gets the user's 3, a float
    // read the branding's 2.5, because the integer is not converted.
    settings.getOrCreateValue("Layer/BrandFloat").setInt(3);
    // Creates the value without giving it anything, which must count as not there for all three
    // types.
    settings.getOrCreateValue("Layer/Empty");

    struct Case {
        const char* path;
        bool hasInt;
        std::int32_t integer;
        bool hasText;
        std::string text;
        bool hasFloat;
        float real;
    };
    // For each path all three types are read. Where a "has" column is false, the matching value is
    // the default handed in, and none of these defaults occurs in either layer, so one cannot be
    // mistaken for a stored value.
    const Case cases[] = {
        // A user string is passed over for an integer read: the branding integer answers.
        {"Layer/BrandInt", true, 11, true, "user text over a branding int", false, -1.0f},
        {"Layer/UserInt", true, 21, false, "default", false, -1.0f},
        {"Layer/BrandText", false, -1, true, "user", false, -1.0f},
        // A user integer is passed over for a float read.
        {"Layer/BrandFloat", true, 3, false, "default", true, 2.5f},
        // A branding text is no integer default, a 64-bit integer no 32-bit one.
        {"Layer/IntAsText", false, -1, true, "12", false, -1.0f},
        {"Layer/Wide", false, -1, false, "default", false, -1.0f},
        {"Layer/Empty", false, -1, false, "default", false, -1.0f},
        {"Layer/Missing", false, -1, false, "default", false, -1.0f},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        EXPECT_EQ(controller->hasInt(test.path), test.hasInt);
        EXPECT_EQ(controller->getInt(test.path, -1), test.integer);
        EXPECT_EQ(controller->hasString(test.path), test.hasText);
        EXPECT_EQ(controller->getString(test.path, "default"), test.text);
        EXPECT_EQ(controller->hasFloat(test.path), test.hasFloat);
        EXPECT_EQ(controller->getFloat(test.path, -1.0f), test.real);
    }
}

// Joins the controller's registry when constructed and leaves it when destroyed, so the tests add
// and remove listeners simply by creating and resetting them.
class RecordingListener : public Application::ControllerEventHandler {
public:
    explicit RecordingListener(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    void onBrandingChanged() override { m_log.push_back(m_name + ".branding"); }
    void onTranslationsChanged() override
    {
        // Recorded before the callback runs, because the callback may destroy this very listener
        // and no member may be touched after that.
        m_log.push_back(m_name + ".translations");
        if (onTranslations)
            onTranslations();
    }
    void onSettingsChanged() override { m_log.push_back(m_name + ".settings"); }
    void onMessage(const std::string& message) override { m_log.push_back(m_name + ".message " + message); }
    void onCommand(const std::string& command) override { m_log.push_back(m_name + ".command " + command); }

    std::function<void()> onTranslations;

private:
    std::string m_name;
    // Only a reference, so the vector has to outlive every listener that writes to it.
    std::vector<std::string>& m_log;
};

std::size_t countOf(const std::vector<std::string>& log, const std::string& entry)
{
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
}

TEST(ListenerRegistry, ChangesInsideANotificationTakeEffectWhenItEnds)
{
    Machine machine;
    std::unique_ptr<KVController> controller = startStandard(machine);
    ASSERT_TRUE(controller);
    // Declared after the controller and before the listeners. Locals are destroyed in reverse
    // order, so the listeners go first, while the log and the registry still exist.
    std::vector<std::string> log;
    auto first = std::make_unique<RecordingListener>("first", log);
    auto second = std::make_unique<RecordingListener>("second", log);
    std::unique_ptr<RecordingListener> late;
    ASSERT_EQ(controller->getListenerCount(), 2u);

    // Each removes itself (by destruction) or adds another listener inside the notification.
    first->onTranslations = [&] { first.reset(); };
    second->onTranslations = [&] {
        // The callback stays in place for the second notification; without this check it would
        // replace the late listener with a new one there.
        if (!late)
            late = std::make_unique<RecordingListener>("late", log);
    };
    controller->translationsChanged();
    EXPECT_EQ(countOf(log, "first.translations"), 1u);
    EXPECT_EQ(countOf(log, "second.translations"), 1u);
    EXPECT_EQ(countOf(log, "late.translations"), 0u) << "a listener added during a notification is not called by it";
    // One has left and one has joined, so the count is again two, now made up of second and late.
    EXPECT_EQ(controller->getListenerCount(), 2u);

    log.clear();
    controller->translationsChanged();
    controller->notifyMessage("hello");
    EXPECT_EQ(countOf(log, "first.translations"), 0u);
    EXPECT_EQ(countOf(log, "second.translations"), 1u);
    EXPECT_EQ(countOf(log, "late.translations"), 1u);
    EXPECT_EQ(countOf(log, "late.message hello"), 1u);

    // A listener removed by another during the notification is not called by it.
    log.clear();
    // Each of the two removes the other, so whichever is called first silences its partner. One
    // entry is therefore expected in either order.
    second->onTranslations = [&] { late.reset(); };
    late->onTranslations = [&] { second.reset(); };
    controller->translationsChanged();
    EXPECT_EQ(log.size(), 1u);
    // One of the two is already gone, and which one depends on the calling order. Resetting an
    // empty pointer does nothing, so both are reset.
    second.reset();
    late.reset();
    EXPECT_EQ(controller->getListenerCount(), 0u);
}

TEST(DebugLog, SwitchedOnLateStartsWithTheEarlierLinesAndIsNeverTruncated)
{
    Machine machine;
    std::unique_ptr<KVController> controller = startStandard(machine);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->getAttachedDebugLogFile(), "");
    // The configured file has a default name even while nothing is written to it; the attached
    // file tells whether the log is really on.
    EXPECT_EQ(controller->getDebugLogFile(), machine.path("home/debug.log"));
    // Logged while no file is attached, so it can reach the file only if earlier lines are kept
    // and written out on attaching.
    KV_LOG("tests/DebugLog", Log::kWarning) << "a line before the debug log";

    const std::string file = machine.path("logs/kelvane.log");
    fs::create_directories(machine.path("logs"));
    controller->setDebugLogFile(file);
    EXPECT_EQ(controller->getAttachedDebugLogFile(), "") << "the file alone does not switch the log on";
    controller->setDebugLogEnabled(true);
    EXPECT_EQ(controller->getAttachedDebugLogFile(), file);
    KV_LOG("tests/DebugLog", Log::kWarning) << "a line after";
    // Read while the log is still attached, so each line has to be in the file by the time the
    // logging statement ends.
    const std::string first = readText(file);
    EXPECT_NE(first.find("Branding read from"), std::string::npos) << "start-up lines come first";
    EXPECT_LT(first.find("a line before the debug log"), first.find("a line after"));

    // Naming the file in use again neither reopens nor truncates it.
    controller->setDebugLogFile(file);
    KV_LOG("tests/DebugLog", Log::kWarning) << "a third line";
    const std::string second = readText(file);
    // The earlier content must be the exact beginning of the new one, which shows that the file
    // was only appended to.
    EXPECT_EQ(second.compare(0, first.size(), first), 0);
    // Searching from the front and from the back finds the same place only if the line occurs
    // once.
    EXPECT_EQ(second.find("a line before the debug log"), second.rfind("a line before the debug log"))
        << "the history is not replayed twice";

    controller->setDebugLogEnabled(false);
    EXPECT_EQ(controller->getAttachedDebugLogFile(), "");
    KV_LOG("tests/DebugLog", Log::kWarning) << "not in the file";
    EXPECT_EQ(readText(file).find("not in the file"), std::string::npos);
}

TEST(DebugLog, SettingAtStartAttachesTheBrandingDefaultFileInTheHomeFolder)
{
    Machine machine;
    BrandingRecipe recipe;
    // After the C++ escapes the branding text holds two backslashes. The expected path ends in
    // logs/kv.log, so the separator has to become a slash and the relative name is placed under
    // the home folder.
    recipe.settingsExtra = "  string DefaultDebugLogFileName \"logs\\\\kv.log\"\n";
    machine.standard(recipe);
    // The switch has to be in the file before the start, since this test never calls
    // setDebugLogEnabled.
    writeText(machine.settingsFile(),
              "<Config Type=\"Group\">\n    <DebugLog Type=\"Integer\" Value=\"1\" />\n</Config>\n");
    fs::permissions(machine.settingsFile(), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(machine.path("home/logs"));
    std::string failure;
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;
    // Prints the settings file on failure, which tells a switch that was not read from a log file
    // that could not be attached.
    ASSERT_TRUE(controller->isDebugLogEnabled()) << readText(machine.settingsFile());
    EXPECT_EQ(controller->getAttachedDebugLogFile(), machine.path("home/logs/kv.log"));
    // The branding is read before the file is attached, so this line proves that the start-up
    // lines are written to it afterwards.
    EXPECT_NE(readText(machine.path("home/logs/kv.log")).find("Branding read from"), std::string::npos);
}

} // namespace
