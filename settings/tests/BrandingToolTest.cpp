// kvtool oem pack, dump and lint over the default branding and over a picture tree made
// by others (an icon theme of the GUI toolkit's packages).

#include "core/tests/TestFolders.h"
#include "settings/tests/SettingsTestSupport.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using KvTest::kKvtool;
// Points into the source tree, so the tests read the real default manifest, its images and
// required.txt, and an edit to those files can change the results here.
const std::string kBrandingDir = std::string(KV_SOURCE_DIR) + "/settings/data/branding";

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// needs the text has to check for that itself.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the whole text is in the file
// before the next kvtool run reads it.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs kvtool with the arguments; its exit code, standard error into `errors`.
int kvtoolWithErrors(const std::string& arguments, const KvTest::TempFolder& folder, std::string* errors = nullptr)
{
    // Each run truncates this file again, so `errors` holds the messages of the latest run only.
    const std::string errorFile = folder / "stderr.txt";
    const int status = std::system((kKvtool + " " + arguments + " >/dev/null 2>" + errorFile).c_str());
    if (errors)
        *errors = readText(errorFile);
    // std::system returns a wait status, not the exit code, so it has to be decoded first. A tool
    // killed by a signal ends up as -1 or as the shell's code above 128, and so cannot pass for
    // the plain failure code 1 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool inCI()
{
    const char* ci = std::getenv("CI");
    // getenv returns null for an unset variable, which must not reach the string constructor. Only
    // the exact text "true" counts; "1" does not.
    return ci && std::string(ci) == "true";
}

// Packs the default manifest, compares the result with the KV5.OEM of the build tree, then dumps
// it and packs the dump. Equal bytes at the end show that a dump loses nothing that packing needs,
// including the order of entries.
TEST(BrandingToolTest, DefaultManifestPacksDumpsAndPacksBackToTheSameBytes)
{
    KvTest::TempFolder folder("oem-roundtrip");
    const std::string first = folder / "first.oem";
    const std::string second = folder / "second.oem";
    ASSERT_EQ(kvtoolWithErrors("oem pack " + kBrandingDir + "/branding.txt -o " + first, folder), 0);
    EXPECT_EQ(readText(first), readText(std::string(KV_BINARY_DIR) + "/bin/KV5.OEM"));
    // The dump writes its own branding.txt into the output folder, and the next pack starts from
    // that manifest instead of the one in the source tree.
    ASSERT_EQ(kvtoolWithErrors("oem dump " + first + " --out " + (folder / "dump"), folder), 0);
    ASSERT_EQ(kvtoolWithErrors("oem pack " + (folder / "dump/branding.txt") + " -o " + second, folder), 0);
    EXPECT_TRUE(KvTest::runCommand("cmp -s " + first + " " + second));
}

TEST(BrandingToolTest, IconThemePicturesComeBackFromADump)
{
    std::string theme;
    // The first folder that exists wins, so hicolor is used only where Adwaita is absent.
    for (const char* candidate : {"/usr/share/icons/Adwaita/16x16", "/usr/share/icons/hicolor/16x16"}) {
        if (fs::is_directory(candidate)) {
            theme = candidate;
            break;
        }
    }
    if (theme.empty()) {
        // FAIL returns from the test, so in CI a missing theme is an error and the skip below is
        // not reached.
        if (inCI())
            FAIL() << "no icon theme installed (scripts/setup.sh installs the GUI toolkit's packages)";
        KV_SKIP_OR_FAIL() << "no icon theme installed (scripts/setup.sh installs adwaita-icon-theme)";
    }
    KvTest::TempFolder folder("oem-icons");
    const std::string list = folder / "files.txt";
    // -L makes linked pictures count as files. Byte order keeps all paths with the same folder
    // prefix together, so the loop below opens each folder's group once; a locale's order may
    // ignore punctuation and mix folders.
    ASSERT_TRUE(KvTest::runCommand("cd " + theme + " && find -L . -type f -name '*.png' | LC_ALL=C sort > " + list));
    // Splitting at newlines only keeps names with blanks whole. The sums are recorded with paths
    // relative to the theme, so the same list can later be checked inside the dump.
    ASSERT_TRUE(KvTest::runCommand("cd " + theme + " && xargs -d '\\n' sha256sum < " + list + " > " +
                                   (folder / "sums.txt")));

    // A manifest with one group per folder and one blob per picture.
    std::ostringstream manifest;
    std::vector<std::string> open;  // the folders of the previous entry
    std::ifstream files(list);
    std::string line;
    std::size_t count = 0;
    while (std::getline(files, line)) {
        std::vector<std::string> parts;
        // Drops the "./" that find puts before each path.
        std::istringstream split(line.substr(2));
        for (std::string part; std::getline(split, part, '/');)
            parts.push_back(part);
        // Counts the leading folders shared with the previous entry. The `same + 1` bound keeps
        // the file name, the last part, out of the comparison. After "apps/x.png", the path
        // "apps/sub/y.png" gives same = 1, so only "sub" gets a new group line.
        std::size_t same = 0;
        while (same < open.size() && same + 1 < parts.size() && open[same] == parts[same])
            ++same;
        // Forgets the folders that this entry has left; in the manifest, the smaller indentation
        // of the next line closes them.
        open.resize(same);
        for (std::size_t i = same; i + 1 < parts.size(); ++i) {
            manifest << std::string(i * 2, ' ') << "group " << parts[i] << '\n';
            open.push_back(parts[i]);
        }
        // The blob sits one level below its innermost folder, two blanks per level. Its source is
        // an absolute path, so the pictures need not lie beside icons.txt.
        manifest << std::string((parts.size() - 1) * 2, ' ') << "blob " << parts.back() << ' ' << theme << '/'
                 << line.substr(2) << '\n';
        ++count;
    }
    // Without a minimum, an empty or nearly empty theme folder would let the checks below pass
    // with hardly anything compared.
    ASSERT_GT(count, 10u);
    writeText(folder / "icons.txt", manifest.str());

    const std::string packed = folder / "icons.oem";
    ASSERT_EQ(kvtoolWithErrors("oem pack " + (folder / "icons.txt") + " -o " + packed, folder), 0);
    ASSERT_EQ(kvtoolWithErrors("oem dump " + packed + " --out " + (folder / "dump"), folder), 0);
    // The check runs in the dump's blobs folder with the theme's relative names, so it fails on
    // changed bytes and also when a picture comes back under another folder or name.
    EXPECT_TRUE(KvTest::runCommand("cd " + (folder / "dump/blobs") + " && sha256sum -c --quiet " + (folder / "sums.txt")));
    // The checksums cover listed files only; the count also catches files that the dump adds.
    std::size_t dumped = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "dump/blobs"))
        dumped += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(dumped, count);
}

// Links and a file planted in the output folder of a dump: the manifest, a blob file, the
// blobs folder, a link that leads nowhere, and a plain file under the manifest's name. The
// dump replaces nothing and follows nothing: it fails, each target stays as it was, and
// what was planted is still there.
TEST(BrandingToolHostile, DumpFollowsNoLinkPlantedInTheOutputFolder)
{
    KvTest::TempFolder folder("oem-links");
    const std::string packed = std::string(KV_BINARY_DIR) + "/bin/KV5.OEM";
    const std::string clean = folder / "clean";
    // An ordinary dump comes first, to learn the name of a blob file that the tool really writes.
    // A link planted under any other name would prove nothing.
    ASSERT_EQ(kvtoolWithErrors("oem dump " + packed + " --out " + clean, folder), 0);
    std::string blob;
    // The iteration order is unspecified, so any regular file will do. The path is kept relative
    // to the dump and begins with "blobs/".
    for (const auto& entry : fs::recursive_directory_iterator(clean + "/blobs"))
        if (entry.is_regular_file() && blob.empty())
            blob = fs::relative(entry.path(), clean).string();
    ASSERT_FALSE(blob.empty());

    // The targets lie outside every output folder, so a change to one of them can only come
    // through a link.
    const std::string victims = folder / "victims";
    fs::create_directories(victims + "/folder");
    struct Case {
        const char* name;
        std::string link;     // planted in the output folder
        std::string target;   // what it leads to
        bool targetExists;
        int exitCode;
    };
    const Case cases[] = {
        {"manifest", "branding.txt", victims + "/manifest", true, 1},
        {"blob file", blob, victims + "/blob", true, 1},
        {"dangling manifest", "branding.txt", victims + "/nowhere", false, 1},
        {"blobs folder", "blobs", victims + "/folder", true, 1},
        {"plain file as manifest", "branding.txt", "", false, 1},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = folder / ("dump" + std::to_string(++number));
        const fs::path link = fs::path(out) / c.link;
        // Creates the output folder and, for the blob file case, the folders above the blob, since
        // a link needs an existing parent.
        fs::create_directories(link.parent_path());
        if (c.targetExists && !fs::is_directory(c.target))
            writeText(c.target, "keep me");
        // An empty target marks the case that plants a plain file instead of a link.
        if (c.target.empty())
            writeText(link.string(), "planted");
        else
            fs::create_symlink(c.target, link);
        std::string errors;
        EXPECT_EQ(kvtoolWithErrors("oem dump " + packed + " --out " + out, folder, &errors), c.exitCode) << errors;
        if (c.target.empty()) {
            EXPECT_EQ(readText(link.string()), "planted");
        } else if (!c.targetExists) {
            // Opening the dangling link for writing would have created its target, so the target
            // must still be absent.
            EXPECT_FALSE(fs::exists(c.target));
        } else if (fs::is_directory(c.target)) {
            EXPECT_TRUE(fs::is_empty(c.target));
        } else {
            EXPECT_EQ(readText(c.target), "keep me");
        }
        // is_symlink looks at the link itself, so it also holds for the dangling one and fails if
        // the dump has put a real file in its place.
        if (!c.target.empty()) {
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }
}

struct LintCase {
    const char* what;
    const char* from;       // text of the default manifest to replace (empty: append `to`)
    const char* to;
    const char* complaint;  // what lint's output must name
};

// Each case makes one edit to a copy of the default manifest. The copy must still pack with exit
// code 0, and lint must then refuse it with 1 and name the fault.
TEST(BrandingToolTest, LintNamesWhatACopyOfTheDefaultLacksOrGetsWrong)
{
    const std::string original = readText(kBrandingDir + "/branding.txt");
    ASSERT_FALSE(original.empty());
    // The `from` texts must occur literally in the default manifest. The Epson row with "JPEG,"
    // shows that a comma separates pattern pieces just as a semicolon does, leaving an empty piece
    // at the end.
    const LintCase cases[] = {
        {"a required value missing", "  string AppDataPath Kelvane/Kelvane\n", "",
         "missing required value 'Settings/AppDataPath' (string)"},
        {"a required group missing", "group PageSave\n", "group PageSaved\n",
         "missing required group 'UI/Graphics/PageSave/ButtonStop'"},
        {"a required value of another type", "int ThumbCacheMB 32", "string ThumbCacheMB 32",
         "required value 'Settings/ThumbCacheMB' is string, expected int"},
        {"an empty brand piece", "^(CRW|CR2)$; JPEG;", "^(CRW|CR2)$;; JPEG;",
         "brand '10 Canon' has an empty pattern piece"},
        {"a trailing brand delimiter", "\"^ERF$; JPEG\"", "\"^ERF$; JPEG,\"", "brand '11 Epson' has an empty pattern piece"},
        {"a brand pattern that does not compile", "\"^ERF$; JPEG\"", "\"^ERF$; [JPEG\"",
         "brand '11 Epson' pattern '[JPEG' does not compile"},
        {"a brand that selects nothing", "\"^MOS$; JPEG\"", "\"^MOSS$\"", "brand '15 Leaf' selects no file type"},
        {"an icon rule pattern that does not compile", "string BusType \"usb\"", "string BusType \"usb(\"",
         "icon rule pattern '/UI/Config/DeviceList/Icons/6 USB disk/BusType' does not compile"},
        {"a text where a picture belongs", "blob Icon images/about-icon.png", "blob Icon README",
         "blob '/UI/Graphics/WindowAbout/Icon' is no PNG, JPEG, GIF or XPM image"},
        {"a font without all five values", "", "    group Odd\n      group Font\n        string Name \"\"\n",
         "font group '/UI/Styles/Odd/Font' lacks 'Size'"},
        {"a name with a slash", "", "bool \"a/b\" true\n", "value name '/a/b' cannot be looked up by path"},
    };
    for (const LintCase& c : cases) {
        SCOPED_TRACE(c.what);
        KvTest::TempFolder folder("oem-lint");
        // The manifest names its pictures relative to itself, so the copy needs the images folder
        // beside it. README serves the case that packs a text as a picture.
        fs::create_directory_symlink(kBrandingDir + "/images", folder / "images");
        fs::create_symlink(kBrandingDir + "/README", folder / "README");
        std::string text = original;
        // Searching for an empty text would match at position 0, so these cases append instead.
        // The "Odd" group is indented by four blanks and lands in /UI/Styles only while the
        // default manifest ends inside that group.
        if (std::string(c.from).empty()) {
            text += c.to;
        } else {
            const std::size_t at = text.find(c.from);
            // Stops the test when the default manifest no longer holds the text, as an unedited
            // copy would say nothing about the case.
            ASSERT_NE(at, std::string::npos);
            text.replace(at, std::string(c.from).size(), c.to);
        }
        writeText(folder / "branding.txt", text);
        const std::string packed = folder / "copy.oem";
        ASSERT_EQ(kvtoolWithErrors("oem pack " + (folder / "branding.txt") + " -o " + packed, folder), 0);
        std::string errors;
        EXPECT_EQ(kvtoolWithErrors("oem lint " + packed + " --required " + kBrandingDir + "/required.txt", folder, &errors), 1);
        EXPECT_NE(errors.find(c.complaint), std::string::npos) << errors;
    }
}

TEST(BrandingToolTest, PackRefusesBadManifestsNamingTheLine)
{
    // The second text need only occur somewhere in standard error. In the first case the third
    // line has one blank, which fits neither the outer level at 0 nor the group's content at 2;
    // 2147483648 is one more than a signed 32-bit int can hold.
    const std::pair<const char*, const char*> cases[] = {
        {"group A\n  int x 1\n int y 2\n", ":3: indentation matches no enclosing group"},
        {"int x 2147483648\n", ":1: '2147483648' is no int"},
        {"bool x yes\n", ":1: a bool is true or false"},
        {"string \"\" text\n", ":1: an entry needs a name"},
        {"blob x missing.png\n", ":1: cannot read blob file"},
        {"group A\n  string \"a|b\" x\n", "the branding file cannot carry"},
        {"picture x y\n", ":1: unknown type word 'picture'"},
    };
    for (const auto& [manifest, complaint] : cases) {
        SCOPED_TRACE(manifest);
        KvTest::TempFolder folder("oem-pack");
        writeText(folder / "m.txt", manifest);
        std::string errors;
        EXPECT_EQ(kvtoolWithErrors("oem pack " + (folder / "m.txt") + " -o " + (folder / "out.oem"), folder, &errors), 1);
        EXPECT_NE(errors.find(complaint), std::string::npos) << errors;
    }
}

} // namespace
