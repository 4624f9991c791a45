// The programs as a user and a developer start them: kelvane without a display and
// kvtool app, with their exit codes, standard error and settings files.

#include "AppTestSupport.h"

#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"

#include <sys/stat.h>

#include <functional>

namespace {

using namespace AppTest;

// Starts the built programs and the start script as separate processes and judges them from
// outside, by exit code, output streams and the files they leave. Each program test prepares a
// Machine, a set of private folders, and passes it through environmentOf(), so settings, documents
// and caches stay inside it. Two runs with the same Machine share their settings, which is how
// saved choices are tested. Failure tests compare standard error with the reason, and some of them
// also require standard output to be empty.
KvTest::ToolOptions environmentOf(const Machine& machine)
{
    KvTest::ToolOptions options;
    // The XDG variables send each kind of user file into the machine's folders. Both display
    // variables are set but empty, which leaves the program no display to open. An empty LC_ALL
    // counts as unset, so LANG decides the locale.
    options.environment = {"HOME=" + machine.path("home"), "XDG_CONFIG_HOME=" + machine.path("config"),
                           "XDG_DATA_HOME=" + machine.path("data"), "XDG_CACHE_HOME=" + machine.path("cache"),
                           "XDG_DOCUMENTS_DIR=" + machine.path("docs"), "DISPLAY=", "WAYLAND_DISPLAY=",
                           "LANG=en_US.UTF-8", "LC_ALL="};
    options.workingDir = machine.startFolder();
    options.timeoutSeconds = 60;
    return options;
}

TEST(KelvaneProgram, StartsAndStopsWithoutADisplayAndSavesTheSettings)
{
    Machine machine;
    const KvTest::ToolResult result = KvTest::runToolWith({kKelvane}, environmentOf(machine));
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // A missing display is no failure: the run reports it on standard error and still exits with
    // 0, having saved its settings.
    EXPECT_NE(result.err.find("no display"), std::string::npos);
    const std::string settings = machine.path("config/Software/Kelvane/Kelvane.xml");
    struct stat info {};
    ASSERT_EQ(::stat(settings.c_str(), &info), 0) << "the default branding's store";
    // The mask drops the file type bits from st_mode. What remains must be read and write for the
    // owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(KelvaneProgram, WithoutABrandingFileExitsWithOneAndTheReason)
{
    Machine machine;
    const std::string copy = machine.path("prog/kelvane");
    // The environment is the same as in the test above; what differs is the folder the program
    // runs from. This test puts no branding into prog.
    fs::copy_file(kKelvane, copy);
    fs::permissions(copy, fs::perms::owner_all);
    const KvTest::ToolResult result = KvTest::runToolWith({copy}, environmentOf(machine));
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not load OEM\n"), std::string::npos) << result.err;
}

TEST(KvtoolApp, ReportsTheChoicesAndTheEnginesTypes)
{
    Machine machine;
    BrandingRecipe recipe;
    // The entries stand in the reverse of their numbers. The report lists All before Canon and
    // without the numbers, so the number in front sets the order and is not part of the name.
    recipe.brands = "    string \"2 Canon\" \"^CR2$; JPEG; ^MOV$\"\n    string \"1 All\" \".\"\n";
    machine.standard(recipe);
    const KvTest::ToolResult result =
        KvTest::runToolWith({kKvtool, "app", "--branding", machine.path("prog/KV5.OEM"), "--lng",
                             machine.path("prog/lng"), "--brand", "Canon", "--categories", "Image", "--ticks", "2"},
                            environmentOf(machine));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("ticks: 2\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("brands:\n  All\n  Canon\n"), std::string::npos) << result.out;
    // Traces the Canon patterns: ^CR2$ matches one type exactly, while JPEG has no anchors and
    // matches the three types that contain it. The type of ^MOV$ is not listed, as only the Image
    // category is enabled.
    EXPECT_NE(result.out.find("enabled: CR2 ExifJPEG GenericJPEG JFIFJPEG\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("save folder: " + machine.path("docs") + "/Recovered files\n"), std::string::npos);
    EXPECT_NE(result.out.find("settings: " + machine.settingsFile()), std::string::npos) << result.out;

    // The choices were saved: the next run starts with them.
    const KvTest::ToolResult again = KvTest::runToolWith(
        {kKvtool, "app", "--branding", machine.path("prog/KV5.OEM"), "--lng", machine.path("prog/lng")},
        environmentOf(machine));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // This run passes neither --brand nor --categories. It must use the same machine as the first
    // run, because the settings folder is taken from the environment.
    EXPECT_NE(again.out.find("selected brand: Canon\ncategories: Image\n"), std::string::npos) << again.out;
}

TEST(KvtoolApp, StartupFailuresExitWithOneAndTheReason)
{
    Machine machine;
    // The language files are in place for every case, so the third case fails through its
    // branding's preference and not through a missing file.
    machine.putLanguages();
    BrandingRecipe noMeta;
    // A branding that can be read but has no meta information is refused with the same reason as
    // one that does not exist.
    noMeta.withMetaInfo = false;
    machine.putBranding("start", noMeta);
    BrandingRecipe integerPreference;
    // The preference is stored as an integer. The branding itself loads, and the start fails one
    // step later, at the translations.
    integerPreference.languagePreference = "int LanguagePreference 1";
    machine.putBranding("share/kelvane", integerPreference);
    const struct {
        std::string branding;
        const char* reason;
    } cases[] = {
        {machine.path("missing/KV5.OEM"), "Could not load OEM\n"},
        {machine.path("start/KV5.OEM"), "Could not load OEM\n"},
        {machine.path("share/kelvane/KV5.OEM"), "Could not load translations\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.branding);
        const KvTest::ToolResult result = KvTest::runToolWith(
            {kKvtool, "app", "--branding", test.branding, "--lng", machine.path("prog/lng")}, environmentOf(machine));
        EXPECT_EQ(result.exitCode, 1);
        // An exact comparison, so the reason must be all that is printed to standard error.
        EXPECT_EQ(result.err, test.reason);
        EXPECT_EQ(result.out, "");
    }
}

// One bad language file costs only its own language; only English, the language of last
// resort, is required. A language that cannot be had falls back to English.
TEST(KvtoolApp, ABadLanguageFileCostsOnlyItsLanguage)
{
    // A string whose template does not parse, added to a language file.
    const auto damage = [](const std::string& file) {
        std::string text = readText(file);
        const std::size_t strings = text.find("<Strings>");
        // Leaves only this lambda, not the test that called it, but the failure is still recorded.
        ASSERT_NE(strings, std::string::npos) << file;
        // 9 is the length of "<Strings>", so the new entry becomes the first child of that
        // element. The file stays well-formed XML; only the unclosed "$(" is wrong, so the error
        // concerns a single string.
        text.insert(strings + 9, "<String ID=\"Broken\" Value=\"$(\"/>");
        KvTest::writeBytes(file, text);
    };
    // One damaged or missing language file and the result expected from it. The change is a
    // function because each case gets a Machine of its own, made later in the loop. The field out
    // is compared only when the exit code is 0, and err only when it is not.
    struct Case {
        const char* what;
        std::function<void(const Machine&)> change;
        std::vector<std::string> extra;
        int exitCode;
        std::string out; // expected in standard output
        std::string err; // expected in standard error
    };
    // The same damage is done to de.lng and to en.lng. For German the run goes on in English, even
    // when German was asked for; for English the start ends with 1.
    const std::vector<Case> cases = {
        {"a damaged de.lng, English chosen", [&](const Machine& m) { damage(m.path("prog/lng/de.lng")); },
         {"--language", "en"}, 0, "language: en\n", ""},
        {"a damaged de.lng, German chosen", [&](const Machine& m) { damage(m.path("prog/lng/de.lng")); },
         {"--language", "de"}, 0, "language: en\n", ""},
        {"no de.lng, German chosen", [](const Machine& m) { fs::remove(m.path("prog/lng/de.lng")); },
         {"--language", "de"}, 0, "language: en\n", ""},
        {"a damaged en.lng", [&](const Machine& m) { damage(m.path("prog/lng/en.lng")); }, {}, 1, "",
         "Could not load translations: en.lng in %LNG% did not load: the template of string Broken does not parse\n"},
        {"no en.lng", [](const Machine& m) { fs::remove(m.path("prog/lng/en.lng")); }, {}, 1, "",
         "Could not load translations: en.lng in %LNG% is missing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        machine.standard();
        // Must follow standard(), which puts the language files there that the change damages or
        // removes.
        c.change(machine);
        std::vector<std::string> args = {kKvtool, "app", "--branding", machine.path("prog/KV5.OEM"), "--lng",
                                         machine.path("prog/lng")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const KvTest::ToolResult result = KvTest::runToolWith(args, environmentOf(machine));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        if (c.exitCode != 0) {
            std::string expected = c.err;
            // The folder is known only once the machine exists, so the table holds a
            // five-character marker in its place. Every case with a nonzero exit code needs the
            // marker in err, since replace() throws when find() returns npos.
            expected.replace(expected.find("%LNG%"), 5, machine.path("prog/lng"));
            EXPECT_EQ(result.err, expected);
            EXPECT_EQ(result.out, "");
            continue;
        }
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("save folder: " + machine.path("docs") + "/Recovered files\n"), std::string::npos)
            << result.out;
    }
}

TEST(KvtoolApp, MetaInformationOfAToolMadeJpeg)
{
    Machine machine;
    BrandingRecipe recipe;
    // Width and height are enabled as two separate entries, yet the report must join them into
    // one.
    recipe.metaInfo = "    bool \"01 FileType\" true\n    group Image\n      bool \"02 Width\" true\n"
                      "      bool \"03 Height\" true\n";
    machine.standard(recipe);
    // Checked before the picture is made, so that a missing tool is reported as such and not as a
    // failed conversion.
    if (!KvTest::toolExists("convert"))
        KV_SKIP_OR_FAIL() << "ImageMagick is not installed (scripts/setup.sh installs it)";
    const std::string jpeg = machine.path("picture.jpg");
    // The picture is 64 wide and 48 high. The two numbers differ, so a swapped width and height
    // would show as "48 x 64".
    ASSERT_EQ(KvTest::runTool("convert", {"-size", "64x48", "xc:orange", jpeg}).exitCode, 0);
    const KvTest::ToolResult result = KvTest::runToolWith(
        {kKvtool, "app", "--branding", machine.path("prog/KV5.OEM"), "--lng", machine.path("prog/lng"), "--meta", jpeg},
        environmentOf(machine));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Width and height make one row.
    EXPECT_NE(result.out.find("  Size: 64 x 48 pixels\n"), std::string::npos) << result.out;
}

// ./kelvane.sh on a fresh clone installs packages and builds for minutes: it says so before
// the first silent step, and only on the first start. Its steps are stand-ins here: a
// setup script and a cmake that "builds" the program.
TEST(KelvaneScript, TheFirstStartSaysWhatItDoesBeforeItStarts)
{
    KvTest::TempFolder clone("kv-clone");
    fs::create_directories(clone / "scripts");
    fs::create_directories(clone / "tools");
    // The script under test is the real one; only the steps it calls are replaced.
    fs::copy_file(std::string(KV_SOURCE_DIR) + "/kelvane.sh", clone / "kelvane.sh");
    const auto script = [](const std::string& path, const std::string& body) {
        writeText(path, "#!/bin/sh\n" + body);
        // The files are started as programs, so the owner needs the execute permission as well.
        fs::permissions(path, fs::perms::owner_all);
    };
    // Writes to standard error, where the script's announcement goes too, so the positions in one
    // text show which came first.
    script(clone / "scripts/setup.sh", "echo 'setup ran' >&2\n");
    // Acts only when --build is the first argument; any other call succeeds and does nothing. The
    // program it "builds" is a small script that prints "started", placed under build/bin of the
    // current folder.
    script(clone / "tools/cmake", "case \"$1\" in --build) mkdir -p build/bin && printf '#!/bin/sh\\necho started\\n' "
                                  "> build/bin/kelvane && chmod +x build/bin/kelvane;; esac\n");
    KvTest::ToolOptions options;
    options.workingDir = clone.path();
    options.timeoutSeconds = 60;
    const std::vector<std::string> command = {"env", "PATH=" + (clone / "tools") + ":/usr/bin:/bin", clone / "kelvane.sh"};

    const KvTest::ToolResult first = KvTest::runToolWith(command, options);
    ASSERT_TRUE(first.started);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    // Standard output carries only the program's own line, so the script's messages must all go to
    // standard error.
    EXPECT_EQ(first.out, "started\n");
    const std::size_t announced = first.err.find("first start");
    ASSERT_NE(announced, std::string::npos) << first.err;
    EXPECT_LT(announced, first.err.find("setup ran")) << first.err;
    EXPECT_NE(first.err.find("minutes"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("once"), std::string::npos) << first.err;

    // Built already: no word of minutes, but still what it does.
    const KvTest::ToolResult second = KvTest::runToolWith(command, options);
    // The command and the folder are unchanged. What differs is what the first run left in the
    // clone, build/bin/kelvane among it.
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err.find("first start"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("building"), std::string::npos) << second.err;
}

} // namespace
