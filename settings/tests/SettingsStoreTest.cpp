/*
 * Drives the two settings stores against real files in temporary folders and compares file bytes,
 * folder listings, permission bits and tree dumps. A typical test fills a Group, hands it to save,
 * reads it back with load, and lets dumpTree flatten the result to text for one comparison. The
 * registry store derives its file from XDG_CONFIG_HOME or HOME, so the environment has to be
 * overridden before such a store is used, while the XML store is given its path directly. Files
 * that cannot be loaded are renamed with a ".bad-" suffix, which is why many checks count the
 * names in a folder.
 */
#include "testsupport/Prerequisites.h"
#include "testsupport/FileBytes.h"
#include "testsupport/LogCapture.h"
#include "core/tests/TestFolders.h"
#include "recognition/tests/LocaleScope.h"
#include "settings/src/SettingsFile.h"
#include "settings/src/StoreWindowsRegistry.h"
#include "settings/src/StoreXMLFile.h"
#include "settings/tests/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace {

using Configuration::Group;
using Configuration::StoreWindowsRegistry;
using Configuration::StoreXMLFile;
using KvTest::dumpTree;
using KvTest::namesIn;
using KvTest::readBytes;
using KvTest::writeBytes;

// A user configuration folder of its own for each test.
class RegistryStoreTest : public ::testing::Test {
protected:
    // Must stay declared before config: members are built in declaration order and config reads
    // this path. Destruction runs in reverse, so the variable is restored before the folder object
    // goes away.
    KvTest::TempFolder folder{"regstore"};
    KvTest::ScopedEnv config{"XDG_CONFIG_HOME", folder.path().c_str()};

    // Mirrors the mapping expected of HKCU keys: the parts of the key become folders and the last
    // one gets ".xml", so "Software/Example/Product" ends as Product.xml inside Software/Example.
    std::string fileOf(const std::string& subPath) const { return folder / (subPath + ".xml"); }
};

// The mask 07777 drops the file type bits, so a regular file with st_mode 0100600 gives 0600. A
// failed stat gives 0, which matches neither 0700 nor 0600, so a missing file fails the comparison
// as well.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Gives the tests a tree with an integer, a float, strings, a nested group, characters that XML
// must escape, and multi-byte UTF-8. "Unset" is created without a setter call, so save has a value
// to leave out.
void fillSample(Group& tree)
{
    tree.getOrCreateValue("Language").setString("de/AT");
    // Slashes in the name build groups on the way: this makes Windows, then Main inside it, then
    // the value X. The slash in "de/AT" above is part of the value and makes none.
    tree.getOrCreateValue("Windows/Main/X").setInt(-12);
    tree.getOrCreateValue("Windows/Main/W").setInt(800);
    tree.getOrCreateValue("Ratio").setFloat(0.5f);
    tree.getOrCreateValue("SaveDir").setString("/home/u/Bilder & \"Fotos\" <neu>");
    tree.getOrCreateValue("Unset");
    tree.getOrCreateValue("Unicode").setString("\xC3\xA4\xE2\x82\xAC");
}

TEST_F(RegistryStoreTest, RootParseAndFileOfTheKey)
{
    // The fixture has already set XDG_CONFIG_HOME, so this HOME must not appear in any result; a
    // path built from it would fail the comparison with fileOf.
    KvTest::ScopedEnv home("HOME", "/home/someone");
    const struct {
        const char* path;
        StoreWindowsRegistry::RootKey root;
        const char* subKey;
        // Owns its text because fileOf returns a temporary string; a plain pointer into it would
        // dangle once the table is built.
        std::string file;
    } cases[] = {
        {"HKCU/Software/Example/Product", StoreWindowsRegistry::RootKey::currentUser, "Software\\Example\\Product",
         fileOf("Software/Example/Product")},
        {"HKEY_CURRENT_USER\\Software\\Example/Product", StoreWindowsRegistry::RootKey::currentUser,
         "Software\\Example\\Product", fileOf("Software/Example/Product")},
        {"HKLM/Software/Example/Product", StoreWindowsRegistry::RootKey::localMachine, "Software\\Example\\Product",
         "/etc/Software/Example/Product.xml"},
        {"HKEY_LOCAL_MACHINE/Software/P", StoreWindowsRegistry::RootKey::localMachine, "Software\\P",
         "/etc/Software/P.xml"},
        {"hkcu/Software/Example/Product", StoreWindowsRegistry::RootKey::none, "", ""},
        {"Hkcu/Software/Example/Product", StoreWindowsRegistry::RootKey::none, "", ""},
        {"HKCU", StoreWindowsRegistry::RootKey::none, "", ""},
        {"HKCU/", StoreWindowsRegistry::RootKey::none, "", ""},
        {"HKCR/Software/Example/Product", StoreWindowsRegistry::RootKey::none, "", ""},
        {"/HKCU/Software/Example", StoreWindowsRegistry::RootKey::none, "", ""},
        {"HKCU/Software//Product", StoreWindowsRegistry::RootKey::none, "", ""},
        {"HKCU/Software/../Product", StoreWindowsRegistry::RootKey::none, "", ""},
        {"HKCU/Software/.hidden/Product", StoreWindowsRegistry::RootKey::none, "", ""},
        {"HKCU/Software/Ex:ample/Product", StoreWindowsRegistry::RootKey::none, "", ""},
        {"HKCU/Software/Example/", StoreWindowsRegistry::RootKey::none, "", ""},
        {"", StoreWindowsRegistry::RootKey::none, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto store = StoreWindowsRegistry::createFromPath(c.path);
        // An unusable path still yields a store object, with root none, rather than null. ASSERT
        // is needed because the lines below dereference the pointer.
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->getRootKey(), c.root);
        EXPECT_EQ(store->getSubKey(), c.subKey);
        EXPECT_EQ(store->getFilePath(), c.file);
        // A store without a root has to refuse all three operations, so callers may use it without
        // checking the root first.
        if (c.root == StoreWindowsRegistry::RootKey::none) {
            EXPECT_FALSE(store->create());
            EXPECT_EQ(store->load(), nullptr);
            Group tree;
            EXPECT_FALSE(store->save(tree));
        }
    }
    // Usable keys were only asked for their names and unusable ones had to refuse, so nothing may
    // have been written to the configuration folder.
    EXPECT_EQ(namesIn(folder.path()).size(), 0u);
}

// Does without the fixture because the cases need their own values of XDG_CONFIG_HOME. The inner
// blocks end each override before the next one starts.
TEST(RegistryStoreConfigFolder, XdgConfigHomeOnlyWhenAbsolute)
{
    KvTest::ScopedEnv home("HOME", "/home/someone");
    {
        // A relative value is ignored and the path falls back to .config below HOME, the same
        // result as with the variable removed.
        KvTest::ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(StoreWindowsRegistry("HKCU/A/B/C").getFilePath(), "/home/someone/.config/A/B/C.xml");
    }
    {
        KvTest::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(StoreWindowsRegistry("HKCU/A/B/C").getFilePath(), "/home/someone/.config/A/B/C.xml");
    }
    {
        // The trailing slash must not be doubled: "/xdg/conf/" and "A/B/C.xml" join to
        // "/xdg/conf/A/B/C.xml".
        KvTest::ScopedEnv config("XDG_CONFIG_HOME", "/xdg/conf/");
        EXPECT_EQ(StoreWindowsRegistry("HKCU/A/B/C").getFilePath(), "/xdg/conf/A/B/C.xml");
    }
}

// Follows a key from absent to created: load gives null while there is no file, the first create
// makes it, and the second returns false because it is already there.
TEST_F(RegistryStoreTest, CreateIsTrueOnlyWhenItMadeTheStore)
{
    const auto store = StoreWindowsRegistry::createFromPath("HKCU/Software/Example/Product");
    EXPECT_EQ(store->load(), nullptr);
    EXPECT_TRUE(store->create());
    EXPECT_FALSE(store->create());
    const auto tree = store->load();
    ASSERT_NE(tree, nullptr);
    // One sum covers both counts, since neither can be negative and the total is 0 only when both
    // are.
    EXPECT_EQ(tree->getGroupCount() + tree->getValueCount(), 0);
    EXPECT_EQ(readBytes(fileOf("Software/Example/Product")), "<Config Type=\"Group\" />\n");
    // Folders made on the way are open to their owner alone, and the file can be read and written
    // by its owner alone.
    EXPECT_EQ(modeOf(folder / "Software"), 0700u);
    EXPECT_EQ(modeOf(folder / "Software/Example"), 0700u);
    EXPECT_EQ(modeOf(fileOf("Software/Example/Product")), 0600u);
    // Listing the folder also shows that create left no temporary file beside the new one.
    EXPECT_EQ(namesIn(folder / "Software/Example"), std::vector<std::string>{"Product.xml"});
}

// A save needs at least two separators in the subkey. "Software\Product" has one and is refused,
// "Software\Example\Product" has two and is written, and the deeper key with three is written too.
TEST_F(RegistryStoreTest, TwoSeparatorGuard)
{
    const struct {
        const char* path;
        bool saves;
    } cases[] = {
        {"HKCU/Product", false},
        {"HKCU/Software/Product", false},
        {"HKCU/Software/Example/Product", true},
        {"HKCU/Software/Example/Product/Sub", true},
    };
    Group tree;
    fillSample(tree);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        StoreWindowsRegistry store(c.path);
        EXPECT_EQ(store.save(tree), c.saves);
        // Looks at the disk as well as the return value, so a refused save that still wrote a file
        // would be caught.
        EXPECT_EQ(std::filesystem::exists(store.getFilePath()), c.saves);
    }
    // create has no guard: the key below the root is made and stays empty.
    StoreWindowsRegistry shallow("HKCU/Product");
    EXPECT_TRUE(shallow.create());
    EXPECT_FALSE(shallow.save(tree));
    // The refused save must leave the file exactly as create wrote it.
    EXPECT_EQ(readBytes(shallow.getFilePath()), "<Config Type=\"Group\" />\n");
}

TEST_F(RegistryStoreTest, LoadSortsNamesAndSaveLeavesExactlyTheTree)
{
    const std::string path = fileOf("Software/Example/Product");
    std::filesystem::create_directories(folder / "Software/Example");
    // Names are deliberately out of order, at the top and inside z, so that sorting on load
    // becomes visible.
    writeBytes(path, "<Config Type=\"Group\">\n"
                     "    <z Type=\"Group\"><b Type=\"Integer\" Value=\"2\" /><a Type=\"Integer\" Value=\"1\" /></z>\n"
                     "    <b Type=\"String\" Value=\"second\" />\n"
                     "    <y Type=\"Group\" />\n"
                     "    <a Type=\"Float\" Value=\"0.1\" />\n"
                     "    <B Type=\"Integer\" Value=\"-1\" />\n"
                     "</Config>\n");
    StoreWindowsRegistry store("HKCU/Software/Example/Product");
    auto tree = store.load();
    ASSERT_NE(tree, nullptr);
    // Names sort by byte value, so "B" (0x42) comes before "a" (0x61). The dump prints name, type
    // number and value, with 1 for integer, 2 for string and 3 for float, and lists the values of
    // a group before its subgroups.
    EXPECT_EQ(dumpTree(tree.get()), "B 1 -1\na 3 0.1\nb 2 second\n[y]\n[z]\n  a 1 1\n  b 1 2\n");

    // Change the tree: drop a group, change a type, leave a value unset.
    tree->removeGroup("z");
    // Setting an integer on an existing string value changes its type, so the line "b 2 second" of
    // the first dump becomes "b 1 5".
    tree->getOrCreateValue("b").setInt(5);
    tree->getOrCreateValue("New");
    // The group y already exists and is reused; Inner is created on the way to Deep.
    tree->getOrCreateValue("y/Inner/Deep").setFloat(1.0f / 3.0f);
    ASSERT_TRUE(store.save(*tree));
    const auto reloaded = store.load();
    // One third comes back as 0.33333334, enough digits to restore the float. The XML store keeps
    // fewer and gives 0.333333 for the same number.
    EXPECT_EQ(dumpTree(reloaded.get()), "B 1 -1\na 3 0.1\nb 1 5\n[y]\n  [Inner]\n    Deep 3 0.33333334\n");
    // Searches the raw bytes, because a reload alone could not tell an unwritten name from one
    // that load dropped.
    EXPECT_EQ(readBytes(path).find("New"), std::string::npos);
    EXPECT_EQ(KvTest::xmllintComplaint(path), "");
}

TEST_F(RegistryStoreTest, FloatsKeepTheirExact32BitValue)
{
    // Chosen from the edges of the format: fractions without an exact binary form, 2 to the power
    // 24, the largest finite values of both signs, the smallest subnormal, the smallest normal
    // number, negative zero and infinity.
    const float values[] = {0.1f, 1.0f / 3.0f, 16777216.0f, 3.4028235e38f, -3.4028235e38f, 1e-45f, 1.17549435e-38f,
                            -0.0f, 123456.79f, 2.7182817f, std::numeric_limits<float>::infinity()};
    Group tree;
    for (std::size_t i = 0; i < std::size(values); ++i)
        tree.getOrCreateValue("v" + std::to_string(i)).setFloat(values[i]);
    StoreWindowsRegistry store("HKCU/Software/Example/Product");
    ASSERT_TRUE(store.save(tree));
    const auto loaded = store.load();
    ASSERT_NE(loaded, nullptr);
    // Looks the values up by name, not by position, because load sorts the names and "v10" lands
    // before "v2".
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const auto* value = loaded->findValueAtPath("v" + std::to_string(i));
        ASSERT_NE(value, nullptr);
        const float read = value->getFloat();
        // Compares the bits, since -0.0f == 0.0f is true and a lost sign would slip past an
        // ordinary comparison.
        EXPECT_EQ(std::memcmp(&read, &values[i], sizeof read), 0) << values[i];
    }
}

TEST_F(RegistryStoreTest, NamesThatAreNoXmlNamesAreNotSaved)
{
    StoreWindowsRegistry store("HKCU/Software/Example/Product");
    Group good;
    fillSample(good);
    ASSERT_TRUE(store.save(good));
    // Snapshot of the last good save; a refused save has to leave the file at these bytes.
    const std::string before = readBytes(store.getFilePath());
    // XML names may not start with a digit, "-" or ".", and may not contain blanks, "<", "&" or
    // quotes. The row "\xFF\xFE" is not valid UTF-8.
    const char* badNames[] = {"1st", "has space", "a<b", "-x", "x&y", "\xFF\xFE", "a\"b", ".dot"};
    for (const char* name : badNames) {
        SCOPED_TRACE(name);
        Group tree;
        fillSample(tree);
        // The bad name sits one level down among otherwise good values, so checking the top level
        // alone would not be enough to refuse the tree.
        tree.getOrCreateGroup("Windows").getOrCreateValue(name).setInt(1);
        EXPECT_FALSE(store.save(tree));
        EXPECT_EQ(readBytes(store.getFilePath()), before);
    }
    // Unset values are not written, so their names do not matter.
    Group unset;
    unset.getOrCreateValue("has space");
    EXPECT_TRUE(store.save(unset));
    // Names of other scripts and with ".", "-", ":" after the first character are fine.
    Group fine;
    // The literal is split before "e" because a hex escape takes every hex digit that follows, and
    // "\x9Fe" would be read as a single escape.
    fine.getOrCreateValue("Gr\xC3\xB6\xC3\x9F" "e").setInt(1);
    fine.getOrCreateValue("a.b-c:d_1").setInt(2);
    fine.getOrCreateValue("_x").setInt(3);
    ASSERT_TRUE(store.save(fine));
    // Byte order again: "G" is 0x47, "_" is 0x5F and "a" is 0x61.
    EXPECT_EQ(dumpTree(store.load().get()), "Gr\xC3\xB6\xC3\x9F" "e 1 1\n_x 1 3\na.b-c:d_1 1 2\n");
    EXPECT_EQ(KvTest::xmllintComplaint(store.getFilePath()), "");
}

TEST_F(RegistryStoreTest, DamagedFileIsKeptAsideAndStartUpGetsAnEmptyTree)
{
    Group tree;
    fillSample(tree);
    StoreWindowsRegistry writer("HKCU/Software/Example/Product");
    ASSERT_TRUE(writer.save(tree));
    // The first row of the table is cut from this real save, so the truncated file breaks off in
    // the middle of otherwise correct content.
    const std::string good = readBytes(writer.getFilePath());

    const struct {
        const char* name;
        // A std::string with an explicit length, because the "not XML" row contains zero bytes and
        // a C string would end at the first of them. Its 16 is the full byte count.
        std::string bytes;
    } damaged[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"not XML", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"unknown type", "<Config><a Type=\"Double\" Value=\"1\" /></Config>"},
        {"no root element", "<!-- nothing -->"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        KvTest::TempFolder config("regdamaged");
        // Overrides the fixture's folder for one round, so files kept aside from an earlier row do
        // not disturb the counts below.
        KvTest::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
        const std::string path = config / "Software/Example/Product.xml";
        std::filesystem::create_directories(config / "Software/Example");
        writeBytes(path, d.bytes);

        // Starts after the damaged file is written and before the store is made, so the count of
        // one message covers the whole load, create, load sequence.
        KvTest::LogCapture log;
        // The application's start-up sequence: load, create, load.
        auto store = StoreWindowsRegistry::createFromPath("HKCU/Software/Example/Product");
        auto loaded = store->load();
        EXPECT_EQ(loaded, nullptr);
        // True here depends on the failed load having moved the damaged file away; this create
        // returns false while the file exists.
        ASSERT_TRUE(store->create());
        loaded = store->load();
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(dumpTree(loaded.get()), "");
        // One warning for the whole sequence, and it has to name the file kept aside so that a
        // user can find it.
        ASSERT_EQ(log.levels().size(), 1u);
        EXPECT_EQ(log.levels()[0], Log::kWarning);
        EXPECT_NE(log.lines()[0].find("Product.xml.bad-"), std::string::npos) << log.lines()[0];

        const auto names = namesIn(config / "Software/Example");
        ASSERT_EQ(names.size(), 2u);
        // "Product.xml" is a prefix of the kept name and therefore sorts first, which leaves the
        // kept file at index 1.
        EXPECT_EQ(names[0], "Product.xml");
        ASSERT_EQ(names[1].rfind("Product.xml.bad-", 0), 0u);
        const std::string kept = config / ("Software/Example/" + names[1]);
        EXPECT_EQ(readBytes(kept), d.bytes);

        // Shut-down saves the tree; the kept file is left alone.
        loaded->getOrCreateValue("Language").setString("en");
        // A new store object does the save, so it cannot lean on anything the loading object
        // remembers.
        auto shutdown = StoreWindowsRegistry::createFromPath("HKCU/Software/Example/Product");
        EXPECT_TRUE(shutdown->save(*loaded));
        EXPECT_EQ(readBytes(kept), d.bytes);
        EXPECT_EQ(namesIn(config / "Software/Example").size(), 2u);

        // A second damaged file in the same second gets a name of its own.
        writeBytes(path, d.bytes);
        // This load moves the file aside without a create after it, so Product.xml is gone and the
        // two names left are both kept files.
        EXPECT_EQ(store->load(), nullptr);
        const auto after = namesIn(config / "Software/Example");
        ASSERT_EQ(after.size(), 2u);
        // The earlier file keeps its name and its bytes; the new one gets a name that sorts after
        // it.
        EXPECT_EQ(after[0], names[1]);
        EXPECT_EQ(after[1].rfind("Product.xml.bad-", 0), 0u);
        EXPECT_EQ(readBytes(kept), d.bytes);
        EXPECT_EQ(readBytes(config / ("Software/Example/" + after[1])), d.bytes);
    }
}

TEST_F(RegistryStoreTest, ReindentedFileLoadsToTheSameTree)
{
    // Has to stand directly in the test body, because the macro skips or fails by returning from
    // the function that contains it.
    KV_REQUIRE_TOOL("xmllint");
    Group tree;
    fillSample(tree);
    // Adds a third level of groups, so that the new indentation is tried at several depths.
    tree.getOrCreateValue("Windows/Grid/Column01").setInt(3);
    StoreWindowsRegistry store("HKCU/Software/Example/Product");
    ASSERT_TRUE(store.save(tree));
    const std::string path = store.getFilePath();
    EXPECT_EQ(KvTest::xmllintComplaint(path), "");
    const auto original = store.load();

    const KvTest::ToolResult formatted = KvTest::runTool("xmllint", {"--format", path});
    ASSERT_EQ(formatted.exitCode, 0) << formatted.err;
    // Guards the test itself: if the formatter returned the same bytes, the comparison below would
    // show nothing.
    ASSERT_NE(formatted.out, readBytes(path));
    writeBytes(path, formatted.out);
    EXPECT_EQ(dumpTree(store.load().get()), dumpTree(original.get()));
}

// A leading "~" is replaced by HOME and a slash, and the rest follows unchanged. So
// "~/settings.xml" becomes "/home/f" + "/" + "/settings.xml" with a double slash, and "~x.xml"
// becomes "/home/f/x.xml". A tilde further inside a path stays.
TEST(XMLFileStore, HomeExpansionAndDebugLine)
{
    KvTest::LogCapture log;
    {
        KvTest::ScopedEnv home("HOME", "/home/f");
        EXPECT_EQ(StoreXMLFile("~/settings.xml").getPath(), "/home/f//settings.xml");
        EXPECT_EQ(StoreXMLFile("~").getPath(), "/home/f/");
        EXPECT_EQ(StoreXMLFile("~x.xml").getPath(), "/home/f/x.xml");
        EXPECT_EQ(StoreXMLFile("/a/~/b.xml").getPath(), "/a/~/b.xml");
        EXPECT_EQ(StoreXMLFile("").getPath(), "");
    }
    {
        KvTest::ScopedEnv home("HOME", nullptr);
        // With no HOME to insert, the path keeps its tilde.
        EXPECT_EQ(StoreXMLFile("~/settings.xml").getPath(), "~/settings.xml");
    }
    // One line per constructed store: five in the first block and one in the second.
    ASSERT_EQ(log.lines().size(), 6u);
    EXPECT_EQ(log.levels()[0], Log::kDebug);
    const std::string& line = log.lines()[0];
    EXPECT_NE(line.find("StoreXMLFile:"), std::string::npos) << line;
    // Takes as many characters from the end of the line as the path has, so the message must end
    // with the expanded path.
    EXPECT_EQ(line.substr(line.size() - std::strlen("/home/f//settings.xml")), "/home/f//settings.xml");
}

TEST(XMLFileStore, SavesTheFixedLayoutAndLoadsItBack)
{
    KvTest::TempFolder folder("xmlstore");
    Group tree;
    tree.getOrCreateValue("Name").setString("a\"b<c");
    tree.getOrCreateValue("Windows/Column01").setInt(3);
    tree.getOrCreateValue("Ratio").setFloat(0.5f);
    tree.getOrCreateValue("Third").setFloat(1.0f / 3.0f);
    tree.getOrCreateValue("Unset");
    tree.getOrCreateGroup("Empty");
    // Neither sub nor dir exists yet; save has to create both.
    StoreXMLFile store(folder / "sub/dir/settings.xml");
    ASSERT_TRUE(store.save(tree));
    // Groups are written before values, and within each kind the order of creation holds, so Name
    // follows Windows and Empty although it was made first. A value containing a double quote is
    // put in single quotes, and 1/3 is cut to six digits.
    EXPECT_EQ(readBytes(folder / "sub/dir/settings.xml"),
              "<Config Type=\"Group\">\n"
              "    <Windows Type=\"Group\">\n"
              "        <Column01 Type=\"Integer\" Value=\"3\" />\n"
              "    </Windows>\n"
              "    <Empty Type=\"Group\" />\n"
              "    <Name Type=\"String\" Value='a&quot;b&lt;c' />\n"
              "    <Ratio Type=\"Float\" Value=\"0.5\" />\n"
              "    <Third Type=\"Float\" Value=\"0.333333\" />\n"
              "</Config>\n");
    EXPECT_EQ(KvTest::xmllintComplaint(folder / "sub/dir/settings.xml"), "");
    const auto loaded = store.load();
    // The dump puts values before groups, the reverse of the file. Windows stays ahead of Empty
    // because this store does not sort.
    EXPECT_EQ(dumpTree(loaded.get()), "Name 2 a\"b<c\nRatio 3 0.5\nThird 3 0.333333\n[Windows]\n  Column01 1 3\n[Empty]\n");
}

// Numbers are read leniently: the longest usable prefix counts, "abc" gives 0, and 99999999999 is
// clamped to 2147483647. A missing Value, or a Type that is missing or unknown, rejects the whole
// document even when it is nested. Repeated groups merge, and for repeated values the last type
// and value win.
TEST(XMLFileStore, ReadRules)
{
    const struct {
        const char* name;
        const char* content;
        const char* tree; // null: load gives null
    } cases[] = {
        {"any root name", "<Whatever x='1'><A Type='Integer' Value='12abc'/></Whatever>", "A 1 12\n"},
        {"float abc", "<C><F Type='Float' Value='abc'/></C>", "F 3 0\n"},
        {"float prefix", "<C><F Type='Float' Value=' 2.5e1xyz'/></C>", "F 3 25\n"},
        {"integer clamps", "<C><I Type='Integer' Value='99999999999'/><J Type='Integer' Value=' -7'/></C>",
         "I 1 2147483647\nJ 1 -7\n"},
        {"document order", "<C><b Type='String' Value='1'/><G Type='Group'/><a Type='String' Value='2'/></C>",
         "b 2 1\na 2 2\n[G]\n"},
        {"text and comments skipped", "<C>text<!-- c --><A Type='String' Value='v'/>more</C>", "A 2 v\n"},
        {"repeated names merge", "<C><G Type='Group'><a Type='Integer' Value='1'/></G><G Type='Group'>"
                                 "<b Type='Integer' Value='2'/></G><a Type='String' Value='x'/>"
                                 "<a Type='Integer' Value='4'/></C>",
         "a 1 4\n[G]\n  a 1 1\n  b 1 2\n"},
        {"empty string", "<C><S Type='String' Value=''/></C>", "S 2 \n"},
        {"integer without Value", "<C><A Type='Integer'/></C>", nullptr},
        {"string without Value", "<C><A Type='String'/></C>", nullptr},
        {"no Type", "<C><A Value='1'/></C>", nullptr},
        {"lower-case type", "<C><A Type='integer' Value='1'/></C>", nullptr},
        {"nested bad value", "<C><G Type='Group'><A Type='Bool' Value='1'/></G></C>", nullptr},
        {"no root element", "<?xml version='1.0'?><!-- only -->", nullptr},
        {"not XML", "Language=de", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KvTest::TempFolder folder("xmlrules");
        writeBytes(folder / "s.xml", c.content);
        StoreXMLFile store(folder / "s.xml");
        const auto tree = store.load();
        if (c.tree) {
            // dumpTree turns a null tree into "(null)", so an unexpected failure to load shows up
            // as a text mismatch and not as a crash.
            EXPECT_EQ(dumpTree(tree.get()), c.tree);
        } else {
            EXPECT_EQ(tree, nullptr);
            // Kept aside byte for byte.
            const auto names = namesIn(folder.path());
            // A single name means the file was moved: a copy would have left s.xml there too.
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].rfind("s.xml.bad-", 0), 0u);
            EXPECT_EQ(readBytes(folder / names[0]), c.content);
        }
    }
}

TEST(XMLFileStore, CreateKeepsAnExistingFileAside)
{
    KvTest::TempFolder folder("xmlcreate");
    StoreXMLFile store(folder / "s.xml");
    EXPECT_EQ(store.load(), nullptr);
    EXPECT_TRUE(store.create());
    EXPECT_EQ(readBytes(folder / "s.xml"), "<Config Type=\"Group\" />\n");
    Group tree;
    tree.getOrCreateValue("Kept").setInt(1);
    ASSERT_TRUE(store.save(tree));
    const std::string before = readBytes(folder / "s.xml");
    // Differs from the registry store, whose create returns false for an existing file: this one
    // moves the old file aside, writes an empty tree and returns true.
    EXPECT_TRUE(store.create());
    EXPECT_EQ(readBytes(folder / "s.xml"), "<Config Type=\"Group\" />\n");
    const auto names = namesIn(folder.path());
    ASSERT_EQ(names.size(), 2u);
    // The kept name sorts after "s.xml", so index 1 holds the tree saved before.
    EXPECT_EQ(readBytes(folder / names[1]), before);
    EXPECT_FALSE(StoreXMLFile("").create());
    EXPECT_EQ(StoreXMLFile("").load(), nullptr);
}

TEST(SettingsStores, SavedBytesDoNotDependOnTheLocale)
{
    Group tree;
    tree.getOrCreateValue("Half").setFloat(0.5f);
    tree.getOrCreateValue("Big").setFloat(1234567.5f);
    tree.getOrCreateValue("Count").setInt(-1234567);
    // Looks like a number in German notation, but it is a string and has to pass through
    // unchanged.
    tree.getOrCreateValue("Text").setString("1.234,5");
    KvTest::TempFolder folder("locale");
    KvTest::ScopedEnv xdg("XDG_CONFIG_HOME", folder.path().c_str());

    // Both reference files are written before the locale changes; the German ones are compared
    // with them byte for byte.
    ASSERT_TRUE(StoreXMLFile(folder / "c.xml").save(tree));
    ASSERT_TRUE(StoreWindowsRegistry("HKCU/A/B/C").save(tree));
    const std::string xmlC = readBytes(folder / "c.xml");
    const std::string registryC = readBytes(folder / "A/B/C.xml");
    EXPECT_NE(xmlC.find("Value=\"0.5\""), std::string::npos);
    {
        KvTest::LocaleScope german("de_DE.UTF-8");
        // Missing locale data would leave the comparison without meaning, so the test stops here.
        if (!german.ok()) {
            if (KvTest::runningInCI())
                FAIL() << "de_DE.UTF-8 is not installed (scripts/setup.sh makes it)";
            KV_SKIP_OR_FAIL() << "de_DE.UTF-8 is not installed";
        }
        ASSERT_TRUE(StoreXMLFile(folder / "de.xml").save(tree));
        // Uses key D so that the reference under C survives. The bytes can still match, because
        // the key name does not appear in the file.
        ASSERT_TRUE(StoreWindowsRegistry("HKCU/A/B/D").save(tree));
        EXPECT_EQ(readBytes(folder / "de.xml"), xmlC);
        EXPECT_EQ(readBytes(folder / "A/B/D.xml"), registryC);
        EXPECT_EQ(dumpTree(StoreXMLFile(folder / "c.xml").load().get()), dumpTree(StoreXMLFile(folder / "de.xml").load().get()));
        // Equal dumps would also result if both files were misread in the same way, for example as
        // 0 when the decimal comma makes parsing stop at the point, so the value itself is
        // checked.
        EXPECT_EQ(StoreXMLFile(folder / "c.xml").load()->findValueAtPath("Half")->getFloat(), 0.5f);
        EXPECT_EQ(Configuration::floatToString(0.5f), "0.5");
    }
}

TEST_F(RegistryStoreTest, NextSaveRemovesTemporaryFilesOfKilledSaves)
{
    StoreWindowsRegistry store("HKCU/Software/Example/Product");
    Group tree;
    fillSample(tree);
    // This first save also creates the folder, which writeBytes below cannot do.
    ASSERT_TRUE(store.save(tree));
    const std::string dir = folder / "Software/Example";
    // A process id that is not running (beyond the kernel's pid_max) and our own.
    writeBytes(dir + "/Product.xml.tmp-999999999-0123456789abcdef", "<Config");
    // Stands for a save still under way in a live process; removing it would pull the file from
    // under its writer.
    writeBytes(dir + "/Product.xml.tmp-" + std::to_string(::getpid()) + "-0000000000000000", "<Con");
    writeBytes(dir + "/Product.xml.tmp-1-0000000000000000", "<C"); // init: running
    // The process is gone here too, but the file belongs to another key, and a save cleans up
    // after its own file name alone.
    writeBytes(dir + "/Other.xml.tmp-999999999-0000000000000000", "<C");
    ASSERT_TRUE(store.save(tree));
    std::vector<std::string> expected{"Other.xml.tmp-999999999-0000000000000000", "Product.xml",
                                      "Product.xml.tmp-" + std::to_string(::getpid()) + "-0000000000000000",
                                      "Product.xml.tmp-1-0000000000000000"};
    // namesIn returns sorted names, while the list above puts our own id before 1. By bytes,
    // "tmp-1-" comes before a name such as "tmp-4242-".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir), expected);
}

} // namespace
