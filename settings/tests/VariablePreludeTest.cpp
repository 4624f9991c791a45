/*
 * Pins down the Lua text that writeVariablePrelude emits for a VariableSet and checks that a Lua
 * VM reads the same values back from it. The first tests compare exact text or the number check
 * alone. The later ones append a short return statement to the prelude and run it, with values
 * picked by hand or with file names listed from a FAT image. The last goes through the template
 * host, where globals and locals meet.
 */
#include "core/tests/TestFolders.h"
#include "settings/src/LUAVM.h"
#include "settings/src/VariablePrelude.h"
#include "settings/tests/SettingsTestSupport.h"
#include "settings/tests/TemplateTestHost.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using Translation::VariableSet;

std::string prelude(const VariableSet& set)
{
    std::ostringstream out;
    Translation::writeVariablePrelude(set, out);
    return out.str();
}

TEST(VariablePrelude, WritesBareAndQuotedPairsInNameOrder)
{
    // Even an empty set resets Vars, so code that follows can index the table without a check.
    EXPECT_EQ(prelude(VariableSet()), "Vars = { }\n");

    VariableSet set;
    set.set("Name", "Ann");
    set.set("Count", "3");
    EXPECT_EQ(prelude(set), "Vars = { }\n"
                            "local Count = 3;\n"
                            "Vars.Count = 3;\n"
                            "local Name = \"Ann\";\n"
                            "Vars.Name = \"Ann\";\n");

    VariableSet escaped;
    escaped.set("Path", "C:\\dir \"x\"");
    // The literal is split so that \0 and the 1 are not read as one octal escape, and the length 7
    // keeps the zero byte. The expected text has the three-digit \000 because Lua takes up to
    // three digits after a backslash: a shorter \0 would swallow the 1.
    escaped.set("Lines", std::string("a\nb\rc\0" "1", 7));
    // Counts as a number, so it is written unquoted with its own leading space, which gives two
    // spaces after the equals sign.
    escaped.set("Spaced", " 7");
    EXPECT_EQ(prelude(escaped), "Vars = { }\n"
                                "local Lines = \"a\\nb\\rc\\0001\";\n"
                                "Vars.Lines = \"a\\nb\\rc\\0001\";\n"
                                "local Path = \"C:\\\\dir \\\"x\\\"\";\n"
                                "Vars.Path = \"C:\\\\dir \\\"x\\\"\";\n"
                                "local Spaced =  7;\n"
                                "Vars.Spaced =  7;\n");
    // Only the set's own variables: the parent's are not declared.
    VariableSet child(&set);
    EXPECT_EQ(prelude(child), "Vars = { }\n");
}

TEST(VariablePrelude, BareNumberForms)
{
    struct Case {
        const char* value;
        bool bare;
    };
    // Leading white space passes but trailing does not: " 7" is bare, "12 " is not. Hexadecimal,
    // inf, nan and a leading plus are refused as well.
    const std::vector<Case> cases = {
        {"42", true},    {"-3", true},     {"1.5e3", true},  {" 7", true},      {".5", true},   {"5.", true},
        {"1E-2", true},  {"\t\n-0.25", true}, {"1e+5", true}, {"", false},      {"12 ", false}, {"0x10", false},
        {"abc", false},  {"3 apples", false}, {"2d3", false}, {"2D3", false},   {"inf", false}, {"nan", false},
        {"+5", false},   {".", false},     {"-", false},     {"1e", false},     {"1.2.3", false}, {"--1", false},
        {"1e5x", false}, {" ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Translation::isBareLuaNumber(c.value), c.bare) << "[" << c.value << "]";
}

TEST(VariablePrelude, NamesThatAreNoLuaIdentifiersAreLeftOut)
{
    VariableSet set;
    // "end" is a Lua keyword, and a local called Vars would hide the table that later lines assign
    // to. Written out as it stands, "a;os=1" would end the declaration and start a second
    // statement. The two survivors come in byte order, _x (0x5F) before ok_1 (0x6F).
    for (const char* name : {"ok_1", "_x", "end", "Vars", "1x", "a-b", "x y", "", "\xC3\xA4", "a;os=1"})
        set.set(name, "v");
    EXPECT_EQ(prelude(set), "Vars = { }\n"
                            "local _x = \"v\";\n"
                            "Vars._x = \"v\";\n"
                            "local ok_1 = \"v\";\n"
                            "Vars.ok_1 = \"v\";\n");
}

// Runs "return Vars.X" and "return X" after the prelude of a set holding X = value.
void expectRoundTrip(LUA::LUAVM& vm, const std::string& value, const std::string& expected)
{
    VariableSet set;
    set.set("X", value);
    for (const char* code : {"return Vars.X", "return X"}) {
        std::string result;
        // A failed ASSERT leaves only this helper; the loop in the calling test goes on with its
        // next value.
        ASSERT_TRUE(vm.executeOneShot(prelude(set) + code + "\n", result)) << "[" << value << "]: " << result;
        EXPECT_EQ(result, expected) << "[" << value << "] " << code;
    }
}

TEST(VariablePrelude, ValuesRoundTripThroughTheVM)
{
    LUA::LUAVM vm;
    struct Case {
        std::string value;
        std::string printed; // empty: the value itself, byte for byte
    };
    // Bare numbers come back in Lua's own spelling, 1.5e3 as 1500, while quoted values must keep
    // every byte, such as the trailing space of "12 " or the zero byte among the 11 given by
    // length.
    const std::vector<Case> cases = {
        {"42", "42"},
        {"-3", "-3"},
        {"1.5e3", "1500"},
        {".5", "0.5"},
        {" 7", "7"},
        {"", ""},
        {"12 ", ""},
        {"0x10", ""},
        {"2d3", ""},
        {"inf", ""},
        {"C:\\dir", ""},
        {"line\nbreak", ""},
        {"cr\r\nlf", ""},
        {std::string("zero\0" "1 byte", 11), ""},
        {"quote \" and \\\" end", ""},
        {"]] [[ --", ""},
        {"\xC3\xA4\xE2\x82\xAC", ""},
    };
    for (const auto& c : cases)
        expectRoundTrip(vm, c.value, c.printed.empty() ? c.value : c.printed);
}

TEST(VariablePrelude, LongFileNamesFromAFatImageRoundTrip)
{
    KV_REQUIRE_TOOL("mkfs.vfat");
    KV_REQUIRE_TOOL("mcopy");
    KV_REQUIRE_TOOL("mdir");
    KvTest::TempFolder folder("prelude");
    const std::string image = folder / "card.img";
    // -C creates the image file itself, here with 1440 blocks of 1024 bytes.
    ASSERT_EQ(KvTest::runTool("mkfs.vfat", {"-C", image, "1440"}).exitCode, 0);
    const std::vector<std::string> names = {"Urlaubsfoto Strand 2019 (Kopie).jpg", "na\xC3\xAFve caf\xC3\xA9.txt",
                                            "it's Ann's file.doc", "semi;colon, plus+equals=[x].txt"};
    for (const std::string& name : names) {
        // The host file keeps a plain name; only the copy inside the image gets the unusual one.
        const std::string source = folder / "source";
        KvTest::writeBytes(source, "x");
        ASSERT_EQ(KvTest::runTool("mcopy", {"-i", image, source, "::/" + name}).exitCode, 0) << name;
    }
    const auto listing = KvTest::runTool("mdir", {"-i", image, "-b", "::/"});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    std::vector<std::string> listed;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("::/", 0) == 0)
            listed.push_back(line.substr(3));
    ASSERT_EQ(listed.size(), names.size()) << listing.out;

    LUA::LUAVM vm;
    // Works on the names as mdir reports them, not on the list above, so the tested bytes are
    // those that came back from the image.
    for (const std::string& name : listed) {
        expectRoundTrip(vm, name, name);
        // As a variable name it is left out, and the fragment still runs.
        VariableSet set;
        set.set(name, "value");
        set.set("Y", name);
        std::string result;
        ASSERT_TRUE(vm.executeOneShot(prelude(set) + "return Y\n", result)) << name;
        EXPECT_EQ(result, name);
    }
}

TEST(VariablePrelude, CodeSeesGlobalsAndLocalsAsTheManagerCombinesThem)
{
    KvTest::TemplateTestHost host;
    host.globals.set("A", "1");
    host.globals.set("B", "global-b");
    VariableSet locals;
    locals.set("A", "2");
    EXPECT_EQ(host.expand("${return A .. ',' .. Vars.A}", locals), "2,2");
    // The global is reachable by its bare name, but Vars holds the locals alone. tostring is
    // needed because joining nil with .. is an error in Lua.
    EXPECT_EQ(host.expand("${return B .. ',' .. tostring(Vars.B)}", locals), "global-b,nil");
}

} // namespace
