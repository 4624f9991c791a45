// Command lines kvtool refuses: every choice is checked before anything is made, so a
// refused run leaves no output folder, scratch folder, log or branding file behind; it ends
// with a non-zero status and a message that says what was wrong, in words (never a result's
// code name such as "resNotReady").

#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string kvtoolProgram()
{
    return std::string(KV_BINARY_DIR) + "/bin/kvtool";
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// What a refused command line is checked for.
struct Refused {
    const char* what;
    std::vector<std::string> args;
    // A part of the message on standard error.
    std::string message;
    // Paths the run must not have made.
    std::vector<std::string> notMade;
};

class RefusedCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder / "home");
        std::filesystem::create_directories(folder / "manifest-folder");
        KvTest::writeWholeFile(folder / "empty.txt", "");
        // A small medium made by the file-system tools, and the default branding packed by
        // kvtool itself.
        if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat"}); !missing.empty())
            return;
        const KvTest::ToolResult made =
            KvTest::runTool("mkfs.vfat", {"-C", "-n", "CARD", folder / "card.img", "2048"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const KvTest::ToolResult packed =
            run({"oem", "pack", std::string(KV_SOURCE_DIR) + "/settings/data/branding/branding.txt", "-o",
                 folder / "KV5.OEM"});
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    KvTest::ToolResult run(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {kvtoolProgram()};
        argv.insert(argv.end(), args.begin(), args.end());
        KvTest::ToolOptions options;
        // The program's settings go to a home of the test's own.
        options.environment = {"HOME=" + (folder / "home"), "XDG_CONFIG_HOME=" + (folder / "home/.config"),
                               "LANG=C", "LC_ALL="};
        options.workingDir = folder.path();
        options.timeoutSeconds = 120;
        return KvTest::runToolWith(argv, options);
    }

    // kvtool recover with the packed branding and the program's language files.
    std::vector<std::string> recover(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "recover");
        args.insert(args.end(), {"--branding", folder / "KV5.OEM", "--lng", std::string(KV_SOURCE_DIR) + "/settings/data/lng"});
        return args;
    }

    KvTest::TempFolder folder{"kvtool-refused"};
};

TEST_F(RefusedCommandLine, NothingIsMadeAndTheMessageSaysWhy)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed";
    const std::string card = folder / "card.img";
    const std::string out = folder / "out";
    const std::string scratch = folder / "scratch";
    const std::string packed = folder / "packed.oem";
    const Refused cases[] = {
        {"recover: a brand the branding does not define",
         recover({"--content", card, out, "--brand", "NoSuchCamera"}), "unknown brand 'NoSuchCamera'", {out}},
        {"recover: an unknown category",
         recover({"--fs", card, out, "--categories", "Image,Pictures"}), "unknown category 'Pictures'", {out}},
        {"recover: a scratch folder with a refused brand",
         recover({"--content", card, out, "--scratch", scratch, "--brand", "Nope"}), "unknown brand 'Nope'",
         {out, scratch}},
        {"recover: a negative count", recover({"--content", card, out, "--retries", "-1"}),
         "bad count '-1' for --retries", {out}},
        {"recover: a count that is no number", recover({"--content", card, out, "--pause-after", "ten"}),
         "bad count 'ten' for --pause-after", {out}},
        {"recover: an unknown scan kind", recover({"--fs=deep", card, out}), "unknown or incomplete option '--fs=deep'",
         {out}},
        {"recover: no scan kind", recover({card, out}), "choose --content or --fs", {out}},
        {"recover: a character device", recover({"--content", "/dev/null", out}),
         "cannot open '/dev/null': it is neither an image file nor a block device", {out}},
        {"thumbs: a negative budget", {"thumbs", "--budget", "-1", card, out}, "bad budget '-1'", {out}},
        {"thumbs: no budget at all", {"thumbs", "--budget", "0", card, out}, "bad budget '0'", {out}},
        {"thumbs: no threads", {"thumbs", "--threads", "0", card, out}, "bad thread count '0'", {out}},
        {"thumbs: a box that is no size", {"thumbs", "--box", "160", card, out}, "bad box '160'", {out}},
        {"oem pack: a folder", {"oem", "pack", folder / "manifest-folder", "-o", packed}, "is a folder", {packed}},
        {"oem pack: a device", {"oem", "pack", "/dev/null", "-o", packed}, "is not a regular file", {packed}},
        {"oem pack: an empty manifest", {"oem", "pack", folder / "empty.txt", "-o", packed},
         "holds no values or groups", {packed}},
        {"oem dump: no branding file", {"oem", "dump", folder / "empty.txt", "--out", out},
         "is no complete branding file", {out}},
        {"scan: an output folder that is a file, with a log",
         {"scan", "--content", card, folder / "empty.txt", "--log", folder / "scan.log"}, "is not a folder",
         {folder / "scan.log"}},
        {"scan: a character device", {"scan", "--content", "/dev/null", out}, "it is not an image file or a block device",
         {out}},
        {"scan: a character device, by file system", {"scan", "--fs", "/dev/null", out},
         "it is not an image file or a block device", {out}},
        {"scan: a bad block size", {"scan", "--content", card, out, "--block-size", "1000"}, "bad block size '1000'",
         {out}},
        {"image: a retry count too large", {"image", card, folder / "copy.img", "--retries", "5000"},
         "bad retry count '5000'", {folder / "copy.img", folder / "copy.img.partial", folder / "copy.img.map"}},
    };
    const std::regex codeName(R"(\bres[A-Z][A-Za-z]+)");
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on its own: what an earlier one made does not count against it.
        for (const std::string& path : c.notMade)
            std::filesystem::remove_all(path);
        const KvTest::ToolResult result = run(c.args);
        ASSERT_TRUE(result.started);
        EXPECT_FALSE(result.timedOut);
        EXPECT_NE(result.exitCode, 0) << result.out;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(std::regex_search(result.err, codeName)) << result.err;
        for (const std::string& path : c.notMade)
            EXPECT_FALSE(exists(path)) << path << " was made; " << result.err;
    }

    // The same command lines with the choices mended do run, and make their output.
    const KvTest::ToolResult recovered = run(recover({"--content", card, out, "--scan-only"}));
    EXPECT_EQ(recovered.exitCode, 0) << recovered.err;
    EXPECT_TRUE(std::filesystem::is_directory(out));
    const KvTest::ToolResult repacked =
        run({"oem", "pack", std::string(KV_SOURCE_DIR) + "/settings/data/branding/branding.txt", "-o", packed});
    EXPECT_EQ(repacked.exitCode, 0) << repacked.err;
    EXPECT_TRUE(exists(packed));
}

} // namespace
