// kvtool recover --content on cards where a photo is followed by another one: every file
// saved whole is one photo's own bytes, never a photo with another file's bytes glued on.
#include "RecoverTestSupport.h"

using namespace RecoverTest;

namespace {

const char* const kFirstCanon = "Canon_PowerShot_S40.jpg";
const char* const kSecondCanon = "Canon_DIGITAL_IXUS_400.jpg";

std::string corpusPhoto(const char* name)
{
    return std::string(KV_CORPUS_DIR) + "/camera-jpeg/jpg/" + name;
}

// How many times a JPEG start (FF D8 FF) stands in the bytes.
int imageStartsIn(const std::string& bytes)
{
    int starts = 0;
    for (std::size_t at = bytes.find("\xFF\xD8\xFF"); at != std::string::npos; at = bytes.find("\xFF\xD8\xFF", at + 1))
        ++starts;
    return starts;
}

// The files of the single save folder of a run, by name.
std::map<std::string, std::string> savedFiles(const std::string& out)
{
    std::map<std::string, std::string> files;
    const SaveSummary summary = parseSave(out);
    if (summary.folder.empty() || !fs::is_directory(summary.folder))
        return files;
    for (const auto& entry : fs::directory_iterator(summary.folder))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = readText(entry.path());
    return files;
}

} // namespace

// Two camera photos one after the other on a FAT32 card: the first photo's maker note
// points past its end, and the second photo's end of image would close the first one's
// Exif structure. Each comes back byte for byte, neither with the other's bytes.
TEST(RecoverContentEnds, AnExifPhotoFollowedByAnotherComesBackWhole)
{
    if (const std::string missing = KvTest::firstMissingTool({"mkfs.vfat", "mcopy"}); !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    if (!fs::exists(corpusPhoto(kFirstCanon)) || !fs::exists(corpusPhoto(kSecondCanon)))
        KV_SKIP_OR_FAIL() << "no sample corpus at " << KV_CORPUS_DIR;
    RecoverFixture fixture;
    fs::create_directories(fixture.folder());
    ASSERT_EQ(fixture.step({"mkfs.vfat", "-F", "32", "-C", "card.img", "65536"}), "");
    for (const char* name : {kFirstCanon, kSecondCanon})
        ASSERT_EQ(fixture.step({"mcopy", "-i", "card.img", corpusPhoto(name), "::/"}), "");

    const KvTest::ToolResult run =
        fixture.recover({"--content", fixture.folder() + "/card.img", fixture.machine.path("out")});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const std::map<std::string, std::string> saved = savedFiles(run.out);
    std::set<std::string> contents;
    for (const auto& [name, bytes] : saved)
        contents.insert(bytes);
    EXPECT_EQ(saved.size(), 2u) << run.out;
    EXPECT_TRUE(contents.count(readText(corpusPhoto(kFirstCanon)))) << "the first photo is not back as it was";
    EXPECT_TRUE(contents.count(readText(corpusPhoto(kSecondCanon)))) << "the second photo is not back as it was";
}

// A FAT16 card of 2 KiB clusters: a photo written into the hole a small file left, so that
// its first piece lies right in front of a photo deleted later, its rest behind. The first
// piece comes back only as NAME.partial (its structure breaks where the deleted photo
// begins), never whole with the deleted photo glued on; the deleted photo comes back whole.
TEST(RecoverContentEnds, APhotoInTwoPiecesOverADeletedPhotoIsNoWholeFile)
{
    if (const std::string missing = KvTest::firstMissingTool({"convert", "mkfs.vfat", "mcopy", "mdel"});
        !missing.empty())
        KV_SKIP_OR_FAIL() << missing << " is not installed (scripts/setup.sh installs it)";
    constexpr std::size_t kCluster = 2048;
    RecoverFixture fixture;
    fs::create_directories(fixture.folder());
    // SMALL.JPG takes one cluster; BIG.JPG needs several.
    ASSERT_EQ(
        fixture.step({"convert", "-size", "48x40", "plasma:fractal", "-seed", "1", "-quality", "90", "SMALL.JPG"}), "");
    ASSERT_EQ(
        fixture.step({"convert", "-size", "160x120", "plasma:fractal", "-seed", "3", "-quality", "85", "DELETED.JPG"}),
        "");
    ASSERT_EQ(
        fixture.step({"convert", "-size", "200x150", "plasma:fractal", "-seed", "7", "-quality", "90", "BIG.JPG"}), "");
    ASSERT_EQ(
        fixture.step({"convert", "-size", "64x48", "plasma:fractal", "-seed", "5", "-quality", "80", "AFTER.JPG"}), "");
    const std::string big = readText(fixture.folder() + "/BIG.JPG");
    ASSERT_GT(big.size(), 8192u);
    const std::string small = readText(fixture.folder() + "/SMALL.JPG");
    ASSERT_LE(small.size(), kCluster);
    ASSERT_EQ(fixture.step({"mkfs.vfat", "-F", "16", "-s", "4", "-S", "512", "-C", "card.img", "16384"}), "");
    for (const char* name : {"SMALL.JPG", "DELETED.JPG", "AFTER.JPG"})
        ASSERT_EQ(fixture.step({"mcopy", "-i", "card.img", name, "::/"}), "");
    ASSERT_EQ(fixture.step({"mdel", "-i", "card.img", "::/SMALL.JPG"}), "");
    ASSERT_EQ(fixture.step({"mcopy", "-i", "card.img", "BIG.JPG", "::/"}), "");
    ASSERT_EQ(fixture.step({"mdel", "-i", "card.img", "::/DELETED.JPG"}), "");
    // The card holds BIG.JPG's first cluster right in front of the deleted photo.
    const std::string card = readText(fixture.folder() + "/card.img");
    const std::size_t bigAt = card.find(big.substr(0, kCluster));
    ASSERT_NE(bigAt, std::string::npos);
    ASSERT_EQ(card.compare(bigAt + kCluster, 64, readText(fixture.folder() + "/DELETED.JPG"), 0, 64), 0)
        << "the card is not laid out as the test needs";

    const KvTest::ToolResult run =
        fixture.recover({"--content", fixture.folder() + "/card.img", fixture.machine.path("out")});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const std::map<std::string, std::string> saved = savedFiles(run.out);
    std::set<std::string> whole;
    std::vector<std::string> partial;
    for (const auto& [name, bytes] : saved) {
        if (name.ends_with(".partial")) {
            partial.push_back(bytes);
            continue;
        }
        whole.insert(bytes);
        EXPECT_EQ(imageStartsIn(bytes), 1) << name << " saved whole holds a second picture";
    }
    EXPECT_TRUE(whole.count(readText(fixture.folder() + "/DELETED.JPG"))) << run.out;
    EXPECT_TRUE(whole.count(readText(fixture.folder() + "/AFTER.JPG"))) << run.out;
    EXPECT_FALSE(whole.count(big)) << "a photo in two pieces cannot come back whole by content";
    ASSERT_EQ(partial.size(), 1u) << run.out;
    EXPECT_EQ(partial.front(), big.substr(0, kCluster))
        << "the piece in doubt is the photo's first piece, cut where the deleted photo begins";

    // kvtool scan --content keeps the piece the same way, and says why.
    const std::string scanned = fixture.machine.path("scanned");
    const KvTest::ToolResult scan =
        KvTest::runToolWith({AppTest::kKvtool, "scan", "--content", fixture.folder() + "/card.img", scanned}, {});
    ASSERT_EQ(scan.exitCode, 0) << scan.err << scan.out;
    EXPECT_NE(scan.err.find("damaged"), std::string::npos) << scan.err;
    int scannedPartial = 0;
    for (const auto& entry : fs::directory_iterator(scanned)) {
        const std::string bytes = readText(entry.path());
        if (entry.path().filename().string().ends_with(".partial")) {
            ++scannedPartial;
            EXPECT_EQ(bytes, big.substr(0, kCluster));
        } else {
            EXPECT_EQ(imageStartsIn(bytes), 1) << entry.path() << " saved whole holds a second picture";
        }
    }
    EXPECT_EQ(scannedPartial, 1);
}
