/*
 * Runs a KV::Kelvane engine over a FakeDeviceManager, so that disks, volumes, their links and the
 * number of refreshes are under the tests' control. Each test builds its own manager and then an
 * engine on its address, in that order, so the engine is destroyed first. The device tests fill
 * the manager or add image files, refresh, and compare the DeviceReference pointers the engine
 * hands out with what was put in. The other tests check argument limits, the settings a scan mode
 * leaves behind and the list of file types. The only scan() call here is one that must be refused.
 */
#include "FakeDevices.h"

#include "engine/src/Kelvane.h"
#include "engine/src/ScanMode.h"
#include "recognition/src/FileTypes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using KvTest::FakeDeviceManager;

// Makes one entry for the manager's disks or volumes. The links name the related devices by
// identifier, so a disk and its volume each have to list the other for lookups to work in both
// directions. The medium is 64 * 512 = 32768 zero bytes, which the reference tests see again as 64
// blocks of 512 bytes. The bytes sit behind a shared_ptr, so copies of an entry share one medium.
FakeDeviceManager::Attached attached(const std::string& identifier, std::vector<std::string> links = {})
{
    FakeDeviceManager::Attached device;
    device.identifier = identifier;
    device.medium.bytes = std::make_shared<std::vector<std::uint8_t>>(64 * 512);
    device.links = std::move(links);
    return device;
}

TEST(Kelvane, SettersCheckTheirArguments)
{
    FakeDeviceManager manager;
    auto engine = KV::Kelvane::create(&manager);
    // An empty range (5 to 5) is refused just like a reversed one (6 to 5): the end has to be
    // greater than the beginning.
    EXPECT_EQ(engine->setSectorRange(5, 5), Utils::resInvalidParameter);
    EXPECT_EQ(engine->setSectorRange(6, 5), Utils::resInvalidParameter);
    EXPECT_EQ(engine->setSectorRange(0, 512), Utils::resOK);
    // Read before any setCacheSize() call, so this pins the default of 16 MiB.
    EXPECT_EQ(engine->getCacheSize(), 0x1000000u);
    // 0x7FFFF is one below 0x80000 (512 KiB), so this call and the next fix the lower limit
    // exactly, with the limit itself allowed.
    EXPECT_EQ(engine->setCacheSize(0x7FFFF), Utils::resInvalidParameter);
    EXPECT_EQ(engine->setCacheSize(0x80000), Utils::resOK);
    EXPECT_EQ(engine->getCacheSize(), 0x80000u);
    EXPECT_EQ(engine->setReadCacheParameter(0.25f), Utils::resOK);
    EXPECT_FLOAT_EQ(engine->getReadCacheParameter(), 0.25f);

    // With a virtual block size of 0 only the range 0 to 0 is accepted. With a size given, 0 to 0
    // is still fine, and any other range must end after it begins: 8 to 16 passes, while 16 to 16
    // and 8 to 0 fail.
    struct BlockRange {
        std::uint32_t virtualBlockSize;
        std::uint64_t begin, end;
        Utils::Result expected;
    };
    for (const BlockRange& r : std::vector<BlockRange>{
             {0, 0, 0, Utils::resOK},
             {0, 0, 8, Utils::resInvalidParameter},
             {0, 4, 0, Utils::resInvalidParameter},
             {4096, 0, 0, Utils::resOK},
             {4096, 8, 16, Utils::resOK},
             {4096, 16, 16, Utils::resInvalidParameter},
             {4096, 8, 0, Utils::resInvalidParameter},
         })
        EXPECT_EQ(engine->setBlockRange(r.virtualBlockSize, r.begin, r.end), r.expected)
            << r.virtualBlockSize << " " << r.begin << " " << r.end;

    // No scan has been started, so the three controls report resInactive instead of succeeding
    // silently.
    EXPECT_EQ(engine->pause(), Utils::resInactive);
    EXPECT_EQ(engine->resume(), Utils::resInactive);
    EXPECT_EQ(engine->cancel(), Utils::resInactive);
    EXPECT_FALSE(engine->isScanning());
}

// One engine goes through all the rows without a reset, so a setting that a mode does not touch
// keeps its value from the rows before. Reordering or inserting rows can therefore change what the
// later ones must expect.
TEST(Kelvane, ScanModesSetWhatTheyDecideAndLeaveTheRest)
{
    FakeDeviceManager manager;
    auto engine = KV::Kelvane::create(&manager);
    struct Expected {
        KV::EScanMode mode;
        const char* name;
        int fileSystemScan;
        bool overlapping, onlyDeleted;
        int level, option;
    };
    // Applied in this order; every row states all settings after its mode.
    const std::vector<Expected> rows = {
        {KV::smContentNonOverlapping, "ContentNonOverlapping", 0, false, false, 1, 0},
        {KV::smFileSystemUndelete, "FileSystemUndelete", 1, false, true, 0, 0},
        {KV::smContentOverlapping, "ContentOverlapping", 0, true, true, 0, 0},
        {KV::smFileSystemExtended, "FileSystemExtended", 1, true, false, 2, 2},
        {KV::smFileSystemNormal, "FileSystemNormal", 1, true, false, 1, 1},
    };
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(KV::getScanModeName(row.mode), row.name);
        ASSERT_EQ(KV::applyScanMode(*engine, row.mode), Utils::resOK);
        // Compares only zero against non-zero: for a row with 1, any non-zero getter result gives
        // false against true and passes.
        EXPECT_NE(engine->getFileSystemScan() == 0, row.fileSystemScan != 0);
        EXPECT_EQ(engine->isContentOverlapping(), row.overlapping);
        EXPECT_EQ(engine->isOnlyDeletedFiles(), row.onlyDeleted);
        EXPECT_EQ(engine->getFileSystemScanLevel(), row.level);
        EXPECT_EQ(engine->getFileSystemOption(), row.option);
    }
    // A value outside the known modes still gets a printable name, but applying it is refused.
    EXPECT_STREQ(KV::getScanModeName(static_cast<KV::EScanMode>(9)), "<Unknown>");
    EXPECT_EQ(KV::applyScanMode(*engine, static_cast<KV::EScanMode>(9)), Utils::resInvalidParameter);
}

TEST(Kelvane, FileTypesAreEveryContentTypesTypesAscendingAndAllEnabled)
{
    FakeDeviceManager manager;
    auto engine = KV::Kelvane::create(&manager);
    // A lower bound rather than an exact count, so that adding a file type does not break the
    // test.
    ASSERT_GT(engine->getFileTypeCount(), 40u);
    std::vector<std::uint32_t> types;
    for (std::uint32_t i = 0; i < engine->getFileTypeCount(); ++i) {
        types.push_back(engine->getFileType(i));
        EXPECT_TRUE(engine->isFileTypeEnabled(types.back()));
    }
    // is_sorted() accepts equal neighbours; the adjacent_find() check after it rules out
    // duplicates, so together they demand strictly ascending types.
    EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
    EXPECT_EQ(std::adjacent_find(types.begin(), types.end()), types.end());
    for (const char* name : {"ExifJPEG", "GenericJPEG", "PNG", "WAV", "ZIP"}) {
        const bool listed = std::any_of(types.begin(), types.end(),
                                        [name](std::uint32_t t) { return std::string(FileInf::getFileTypeName(t)) == name; });
        EXPECT_TRUE(listed) << name;
    }
    // An index one past the last type answers 0 rather than failing.
    EXPECT_EQ(engine->getFileType(engine->getFileTypeCount()), 0u);
    engine->setFileTypeEnabled(10, false);
    EXPECT_FALSE(engine->isFileTypeEnabled(10));
    engine->setFileTypeEnabled(10, true);
    EXPECT_TRUE(engine->isFileTypeEnabled(10));
}

TEST(Kelvane, ReferencesFollowTheDevicesAcrossRefreshes)
{
    FakeDeviceManager manager;
    // The reader and card-1 link to each other, while one disk carries both sys and data. The
    // order of the entries matters, because the lookups by index below rely on it.
    manager.disks = {attached("PD:reader", {"LD:card-1"}), attached("PD:disk", {"LD:sys", "LD:data"})};
    manager.volumes = {attached("LD:card-1", {"PD:reader"}), attached("LD:sys", {"PD:disk"}),
                       attached("LD:data", {"PD:disk"})};
    auto engine = KV::Kelvane::create(&manager);
    EXPECT_EQ(engine->getLogicalDeviceCount(), 0u);
    ASSERT_EQ(engine->refreshDevices(), Utils::resOK);
    ASSERT_EQ(engine->getLogicalDeviceCount(), 3u);
    ASSERT_EQ(engine->getPhysicalDeviceCount(), 2u);
    KV::DeviceReference* card = engine->findLogicalDevice("LD:card-1");
    KV::DeviceReference* sys = engine->getLogicalDevice(1);
    KV::DeviceReference* data = engine->getLogicalDevice(2);
    KV::DeviceReference* reader = engine->findPhysicalDevice("PD:reader");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->getDeviceClass(), Devices::dcLogical);
    EXPECT_EQ(reader->getDeviceClass(), Devices::dcPhysical);
    EXPECT_EQ(card->getFirstPhysicalDevice(), reader);
    EXPECT_EQ(reader->getFirstLogicalDevice(), card);
    // The disk links to two volumes, and the first in its list, LD:sys, is the answer.
    EXPECT_EQ(engine->findPhysicalDevice("PD:disk")->getFirstLogicalDevice(), sys);
    EXPECT_EQ(sys->getFirstLogicalDevice(), nullptr);
    EXPECT_EQ(engine->findLogicalDevice("ld:card-1"), nullptr); // case matters
    EXPECT_EQ(engine->findLogicalDevice("LD:card"), nullptr);   // whole identifier
    EXPECT_EQ(engine->findLogicalDevice(nullptr), nullptr);
    EXPECT_EQ(engine->getLogicalDevice(3), nullptr);
    EXPECT_EQ(card->getBlockSize(), 512u);
    EXPECT_EQ(card->getBlockCount(), 64u);
    EXPECT_FALSE(card->isImageFile());

    // The system volume vanishes and a new card appears; the refresh makes new objects.
    Devices::LogicalDevice* oldData = data->getLogicalDevice();
    // Erases LD:sys, leaving card-1 and data, before card-2 is appended. The reference for data
    // thus moves from index 2 to 1 but must stay the same object.
    manager.volumes.erase(manager.volumes.begin() + 1);
    manager.volumes.push_back(attached("LD:card-2"));
    ASSERT_EQ(engine->refreshDevices(), Utils::resOK);
    ASSERT_EQ(engine->getLogicalDeviceCount(), 3u);
    EXPECT_EQ(engine->getLogicalDevice(0), card);
    EXPECT_EQ(engine->getLogicalDevice(1), data);
    EXPECT_STREQ(engine->getLogicalDevice(2)->getIdentifier(), "LD:card-2");
    EXPECT_STREQ(card->getIdentifier(), "LD:card-1");
    EXPECT_STREQ(data->getIdentifier(), "LD:data");
    // The reference survives while the device behind it is replaced, so a device pointer must be
    // fetched again after a refresh. oldData is only compared, never dereferenced.
    EXPECT_NE(data->getLogicalDevice(), oldData);
    EXPECT_EQ(data->getLogicalDevice(), manager.findLogicalDevice("LD:data"));
    EXPECT_EQ(engine->findLogicalDevice("LD:sys"), nullptr);
    EXPECT_EQ(engine->getPhysicalDevice(0), reader);
}

TEST(Kelvane, AReferenceWithoutADeviceAnswersNeutralValues)
{
    // Built with four null pointers, so every getter has to cope without a device or an engine.
    KV::DeviceReference empty(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.getDeviceClass(), Devices::dcUnknown);
    EXPECT_EQ(empty.getIdentifier(), nullptr);
    EXPECT_EQ(empty.getUniquePath(), nullptr);
    EXPECT_EQ(empty.getPropertyIdentifier(), nullptr);
    EXPECT_EQ(empty.getBlockSize(), 0u);
    EXPECT_EQ(empty.getBlockCount(), 0u);
    EXPECT_FALSE(empty.isReady());
    EXPECT_FALSE(empty.hasReadAccess());
    EXPECT_EQ(empty.getFirstLogicalDevice(), nullptr);
    EXPECT_EQ(empty.getFirstPhysicalDevice(), nullptr);
    FakeDeviceManager manager;
    auto engine = KV::Kelvane::create(&manager);
    EXPECT_EQ(engine->scan(&empty), Utils::resNotReady);
}

TEST(Kelvane, ImageFilesAreAddedAndRemovedThroughTheManager)
{
    FakeDeviceManager manager;
    auto engine = KV::Kelvane::create(&manager);
    ASSERT_EQ(engine->addVirtualDevice("/images/card.img"), Utils::resOK);
    ASSERT_EQ(engine->addVirtualDevice(u"/images/disk.img", 4096, 0, 0), Utils::resOK);
    // Refused although no refresh has happened yet, so duplicates are detected among files that
    // are added but not listed.
    EXPECT_EQ(engine->addVirtualDevice("/images/card.img"), Utils::resInvalidParameter);
    // A UTF-16 path with a lone surrogate names no file.
    EXPECT_EQ(engine->addVirtualDevice(std::u16string(u"/images/\xD800.img"), 512, 0, 0),
              Utils::resInvalidParameter);
    EXPECT_EQ(engine->getVirtualDeviceCount(), 0u); // listed after the next refresh
    ASSERT_EQ(engine->refreshDevices(), Utils::resOK);
    ASSERT_EQ(engine->getVirtualDeviceCount(), 2u);
    KV::DeviceReference* card = engine->findVirtualDevice("/images/card.img");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->getDeviceClass(), Devices::dcVirtual);
    EXPECT_TRUE(card->isImageFile());
    EXPECT_EQ(engine->removeVirtualDevice("/images/none.img"), Utils::resNotFound);
    // Added with a narrow path and removed with a UTF-16 one: both forms must name the same entry.
    ASSERT_EQ(engine->removeVirtualDevice(u"/images/card.img"), Utils::resOK);
    // Unlike an addition, a removal shows at once, taking the count from 2 to 1 without a refresh.
    // The refresh below must not bring the file back.
    EXPECT_EQ(engine->getVirtualDeviceCount(), 1u);
    EXPECT_EQ(engine->findVirtualDevice("/images/card.img"), nullptr);
    ASSERT_EQ(engine->refreshDevices(), Utils::resOK);
    EXPECT_EQ(engine->getVirtualDeviceCount(), 1u);
    EXPECT_EQ(engine->getVirtualDevice(0)->getBlockSize(), 4096u);
}

TEST(Kelvane, AnImageFileRefreshListsImageFilesWithoutListingDisks)
{
    FakeDeviceManager manager;
    manager.disks = {attached("PD:disk", {"LD:sys"})};
    manager.volumes = {attached("LD:sys", {"PD:disk"})};
    auto engine = KV::Kelvane::create(&manager);
    ASSERT_EQ(engine->addVirtualDevice("/images/card.img"), Utils::resOK);
    ASSERT_EQ(engine->refreshImageDevices(), Utils::resOK);
    // The fake manager's counter shows that its full refresh was not used, even though it has a
    // disk and a volume to offer.
    EXPECT_EQ(manager.refreshCount, 0);
    ASSERT_EQ(engine->getVirtualDeviceCount(), 1u);
    KV::DeviceReference* card = engine->findVirtualDevice("/images/card.img");
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isImageFile());
    EXPECT_EQ(engine->getLogicalDeviceCount(), 0u);
    EXPECT_EQ(engine->getPhysicalDeviceCount(), 0u);

    // The disks listed by a full refresh stay as they are; image files keep their references.
    ASSERT_EQ(engine->refreshDevices(), Utils::resOK);
    ASSERT_EQ(engine->addVirtualDevice("/images/disk.img"), Utils::resOK);
    KV::DeviceReference* sys = engine->findLogicalDevice("LD:sys");
    ASSERT_EQ(engine->refreshImageDevices(), Utils::resOK);
    // Still 1, from the refreshDevices() call above; the image refresh after it added nothing.
    EXPECT_EQ(manager.refreshCount, 1);
    EXPECT_EQ(engine->findLogicalDevice("LD:sys"), sys);
    EXPECT_EQ(engine->findVirtualDevice("/images/card.img"), card);
    EXPECT_NE(engine->findVirtualDevice("/images/disk.img"), nullptr);
    ASSERT_EQ(engine->removeVirtualDevice("/images/card.img"), Utils::resOK);
    ASSERT_EQ(engine->refreshImageDevices(), Utils::resOK);
    EXPECT_EQ(engine->getVirtualDeviceCount(), 1u);
}

} // namespace
