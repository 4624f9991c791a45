#include "SampleCard.h"
#include "ImageScan.h"
#include "RecordingListener.h"
#include "SampleFiles.h"
#include "devices/tests/MountedLoop.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include "engine/src/Kelvane.h"
#include "engine/src/ScanMode.h"
#include "recognition/src/ContentTypeTable.h"
#include "recognition/src/RecognizerRegistry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

namespace {

using KvTest::CardFile;
using KvTest::SampleCard;
using KvTest::recovered;
using KvTest::scanImage;

void expectListenerContract(const KvTest::RecordingListener& listener, std::uint64_t imageBytes)
{
    for (std::size_t i = 0; i < listener.files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listener.files[i].completions + listener.files[i].cancellations, 1);
        EXPECT_EQ(listener.files[i].cancellations, 0);
    }
    EXPECT_EQ(listener.strayResults, 0);
    ASSERT_FALSE(listener.progress.empty());
    EXPECT_EQ(listener.progress.back().done, imageBytes);
    EXPECT_EQ(listener.progress.back().total, imageBytes);
    for (std::size_t i = 1; i < listener.progress.size(); ++i)
        EXPECT_GE(listener.progress[i].done, listener.progress[i - 1].done);
    EXPECT_FALSE(listener.positions.empty());
    EXPECT_TRUE(listener.defects.empty());
}

// The card is made once per test program, when the first test needs it.
class CardImageScan : public ::testing::Test {
protected:
    static void TearDownTestSuite() { s_card.reset(); }
    // Makes the card on first use; empty when it is there, else why it is not.
    static std::string cardProblem()
    {
        if (!s_card) {
            s_card = std::make_unique<SampleCard>();
            if (!s_card->corpusUsed)
                std::cout << "corpus not found at " << KV_CORPUS_DIR << ": only the files made here are on the card\n";
        }
        return s_card->problem;
    }
    static std::unique_ptr<SampleCard> s_card;
};

std::unique_ptr<SampleCard> CardImageScan::s_card;

TEST_F(CardImageScan, EveryIntactFileComesOutByteIdenticalInBothContentModes)
{
    if (const std::string problem = cardProblem(); !problem.empty())
        KV_SKIP_OR_FAIL() << problem;
    for (KV::EScanMode mode : {KV::smContentNonOverlapping, KV::smContentOverlapping}) {
        SCOPED_TRACE(KV::getScanModeName(mode));
        KvTest::RecordingListener listener;
        ASSERT_EQ(scanImage(s_card->path(), mode, listener), Utils::resOK);
        const auto found = recovered(listener);
        std::size_t intact = 0;
        for (const CardFile& file : s_card->files) {
            if (!file.intact)
                continue;
            ++intact;
            EXPECT_EQ(found.count(file.bytes), 1u) << file.name << (file.deleted ? " (deleted)" : "");
        }
        EXPECT_GE(intact, 9u);
        expectListenerContract(listener, SampleCard::kCardBytes);
        // Without overlapping nothing but the files on the card is found: every output
        // is an intact file or a piece of a damaged one (which may come out in more than
        // one piece: a JPEG stream that begins inside it on a block boundary is a find of
        // its own).
        if (mode == KV::smContentNonOverlapping) {
            EXPECT_GE(found.size(), s_card->files.size());
            for (const std::vector<std::uint8_t>& output : found) {
                bool known = false;
                for (const CardFile& file : s_card->files)
                    known = known || (file.intact ? output == file.bytes
                                                  : std::search(file.bytes.begin(), file.bytes.end(), output.begin(),
                                                                output.end()) != file.bytes.end());
                EXPECT_TRUE(known) << "an output of " << output.size() << " bytes is no file of the card";
            }
        }
    }
}

TEST_F(CardImageScan, ExifPhotosComeOutByteIdentical)
{
    const auto& registry = ContentRecognition::RecognizerRegistry::get();
    ASSERT_TRUE(registry[ContentRecognition::ctExifJPEG].factory) << "the Exif JPEG content type has no recognizer";
    if (const std::string problem = cardProblem(); !problem.empty())
        KV_SKIP_OR_FAIL() << problem;
    KvTest::RecordingListener listener;
    const Utils::Result result = scanImage(s_card->path(), KV::smContentNonOverlapping, listener, [](KV::Kelvane& e) {
        for (std::uint32_t i = 0; i < e.getFileTypeCount(); ++i)
            e.setFileTypeEnabled(e.getFileType(i), false);
        e.setFileTypeEnabled(4, true); // ExifJPEG
        e.setFileTypeEnabled(7, true); // MPO, the other file type of the Exif JPEG content
    });
    ASSERT_EQ(result, Utils::resOK);
    const auto found = recovered(listener);
    std::size_t photos = 0;
    for (const CardFile& file : s_card->files) {
        if (!file.intact || !file.exif)
            continue;
        ++photos;
        EXPECT_EQ(found.count(file.bytes), 1u) << file.name << (file.deleted ? " (deleted)" : "");
    }
    EXPECT_GE(photos, 5u);
    expectListenerContract(listener, SampleCard::kCardBytes);
}

std::string sha256Of(const std::string& path)
{
    const KvTest::ToolResult result = KvTest::runTool("sha256sum", {path});
    return result.out.substr(0, 64);
}

TEST_F(CardImageScan, KvtoolWritesEveryIntactFileAndASummary)
{
    const std::string kvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";
    if (KvTest::findTool(kvtool).empty() || KvTest::findTool("sha256sum").empty())
        KV_SKIP_OR_FAIL() << "kvtool or sha256sum is missing";
    if (const std::string problem = cardProblem(); !problem.empty())
        KV_SKIP_OR_FAIL() << problem;
    KvTest::TempFolder folder;
    const std::string out = folder.file("found");
    const KvTest::ToolResult run =
        KvTest::runTool(kvtool, {"scan", "--content", s_card->path(), out, "--non-overlapping"}, {}, 1 << 20, 120);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::regex summary(R"(found (\d+) files, (\d+) bytes, \d+\.\d{3} s, \d+\.\d MB/s\n$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, summary)) << run.out;
    EXPECT_NE(run.err.find("scan: "), std::string::npos);

    std::multiset<std::string> hashes;
    std::uint64_t bytes = 0;
    std::size_t inDoubt = 0;
    // Saved whole, or kept as NAME.partial (a picture of the corpus whose data do not decode).
    const std::regex name(R"(\d{6}\.[a-z]+(\.partial)?)");
    // Each found file has the mode any new file of the user gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        EXPECT_TRUE(std::regex_match(entry.path().filename().string(), name)) << entry.path();
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask) << entry.path();
        if (entry.path().extension() == ".partial") {
            ++inDoubt;
            continue;
        }
        hashes.insert(sha256Of(entry.path().string()));
        bytes += entry.file_size();
    }
    EXPECT_EQ(std::to_string(hashes.size()), match[1].str());
    EXPECT_EQ(std::to_string(bytes), match[2].str());
    if (inDoubt != 0) {
        EXPECT_NE(run.err.find(std::to_string(inDoubt) + " files end where their structure breaks"), std::string::npos)
            << run.err;
    }
    for (const CardFile& file : s_card->files) {
        if (!file.intact)
            continue;
        const std::string original = folder.file("original");
        KvTest::writeWholeFile(original, file.bytes);
        EXPECT_EQ(hashes.count(sha256Of(original)), 1u) << file.name;
    }
    // The same folder again: the numbers already taken are skipped, nothing is overwritten.
    const KvTest::ToolResult again = KvTest::runTool(
        kvtool, {"scan", "--content", s_card->path(), out, "--non-overlapping", "--types", "png"}, {}, 1 << 20, 120);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("found 1 files"), std::string::npos) << again.out;
    EXPECT_EQ(static_cast<std::size_t>(
                  std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator())),
              hashes.size() + inDoubt + 1);
}

// The file-system scan and then the content scan of the same card: every file comes out by
// name (deleted ones too), and a content find of the same bytes at the same place is not
// written a second time.
TEST_F(CardImageScan, KvtoolFileSystemThenContentWritesNoFileTwice)
{
    const std::string kvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";
    if (KvTest::findTool(kvtool).empty() || KvTest::findTool("sha256sum").empty())
        KV_SKIP_OR_FAIL() << "kvtool or sha256sum is missing";
    if (const std::string problem = cardProblem(); !problem.empty())
        KV_SKIP_OR_FAIL() << problem;
    KvTest::TempFolder folder;
    const std::string out = folder.file("found");
    const KvTest::ToolResult run =
        KvTest::runTool(kvtool, {"scan", "--fs", "--content", s_card->path(), out}, {}, 1 << 20, 120);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::regex summary(R"(found (\d+) files \((\d+) deleted\) by name, \d+ of them in doubt, and (\d+) by content )"
                             R"(\((\d+) content )"
                             R"(finds already saved by name\), \d+ bytes, \d+\.\d{3} s, \d+\.\d MB/s\n$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, summary)) << run.out;

    std::multiset<std::string> byName;
    // Kept as NAME.partial: a deleted file whose bytes cannot prove its run (a kind without a
    // check, such as a GIF). Its content find, a measure of its own, is written as well.
    std::set<std::string> inDoubt;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out + "/vol-2048-FAT32")) {
        if (!entry.is_regular_file())
            continue;
        const std::string hash = sha256Of(entry.path().string());
        byName.insert(hash);
        if (entry.path().extension() == ".partial")
            inDoubt.insert(hash);
    }
    // Saved whole by content (a picture whose data do not decode is kept as NAME.partial).
    std::multiset<std::string> byContent;
    for (const auto& entry : std::filesystem::directory_iterator(out + "/content"))
        if (entry.path().extension() != ".partial")
            byContent.insert(sha256Of(entry.path().string()));
    EXPECT_EQ(std::to_string(byName.size()), match[1].str());
    EXPECT_EQ(std::to_string(byContent.size()), match[3].str());
    std::size_t deleted = 0;
    for (const CardFile& file : s_card->files) {
        const std::string original = folder.file("original");
        KvTest::writeWholeFile(original, file.bytes);
        const std::string hash = sha256Of(original);
        EXPECT_EQ(byName.count(hash), 1u) << file.name;
        if (inDoubt.count(hash) == 0) {
            EXPECT_EQ(byContent.count(hash), 0u) << file.name;
        }
        deleted += file.deleted;
    }
    EXPECT_EQ(std::to_string(deleted), match[2].str());
    // Every intact photo is also a content find; all of them saved whole by name were left
    // out.
    std::size_t intact = 0;
    for (const CardFile& file : s_card->files) {
        const std::string original = folder.file("original");
        KvTest::writeWholeFile(original, file.bytes);
        intact += file.intact && inDoubt.count(sha256Of(original)) == 0;
    }
    EXPECT_GE(std::stoul(match[4].str()), intact);
    for (const std::string& hash : byContent)
        if (inDoubt.count(hash) == 0) {
            EXPECT_EQ(byName.count(hash), 0u);
        }
}

TEST(ImageFileScan, ImagesUnderOneBlockScanWithoutDividingByZero)
{
    KvTest::TempFolder folder;
    struct Case {
        std::size_t bytes;
        Utils::Result expected;
    };
    for (const Case& c : {Case{100, Utils::resOK}, Case{0, Utils::resNotReady}}) {
        SCOPED_TRACE(c.bytes);
        const std::string path = folder.file("tiny-" + std::to_string(c.bytes) + ".img");
        KvTest::writeWholeFile(path, std::vector<std::uint8_t>(c.bytes, 0x41));
        KvTest::RecordingListener listener;
        const Utils::Result result = scanImage(path, KV::smContentOverlapping, listener);
        if (c.expected == Utils::resOK) {
            EXPECT_EQ(result, Utils::resOK);
            ASSERT_FALSE(listener.progress.empty());
            EXPECT_EQ(listener.progress.back().done, listener.progress.back().total);
        } else {
            EXPECT_NE(result, Utils::resOK);
            EXPECT_TRUE(listener.progress.empty());
        }
    }
}

TEST(ImageFileScan, KvtoolRefusesBadArguments)
{
    const std::string kvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";
    if (KvTest::findTool(kvtool).empty())
        KV_SKIP_OR_FAIL() << "kvtool is missing";
    KvTest::TempFolder folder;
    const std::string image = folder.file("a.img");
    KvTest::writeWholeFile(image, std::vector<std::uint8_t>(4096, 0));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    for (const Case& c : std::vector<Case>{
             {{"scan", image, folder.file("o1")}, 2},                                       // no --content or --fs
             {{"scan", "--content", image}, 2},                                              // no OUTDIR
             {{"scan", "--content", image, folder.file("o2"), "--types", "NOSUCH"}, 2},     // unknown type
             {{"scan", "--content", image, folder.file("o3"), "--bogus"}, 2},               // unknown option
             {{"scan", "--content", folder.file("missing.img"), folder.file("o4")}, 1},     // not readable
             {{"scan", "--content", image, folder.file("o5"), "--types", "jpg,png"}, 0},
             {{"scan", "--fs", image, folder.file("o6"), "--level", "3"}, 2},              // level 0 to 2
             {{"scan", "--fs", image, folder.file("o7"), "--option", "x"}, 2},             // option 0 to 2
             {{"scan", "--fs", image, folder.file("o8"), "--level"}, 2},                   // no value
             {{"scan", "--fs", image, folder.file("o9"), "--level", "2", "--option", "2"}, 0}, // nothing found
         }) {
        const KvTest::ToolResult run = KvTest::runTool(kvtool, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << ": " << run.err;
    }
}

} // namespace

namespace {

using KvTest::MountedLoop;

TEST(ImageFileScan, KvtoolWritesNothingToTheDeviceItScans)
{
    const std::string kvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";
    if (KvTest::findTool(kvtool).empty())
        KV_SKIP_OR_FAIL() << "kvtool is missing";
    KvTest::TempFolder folder;
    const std::string mountPoint = folder.file("mnt");
    MountedLoop loop;
    // Mounted read-only: a writable ext4 writes to its disk on its own for seconds after the
    // mount (its journal, the block bitmaps it fills in), which the bytes compared below
    // would take for the scan's. The disk itself stays writable, so a write of the program
    // to it still shows; one into the mounted folders fails, and the refusals below must
    // still come first, with their own message.
    const std::string problem = loop.mount(folder.file("ext4.img"), mountPoint, "ext4", 16 << 20, "ro");
    if (!problem.empty())
        GTEST_SKIP() << problem;
    // The loop disk's identifier, as the engine lists it.
    std::unique_ptr<KV::Kelvane> engine = KV::Kelvane::create();
    ASSERT_EQ(engine->refreshDevices(), Utils::resOK);
    std::string identifier;
    for (std::uint32_t i = 0; i < engine->getPhysicalDeviceCount(); ++i)
        if (const char* path = engine->getPhysicalDevice(i)->getUniquePath(); path && loop.node() == path)
            identifier = engine->getPhysicalDevice(i)->getIdentifier();
    ASSERT_FALSE(identifier.empty()) << loop.node() << " is not listed";

    const std::vector<std::uint8_t> before = KvTest::readWholeFile(loop.node());
    for (const std::string& target : {mountPoint + "/found", mountPoint + "/found/deeper", mountPoint}) {
        SCOPED_TRACE(target);
        const KvTest::ToolResult run = KvTest::runTool(kvtool, {"scan", "--content", identifier, target});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("lies on the device being scanned"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(mountPoint + "/found"));
    // Into a folder elsewhere the same device scans.
    const KvTest::ToolResult run = KvTest::runTool(kvtool, {"scan", "--content", identifier, folder.file("out")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(KvTest::readWholeFile(loop.node()), before);
}

} // namespace
