// kvtool image on images made by real tools: copies equal to their source, which fsck.fat
// accepts and which scan to the same files; a read-only loop device and its volume; a
// device with error segments where device-mapper works; copies killed, interrupted and
// cut short by a file-size limit, then resumed; and the destinations it refuses.

#include "testsupport/FixtureCache.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/ReadOnlyLoopDevice.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

extern char** environ;

namespace {

std::string kvtoolProgram()
{
    return std::string(KV_BINARY_DIR) + "/bin/kvtool";
}

std::string sha256OrFailure(const std::string& path)
{
    const KvTest::ToolResult result = KvTest::runTool("sha256sum", {path});
    return result.exitCode == 0 ? result.out.substr(0, 64) : "sha256sum failed: " + result.err;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

struct timespec modificationTime(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtim;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

KvTest::ToolResult image(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"image"};
    all.insert(all.end(), args.begin(), args.end());
    return KvTest::runTool(kvtoolProgram(), all, {}, 1 << 20, 300);
}

// The summary kvtool prints last on standard error.
const std::regex kSummary(R"(copied (\d+) blocks, (\d+) unreadable in (\d+) ranges, \d+\.\d{3} s, \d+\.\d MB/s\n$)");

// Two small media made by the file-system tools, built once per build folder: a FAT16
// image of 4 MiB straight from mkfs.vfat, and an 8 MiB card with an MBR (sfdisk) and one
// FAT partition at sector 2048; both hold ImageMagick pictures copied in with mcopy.
struct Media {
    std::string problem;
    std::string fat;   // the plain FAT image
    std::string card;  // the partitioned card
    static constexpr std::uint64_t kPartitionStart = 2048;
    static constexpr std::uint64_t kPartitionSectors = 14336;
};

const Media& media()
{
    static const Media made = [] {
        Media m;
        const std::vector<std::string> tools = {"mkfs.vfat", "mcopy", "sfdisk", "convert"};
        if (const std::string missing = KvTest::firstMissingTool(tools); !missing.empty()) {
            m.problem = missing + " is not installed (scripts/setup.sh installs it)";
            return m;
        }
        const std::string recipe =
            "fat.img: mkfs.vfat -C 4096 -n KVIMAGE; card.img: 8 MiB, sfdisk start=2048 type=c, mkfs.vfat "
            "--offset 2048 7168 -n KVCARD; each with convert gradient 160x120 PNG, plasma seed 3 200x150 JPEG q85, "
            "a 300000-byte text file";
        const KvTest::CachedFixture fixture = KvTest::cachedFixture("kvtool-image-media", recipe, tools, [](const std::string& dir) -> std::string {
            const std::string png = dir + "/gradient.png", jpg = dir + "/plasma.jpg", txt = dir + "/notes.txt";
            if (KvTest::runTool("convert", {"-size", "160x120", "gradient:red-blue", png}).exitCode != 0 ||
                KvTest::runTool("convert", {"-seed", "3", "-size", "200x150", "plasma:fractal", "-quality", "85", jpg})
                        .exitCode != 0)
                return "convert could not make the pictures";
            {
                std::ofstream out(txt, std::ios::binary);
                for (int i = 0; i < 30000; ++i)
                    out << "line " << i % 10000 << '\n';
            }
            const std::string fat = dir + "/fat.img";
            if (KvTest::runTool("mkfs.vfat", {"-C", "-n", "KVIMAGE", fat, "4096"}).exitCode != 0)
                return "mkfs.vfat -C failed";
            if (KvTest::runTool("mcopy", {"-i", fat, png, jpg, txt, "::"}).exitCode != 0)
                return "mcopy into the FAT image failed";
            const std::string card = dir + "/card.img";
            {
                std::ofstream out(card, std::ios::binary);
            }
            std::filesystem::resize_file(card, 8u << 20);
            const auto table = KvTest::runTool("sfdisk", {"--quiet", "--no-reread", "--no-tell-kernel", card}, "label: dos\nlabel-id: 0x4b560034\nstart=2048, size=14336, type=c\n");
            if (table.exitCode != 0)
                return "sfdisk: " + table.err;
            if (KvTest::runTool("mkfs.vfat", {"--offset", "2048", "-n", "KVCARD", card, "7168"}).exitCode != 0)
                return "mkfs.vfat --offset failed";
            if (KvTest::runTool("mcopy", {"-i", card + "@@1048576", png, jpg, txt, "::"}).exitCode != 0)
                return "mcopy into the card failed";
            std::filesystem::remove(png);
            std::filesystem::remove(jpg);
            std::filesystem::remove(txt);
            return {};
        });
        m.problem = fixture.problem;
        m.fat = fixture.folder + "/fat.img";
        m.card = fixture.folder + "/card.img";
        return m;
    }();
    return made;
}

// What kvtool scan --content finds in an image: file name -> SHA-256.
std::map<std::string, std::string> scanned(const std::string& source, const std::string& out)
{
    const KvTest::ToolResult run = KvTest::runTool(kvtoolProgram(), {"scan", "--content", source, out}, {}, 1 << 20, 300);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, std::string> files;
    if (exists(out))
        for (const auto& entry : std::filesystem::directory_iterator(out))
            files[entry.path().filename()] = sha256OrFailure(entry.path());
    return files;
}

#define REQUIRE_KVTOOL_AND_MEDIA()                                                                     \
    do {                                                                                                \
        if (KvTest::findTool(kvtoolProgram()).empty() || KvTest::findTool("sha256sum").empty())              \
            KV_SKIP_OR_FAIL() << "kvtool or sha256sum is missing";                                      \
        if (!media().problem.empty())                                                                   \
            KV_SKIP_OR_FAIL() << media().problem;                                                       \
    } while (false)

TEST(KvtoolImage, CopiesToolMadeMediaExactlyWithoutTouchingThem)
{
    REQUIRE_KVTOOL_AND_MEDIA();
    if (KvTest::findTool("fsck.fat").empty() || KvTest::findTool("dd").empty())
        KV_SKIP_OR_FAIL() << "fsck.fat or dd is missing (scripts/setup.sh installs dosfstools)";
    for (const std::string& source : {media().fat, media().card}) {
        SCOPED_TRACE(source);
        KvTest::TempFolder folder("kvimage");
        const std::string copy = folder / "copy.img";
        const std::string sourceSha = sha256OrFailure(source);
        const auto sourceTime = modificationTime(source);

        const KvTest::ToolResult run = image({source, copy});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(run.err, match, kSummary)) << run.err;
        EXPECT_EQ(std::stoull(match[1].str()) * 512, std::filesystem::file_size(source));
        EXPECT_EQ(match[2].str(), "0");
        EXPECT_EQ(sha256OrFailure(copy), sourceSha);
        EXPECT_FALSE(exists(copy + ".partial"));

        // fsck.fat reads a file system from its first byte: the card's partition comes out with dd.
        std::string fileSystem = copy;
        if (source == media().card) {
            fileSystem = folder / "partition.img";
            ASSERT_EQ(KvTest::runTool("dd", {"if=" + copy, "of=" + fileSystem, "bs=512",
                                             "skip=" + std::to_string(Media::kPartitionStart),
                                             "count=" + std::to_string(Media::kPartitionSectors), "status=none"})
                          .exitCode,
                      0);
        }
        const KvTest::ToolResult fsck = KvTest::runTool("fsck.fat", {"-n", fileSystem});
        EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;

        const auto fromSource = scanned(source, folder / "found-source");
        const auto fromCopy = scanned(copy, folder / "found-copy");
        EXPECT_GE(fromSource.size(), 2u) << "the pictures are found";
        EXPECT_EQ(fromCopy, fromSource);

        EXPECT_EQ(sha256OrFailure(source), sourceSha);
        EXPECT_TRUE(sameTime(modificationTime(source), sourceTime));
    }
}

TEST(KvtoolImage, CopiesAnImageThatEndsInsideABlockAndAnEmptyOne)
{
    if (KvTest::findTool(kvtoolProgram()).empty())
        KV_SKIP_OR_FAIL() << "kvtool is missing";
    KvTest::TempFolder folder("kvimage");
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{1000}, std::size_t{5000}}) {
        SCOPED_TRACE(bytes);
        const std::string source = folder / ("source-" + std::to_string(bytes));
        {
            std::ofstream out(source, std::ios::binary);
            for (std::size_t i = 0; i < bytes; ++i)
                out.put(static_cast<char>(i * 7 + 1));
        }
        const std::string copy = folder / ("copy-" + std::to_string(bytes));
        const KvTest::ToolResult run = image({source, copy, "--block-size", "4096"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readText(copy), readText(source));
    }
}

TEST(KvtoolImage, CopiesAReadOnlyLoopDiskAndItsVolume)
{
    REQUIRE_KVTOOL_AND_MEDIA();
    KvTest::TempFolder folder("kvimage");
    // The loop device's identifier names its backing file, so it gets a copy of its own.
    const std::string card = folder / "card.img";
    std::filesystem::copy_file(media().card, card);
    KvTest::ReadOnlyLoopDevice loop;
    if (const std::string why = loop.attach(card); !why.empty())
        GTEST_SKIP() << why;
    const std::string disk = "PD:LOOP\\" + card + "\\0";
    const std::string volume = "LD:LOOP\\" + card + "\\0\\PART1";

    const KvTest::ToolResult whole = image({disk, folder / "disk.img"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(sha256OrFailure(folder / "disk.img"), sha256OrFailure(card));

    const KvTest::ToolResult part = image({volume, folder / "volume.img"});
    ASSERT_EQ(part.exitCode, 0) << part.err;
    ASSERT_EQ(KvTest::runTool("dd", {"if=" + card, "of=" + (folder / "expected.img"), "bs=512",
                                     "skip=" + std::to_string(Media::kPartitionStart),
                                     "count=" + std::to_string(Media::kPartitionSectors), "status=none"})
                  .exitCode,
              0);
    EXPECT_EQ(sha256OrFailure(folder / "volume.img"), sha256OrFailure(folder / "expected.img"));

    // The image may not be written onto the device copied, nor onto the file behind it.
    const KvTest::ToolResult onItself = image({disk, loop.node()});
    EXPECT_EQ(onItself.exitCode, 1);
    const KvTest::ToolResult onBacking = image({volume, card, "--force"});
    EXPECT_EQ(onBacking.exitCode, 1) << onBacking.err;
    EXPECT_EQ(sha256OrFailure(card), sha256OrFailure(media().card));
}

TEST(KvtoolImage, SkipsOverErrorSegmentsOfAMappedDeviceAsDdDoes)
{
    REQUIRE_KVTOOL_AND_MEDIA();
    if (::getuid() != 0)
        GTEST_SKIP() << "device-mapper needs root";
    if (KvTest::findTool("dmsetup").empty())
        GTEST_SKIP() << "dmsetup is not installed";
    const KvTest::ToolResult version = KvTest::runTool("dmsetup", {"version"});
    if (version.exitCode != 0)
        GTEST_SKIP() << "device-mapper does not work here: " << version.err;
    KvTest::TempFolder folder("kvimage");
    const std::string card = folder / "card.img";
    std::filesystem::copy_file(media().card, card);
    KvTest::ReadOnlyLoopDevice loop;
    if (const std::string why = loop.attach(card); !why.empty())
        GTEST_SKIP() << why;
    // 16,384 sectors: readable, 8 unreadable at 100, readable, 1 unreadable at 5000, readable.
    const std::string name = "kvimage" + std::to_string(::getpid());
    const std::string table = "0 100 linear " + loop.node() + " 0\n100 8 error\n108 4892 linear " + loop.node() +
                              " 108\n5000 1 error\n5001 11383 linear " + loop.node() + " 5001\n";
    const KvTest::ToolResult created = KvTest::runTool("dmsetup", {"create", name, "--readonly"}, table);
    if (created.exitCode != 0)
        GTEST_SKIP() << "dmsetup create failed: " << created.err;
    struct Remove {
        std::string name;
        ~Remove() { KvTest::runTool("dmsetup", {"remove", name}); }
    } remove{name};
    const std::string node = "/dev/mapper/" + name;
    ASSERT_TRUE(KvTest::eventually([&] { return exists(node); }));

    const KvTest::ToolResult run = image({node, folder / "copy.img"});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.err, match, kSummary)) << run.err;
    EXPECT_EQ(match[2].str(), "9");
    EXPECT_EQ(match[3].str(), "2");
    ASSERT_EQ(KvTest::runTool("dd", {"if=" + node, "of=" + (folder / "dd.img"), "bs=512", "conv=noerror,sync",
                                     "status=none"})
                  .exitCode,
              0);
    EXPECT_EQ(sha256OrFailure(folder / "copy.img"), sha256OrFailure(folder / "dd.img"));
    const std::string map = readText(folder / "copy.img.map");
    EXPECT_NE(map.find("unreadable 100 8\n"), std::string::npos) << map;
    EXPECT_NE(map.find("unreadable 5000 1\n"), std::string::npos) << map;
}

// Runs kvtool with reads of the byte ranges (offset, length) of the file at path failing
// with EIO, as a card's bad sectors fail (the read-error shim, preloaded).
KvTest::ToolResult kvtoolOnFailingMedium(const std::vector<std::string>& args, const std::string& path,
                                         const std::vector<std::pair<std::uint64_t, std::uint64_t>>& unreadable)
{
    std::string spec = path + "@";
    for (const auto& [offset, length] : unreadable)
        spec += (spec.back() == '@' ? "" : ",") + std::to_string(offset) + "+" + std::to_string(length);
    std::vector<std::string> argv = {kvtoolProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    KvTest::ToolOptions options;
    options.environment = {"LD_PRELOAD=" + std::string(KV_BINARY_DIR) + "/lib/libkv_read_error_shim.so",
                           "KV_READ_ERRORS=" + spec};
    options.timeoutSeconds = 300;
    return KvTest::runToolWith(argv, options);
}

// The sector of the image that holds the byte at index `at` of a file written into it whole
// (mtools on a fresh volume), found by the file's first 512 bytes.
std::uint64_t sectorOf(const std::string& image, const std::string& file, std::size_t at)
{
    const std::string bytes = readText(image);
    const std::size_t start = bytes.find(file.substr(0, 512));
    return start == std::string::npos ? 0 : (start + at) / 512;
}

// The manifest of a scan --fs without its SHA-256 column, which a partial file's zeros change.
std::string outcomesOf(const std::string& manifest)
{
    std::string outcomes;
    std::istringstream lines(readText(manifest));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');)
            fields.push_back(field);
        if (fields.size() > 6)
            fields[6].clear();
        for (const std::string& field : fields)
            outcomes += field + "\t";
        outcomes += "\n";
    }
    return outcomes;
}

// What `kvtool image` learns of a failing card stays learnt: the copy's map is read by every
// scan of the copy, which then finds what a scan of the card finds, the blocks the card could
// not give read as unreadable, never as a file's own zeros. The run says so and ends with 4.
TEST(KvtoolImage, ACopyOfAFailingCardScansAsTheCardDoes)
{
    REQUIRE_KVTOOL_AND_MEDIA();
    KvTest::TempFolder folder("kvimage");
    const std::string card = folder / "card.img";
    std::filesystem::copy_file(media().fat, card);
    ASSERT_EQ(KvTest::runTool("mcopy", {"-i", card, "::plasma.jpg", "::notes.txt", folder.path()}).exitCode, 0);
    const std::string jpeg = readText(folder / "plasma.jpg");
    const std::string notes = readText(folder / "notes.txt");
    ASSERT_GT(jpeg.size(), 2048u);
    // One sector inside the picture, one inside the text.
    const std::uint64_t inPicture = sectorOf(card, jpeg, 1536);
    const std::uint64_t inNotes = sectorOf(card, notes, 150000);
    ASSERT_NE(inPicture, 0u);
    ASSERT_NE(inNotes, 0u);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> bad = {{inPicture * 512, 512}, {inNotes * 512, 512}};

    const std::string copy = folder / "copy.img";
    const KvTest::ToolResult imaged = kvtoolOnFailingMedium({"image", card, copy}, card, bad);
    ASSERT_EQ(imaged.exitCode, 3) << imaged.err;
    const std::string map = readText(copy + ".map");
    EXPECT_NE(map.find("unreadable " + std::to_string(inPicture) + " 1\n"), std::string::npos) << map;

    // The card itself, failing, and its copy give the same files with the same outcomes.
    const KvTest::ToolResult fromCard = kvtoolOnFailingMedium({"scan", "--fs", card, folder / "card"}, card, bad);
    const KvTest::ToolResult fromCopy =
        KvTest::runTool(kvtoolProgram(), {"scan", "--fs", copy, folder / "copy"}, {}, 1 << 20, 300);
    EXPECT_EQ(fromCard.exitCode, 4) << fromCard.err;
    EXPECT_EQ(fromCopy.exitCode, 4) << fromCopy.err;
    EXPECT_NE(fromCopy.err.find("2 blocks could not be read: the map '" + copy + ".map' lists them"),
              std::string::npos)
        << fromCopy.err;
    EXPECT_NE(fromCard.err.find("2 blocks could not be read and read as zeros"), std::string::npos) << fromCard.err;
    // Two bad sectors are no failing medium.
    EXPECT_EQ(fromCard.err.find("the medium is failing"), std::string::npos) << fromCard.err;
    EXPECT_EQ(outcomesOf(folder / "copy/manifest.tsv"), outcomesOf(folder / "card/manifest.tsv"));
    const std::string volume = folder / "copy/vol-0-FAT12";
    EXPECT_FALSE(exists(volume + "/plasma.jpg"));
    EXPECT_FALSE(exists(volume + "/notes.txt"));
    EXPECT_TRUE(exists(volume + "/plasma.jpg.partial"));
    EXPECT_TRUE(exists(volume + "/notes.txt.partial"));
    EXPECT_TRUE(exists(volume + "/gradient.png"));

    // By content: no file is written whole with the zeros the copy holds for the bad sector.
    const std::size_t hole = inPicture * 512 - sectorOf(card, jpeg, 0) * 512;
    ASSERT_LT(hole + 512 + 64, jpeg.size());
    std::string zeroed = jpeg;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(hole), 512, '\0');
    const KvTest::ToolResult content =
        KvTest::runTool(kvtoolProgram(), {"scan", "--content", copy, folder / "content"}, {}, 1 << 20, 300);
    EXPECT_EQ(content.exitCode, 4) << content.err;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "content")) {
        const std::string name = entry.path().filename();
        if (name.ends_with(".partial"))
            continue;
        const std::string bytes = readText(entry.path());
        EXPECT_NE(bytes, zeroed) << name;
        EXPECT_EQ(bytes.find(std::string(512, '\0') + jpeg.substr(hole + 512, 64)), std::string::npos) << name;
    }

    // The program's own run: the two files are found, neither is saved as a whole file.
    const KvTest::ToolResult recovered = KvTest::runTool(
        kvtoolProgram(), {"recover", "--fs=normal", copy, folder / "recovered", "--list"}, {}, 1 << 20, 300);
    EXPECT_EQ(recovered.exitCode, 4) << recovered.err;
    EXPECT_NE(recovered.err.find("2 blocks could not be read: the map '" + copy + ".map' lists them"),
              std::string::npos)
        << recovered.err;
    for (const char* name : {"plasma.jpg", "notes.txt"}) {
        const std::size_t line = recovered.out.find(std::string(name) + "\t");
        ASSERT_NE(line, std::string::npos) << recovered.out;
        EXPECT_NE(recovered.out.substr(line, recovered.out.find('\n', line) - line).find("\tUnverified\t"),
                  std::string::npos)
            << recovered.out;
    }
}

// A card of which nothing past its first 16 KiB can be read is not reported as an empty one:
// every scan and recovery says how many blocks could not be read, that the medium is failing
// and how to copy it past them, and ends with 4. A content scan reads every block; the
// file-system road reads its files' blocks at least, and how far the cache's read-ahead got
// beyond them when the scan ended depends on the machine's load.
TEST(KvtoolImage, ACardThatCannotBeReadIsToldAsFailingNeverAsEmpty)
{
    REQUIRE_KVTOOL_AND_MEDIA();
    KvTest::TempFolder folder("kvimage");
    const std::string card = folder / "card.img";
    std::filesystem::copy_file(media().fat, card);
    const std::uint64_t blocks = std::filesystem::file_size(card) / 512 - 32;
    const std::vector<std::vector<std::string>> commands = {{"scan", "--fs"},
                                                            {"scan", "--content"},
                                                            {"recover", "--fs=normal"},
                                                            {"recover", "--content"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[1]);
        std::vector<std::string> args = command;
        args.push_back(card);
        args.push_back(folder / (command[0] + command[1]));
        const KvTest::ToolResult run = kvtoolOnFailingMedium(args, card, {{16384, 1u << 30}});
        EXPECT_EQ(run.exitCode, 4) << run.err;
        const std::string told = " blocks could not be read and read as zeros";
        const std::size_t at = run.err.find(told);
        ASSERT_NE(at, std::string::npos) << run.err;
        const std::size_t number = run.err.find_last_not_of("0123456789", at - 1) + 1;
        const std::uint64_t counted = std::stoull(run.err.substr(number, at - number));
        if (command[1] == "--content") {
            EXPECT_EQ(counted, blocks) << run.err;
        } else {
            // The text file alone lies on 300,000 bytes past the readable start.
            EXPECT_GE(counted, 300000u / 512) << run.err;
            EXPECT_LE(counted, blocks) << run.err;
        }
        EXPECT_NE(run.err.find("the medium is failing: copy it first with 'kvtool image " + card + " COPY'"),
                  std::string::npos)
            << run.err;
    }
}

// A map beside an image that is not that image's map stops every command that would read
// the image, with the reason, before anything is made; it is never passed over.
TEST(KvtoolImage, AMapThatDoesNotFitItsImageIsRefusedBeforeAnythingIsMade)
{
    REQUIRE_KVTOOL_AND_MEDIA();
    KvTest::TempFolder folder("kvimage");
    const std::string copy = folder / "copy.img";
    ASSERT_EQ(image({media().fat, copy}).exitCode, 0);
    const std::string copysMap = readText(copy + ".map");
    // An image of the same size with other bytes, and one of another size.
    std::string changed = readText(media().fat);
    changed[0x10000] = static_cast<char>(changed[0x10000] ^ 0x5a);
    struct Case {
        const char* name;
        std::string image;
        std::string imageBytes;
        std::string map;
        const char* reason;
    };
    const Case cases[] = {
        {"garbage", folder / "garbage.img", readText(media().fat), "GIF89a and more", "is not an image map"},
        {"another size", folder / "larger.img", readText(media().card), copysMap, "describes 8192 blocks of 512 bytes"},
        {"another image's", folder / "changed.img", changed, copysMap, "is the map of another image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream(c.image, std::ios::binary) << c.imageBytes;
            std::ofstream(c.image + ".map", std::ios::binary) << c.map;
        }
        const std::string out = folder / (std::string(c.name) + "-out");
        // The program's own run (kvtool-app, slower to start) for one of them.
        std::vector<std::vector<std::string>> commands = {{"scan", "--fs", c.image, out},
                                                          {"scan", "--content", c.image, out},
                                                          {"image", c.image, out + ".img"}};
        if (&c == &cases[0])
            commands.push_back({"recover", "--content", c.image, out});
        for (const auto& args : commands) {
            SCOPED_TRACE(args[0] + " " + args[1]);
            const KvTest::ToolResult run = KvTest::runTool(kvtoolProgram(), args, {}, 1 << 20, 300);
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find("its copy map '" + c.image + ".map' "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("move the map away to read the image without it"), std::string::npos) << run.err;
            EXPECT_FALSE(exists(out));
            EXPECT_FALSE(exists(out + ".img.map"));
        }
    }
}

// Starts kvtool without waiting for it.
pid_t spawnKvtool(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {kvtoolProgram(), "image"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(KvtoolImage, AKilledInterruptedOrLimitedCopyResumesToTheSameImage)
{
    REQUIRE_KVTOOL_AND_MEDIA();
    const std::string source = media().fat; // 4 MiB
    const std::string sourceSha = sha256OrFailure(source);
    struct Case {
        const char* name;
        int signal;      // sent once the map shows copied blocks; 0: none
        int exitCode;    // of the first run (-1: killed)
        bool fileLimit;  // the first run under a 1 MiB file-size limit (prlimit)
    };
    for (const Case& c : {Case{"kill -9", SIGKILL, -1, false}, Case{"Ctrl-C", SIGINT, 130, false},
                          Case{"file-size limit", 0, 1, true}}) {
        SCOPED_TRACE(c.name);
        KvTest::TempFolder folder("kvimage");
        const std::string copy = folder / "copy.img";
        if (c.fileLimit) {
            if (KvTest::findTool("prlimit").empty())
                KV_SKIP_OR_FAIL() << "prlimit is missing (scripts/setup.sh installs util-linux)";
            const KvTest::ToolResult limited = KvTest::runTool(
                "prlimit", {"--fsize=1048576", kvtoolProgram(), "image", source, copy}, {}, 1 << 20, 300);
            EXPECT_EQ(limited.exitCode, c.exitCode) << limited.err;
            EXPECT_NE(limited.err.find("kept for --resume"), std::string::npos) << limited.err;
        } else {
            // Slowed to 1 MiB a second with the map saved every 50 ms, so it is stopped midway.
            const pid_t pid = spawnKvtool({source, copy, "--max-rate", "1024", "--map-interval", "50"});
            ASSERT_GT(pid, 0);
            const bool copying = KvTest::eventually(
                [&] { return readText(copy + ".map").find("\ncopied ") != std::string::npos; });
            ::kill(pid, c.signal);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(copying) << "the map never showed copied blocks";
            if (c.signal == SIGKILL)
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            else
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status;
        }
        EXPECT_FALSE(exists(copy));
        ASSERT_TRUE(exists(copy + ".partial"));
        const std::string map = readText(copy + ".map");
        EXPECT_NE(map.find("\nuntried "), std::string::npos) << map;

        // Without --resume the partial copy is left alone.
        EXPECT_EQ(image({source, copy}).exitCode, 1);
        const KvTest::ToolResult resumed = image({source, copy, "--resume"});
        ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
        EXPECT_EQ(sha256OrFailure(copy), sourceSha);
        EXPECT_FALSE(exists(copy + ".partial"));
    }
}

TEST(KvtoolImage, RefusesDestinationsItMustNotWrite)
{
    REQUIRE_KVTOOL_AND_MEDIA();
    KvTest::TempFolder folder("kvimage");
    const std::string source = folder / "source.img";
    std::filesystem::copy_file(media().fat, source);
    const std::string sourceSha = sha256OrFailure(source);
    const std::string existing = folder / "existing.img";
    std::ofstream(existing) << "keep me";
    // A block device that stays while the test runs: other tests attach loop devices and
    // their partition nodes come and go; were one gone by the time kvtool runs, its name
    // would be a free path and the refusal would not be tested. Disks first, then a loop
    // device's own node (made once at boot), never a partition of one.
    std::string blockDevice;
    std::string loopDevice;
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        std::error_code error;
        if (!entry.is_block_file(error))
            continue;
        const std::string name = entry.path().filename();
        if (name.rfind("loop", 0) != 0) {
            blockDevice = entry.path();
            break;
        }
        if (loopDevice.empty() && name.find_first_not_of("0123456789", 4) == std::string::npos)
            loopDevice = entry.path();
    }
    if (blockDevice.empty())
        blockDevice = loopDevice;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    const std::vector<Case> cases = {
        // Device nodes without --force, so that even a fault could never replace one.
        {"a character device", {source, "/dev/null"}, 1},
        {"a block device", {source, blockDevice}, 1},
        {"the source itself", {source, source, "--force"}, 1},
        {"an existing file without --force", {source, existing}, 1},
        {"a source that does not exist", {folder / "missing.img", folder / "out1.img"}, 1},
        {"a folder as source", {folder.path(), folder / "out2.img"}, 1},
        {"no destination", {source}, 2},
        {"a bad retry count", {source, folder / "out3.img", "--retries", "many"}, 2},
        {"a bad block size", {source, folder / "out4.img", "--block-size", "1000"}, 2},
        {"an unknown option", {source, folder / "out5.img", "--fast"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.args.size() > 1 && c.args[1].empty()) {
            std::cout << "no block device here for '" << c.name << "'\n";
            continue;
        }
        const KvTest::ToolResult run = image(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_EQ(sha256OrFailure(source), sourceSha);
    EXPECT_EQ(readText(existing), "keep me");
    for (const char* made : {"out1.img", "out2.img", "out3.img", "out4.img", "out5.img", "out1.img.map",
                             "existing.img.partial", "existing.img.map", "source.img.partial", "source.img.map"})
        EXPECT_FALSE(exists(folder / made)) << made;
    // With --force the existing file is replaced by the finished copy.
    const KvTest::ToolResult forced = image({source, existing, "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(sha256OrFailure(existing), sourceSha);
}

} // namespace

// The macro ends with this file, so that it does not reach the next file of a unity batch.
#undef REQUIRE_KVTOOL_AND_MEDIA
