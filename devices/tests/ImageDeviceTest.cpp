// Image files as devices: block geometry of byte ranges, readers compared with dd, two
// threads reading at once, and the volume label and serial compared with blkid.

#include "FatImageFile.h"
#include "SysfsFixture.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/Linux/src/HostSystemProbe.h"
#include "devices/src/ImageFileMap.h"
#include "devices/src/ImageSampleDigest.h"
#include "devices/src/PropertyMap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

using namespace Devices;

namespace {

std::string tempPath(const std::string& name)
{
    return KvTest::uniqueTempPath(name);
}

// Removes the file when the test ends.
struct TempFile {
    explicit TempFile(std::string p) : path(std::move(p)) {}
    ~TempFile()
    {
        // The error_code overload reports failure without throwing, so a test may delete the file
        // itself before this destructor runs.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    std::string path;
};

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A manager over empty fixture roots (image files need no machine) with the real probe.
class ImageManager {
public:
    ImageManager() : manager(fixture.context(std::make_shared<Linux::HostSystemProbe>())) {}
    // Must stay declared before the manager: members are built in this order and destroyed in
    // reverse, so the fixture exists when its context is taken and outlives the manager.
    KvTest::SysfsFixture fixture;
    Linux::DeviceManagerImpl manager;
};

// Block counts round up: bytes 200 to 1000 are 800 bytes, which take two blocks of 512, and a
// single byte still takes one block of 4096. An end equal to the start is replaced by the file's
// size, even when the start lies beyond it; the start itself is kept.
TEST(ImageDevice, BlockCountsOfByteRanges)
{
    TempFile file(tempPath("1000.bin"));
    writeFile(file.path, std::string(1000, 'x'));
    struct Case {
        std::uint64_t start, end;
        std::uint32_t blockSize;
        std::uint64_t expectedEnd, expectedBlocks;
        bool ready;
    };
    const Case cases[] = {
        {0, 0, 512, 1000, 2, true},      // start equal to end: the whole file
        {100, 612, 512, 612, 1, true},
        {0, 1, 4096, 1, 1, true},
        {200, 200, 512, 1000, 2, true},  // from 200 to the end: 800 bytes
        {5000, 5000, 512, 1000, 0, false}, // starts beyond the end of the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        ImageManager m;
        ASSERT_EQ(m.manager.addVirtualDevice(file.path.c_str(), c.start, c.end, c.blockSize), Utils::resOK);
        VirtualDevice* image = m.manager.getVirtualDevice(0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getStartOffset(), c.start);
        EXPECT_EQ(image->getEndOffset(), c.expectedEnd);
        EXPECT_EQ(image->getBlockCount(), c.expectedBlocks);
        EXPECT_EQ(image->getBlockSize(), c.blockSize);
        EXPECT_EQ(image->isReady(), c.ready);
        // The suggested transfer size is 512 blocks in each case, for 4096-byte blocks and for the
        // range that is not ready as well.
        EXPECT_EQ(image->getOptimalBlockCount(), 512u);
    }
}

TEST(ImageDevice, RefusesZeroBlockSizeAndEndBeforeStart)
{
    TempFile file(tempPath("small.bin"));
    writeFile(file.path, std::string(1000, 'x'));
    ImageManager m;
    EXPECT_EQ(m.manager.addVirtualDevice(file.path.c_str(), 0, 0, 0), Utils::resInvalidParameter);
    EXPECT_EQ(m.manager.addVirtualDevice(file.path.c_str(), 600, 100, 512), Utils::resInvalidParameter);
    EXPECT_EQ(m.manager.addVirtualDevice(nullptr, 0, 0, 512), Utils::resInvalidParameter);
    // A refused call must leave no half-made entry in the list.
    EXPECT_EQ(m.manager.getVirtualDeviceCount(), 0u);
}

// Adding a path that does not exist succeeds, so a caller has to ask isReady before reading. The
// names and access flags are answered without the file, while the block count is zero.
TEST(ImageDevice, MissingFileIsListedButNotReady)
{
    ImageManager m;
    const std::string path = tempPath("missing.img");
    ASSERT_EQ(m.manager.addVirtualDevice(path.c_str(), 0, 0, 512), Utils::resOK);
    VirtualDevice* image = m.manager.findVirtualDevice(path.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->isReady());
    EXPECT_TRUE(image->isReadOnly());
    EXPECT_TRUE(image->hasReadAccess());
    EXPECT_FALSE(image->hasWriteAccess());
    EXPECT_FALSE(image->isHardware());
    EXPECT_EQ(image->getDeviceClass(), dcVirtual);
    EXPECT_EQ(image->getBlockCount(), 0u);
    EXPECT_EQ(image->getIdentifier(), path);
    EXPECT_EQ(image->getUniquePath(), path);
    EXPECT_EQ(image->getPropertyIdentifier(), path);
    EXPECT_EQ(image->getFilePath(), path);
    // Both pointers start as null so that the checks at the end show that a failed open did not
    // set them.
    Utils::BlockReader* reader = nullptr;
    EXPECT_EQ(image->openReader(reader), Utils::resNotReady);
    Utils::BlockWriter* writer = nullptr;
    EXPECT_EQ(image->openWriter(writer), Utils::resAccessDenied);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(writer, nullptr);
}

// The text of a copy map over blocks of 512 bytes: the runs as (state, first, count).
std::string copyMapText(std::uint64_t blocks, const std::vector<std::tuple<const char*, std::uint64_t, std::uint64_t>>& runs,
                        const std::string& digest = "")
{
    // The map's parser is strict about order: source, block size, block count, then the optional
    // digest, then the runs. ImageCopyMapTest shows a digest after the runs being rejected.
    std::string text = "Kelvane image map 1\nsource /dev/sdz\nblock-size 512\nblock-count " + std::to_string(blocks) + "\n";
    // Without a digest the whole line is left out, since an "image-digest" line with no value
    // makes the map malformed.
    if (!digest.empty())
        text += "image-digest " + digest + "\n";
    for (const auto& [state, first, count] : runs)
        text += std::string(state) + " " + std::to_string(first) + " " + std::to_string(count) + "\n";
    return text;
}

// 40 blocks of 512 bytes, each filled with its number.
std::string numberedBlocks()
{
    // Filling starts at 1, so block 0 holds ones and block 39 holds the value 40. No block is
    // zero, which makes a zero-filled or shifted read differ from the expected bytes.
    std::string bytes;
    for (int block = 0; block < 40; ++block)
        bytes += std::string(512, static_cast<char>(block + 1));
    return bytes;
}

// The digest comes from the descriptor and the file's present size, so it must be taken after the
// image has its final content. The tests put it into a map to tie that map to this image.
std::string digestOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    ::fstat(fd, &info);
    int error = 0;
    const std::string digest = ImageSampleDigest::of(fd, static_cast<std::uint64_t>(info.st_size), error);
    ::close(fd);
    return digest;
}

// The blocks of a copy's image that its map does not call copied are unreadable through every
// reader of the image, whatever the device's block size and range, as they were on the medium;
// and the image's file is not offered for copies that would pass by them.
TEST(ImageDevice, TheBlocksItsCopyMapListsAreUnreadableAsOnTheMedium)
{
    KvTest::TempFolder folder("image-map");
    const std::string image = folder / "copy.img";
    writeFile(image, numberedBlocks());
    // Blocks 10 and 30, 31 could not be read: bytes [5120, 5632) and [15360, 16384).
    const auto runs = std::vector<std::tuple<const char*, std::uint64_t, std::uint64_t>>{
        {"copied", 0, 10}, {"unreadable", 10, 1}, {"copied", 11, 19}, {"unreadable", 30, 2}, {"copied", 32, 8}};
    struct Case {
        const char* name;
        std::uint64_t start, end;
        std::uint32_t blockSize;
    };
    const Case cases[] = {
        {"whole, 512-byte blocks", 0, 0, 512},
        {"whole, 4096-byte blocks", 0, 0, 4096},
        {"from byte 1024 on", 1024, 0, 512},
        {"bytes 6144 to 15360, apart from both", 6144, 15360, 512},
    };
    // The same expectations hold with and without a digest: a map that lacks one is still applied
    // to the image.
    for (const bool withDigest : {false, true}) {
        writeFile(image + ".map", copyMapText(40, runs, withDigest ? digestOf(image) : ""));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withDigest ? ", map with digest" : ", map without digest"));
            ImageManager m;
            // A case's end of 0 stands for "to the end of the file" and is passed as an end equal
            // to the start. Passing 0 itself with start 1024 would be refused as an end before the
            // start.
            ASSERT_EQ(m.manager.addVirtualDevice(image.c_str(), c.start, c.end == 0 ? c.start : c.end, c.blockSize),
                      Utils::resOK);
            VirtualDevice* device = m.manager.getVirtualDevice(0);
            ASSERT_NE(device, nullptr);
            ASSERT_TRUE(device->isReady());
            EXPECT_EQ(device->getMapPath(), image + ".map");
            // Counted in the map's own blocks over the whole image, 1 + 2 = 3. Neither a device
            // block size of 4096 nor a range that touches none of them changes the number.
            EXPECT_EQ(device->getMapUnreadableBlockCount(), 3u);
            Utils::BlockReader* opened = nullptr;
            ASSERT_EQ(device->openReader(opened), Utils::resOK);
            std::unique_ptr<Utils::BlockReader> reader(opened);
            std::string block(c.blockSize, '\0');
            bool anyUnreadable = false;
            for (std::uint64_t k = 0; k < reader->getBlockCount(); ++k) {
                // Device block k is turned into image bytes and tested for overlap with the two
                // unreadable half-open ranges. With 4096-byte blocks, block 1 covers 4096 to 8192
                // and so takes in 5120 to 5632, and block 3 covers 12288 to 16384; both must fail
                // although part of their bytes were copied. From byte 1024 on with 512-byte
                // blocks, the failing ones are 8, 28 and 29.
                const std::uint64_t begin = c.start + k * c.blockSize;
                const bool unreadable = (begin < 5632 && begin + c.blockSize > 5120) ||
                    (begin < 16384 && begin + c.blockSize > 15360);
                anyUnreadable |= unreadable;
                const Utils::Result read = reader->readBlocks(k, 1, block.data());
                EXPECT_EQ(read, unreadable ? Utils::resIOError : Utils::resOK) << "block " << k;
            }
            // One request over the whole range fails if a single block in it is unreadable. The
            // range from 6144 to 15360 lies between the bad ones and reads completely.
            std::string all(reader->getBlockCount() * c.blockSize, '\0');
            EXPECT_EQ(reader->readBlocks(0, static_cast<std::uint32_t>(reader->getBlockCount()), all.data()),
                      anyUnreadable ? Utils::resIOError : Utils::resOK);
            int descriptor = -1;
            std::uint64_t offset = 0, length = 0;
            // The span is withheld even for the range that holds no unreadable block, so the
            // answer depends on the image's map and not on the part being read.
            EXPECT_FALSE(reader->getFileSpan(descriptor, offset, length));
        }
    }
    // A copy that read every block: nothing is unreadable, and the file is offered.
    writeFile(image + ".map", copyMapText(40, {{"copied", 0, 40}}, digestOf(image)));
    ImageManager m;
    ASSERT_EQ(m.manager.addVirtualDevice(image.c_str(), 0, 0, 512), Utils::resOK);
    Utils::BlockReader* opened = nullptr;
    ASSERT_EQ(m.manager.getVirtualDevice(0)->openReader(opened), Utils::resOK);
    std::unique_ptr<Utils::BlockReader> reader(opened);
    std::string all(40 * 512, '\0');
    EXPECT_EQ(reader->readBlocks(0, 40, all.data()), Utils::resOK);
    // Comparing the bytes as well shows that applying a map leaves the data of copied blocks
    // unchanged.
    EXPECT_EQ(all, numberedBlocks());
    int descriptor = -1;
    std::uint64_t offset = 0, length = 0;
    EXPECT_TRUE(reader->getFileSpan(descriptor, offset, length));
}

// A copy stopped part-way leaves "<name>.partial" and "<name>.map": scanned as it is, the
// blocks the copy has not read yet are no data either.
TEST(ImageDevice, APartialCopyIsReadWithItsCopysMap)
{
    // Here the map has untried and failed runs and is accepted because the image still has its
    // ".partial" name. The same kind of map beside a finished "copy.img" is refused in the next
    // test.
    KvTest::TempFolder folder("image-map");
    const std::string partial = folder / "copy.img.partial";
    writeFile(partial, numberedBlocks());
    writeFile(folder / "copy.img.map",
              copyMapText(40, {{"copied", 0, 16}, {"failed", 16, 8}, {"untried", 24, 16}}));
    ImageManager m;
    ASSERT_EQ(m.manager.addVirtualDevice(partial.c_str(), 0, 0, 512), Utils::resOK);
    VirtualDevice* device = m.manager.getVirtualDevice(0);
    // The map is looked for under the final name, with ".partial" dropped: "copy.img.partial" goes
    // with "copy.img.map".
    EXPECT_EQ(device->getMapPath(), folder / "copy.img.map");
    Utils::BlockReader* opened = nullptr;
    ASSERT_EQ(device->openReader(opened), Utils::resOK);
    std::unique_ptr<Utils::BlockReader> reader(opened);
    std::string blocks(16 * 512, '\0');
    EXPECT_EQ(reader->readBlocks(0, 16, blocks.data()), Utils::resOK);
    // Block 15 is copied and block 16 is failed, so a request that crosses the border fails as a
    // whole. Block 39 is untried and gives the same error.
    EXPECT_EQ(reader->readBlocks(15, 2, blocks.data()), Utils::resIOError);
    EXPECT_EQ(reader->readBlocks(39, 1, blocks.data()), Utils::resIOError);
}

// A map beside the image that does not fit it is refused, with a reason, and the image with
// it: never passed over, which would give its zeros out as data. The map is input: damaged
// and planted ones are among these.
TEST(ImageDevice, HostileMapsThatDoNotFitTheirImageRefuseIt)
{
    KvTest::TempFolder folder("image-map");
    const std::string image = folder / "copy.img";
    writeFile(image, numberedBlocks());
    // Has the same size as the image, so its digest is the one thing that tells the two apart in
    // the case that uses it.
    const std::string other = folder / "other.img";
    writeFile(other, std::string(40 * 512, 'o'));
    // The "cut short" case drops the last three characters, "40" and the line end. The header
    // stays whole and the last run loses its count.
    const std::string valid = copyMapText(40, {{"copied", 0, 40}});
    struct Case {
        const char* name;
        std::string map;
        const char* reason;
    };
    // Maps that do not parse share one reason. The later cases parse and fail against the image:
    // 41 blocks of 512 bytes are 20992 bytes where the image has 20480, and 39 are too few. The
    // last one fits in size but still has 20 untried blocks.
    const Case cases[] = {
        {"garbage", "\x89PNG\r\n\x1a\n not a map at all", "is not an image map"},
        {"cut short", valid.substr(0, valid.size() - 3), "is not an image map"},
        {"runs past the end", copyMapText(40, {{"copied", 0, 30}, {"unreadable", 30, 11}}), "is not an image map"},
        {"empty", "", "is not an image map"},
        {"one block too many", copyMapText(41, {{"copied", 0, 41}}), "describes 41 blocks of 512 bytes"},
        {"one block too few", copyMapText(39, {{"copied", 0, 39}}), "describes 39 blocks of 512 bytes"},
        {"another image's digest", copyMapText(40, {{"copied", 0, 40}}, digestOf(other)), "is the map of another image"},
        {"an unfinished copy's", copyMapText(40, {{"copied", 0, 20}, {"untried", 20, 20}}), "copy that is not finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(image + ".map", c.map);
        ImageManager m;
        EXPECT_EQ(m.manager.addVirtualDevice(image.c_str(), 0, 0, 512), Utils::resInvalidConfiguration);
        EXPECT_EQ(m.manager.getVirtualDeviceCount(), 0u);
        // The manager returns just a result code; the text for the user comes from a separate call
        // that takes the image's path. It must name the map in quotes and contain the reason,
        // while the wording around it is free to change.
        const std::string problem = ImageFileMap::problemOf(image);
        EXPECT_NE(problem.find("'" + image + ".map' "), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    }
    // No regular file under the map's name: a folder, a pipe that nobody writes.
    std::filesystem::remove(image + ".map");
    // The name has to be free first, which is why the old map is removed before the folder is
    // made, and the folder before the pipe.
    std::filesystem::create_directory(image + ".map");
    {
        ImageManager m;
        EXPECT_EQ(m.manager.addVirtualDevice(image.c_str(), 0, 0, 512), Utils::resInvalidConfiguration);
    }
    std::filesystem::remove(image + ".map");
    // Opening a pipe for reading normally waits until a writer appears. If the map were opened
    // that way, this test would hang instead of fail.
    ASSERT_EQ(::mkfifo((image + ".map").c_str(), 0600), 0);
    {
        ImageManager m;
        EXPECT_EQ(m.manager.addVirtualDevice(image.c_str(), 0, 0, 512), Utils::resInvalidConfiguration);
        EXPECT_NE(ImageFileMap::problemOf(image).find("no regular file"), std::string::npos);
    }
    // Its own map, and none, are taken.
    std::filesystem::remove(image + ".map");
    // The first round must be the one without a map: the pipe has just been removed, and the
    // second round writes a real map in its place.
    for (const std::string& map : {std::string(), copyMapText(40, {{"copied", 0, 40}}, digestOf(image))}) {
        if (!map.empty())
            writeFile(image + ".map", map);
        ImageManager m;
        EXPECT_EQ(m.manager.addVirtualDevice(image.c_str(), 0, 0, 512), Utils::resOK);
        EXPECT_EQ(ImageFileMap::problemOf(image), "");
    }
}

// Building a manager does not scan the machine. Until a refresh the lists are empty, an index out
// of range gives null, and so does a search for a null path.
TEST(DeviceManager, EmptyBeforeTheFirstRefresh)
{
    ImageManager m;
    EXPECT_EQ(m.manager.getPhysicalDeviceCount(), 0u);
    EXPECT_EQ(m.manager.getLogicalDeviceCount(), 0u);
    EXPECT_EQ(m.manager.getVirtualDeviceCount(), 0u);
    EXPECT_EQ(m.manager.getPhysicalDevice(0), nullptr);
    EXPECT_EQ(m.manager.getLogicalDevice(0), nullptr);
    EXPECT_EQ(m.manager.getVirtualDevice(0), nullptr);
    EXPECT_EQ(m.manager.findPhysicalDevice(nullptr), nullptr);
}

// Paths are normalised when a file is added, found or removed, so doubled slashes do not make a
// second device. Upper and lower case remain distinct.
TEST(DeviceManager, ImagePathsAreNormalisedAndComparedExactly)
{
    const std::string dir = tempPath("dir");
    std::filesystem::create_directories(dir);
    TempFile file(dir + "/Card.img");
    writeFile(file.path, std::string(4096, 'c'));
    ImageManager m;
    const std::string messy = "/" + dir + "//Card.img";
    ASSERT_EQ(m.manager.addVirtualDevice(messy.c_str(), 0, 0, 512), Utils::resOK);
    // The clean spelling names the file already listed under the messy one, so it is refused as a
    // duplicate and the count stays at 1.
    EXPECT_EQ(m.manager.addVirtualDevice(file.path.c_str(), 0, 0, 512), Utils::resInvalidParameter);
    EXPECT_EQ(m.manager.getVirtualDeviceCount(), 1u);
    EXPECT_NE(m.manager.findVirtualDevice(file.path.c_str()), nullptr);
    std::string otherCase = file.path;
    // "Card.img" has 8 characters, so this replaces its first four and leaves the folder part
    // alone.
    otherCase.replace(otherCase.size() - 8, 4, "card");
    EXPECT_EQ(m.manager.findVirtualDevice(otherCase.c_str()), nullptr);
    // One character more and one character less: a search that compared prefixes would wrongly
    // find the device in one of these two.
    EXPECT_EQ(m.manager.findVirtualDevice((file.path + "x").c_str()), nullptr);
    EXPECT_EQ(m.manager.findVirtualDevice(file.path.substr(0, file.path.size() - 1).c_str()), nullptr);

    // A refresh keeps image files.
    m.manager.refresh();
    EXPECT_EQ(m.manager.getVirtualDeviceCount(), 1u);

    EXPECT_EQ(m.manager.removeVirtualDevice(otherCase.c_str()), Utils::resNotFound);
    EXPECT_EQ(m.manager.removeVirtualDevice((dir + "///Card.img").c_str()), Utils::resOK);
    EXPECT_EQ(m.manager.getVirtualDeviceCount(), 0u);
    EXPECT_EQ(m.manager.removeVirtualDevice(file.path.c_str()), Utils::resNotFound);
    // std::filesystem::remove deletes a folder only when it is empty, so the file goes first.
    // TempFile's destructor then finds nothing left to remove, which is no error.
    std::filesystem::remove(dir + "/Card.img");
    std::filesystem::remove(dir);
}

// Gives each test a freshly made FAT image and two independent views of it, dd for the bytes and
// blkid for the file system, against which the device's own answers are compared.
class FatImage : public ::testing::Test {
protected:
    static constexpr std::uint64_t kSectors = KvTest::FatImageFile::kSectors;
    static constexpr std::uint64_t kPart1Start = KvTest::FatImageFile::kPart1Start;
    static constexpr std::uint64_t kPart1Sectors = KvTest::FatImageFile::kPart1Sectors;
    static constexpr std::uint64_t kPart2Start = KvTest::FatImageFile::kPart2Start;
    static constexpr std::uint64_t kPart2Sectors = KvTest::FatImageFile::kPart2Sectors;

    void SetUp() override
    {
        const std::string missing = KvTest::FatImageFile::missingTool();
        if (!missing.empty())
            KV_SKIP_OR_FAIL() << missing << " is not installed";
        image = std::make_unique<KvTest::FatImageFile>();
        const std::string error = image->make();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // complete image.
        ASSERT_TRUE(error.empty()) << error;
    }

    std::string ddRange(std::uint64_t offset, std::uint64_t length) const
    {
        return KvTest::FatImageFile::dd(image->path(), offset, length);
    }

    std::map<std::string, std::string> blkidRange(std::uint64_t offset, std::uint64_t length) const
    {
        // -O and -S confine blkid to the given bytes, so it sees a partition the way a device over
        // that range does.
        return KvTest::FatImageFile::blkid(image->path(), {"-O", std::to_string(offset), "-S", std::to_string(length)});
    }

    // Every block of the reader, read in transfers of up to 'chunk' blocks; forward or
    // from the last transfer to the first.
    static std::string readAll(Utils::BlockReader& reader, std::uint32_t chunk, bool backward)
    {
        const std::uint64_t blocks = reader.getBlockCount();
        const std::uint32_t size = reader.getBlockSize();
        std::string all(blocks * size, '\0');
        // Rounded up: 3 blocks in transfers of 2 make 2 transfers, the second of which is cut to 1
        // block by the count below. The chunk must not be zero.
        const std::uint64_t transfers = (blocks + chunk - 1) / chunk;
        for (std::uint64_t t = 0; t < transfers; ++t) {
            // Backward runs over the same transfers in reverse. Each one is stored at its own
            // place in the buffer, so both directions give the same string.
            const std::uint64_t index = backward ? transfers - 1 - t : t;
            const std::uint64_t first = index * chunk;
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, blocks - first));
            // The message comes back in place of the data, so a failed read shows up in the
            // caller's comparison with dd.
            if (reader.readBlocks(first, count, all.data() + first * size) != Utils::resOK)
                return "read failed at block " + std::to_string(first);
        }
        return all;
    }

    std::unique_ptr<KvTest::FatImageFile> image;
};

TEST_F(FatImage, WholeImageReadsLikeDd)
{
    ImageManager m;
    ASSERT_EQ(m.manager.addVirtualDevice(image->path().c_str(), 0, 0, 512), Utils::resOK);
    VirtualDevice* device = m.manager.getVirtualDevice(0);
    ASSERT_TRUE(device->isReady());
    EXPECT_EQ(device->getBlockCount(), kSectors);
    Utils::BlockReader* reader = nullptr;
    ASSERT_EQ(device->openReader(reader), Utils::resOK);
    EXPECT_EQ(reader->getBlockSize(), 512u);
    EXPECT_EQ(reader->getBlockCount(), kSectors);
    EXPECT_EQ(reader->getOptimalBlockCount(), 512u);
    const std::string expected = ddRange(0, kSectors * 512);
    // The dd helper returns an error text when the tool fails, so the length is checked before the
    // bytes are compared.
    ASSERT_EQ(expected.size(), kSectors * 512);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 16 MiB.
    EXPECT_TRUE(readAll(*reader, 512, false) == expected);
    std::string block(512, '\0');
    // The first request starts just past the last block, the second starts on it and runs one
    // block over. The buffer holds a single block, so the second must be refused before data for
    // two blocks is written.
    EXPECT_EQ(reader->readBlocks(kSectors, 1, block.data()), Utils::resOutOfBounds);
    EXPECT_EQ(reader->readBlocks(kSectors - 1, 2, block.data()), Utils::resOutOfBounds);
    m.manager.releaseReader(reader);

    // The whole image holds a partition table, not a file system.
    EXPECT_STREQ(device->getFileSystemType(), "");
    EXPECT_TRUE(blkidRange(0, kSectors * 512).count("TYPE") == 0);
    PropertyMap map;
    fillPropertyMap(device, map);
    // A device without a label has no such entry in the map at all, rather than an empty one.
    EXPECT_EQ(map.count("VolumeLabel"), 0u);
    EXPECT_EQ(map.at("BlockCount"), "32768");
    EXPECT_EQ(map.at("DeviceClass"), "dcVirtual");
    EXPECT_EQ(map.at("Identifier"), image->path());
}

TEST_F(FatImage, ByteRangeWithPartialLastBlockReadsLikeDdPaddedWithZeros)
{
    // 1 MiB + 100 into the image, 10,000 bytes, in 4 KiB blocks: three blocks, the last
    // with 1,808 bytes of the image and 2,288 zero bytes.
    const std::uint64_t start = 1048676, length = 10000;
    ImageManager m;
    ASSERT_EQ(m.manager.addVirtualDevice(image->path().c_str(), start, start + length, 4096), Utils::resOK);
    VirtualDevice* device = m.manager.getVirtualDevice(0);
    EXPECT_EQ(device->getBlockCount(), 3u);
    Utils::BlockReader* reader = nullptr;
    ASSERT_EQ(device->openReader(reader), Utils::resOK);
    std::string expected = ddRange(start, length);
    ASSERT_EQ(expected.size(), length);
    // Grows the 10,000 bytes from dd to 12,288, adding the zeros that the reader must supply after
    // the end of the range.
    expected.resize(3 * 4096, '\0');
    // Transfers of two blocks put the partly filled block in a request of its own: blocks 0 and 1
    // first, then block 2.
    EXPECT_TRUE(readAll(*reader, 2, false) == expected);
    m.manager.releaseReader(reader);
}

TEST_F(FatImage, PartitionsAsRangesMatchDdAndBlkid)
{
    struct Part {
        std::uint64_t start, sectors;
        const char* label;
    };
    for (const Part& part : {Part{kPart1Start, kPart1Sectors, "KVTEST"}, Part{kPart2Start, kPart2Sectors, "SECOND"}}) {
        SCOPED_TRACE(part.label);
        // Sectors to bytes: the second partition starts at 18432 * 512 = 9437184 and is 7340032
        // long, so its range ends exactly at the end of the 16 MiB image.
        const std::uint64_t offset = part.start * 512, length = part.sectors * 512;
        ImageManager m;
        ASSERT_EQ(m.manager.addVirtualDevice(image->path().c_str(), offset, offset + length, 512), Utils::resOK);
        VirtualDevice* device = m.manager.getVirtualDevice(0);
        EXPECT_EQ(device->getBlockCount(), part.sectors);

        const auto blkid = blkidRange(offset, length);
        // Stops here if blkid found no label, since at() would otherwise throw on the missing key.
        ASSERT_EQ(blkid.count("LABEL"), 1u);
        EXPECT_EQ(blkid.at("LABEL"), part.label);
        EXPECT_EQ(device->getVolumeLabel(), blkid.at("LABEL"));
        EXPECT_EQ(device->getVolumeSerial(), blkid.at("UUID"));
        EXPECT_EQ(device->getFileSystemType(), blkid.at("TYPE"));
        PropertyMap map;
        fillPropertyMap(device, map);
        EXPECT_EQ(map.at("VolumeLabel"), part.label);
        EXPECT_EQ(map.at("VolumeSerial"), blkid.at("UUID"));

        Utils::BlockReader* reader = nullptr;
        ASSERT_EQ(device->openReader(reader), Utils::resOK);
        // For the second partition this takes in the patterned last MiB of the image, so a reader
        // that is off by some bytes does not pass on zeros alone.
        EXPECT_TRUE(readAll(*reader, 64, false) == ddRange(offset, length));
        m.manager.releaseReader(reader);
    }
    // Just the first partition is made with a fixed serial, 1A2B3C4D, which blkid prints with a
    // dash. The second partition's serial is not set and can only be compared with what blkid
    // reports.
    EXPECT_EQ(blkidRange(kPart1Start * 512, kPart1Sectors * 512).at("UUID"), "1A2B-3C4D");
}

TEST_F(FatImage, TwoReadersOnTwoThreadsReadTheSameBytes)
{
    ImageManager m;
    // Skipping 4096 bytes leaves 32760 blocks and starts the range where the patterned bytes
    // begin, so the threads compare real content from their first transfer.
    const std::uint64_t offset = 4096, length = kSectors * 512 - 4096;
    ASSERT_EQ(m.manager.addVirtualDevice(image->path().c_str(), offset, offset + length, 512), Utils::resOK);
    VirtualDevice* device = m.manager.getVirtualDevice(0);
    Utils::BlockReader* forward = nullptr;
    Utils::BlockReader* backward = nullptr;
    ASSERT_EQ(device->openReader(forward), Utils::resOK);
    ASSERT_EQ(device->openReader(backward), Utils::resOK);
    const std::string expected = ddRange(offset, length);
    std::string first, second;
    // The two readers come from one device and run in opposite directions with different transfer
    // sizes. If they shared a file position or a buffer, their bytes would mix. The rounds reuse
    // both readers, so a reader must also be able to start over.
    for (int round = 0; round < 3; ++round) {
        std::thread a([&] { first = readAll(*forward, 7, false); });
        std::thread b([&] { second = readAll(*backward, 5, true); });
        // Both threads are joined before the checks: the strings are complete only then, and a
        // failing ASSERT returns from the test, where destroying a thread not yet joined would end
        // the program.
        a.join();
        b.join();
        ASSERT_TRUE(first == expected) << "round " << round;
        ASSERT_TRUE(second == expected) << "round " << round;
    }
    m.manager.releaseReader(forward);
    m.manager.releaseReader(backward);
}

} // namespace
