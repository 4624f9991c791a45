// The application's device lists over fixture machines, image files made by real tools and
// loop devices: the branding filter, the display order, the property maps and the icon
// rules.

#include "AppTestSupport.h"

#include "app/src/Devices/DeviceIconRule.h"
#include "app/src/Devices/DeviceLists.h"
#include "app/src/Devices/DeviceProperties.h"
#include "app/src/Devices/DevicePropertyList.h"
#include "devices/Linux/src/DeviceManagerImpl.h"
#include "devices/tests/FixtureMachine.h"
#include "engine/src/DeviceReference.h"
#include "engine/src/Kelvane.h"
#include "settings/src/VariableSet.h"

#include "core/src/File.h"
#include "settings/src/Definition.h"
#include "settings/src/Group.h"
#include "settings/src/OEMError.h"
#include "testsupport/LoopPartitions.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace {

using namespace AppTest;

// Writes twelve bools, two device classes times six types, with names such as
// "IncludePhysicalFixedDisk". The tests pass the text as BrandingRecipe::settingsExtra, and the
// branding filter looks for the values under "Settings/Devices". Passing false keeps the same
// names but turns them off.
std::string allDevices(bool include = true)
{
    std::string text = "  group Devices\n";
    for (const char* kind : {"Physical", "Logical"})
        for (const char* type : {"Unknown", "FixedDisk", "RemovableDisk", "CDDVD", "Floppy", "Other"})
            text += std::string("    bool Include") + kind + type + (include ? " true\n" : " false\n");
    return text;
}

// A controller over a fixture machine.
struct FixtureApp {
    // Builds the whole chain a test needs: the fixture tree, a device manager over it, a branding
    // and a controller. A start that fails does not throw here: the controller stays null and the
    // reason is in failure, so a test asserts the controller before it uses it.
    explicit FixtureApp(const std::string& devicesGroup, const std::string& extra = {})
    {
        // The order matters: the machine is described in fx and the probe before the manager gets
        // its context from them, and the manager exists before its address goes into the options.
        KvTest::buildMachine(fx, *probe);
        manager = std::make_unique<Devices::Linux::DeviceManagerImpl>(fx.context(probe));
        BrandingRecipe recipe;
        recipe.settingsExtra = devicesGroup;
        recipe.extra = extra;
        machine.standard(recipe);
        Application::StartupOptions options = machine.options();
        options.deviceManager = manager.get();
        controller = KVApp::startController(options, {}, failure);
    }

    // Copies the identifiers in list order, so one comparison of the result checks the content,
    // the number and the order of the listed devices.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> ids;
        for (const KV::DeviceReference* device : controller->getListedDevices())
            ids.push_back(device->getIdentifier());
        return ids;
    }

    // The order of these members is also their lifetime. They are destroyed from the last to the
    // first, so the controller goes before the manager it was given as a plain pointer, and the
    // manager before the probe and the fixture tree.
    KvTest::SysfsFixture fx;
    std::shared_ptr<KvTest::FakeSystemProbe> probe = std::make_shared<KvTest::FakeSystemProbe>();
    std::unique_ptr<Devices::Linux::DeviceManagerImpl> manager;
    Machine machine;
    std::string failure;
    std::unique_ptr<KVController> controller;
};

// The identifiers the fixture machine must yield. "PD:" starts a disk's and "LD:" a volume's. The
// volume names below repeat their disk's text after the prefix, so a change in a disk's identifier
// changes its volumes' too.
const std::string kReader = "PD:USBSTOR\\Generic-&SD/MMC\\000000000819&0";
const std::string kReaderVolume = "LD:USBSTOR\\Generic-&SD/MMC\\000000000819&0\\PART1";
const std::string kCdrom = "PD:IDE\\HL-DT-ST&DVDRAM GH24NSD1\\@pci0000:00/0000:00:1f.2/ata2&0";
// substr(3) drops the "PD:" of the disk. Constants of one source file are initialized from top to
// bottom, so a disk's constant has to stand above the volume's that is derived from it.
const std::string kCdromVolume = "LD:" + kCdrom.substr(3) + "\\MEDIA";
const std::string kMmc = "PD:MMC\\&DG4016\\0x1A2B3C4D";
const std::string kSata = "PD:ATA\\ATA&Samsung SSD 860\\S3Z9NB0K123456A&0";
const std::string kLoop = "PD:LOOP\\/srv/images/card.img\\0";
const std::string kVirtio = "PD:VIRTIO\\0x1af4&\\10166396101581588";
// Ends without a partition number: the tests append "1", "5" or "6" for the three volumes of this
// disk. As it stands it names no device.
const std::string kSataVolume = "LD:ATA\\ATA&Samsung SSD 860\\S3Z9NB0K123456A&0\\PART";
const std::string kVirtioVolume = "LD:" + kVirtio.substr(3) + "\\MEDIA";
const std::string kLoopVolume = "LD:" + kLoop.substr(3) + "\\PART1";
const std::string kMmcVolume = "LD:" + kMmc.substr(3) + "\\PART1";

// Keeps the order of the entries. The property tests therefore check in which order
// getDeviceProperties adds its keys as well as which keys it adds.
std::vector<std::string> keysOf(const KVApp::DevicePropertyList& list)
{
    std::vector<std::string> keys;
    for (const auto& entry : list.getEntries())
        keys.push_back(entry.first);
    return keys;
}

KVApp::DevicePropertyList propertiesOf(const KV::DeviceReference& device)
{
    KVApp::DevicePropertyList list;
    KVApp::getDeviceProperties(device, list);
    return list;
}

// Gives "(missing)" when the key is absent, so that a failed comparison tells an absent property
// from one that is there with an empty text.
std::string property(const KV::DeviceReference& device, const std::string& name)
{
    const KVApp::DevicePropertyList list = propertiesOf(device);
    const std::string* text = list.find(name);
    return text ? *text : "(missing)";
}

// The keys that come first for a disk, a volume and an image file, in the order they are added.
// Since keysOf keeps the order, moving a key here or in the application makes the key tests fail.
const std::vector<std::string> kCommonKeys = {"BlockCount",         "BlockSize", "Identifier", "DeviceClass",
                                              "PropertyIdentifier", "ReadOnly",  "Ready",      "ReadAccess",
                                              "WriteAccess",        "UniquePath"};
// The keys a disk adds. A volume shows them as well, after its own, because they are taken from
// the disk it lies on.
const std::vector<std::string> kPhysicalKeys = {
    "BusType",        "DevicePresent",  "PhysicalDeviceType", "HardwareModel", "HardwareRevision",
    "HardwareSerial", "HardwareVendor", "LogicalDeviceCount", "MediaPresent",  "MediaSerial"};

// The keys a volume adds. The mount point keys vary in number and sit in the middle, after
// "MountCount", so the caller names those it expects. An unmounted volume still has one,
// "MountPoint0", with an empty text. The list expects exactly one disk under the volume.
std::vector<std::string> logicalKeys(const std::vector<std::string>& mountPoints)
{
    std::vector<std::string> keys = {"LogicalDeviceType", "Formatted", "FreeBlockCount", "FreeReservedBlockCount",
                                     "MountCount"};
    keys.insert(keys.end(), mountPoints.begin(), mountPoints.end());
    for (const char* key : {"PhysicalDeviceCount", "PhysicalDevice0", "UsedBlockCount", "VolumeLabel", "VolumeSerial"})
        keys.push_back(key);
    return keys;
}

// Appends the parts in the order given, and that order is part of what is tested: common,
// physical, logical keys for a disk, but common, logical, physical keys for a volume.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A FAT card image as a camera makes it: a DOS partition table with one FAT16 partition
// from sector 2048, labelled with mlabel. Empty when made, else why not.
std::string makeCardImage(const std::string& path, const std::string& label)
{
    // The tools are checked before anything is written, so a machine without them gives a reason
    // the caller can skip with and leaves no half-made image.
    if (const std::string missing = KvTest::firstMissingTool({"sfdisk", "mkfs.vfat", "mlabel"}); !missing.empty())
        return missing + " is not installed (scripts/setup.sh installs it)";
    {
        // Creates an empty file or empties an old one. The inner scope closes the stream before
        // the file is resized by its path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
    }
    // 8 << 20 is 8388608 bytes, or 16384 sectors of 512 bytes. The added space reads as zeros, so
    // the tools below find no earlier table or file system in it.
    fs::resize_file(path, 8 << 20);
    // The script line gives the start sector 2048 and leaves the size empty, which makes sfdisk
    // take the rest of the image: 14336 sectors, or the 7168 KiB passed to mkfs.vfat below.
    const KvTest::ToolResult table = KvTest::runTool("sfdisk", {"-q", path}, "label: dos\n2048,,c\n");
    if (table.exitCode != 0)
        return "sfdisk failed: " + table.err;
    // The partition's size in KiB: (16384 - 2048) sectors.
    if (KvTest::runTool("mkfs.vfat", {"--offset", "2048", path, "7168"}).exitCode != 0)
        return "mkfs.vfat failed";
    // mtools takes the byte offset of the file system after "@@": sector 2048 times 512 is
    // 1048576. The "::" before the label stands for the drive given with -i.
    const KvTest::ToolResult labelled = KvTest::runTool("mlabel", {"-i", path + "@@1048576", "::" + label});
    if (labelled.exitCode != 0)
        return "mlabel failed: " + labelled.err;
    return {};
}

// Checks the order of the lists, the keys behind that order and the place of image files. The
// lists are empty after start-up, so refreshDevices has to run before anything can be found in
// them.
TEST(DeviceLists, FixtureMachineInDisplayOrder)
{
    FixtureApp app(allDevices());
    ASSERT_TRUE(app.controller) << app.failure;
    EXPECT_TRUE(app.controller->getListedDevices().empty()) << "empty until the first refresh";
    EXPECT_EQ(app.controller->findDevice(kReader), nullptr);
    app.controller->refreshDevices();

    // Disks: the removable card reader, the optical drive, then the fixed disks by model
    // and serial; volumes after every disk in the same type order, each type by its
    // smallest mount point and the unmounted ones last.
    EXPECT_EQ(app.listed(), (std::vector<std::string>{kReader, kCdrom, kMmc, kSata, kLoop, kVirtio, kReaderVolume,
                                                      kCdromVolume, kVirtioVolume, kSataVolume + "1", kSataVolume + "5",
                                                      kSataVolume + "6", kLoopVolume, kMmcVolume}));
    // All devices: the engine's order, disks, then volumes.
    const auto& all = app.controller->getAllDevices();
    // Six disks and eight volumes: one volume on each disk except the SATA disk, which has three.
    ASSERT_EQ(all.size(), 14u);
    EXPECT_TRUE(std::is_partitioned(all.begin(), all.end(), [](const KV::DeviceReference* device) {
        return device->getDeviceClass() == Devices::dcPhysical;
    }));

    // A key is built from a group digit (0 disk, 1 volume, 2 image file), a type code and a text.
    // For disks the text is the model, "_" and the serial, so the optical drive without a serial
    // ends in "_". For volumes it is the smallest mount point, or "ZZZ" without one. Type 0 is
    // removable, 2 optical and 3 fixed.
    struct KeyCase {
        std::string identifier;
        std::string key;
    };
    for (const KeyCase& c : std::vector<KeyCase>{
             {kReader, "0_0_SD/MMC_000000000819"},
             {kCdrom, "0_2_DVDRAM GH24NSD1_"},
             {kSata, "0_3_Samsung SSD 860 EVO 500GB_S3Z9NB0K123456A"},
             // The smallest of its two mount points.
             {kReaderVolume, "1_0_/media/user/CARD 1"},
             {kCdromVolume, "1_2_ZZZ"},
             {kVirtioVolume, "1_3_/"},
             {kSataVolume + "5", "1_3_ZZZ"},
         }) {
        // The lookup takes the full identifier. The result is asserted before it is dereferenced,
        // with the identifier in the message because the loop runs over several devices.
        const KV::DeviceReference* device = app.controller->findDevice(c.identifier);
        ASSERT_NE(device, nullptr) << c.identifier;
        EXPECT_EQ(KVApp::getDeviceSortKey(*device), c.key) << c.identifier;
    }

    // Image files come last, by path.
    KvTest::TempFolder folder("kv-devlists");
    // The files are made and added as b, then a, so that the expected order a, b can come only
    // from sorting. Each temporary stream is closed at the end of its statement, so the 4096 bytes
    // are in the file before it is opened as a device.
    for (const char* name : {"b.img", "a.img"})
        std::ofstream(folder / name, std::ios::binary) << std::string(4096, '\0');
    // No refresh follows: adding an image file puts it into the listed devices at once, which
    // brings the count from 14 to 16.
    ASSERT_NE(app.controller->addImageFileDevice(folder / "b.img"), nullptr);
    ASSERT_NE(app.controller->addImageFileDevice(folder / "a.img"), nullptr);
    const std::vector<std::string> listed = app.listed();
    ASSERT_EQ(listed.size(), 16u);
    // An image file is identified by its canonical path. The temporary folder may itself be
    // reached through a symbolic link, so the expected text is made canonical too.
    const std::string canonical = fs::canonical(folder.path()).string();
    EXPECT_EQ(listed[14], canonical + "/a.img");
    EXPECT_EQ(listed[15], canonical + "/b.img");
    EXPECT_EQ(KVApp::getDeviceSortKey(*app.controller->findDevice(listed[14])), "2_" + canonical + "/a.img");
}

// Guards against keeping the devices in a container with unique sort keys: equal keys would then
// drop all but one of these volumes.
TEST(DeviceLists, UnmountedVolumesOfOneTypeAreAllListedAndFound)
{
    FixtureApp app(allDevices());
    ASSERT_TRUE(app.controller) << app.failure;
    app.controller->refreshDevices();
    // Four fixed-disk volumes without mount points share the sort key "1_3_ZZZ": each is
    // listed, and each is found under its own identifier.
    for (const std::string& identifier : {kSataVolume + "5", kSataVolume + "6", kLoopVolume, kMmcVolume}) {
        const KV::DeviceReference* device = app.controller->findDevice(identifier);
        ASSERT_NE(device, nullptr) << identifier;
        EXPECT_EQ(device->getIdentifier(), identifier);
        EXPECT_EQ(KVApp::getDeviceSortKey(*device), "1_3_ZZZ");
        // Compares pointers, so the reference found by identifier has to be the very object in the
        // displayed list and not a second one for the same volume.
        const auto& listed = app.controller->getListedDevices();
        EXPECT_NE(std::find(listed.begin(), listed.end(), device), listed.end()) << identifier;
    }
    // The shortened text ends in "PAR" and is the beginning of three existing identifiers. A
    // lookup by prefix would find one of them, so null is the right answer.
    EXPECT_EQ(app.controller->findDevice(kSataVolume.substr(0, kSataVolume.size() - 1)), nullptr)
        << "identifiers are compared whole";
}

TEST(DeviceLists, BrandingFilterTable)
{
    // The card reader's disk is decided by "IncludePhysicalRemovableDisk"; its volume is
    // always admitted here.
    struct Case {
        // A complete manifest line with its type word, so that a case can give the right name with
        // the wrong type.
        const char* value; // the manifest line, empty: no value
        bool listed;
    };
    // Only a bool that is true admits the disk. A missing value counts as no, and so do the
    // integer 1 and the string "true": the filter converts neither.
    for (const Case& c : std::vector<Case>{{"", false},
                                           {"bool IncludePhysicalRemovableDisk true", true},
                                           {"bool IncludePhysicalRemovableDisk false", false},
                                           {"int IncludePhysicalRemovableDisk 1", false},
                                           {"string IncludePhysicalRemovableDisk true", false}}) {
        // The volume's value stays true in all cases. The list therefore keeps one entry even when
        // the disk is left out, which shows that a disk and its volume are decided separately.
        std::string group = "  group Devices\n    bool IncludeLogicalRemovableDisk true\n";
        if (*c.value)
            group += std::string("    ") + c.value + "\n";
        // The branding is handed over when the app is constructed, so a case with another manifest
        // line needs an app of its own.
        FixtureApp app(group);
        ASSERT_TRUE(app.controller) << app.failure;
        app.controller->refreshDevices();
        EXPECT_EQ(app.listed(), (c.listed ? std::vector<std::string>{kReader, kReaderVolume}
                                          : std::vector<std::string>{kReaderVolume}))
            << "value: " << c.value;
        EXPECT_EQ(app.controller->getAllDevices().size(), 14u) << "all devices stay unfiltered";
        EXPECT_NE(app.controller->findDevice(kReader), nullptr) << "found among all devices";
    }
}

// A disk or volume whose type lies outside the enumeration.
class StrangeDisk : public Devices::PhysicalDevice {
public:
    // This device stands alone with fixed answers. It belongs to no manager, and the test wraps it
    // directly in a DeviceReference instead of finding it through a refresh.
    Devices::DeviceManager* getManager() override { return nullptr; }
    Devices::EDeviceClass getDeviceClass() override { return Devices::dcPhysical; }
    const char* getIdentifier() override { return "PD:STRANGE"; }
    const char* getUniquePath() override { return "/dev/strange"; }
    const char* getPropertyIdentifier() override { return ""; }
    bool hasReadAccess() override { return true; }
    bool hasWriteAccess() override { return false; }
    bool isReadOnly() override { return true; }
    bool isReady() override { return true; }
    std::uint32_t getBlockSize() override { return 512; }
    std::uint64_t getBlockCount() override { return 8; }
    std::uint32_t getOptimalBlockCount() override { return 0; }
    void refresh() override {}
    // Reading and writing are refused, and the reader argument is left untouched. The test needs
    // the descriptive texts and numbers only, not the content of the device.
    Utils::Result openReader(Utils::BlockReader*&) override { return Utils::resNotSupported; }
    Utils::Result openWriter(Utils::BlockWriter*&) override { return Utils::resNotSupported; }
    bool isHardware() override { return true; }
    // A number without an enumerator, forced in by the cast. It makes the lookup of a type name
    // come out empty, while the sort key still shows the number, as in "0_9_".
    Devices::EPhysicalDeviceType getDeviceType() override { return static_cast<Devices::EPhysicalDeviceType>(9); }
    // Blanks and tabs on both sides of the vendor and the model show where the texts are trimmed:
    // the property map gives "Vendor" and "Model", the sort key keeps the model as it is.
    const char* getHardwareVendor() override { return "\tVendor "; }
    const char* getHardwareModel() override { return " Model\t"; }
    const char* getHardwareSerial() override { return ""; }
    const char* getHardwareRevision() override { return ""; }
    const char* getMediaSerial() override { return ""; }
    bool isDevicePresent() override { return true; }
    bool isMediaPresent() override { return true; }
    // Another number without an enumerator, so "BusType" has to become an empty text and not a
    // wrong name.
    Devices::EBusType getBusType() override { return static_cast<Devices::EBusType>(12); }
    // With no volume on the disk there is no first volume to take keys from, so its property list
    // ends after the physical keys.
    std::uint32_t getLogicalDeviceCount() override { return 0; }
    const char* getLogicalDeviceIdentifier(std::uint32_t) override { return nullptr; }
    std::uint32_t getPortNumber() override { return 0; }
};

TEST(DeviceLists, TypeOutsideTheEnumerationGivesTheBareClassName)
{
    // Declared before the reference, which holds only its address. The disk therefore outlives the
    // reference.
    StrangeDisk disk;
    KV::DeviceReference reference(nullptr, nullptr, &disk, nullptr);
    // The path is normally the class name followed by the type name, as in
    // "IncludePhysicalFixedDisk". Without a type name only "IncludePhysical" is left, and that is
    // still a value a branding can set.
    EXPECT_EQ(KVApp::DeviceLists::getIncludePath(reference), "Settings/Devices/IncludePhysical");
    OEM::Group root;
    EXPECT_FALSE(KVApp::DeviceLists::isIncluded(reference, root));
    // Builds the same path by hand, group by group. The call before this line ran on an empty root
    // and gave false, so the change to true comes from this one value.
    root.addGroup("Settings", "")->addGroup("Devices", "")->addValue("IncludePhysical", "", Utils::Variant(true));
    EXPECT_TRUE(KVApp::DeviceLists::isIncluded(reference, root));
    // Type code "9_", texts untrimmed in the key, trimmed in the map; empty enumeration texts.
    EXPECT_EQ(KVApp::getDeviceSortKey(reference), "0_9_ Model\t_");
    const KVApp::DevicePropertyList properties = propertiesOf(reference);
    EXPECT_EQ(keysOf(properties), joined({kCommonKeys, kPhysicalKeys})) << "no volume: no logical keys";
    EXPECT_EQ(*properties.find("HardwareModel"), "Model");
    EXPECT_EQ(*properties.find("HardwareVendor"), "Vendor");
    EXPECT_EQ(*properties.find("PhysicalDeviceType"), "");
    EXPECT_EQ(*properties.find("BusType"), "");

    // A reference without a device is never listed and has no key.
    KV::DeviceReference empty(nullptr, nullptr, nullptr, nullptr);
    // The root still holds the value that admitted the strange disk. A reference without a device
    // is refused all the same and is not looked up under some default path.
    EXPECT_FALSE(KVApp::DeviceLists::isIncluded(empty, root));
    EXPECT_EQ(KVApp::getDeviceSortKey(empty), "");
    // Even without a device the list has the "DeviceClass" key, so code that reads the class gets
    // "dcUnknown" and not an absent entry.
    EXPECT_EQ(*propertiesOf(empty).find("DeviceClass"), "dcUnknown");
}

// With no "Devices" group in the branding all 14 devices are known but none is listed. The filter
// does not apply to image files: one the user adds shows up even here.
TEST(DeviceLists, WithoutAnyIncludeValueOnlyImageFilesAreListed)
{
    FixtureApp app("");
    ASSERT_TRUE(app.controller) << app.failure;
    app.controller->refreshDevices();
    EXPECT_TRUE(app.controller->getListedDevices().empty());
    EXPECT_EQ(app.controller->getAllDevices().size(), 14u);
    KvTest::TempFolder folder("kv-devlists");
    std::ofstream(folder / "only.img", std::ios::binary) << std::string(1024, 'x');
    const KV::DeviceReference* image = app.controller->addImageFileDevice(folder / "only.img");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(app.listed(), std::vector<std::string>{fs::canonical(folder / "only.img").string()});
}

// What the device page and the review page call each disk of the fixture machine: the
// maker's and model names when the disk has them, else its kind (a virtio disk's vendor
// number "0x1af4" is no name), with its size, in English and in German.
TEST(DeviceLines, EveryDiskIsNamedByItsNamesOrItsKind)
{
    // One app serves both languages. The language is switched on the running controller, so the
    // test also covers a change after the devices have been read.
    FixtureApp app(allDevices());
    ASSERT_TRUE(app.controller) << app.failure;
    app.controller->refreshDevices();
    // The expected texts hold the number as well as the words, since the decimal sign follows the
    // language: "274.9" in English and "274,9" in German.
    struct Case {
        std::string identifier;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {kVirtio, "Virtual disk (274.9 GB)", "Virtuelle Festplatte (274,9 GB)"},
        {kReader, "Generic- SD/MMC (15.9 GB)", "Generic- SD/MMC (15,9 GB)"},
        {kMmc, "DG4016 (15.6 GB)", "DG4016 (15,6 GB)"},
        {kLoop, "Disk (1.0 GB)", "Festplatte (1,0 GB)"},
    };
    for (const char* language : {"en", "de"}) {
        app.controller->setLanguage(language);
        for (const Case& c : cases) {
            const KV::DeviceReference* device = app.controller->findDevice(c.identifier);
            ASSERT_NE(device, nullptr) << c.identifier;
            // A new set for each device, so that no text of the device before it can remain and
            // fill a gap in the line.
            Translation::VariableSet properties;
            KVApp::getDeviceProperties(*device, properties);
            // The translation is wide text and is converted to UTF-8 for the comparison. The
            // ternary below turns the language into a std::string, because comparing two char
            // pointers would compare addresses and not letters.
            EXPECT_EQ(Utils::wideToUtf8(app.controller->translate("PageReview.LabelPhysicalDevice", properties)),
                      std::string(language) == "en" ? c.english : c.german)
                << language << " " << c.identifier;
        }
    }
}

// Checks the complete key lists in order, then a choice of values. A disk also shows its first
// volume and a volume its disk, so pages and icon rules can use the properties of both from either
// one.
TEST(DeviceProperties, DiskVolumeWithoutMountPointAndImageFile)
{
    FixtureApp app(allDevices());
    ASSERT_TRUE(app.controller) << app.failure;
    app.controller->refreshDevices();

    // The SATA disk: its own keys, then those of its first volume (sda1, mounted).
    const KV::DeviceReference* sata = app.controller->findDevice(kSata);
    ASSERT_NE(sata, nullptr);
    const KVApp::DevicePropertyList disk = propertiesOf(*sata);
    EXPECT_EQ(keysOf(disk), joined({kCommonKeys, kPhysicalKeys, logicalKeys({"MountPoint0"})}));
    // The values not listed here are covered by the key comparison alone. The block count is in
    // blocks of 512 bytes: 1953525168 of them are 1000204886016 bytes. "LogicalDeviceCount" is 3
    // for sda1, sda5 and sda6.
    const std::map<std::string, std::string> expectedDisk = {{"BlockCount", "1953525168"},
                                                             {"BlockSize", "512"},
                                                             {"Identifier", kSata},
                                                             {"DeviceClass", "dcPhysical"},
                                                             {"UniquePath", app.fx.devRoot() + "/sda"},
                                                             {"BusType", "btSATA"},
                                                             {"PhysicalDeviceType", "pdtFixedDisk"},
                                                             {"HardwareModel", "Samsung SSD 860 EVO 500GB"},
                                                             {"HardwareSerial", "S3Z9NB0K123456A"},
                                                             {"LogicalDeviceCount", "3"},
                                                             {"MediaPresent", "true"},
                                                             // From sda1.
                                                             {"LogicalDeviceType", "ldtFixedDisk"},
                                                             {"MountCount", "1"},
                                                             {"MountPoint0", "/mnt/data"},
                                                             {"VolumeLabel", "data"},
                                                             {"VolumeSerial", "0b1e7c2a-58f1-4c39-9a2e-3f5a9d6c1b20"}};
    for (const auto& [key, value] : expectedDisk)
        EXPECT_EQ(*disk.find(key), value) << key;

    // sda5: a volume without a mount point, then its disk's keys.
    const KV::DeviceReference* photos = app.controller->findDevice(kSataVolume + "5");
    ASSERT_NE(photos, nullptr);
    const KVApp::DevicePropertyList volume = propertiesOf(*photos);
    EXPECT_EQ(keysOf(volume), joined({kCommonKeys, logicalKeys({"MountPoint0"}), kPhysicalKeys}));
    // "MountPoint0" is present with an empty text although "MountCount" is 0. The icon rules
    // depend on it: the expression "^$" recognizes an unmounted volume by this empty text, while
    // an absent key would make the rule fail.
    const std::map<std::string, std::string> expectedVolume = {{"BlockCount", "409600"},
                                                               {"DeviceClass", "dcLogical"},
                                                               {"UniquePath", app.fx.devRoot() + "/sda5"},
                                                               {"LogicalDeviceType", "ldtFixedDisk"},
                                                               {"Formatted", "true"},
                                                               {"MountCount", "0"},
                                                               {"MountPoint0", ""},
                                                               {"PhysicalDeviceCount", "1"},
                                                               {"PhysicalDevice0", kSata},
                                                               {"VolumeLabel", "PHOTOS"},
                                                               {"VolumeSerial", "5E6F-7A8B"},
                                                               {"BusType", "btSATA"},
                                                               {"LogicalDeviceCount", "3"}};
    for (const auto& [key, value] : expectedVolume)
        EXPECT_EQ(*volume.find(key), value) << key;

    // The card reader's volume, mounted twice.
    const KVApp::DevicePropertyList card = propertiesOf(*app.controller->findDevice(kReaderVolume));
    // Two mount points give two keys. The card is a volume, so its disk's keys, among them the
    // bus, follow its own.
    EXPECT_EQ(keysOf(card), joined({kCommonKeys, logicalKeys({"MountPoint0", "MountPoint1"}), kPhysicalKeys}));
    EXPECT_EQ(*card.find("MountPoint0"), "/media/user/CARD 1");
    EXPECT_EQ(*card.find("MountPoint1"), "/mnt/card");
    EXPECT_EQ(*card.find("VolumeLabel"), "NIKON D750");
    EXPECT_EQ(*card.find("BusType"), "btUSB");

    // An image file: the common keys and its three own.
    KvTest::TempFolder folder("kv-devlists");
    // Three times 512 is 1536 bytes, which has to come out as a block count of 3 with the block
    // size 512.
    std::ofstream(folder / "card.img", std::ios::binary) << std::string(3 * 512, '\0');
    const KV::DeviceReference* image = app.controller->addImageFileDevice(folder / "card.img");
    ASSERT_NE(image, nullptr);
    const KVApp::DevicePropertyList file = propertiesOf(*image);
    // No physical or logical keys follow. An image file therefore has no "MountPoint0" at all,
    // unlike an unmounted volume, which has an empty one.
    EXPECT_EQ(keysOf(file), joined({kCommonKeys, {"FileName", "BeginOffset", "EndOffset"}}));
    const std::string path = fs::canonical(folder / "card.img").string();
    EXPECT_EQ(*file.find("Identifier"), path);
    EXPECT_EQ(*file.find("FileName"), path);
    EXPECT_EQ(*file.find("DeviceClass"), "dcVirtual");
    EXPECT_EQ(*file.find("BlockSize"), "512");
    EXPECT_EQ(*file.find("BlockCount"), "3");
    EXPECT_EQ(*file.find("BeginOffset"), "0");

    // The translation variables hold the same texts.
    Translation::VariableSet variables;
    // The same function filling the other kind of container. The equal sizes below show that no
    // key is lost or added on the way to the translations.
    KVApp::getDeviceProperties(*photos, variables);
    EXPECT_EQ(variables.find("VolumeLabel"), "PHOTOS");
    EXPECT_TRUE(variables.contains("MountPoint0"));
    EXPECT_EQ(variables.getVariables().size(), volume.size());
}

// Answers the two questions about running threads from plain flags, so a test can put the
// controller into the frozen state without starting a scan or a save. The flags begin as false,
// and the controller behaves normally until a test sets one.
class FrozenListsController : public KVController {
public:
    using KVController::KVController;
    bool hasScanThread() const override { return scanning; }
    bool hasSaveThread() const override { return saving; }
    bool scanning = false;
    bool saving = false;
};

// One file reached through several paths must stay one device, which requires comparing resolved
// paths. The test then checks names that look like templates, paths that cannot be opened and the
// state in which the lists must not change.
TEST(ImageFileDevice, OneFileByTwoSpellingsListedOnceAndFrozenWhileAScanRuns)
{
    KvTest::TempFolder folder("kv-devlists");
    // Made under a plain name: mtools would expand the "$" of the final one.
    if (const std::string problem = makeCardImage(folder / "made.img", "${X}"); !problem.empty())
        KV_SKIP_OR_FAIL() << problem;
    const std::string image = folder / "card ${X}.img";
    fs::rename(folder / "made.img", image);
    // A second name for the same file. It resolves to the image's canonical path, so adding it
    // later has to return the device that already exists.
    fs::create_symlink(image, folder / "link.img");

    Machine machine;
    machine.standard();
    // Constructed directly and not through the start function, because the test needs its own
    // subclass with the thread flags.
    FrozenListsController controller(machine.options());
    const std::string canonical = fs::canonical(image).string();
    KV::DeviceReference* first = controller.addImageFileDevice(image);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getIdentifier(), canonical);
    // The folder "sub" does not exist, so the file system cannot resolve this path. Shortening
    // "sub/.." as mere text would wrongly turn it into the valid "link.img" and find the first
    // device.
    KV::DeviceReference* second = controller.addImageFileDevice(folder.path() + "/sub/../link.img");
    EXPECT_EQ(second, nullptr) << "a path through a missing folder names no file";
    second = controller.addImageFileDevice(folder / "link.img");
    EXPECT_EQ(second, first);
    // Doubled slashes and a "." change the spelling only. The resolved path is the same, so the
    // same reference comes back and the engine still has one virtual device.
    EXPECT_EQ(controller.addImageFileDevice(folder.path() + "//./card ${X}.img"), first);
    EXPECT_EQ(controller.getEngine().getVirtualDeviceCount(), 1u);
    const auto& listed = controller.getListedDevices();
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [](const KV::DeviceReference* d) { return d->getDeviceClass() == Devices::dcVirtual; }),
              1);

    // The file name reaches the device line as literal text, never as a template.
    Translation::VariableSet variables;
    // The file's name contains "${X}", the form of a variable in a template. The first line has to
    // show it as it is, so text put in for a variable must not be expanded a second time. The
    // third line shows the whole path.
    KVApp::getDeviceProperties(*first, variables);
    EXPECT_EQ(controller.translateUtf8("PageDevice.VirtualDeviceLine1", variables), "card ${X}.img");
    EXPECT_EQ(controller.translateUtf8("PageDevice.VirtualDeviceLine3", variables), canonical);

    // What cannot be opened gives null and no device.
    EXPECT_EQ(controller.addImageFileDevice(folder / "missing.img"), nullptr);
    EXPECT_EQ(controller.addImageFileDevice(folder.path()), nullptr) << "a folder is no image file";
    // Opening a FIFO for reading normally waits for a writer. None comes here, so the kind of file
    // has to be found out without such a wait, or the test would hang on the next line.
    ASSERT_EQ(::mkfifo((folder / "pipe.img").c_str(), 0600), 0);
    EXPECT_EQ(controller.addImageFileDevice(folder / "pipe.img"), nullptr) << "a FIFO is no image file";
    EXPECT_EQ(controller.getEngine().getVirtualDeviceCount(), 1u);

    // While a scan (or a save) thread exists the lists stay as they are and no new file is
    // opened; a file already listed is still found.
    std::ofstream(folder / "new.img", std::ios::binary) << std::string(2048, '\0');
    // The first round sets only the scan flag and the second only the save flag, so each of them
    // has to freeze the lists by itself.
    for (const bool scan : {true, false}) {
        controller.scanning = scan;
        controller.saving = !scan;
        // Copies, not references: a reference would follow a change to the list and compare equal
        // to itself.
        const std::vector<KV::DeviceReference*> before = controller.getListedDevices();
        const std::vector<KV::DeviceReference*> allBefore = controller.getAllDevices();
        controller.refreshDevices();
        EXPECT_EQ(controller.getListedDevices(), before);
        EXPECT_EQ(controller.getAllDevices(), allBefore);
        EXPECT_EQ(controller.addImageFileDevice(folder / "new.img"), nullptr);
        EXPECT_EQ(controller.getEngine().getVirtualDeviceCount(), 1u);
        // The link is resolved and found among the known devices before the question of opening a
        // file arises. That is why it still gives the first device, while "new.img" gives null.
        EXPECT_EQ(controller.addImageFileDevice(folder / "link.img"), first);
    }
    // The same file that was refused twice is now opened, so the refusals came from the thread
    // flags and not from the file.
    controller.scanning = controller.saving = false;
    EXPECT_NE(controller.addImageFileDevice(folder / "new.img"), nullptr);
    EXPECT_EQ(controller.getEngine().getVirtualDeviceCount(), 2u);
}

// With -p blkid probes the device itself and does not answer from its cache, which might describe
// an earlier image on the same loop device. The output is the bare value, cut at the line end. An
// absent tag gives an empty text.
std::string blkidValue(const std::string& node, const std::string& tag)
{
    const KvTest::ToolResult result = KvTest::runTool("blkid", {"-p", "-o", "value", "-s", tag, node});
    return result.out.substr(0, result.out.find('\n'));
}

// The card image's FAT partition on a read-only loop device of its own (partition nodes of
// a scanned loop device need udev, which containers lack).
class LoopCard {
public:
    // Returns an empty text when the loop device is ready, else the reason, which the test uses as
    // its skip message. The cheap checks for the tools and for root come before anything is
    // attached.
    std::string attach(const std::string& image)
    {
        if (KvTest::findTool("losetup").empty() || KvTest::findTool("blkid").empty())
            return "losetup or blkid is not installed";
        if (::getuid() != 0)
            return "loop devices need root";
        // The offset is sector 2048 times 512, the start of the partition in the card image. The
        // device therefore begins with the FAT file system and not with the partition table.
        // losetup picks a free device and prints its name.
        const KvTest::ToolResult setup =
            KvTest::runTool("losetup", {"--find", "--show", "--read-only", "--offset", "1048576", image});
        if (setup.exitCode != 0)
            return "losetup is not allowed here: " + setup.err;
        // Stored before the check for leftovers below, so the destructor detaches the device even
        // if this method then returns a reason.
        m_node = setup.out.substr(0, setup.out.find('\n'));
        // The whole loop device holds the file system: partitions an earlier image left here
        // would make it a partitioned disk.
        if (const std::string left = KvTest::deletePartitions(m_node); !left.empty()) {
            // The caller turns the returned text into a skip. The failure recorded here makes sure
            // that leftovers are reported and do not pass as a machine without loop devices.
            ADD_FAILURE() << "partitions an earlier image left: " << left;
            return "partitions an earlier image left: " + left;
        }
        return {};
    }
    // Detaches only what attach really attached: an empty node means losetup was not reached or
    // failed. The test declares the card after the temporary folder, so the device is released
    // before the folder with its image goes.
    ~LoopCard()
    {
        if (!m_node.empty())
            KvTest::runTool("losetup", {"--detach", m_node});
    }
    const std::string& node() const { return m_node; }

private:
    std::string m_node;
};

// Runs over this machine's own devices and not over the fixture, and compares the label and serial
// number the application reads with what blkid finds on the same node.
TEST(ImageFileDevice, LoopDeviceVolumeMatchesBlkidAndItsLabelStaysLiteral)
{
    KvTest::TempFolder folder("kv-devlists");
    const std::string image = folder / "card.img";
    if (const std::string problem = makeCardImage(image, "${X}"); !problem.empty())
        KV_SKIP_OR_FAIL() << problem;
    LoopCard loop;
    if (const std::string problem = loop.attach(image); !problem.empty())
        GTEST_SKIP() << problem;

    Machine machine;
    BrandingRecipe recipe;
    recipe.settingsExtra = allDevices();
    machine.standard(recipe);
    std::string failure;
    // No fixture manager is set here, so the refresh below reads the real machine, where the loop
    // device just attached has to appear.
    std::unique_ptr<KVController> controller = start(machine, failure);
    ASSERT_TRUE(controller) << failure;
    controller->refreshDevices();
    // The whole loop device holds the file system: its volume lies on the same node.
    const std::string& partition = loop.node();
    const KV::DeviceReference* volume = nullptr;
    const KV::DeviceReference* disk = nullptr;
    // Both the disk and its volume carry the same node as their unique path, so the device class
    // has to tell them apart. Other devices of the machine may be in the list and are passed over.
    for (const KV::DeviceReference* device : controller->getListedDevices()) {
        if (device->getUniquePath() == partition && device->getDeviceClass() == Devices::dcLogical)
            volume = device;
        if (device->getUniquePath() == loop.node() && device->getDeviceClass() == Devices::dcPhysical)
            disk = device;
    }
    ASSERT_NE(volume, nullptr) << partition << " is not listed";
    ASSERT_NE(disk, nullptr) << loop.node() << " is not listed";

    const KVApp::DevicePropertyList properties = propertiesOf(*volume);
    // Checked against the tool first and against the literal below. The second check also catches
    // a label that was changed before it reached the image, in which case both readers would agree
    // on the wrong text.
    EXPECT_EQ(*properties.find("VolumeLabel"), blkidValue(partition, "LABEL"));
    EXPECT_EQ(*properties.find("VolumeLabel"), "${X}");
    EXPECT_EQ(*properties.find("VolumeSerial"), blkidValue(partition, "UUID"));
    EXPECT_EQ(*properties.find("MountCount"), "0");
    EXPECT_EQ(*properties.find("MountPoint0"), "");
    // The image's 16384 sectors less the 2048 before the partition, the part that the offset
    // hides. The disk has the same count further down, since the volume fills it completely.
    EXPECT_EQ(*properties.find("BlockCount"), "14336");
    EXPECT_EQ(*properties.find("PhysicalDevice0"), disk->getIdentifier());
    EXPECT_EQ(property(*disk, "VolumeLabel"), "${X}") << "the disk carries its first volume's keys";
    EXPECT_EQ(property(*disk, "BlockCount"), "14336");

    Translation::VariableSet variables;
    KVApp::getDeviceProperties(*volume, variables);
    // A volume label is text from outside, like a file name. "${X}" has to come through the
    // translation unchanged, although it looks like a variable.
    EXPECT_EQ(controller->translateUtf8("PageDevice.LogicalDeviceLine1", variables), "${X}");
}

// Icons: rules over the fixture machine. The pictures are PNG files made by ImageMagick.
std::vector<std::uint8_t> makeIcon(const std::string& folder, const std::string& colour)
{
    // The picture also stays in the folder under its colour's name. The start-up test relies on
    // that: its manifest refers to "green.png". An empty result means that the tool failed.
    const std::string path = folder + "/" + colour + ".png";
    if (KvTest::runTool("convert", {"-size", "16x16", "xc:" + colour, path}).exitCode != 0)
        return {};
    const std::string bytes = readText(path);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// One rule as the tests write it: the name of its group and pairs of property name and regular
// expression. No pairs means a rule without conditions.
struct RuleSpec {
    std::string name;
    std::vector<std::pair<std::string, std::string>> conditions;
};

// Builds the branding group that DeviceIcons::load expects, with one child per rule in the given
// order. That order counts, because the first matching rule wins. The group has no parent, so rule
// names begin with "Icons/" here.
std::unique_ptr<OEM::Group> iconGroup(const std::vector<RuleSpec>& rules, const std::vector<std::uint8_t>& picture)
{
    auto group = std::make_unique<OEM::Group>("Icons", "");
    for (const RuleSpec& rule : rules) {
        OEM::Group* child = group->addGroup(rule.name, "");
        child->addValue("Image", "", Utils::Variant(picture.data(), static_cast<std::uint32_t>(picture.size())));
        child->addValue("Width", "", Utils::Variant(std::int32_t{16})); // not text: ignored
        // A text value is a condition: its name is the property and its text the expression.
        // "Image" is binary and "Width" a number, so neither is taken for one.
        for (const auto& [property, expression] : rule.conditions)
            child->addValue(property, "", Utils::Variant(expression));
    }
    return group;
}

// Each case loads a set of rules and looks up one device, covering the search, the properties
// shared between disk and volume, absent properties and the order of the rules.
TEST(DeviceIcons, RuleTable)
{
    if (KvTest::findTool("convert").empty())
        KV_SKIP_OR_FAIL() << "ImageMagick is not installed (scripts/setup.sh installs it)";
    FixtureApp app(allDevices());
    ASSERT_TRUE(app.controller) << app.failure;
    app.controller->refreshDevices();
    KvTest::TempFolder folder("kv-icons");
    const std::vector<std::uint8_t> picture = makeIcon(folder.path(), "red");
    ASSERT_FALSE(picture.empty());
    std::ofstream(folder / "image.img", std::ios::binary) << std::string(1024, '\0');
    // The identifier is the resolved path, not the path passed in, so it is taken from the device
    // for the lookups in the table.
    const std::string imageFile = app.controller->addImageFileDevice(folder / "image.img")->getIdentifier();

    struct Case {
        std::string what;
        std::vector<RuleSpec> rules;
        std::string device;
        std::string expected; // the matching rule's group name, empty: none
    };
    // The expressions are searched for anywhere in the text without regard to case: "usb" is found
    // in "btUSB" and "Physical" in "dcPhysical".
    const RuleSpec usb{"usb", {{"BusType", "usb"}}};
    const RuleSpec removableVolume{"removable volume", {{"LogicalDeviceType", "RemovableDisk"}}};
    // Matches an empty text only. A disk or volume without a mount point has such a text. An image
    // file has no such property, so this rule fails for it.
    const RuleSpec unmounted{"unmounted", {{"MountPoint0", "^$"}}};
    // The expression "." would match any character, but there is no property of this name to
    // search in, and that alone makes the rule fail.
    const RuleSpec missing{"missing", {{"NoSuchProperty", "."}}};
    const RuleSpec everything{"everything", {}};
    // Both conditions are needed. The SATA disk meets the first, but its model starts with
    // "Samsung" and not with "SD/", so the rule must not match it.
    const RuleSpec physical{"physical", {{"DeviceClass", "Physical"}, {"HardwareModel", "^SD/"}}};
    for (const Case& c : std::vector<Case>{
             {"case-insensitive search", {usb}, kReader, "usb"},
             {"a volume has its disk's bus", {usb}, kReaderVolume, "usb"},
             {"no match", {usb}, kSata, ""},
             {"a disk has its first volume's type", {removableVolume}, kReader, "removable volume"},
             {"unmounted volume", {unmounted}, kSataVolume + "5", "unmounted"},
             {"disk whose first volume has no mount point", {unmounted}, kMmc, "unmounted"},
             {"disk whose first volume is mounted", {unmounted}, kSata, ""},
             {"mounted volume", {unmounted}, kReaderVolume, ""},
             {"image file has no MountPoint0", {unmounted}, imageFile, ""},
             {"missing property fails the rule", {missing}, kReader, ""},
             {"a rule without conditions matches", {missing, everything}, imageFile, "everything"},
             {"every condition must hold", {physical}, kReader, "physical"},
             {"every condition must hold (model)", {physical}, kSata, ""},
             {"the earlier group wins", {everything, usb}, kReader, "everything"},
             {"the earlier group wins (2)", {usb, everything}, kReader, "usb"},
             {"no rules", {}, kReader, ""},
         }) {
        KVApp::DeviceIcons icons;
        // The group is a temporary and is gone after this statement, while the rules are used
        // below. DeviceIcons therefore has to keep its own copies of the names, expressions and
        // pictures.
        icons.load(*iconGroup(c.rules, picture));
        const KV::DeviceReference* device = app.controller->findDevice(c.device);
        ASSERT_NE(device, nullptr) << c.what;
        // Null when no rule matches. The next line turns that into an empty name, so one
        // comparison serves for the cases with and without a match.
        const KVApp::DeviceIconRule* rule = icons.findRule(*device);
        EXPECT_EQ(rule ? rule->getName() : std::string(), c.expected.empty() ? "" : "Icons/" + c.expected) << c.what;
        // A rule may match and there is still no icon: without a decoder the picture's bytes
        // cannot become an image, and the result is null rather than an error.
        EXPECT_EQ(icons.getIcon(*device), nullptr) << "no decoder: no icon";
    }
}

// The default branding's rules give each kind of device its own picture: the card reader
// and the card slot a memory card, the optical drive a disc, the fixed disks a disk (an SSD
// is no SD card), an image file a document.
TEST(DeviceIcons, DefaultBrandingPicturesByKind)
{
    // The fixture app supplies the devices only. Its own test branding is not used for the rules,
    // which are loaded from the built file below.
    FixtureApp app(allDevices());
    ASSERT_TRUE(app.controller) << app.failure;
    app.controller->refreshDevices();
    Files::File file(std::string(KV_BINARY_DIR) + "/bin/KV5.OEM");
    ASSERT_TRUE(file.open(false)) << "the build writes the default branding file";
    OEM::Definition branding;
    ASSERT_TRUE(branding.read(file));
    KVApp::DeviceIcons icons;
    // Only this one group of the branding is handed over. It lies below a definition's root, so
    // the rule names checked further down are full paths starting with "/UI".
    icons.load(branding.getRoot().getGroup("UI/Config/DeviceList/Icons"));
    KvTest::TempFolder folder("kv-icons");
    std::ofstream(folder / "image.img", std::ios::binary) << std::string(1024, '\0');
    const std::string imageFile = app.controller->addImageFileDevice(folder / "image.img")->getIdentifier();
    // The card reader's volume gets the same picture as its disk, and the SATA and virtio disks
    // share the rule for other devices. The first matching group wins, so a new rule ahead of
    // these can change several rows at once.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {kReader, "4 Memory card in a reader"}, {kReaderVolume, "4 Memory card in a reader"},
        {kMmc, "3 Memory card in a card slot"}, {kCdrom, "2 Optical drive"},
        {kSata, "9 Any other device"},          {kVirtio, "9 Any other device"},
        {imageFile, "1 Image file"},
    };
    for (const auto& [identifier, expected] : cases) {
        const KV::DeviceReference* device = app.controller->findDevice(identifier);
        ASSERT_NE(device, nullptr) << identifier;
        const KVApp::DeviceIconRule* rule = icons.findRule(*device);
        EXPECT_EQ(rule ? rule->getName() : std::string(), "/UI/Config/DeviceList/Icons/" + expected) << identifier;
        // Also requires a picture with content. The null check comes first, since a device without
        // a rule must be reported here and not dereferenced.
        EXPECT_FALSE(rule == nullptr || rule->getPicture().empty()) << identifier;
    }
}

// Looks at what load keeps: the order of the rules, their conditions and the picture's bytes. Then
// it checks what load does with a rule it cannot use.
TEST(DeviceIcons, ConditionsCompiledOnceAndPicturesKept)
{
    if (KvTest::findTool("convert").empty())
        KV_SKIP_OR_FAIL() << "ImageMagick is not installed (scripts/setup.sh installs it)";
    KvTest::TempFolder folder("kv-icons");
    const std::vector<std::uint8_t> picture = makeIcon(folder.path(), "blue");
    KVApp::DeviceIcons icons;
    // Both orders are mixed on purpose. The groups "b" and "a" must keep their places, while the
    // conditions given as Zeta, Alpha come back sorted by name.
    icons.load(*iconGroup({{"b", {{"Zeta", "z"}, {"Alpha", "a"}}}, {"a", {}}}, picture));
    ASSERT_EQ(icons.getRules().size(), 2u);
    const KVApp::DeviceIconRule& first = *icons.getRules()[0];
    EXPECT_EQ(first.getName(), "Icons/b") << "branding order, not name order";
    EXPECT_EQ(first.getConditions(), (std::vector<std::pair<std::string, std::string>>{{"Alpha", "a"}, {"Zeta", "z"}}));
    EXPECT_EQ(first.getPicture(), picture);

    KVApp::DevicePropertyList properties;
    properties.add("Alpha", "xAx");
    properties.add("Zeta", "Z");
    // Adds a name that is already there. "a" is found in the first text "xAx" but not in "no", so
    // the match below holds only if the first text was kept.
    properties.add("Alpha", "no");
    EXPECT_TRUE(first.matches(properties)) << "first text kept; case-insensitive; a search";

    // A value that is no valid expression stops loading with OEMError.
    KVApp::DeviceIcons broken;
    // "(usb" has an unclosed parenthesis. The rule before it is valid and has been loaded when the
    // exception comes, which the count of 1 on the next line shows: load does not take back what
    // it has read.
    EXPECT_THROW(broken.load(*iconGroup({{"ok", {}}, {"bad", {{"BusType", "(usb"}}}}, picture)), OEM::OEMError);
    EXPECT_EQ(broken.getRules().size(), 1u);
    // A rule without a picture too.
    auto group = std::make_unique<OEM::Group>("Icons", "");
    // The only value is a valid condition, so the missing "Image" is what makes load throw.
    group->addGroup("no picture", "")->addValue("BusType", "", Utils::Variant(std::string("usb")));
    EXPECT_THROW(KVApp::DeviceIcons().load(*group), OEM::OEMError);
}

// Follows a bad expression from the branding to start-up: no controller is created, the caller
// gets a general message, and the log names the value that is wrong.
TEST(DeviceIcons, InvalidExpressionFailsStartUpWithThePathInTheLog)
{
    if (KvTest::findTool("convert").empty())
        KV_SKIP_OR_FAIL() << "ImageMagick is not installed (scripts/setup.sh installs it)";
    Machine machine;
    fs::create_directories(machine.path("prog"));
    // The manifest below names this picture. It has to exist, so that start-up fails because of
    // the expression and not because of a missing image. Its folder is created first, since the
    // tool writes straight into it.
    ASSERT_FALSE(makeIcon(machine.path("prog"), "green").empty());
    BrandingRecipe recipe;
    // The leading blanks place the group inside "UI/Config", as the path in the log shows. The
    // expression "[usb" opens a bracket and does not close it, which is no valid regular
    // expression.
    recipe.extra = "    group DeviceList\n"
                   "      group Icons\n"
                   "        group \"1 USB\"\n"
                   "          blob Image green.png\n"
                   "          string BusType \"[usb\"\n";
    machine.standard(recipe);
    // Written before the start, because the debug log has to be on by the time the branding is
    // loaded: the path of the bad value is looked for only in that log.
    writeText(machine.settingsFile(),
              "<Config Type=\"Group\">\n    <DebugLog Type=\"Integer\" Value=\"1\" />\n</Config>\n");
    std::string failure;
    EXPECT_FALSE(start(machine, failure));
    // The text for the user says only that the branding could not be loaded. The exact path is
    // checked in the log and not here.
    EXPECT_NE(failure.find("Could not load OEM"), std::string::npos) << failure;
    const std::string log = readText(machine.path("home/debug.log"));
    EXPECT_NE(log.find("/UI/Config/DeviceList/Icons/1 USB/BusType isn't a valid regex"), std::string::npos) << log;
}

// A block device as lsblk shows it: its size, and for a loop device the file it reads and
// the kernel's number of its attachment (tests running beside this one detach their loop
// devices and attach others, maybe of the same size, under a name lsblk showed before).
struct LsblkDevice {
    // Stays 0 when lsblk gives no size. The comparison below covers both fields, so a loop device
    // that kept its name and size but reads another file or was attached anew counts as a
    // different device.
    std::uint64_t bytes = 0;
    std::string attachment;
    bool operator==(const LsblkDevice&) const = default;
};

// Joins the backing file and the sequence number with "#", as in "/tmp/card.img#57". A file that
// cannot be read leaves its part empty, so a device that vanishes in between gives a short text
// and no error.
std::string loopAttachment(const std::string& base)
{
    std::string backing, sequence;
    std::getline(std::ifstream("/sys/block/" + base + "/loop/backing_file"), backing);
    std::getline(std::ifstream("/sys/block/" + base + "/diskseq"), sequence);
    return backing + "#" + sequence;
}

// kvtool devices --listed on this machine, under a branding that admits every class,
// lists the same disks and partitions as lsblk, with the same sizes.
std::map<std::string, LsblkDevice> lsblkSizes()
{
    std::map<std::string, LsblkDevice> sizes;
    // The options ask for JSON, sizes in bytes, a flat list without nesting and full node paths.
    // The flat form lets one expression below pick out the entries without a JSON parser.
    const KvTest::ToolResult result = KvTest::runTool("lsblk", {"-J", "-b", "-l", "-p", "-o", "NAME,SIZE,TYPE"});
    // Expects the three fields in the order they were asked for. The size may be the word null,
    // which is read as 0 below because it cannot be converted to a number.
    const std::regex entry(R"re(\{\s*"name":\s*"([^"]+)",\s*"size":\s*(\d+|null),\s*"type":\s*"([^"]+)"\s*\})re");
    for (auto it = std::sregex_iterator(result.out.begin(), result.out.end(), entry); it != std::sregex_iterator();
         ++it) {
        const std::string name = (*it)[1];
        const std::string size = (*it)[2];
        const std::string type = (*it)[3];
        const std::uint64_t bytes = size == "null" ? 0 : std::stoull(size);
        // The name without its folder, so "/dev/sda1" becomes "sda1". The expression below has to
        // match the whole name: "mmcblk0boot0" is left out, but the ordinary partition "mmcblk0p1"
        // stays.
        const std::string base = name.substr(name.rfind('/') + 1);
        // What the device layer leaves out: RAM disks, eMMC special areas, floppy drives,
        // unused loop devices, extended partitions' containers.
        if (std::regex_match(base, std::regex(R"((zram|ram)\d+|mmcblk\d+(boot\d+|rpmb)|fd\d+)")) ||
            (type == "loop" && bytes == 0) || (type == "part" && bytes <= 4096))
            continue;
        // Other kinds of block device that lsblk reports, such as encrypted or logical volumes,
        // take no part in the comparison.
        if (type != "disk" && type != "part" && type != "loop" && type != "rom")
            continue;
        sizes[name] = {bytes, type == "loop" ? loopAttachment(base) : std::string()};
    }
    return sizes;
}

// Compares two independent views of the running machine. Devices may come and go while kvtool
// runs, so lsblk is asked before and after, and only what is the same in both answers has to be in
// kvtool's list.
TEST(DeviceLists, KvtoolListsWhatLsblkLists)
{
    if (KvTest::findTool("lsblk").empty())
        KV_SKIP_OR_FAIL() << "lsblk is not installed";
    Machine machine;
    BrandingRecipe recipe;
    recipe.settingsExtra = allDevices();
    machine.standard(recipe);
    const std::map<std::string, LsblkDevice> before = lsblkSizes();
    // kvtool runs as a process of its own with the branding just built. Its branding admits all
    // classes and types, so a device missing from the output was not filtered out.
    const KvTest::ToolResult listed = KvTest::runToolWith(
        {kKvtool, "devices", "--listed", "--branding", machine.path("prog/KV5.OEM"), "--lng", machine.path("prog/lng")},
        {});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const std::map<std::string, LsblkDevice> after = lsblkSizes();

    // Node -> size of every listed disk and volume (a whole-disk file system lists its node
    // twice, as disk and as volume, with the same size).
    std::map<std::string, std::uint64_t> kvtool;
    // The output has one unindented line per device, its identifier, followed by properties
    // indented by two blanks. The loop below collects a device's numbers and stores them when its
    // "UniquePath" comes.
    std::istringstream lines(listed.out);
    std::string line, path;
    std::uint64_t count = 0, size = 0;
    bool hardware = false;
    while (std::getline(lines, line)) {
        // The unfiltered devices follow from here on. Reading further would hide a device that is
        // missing from the listed ones.
        if (line.rfind("all devices:", 0) == 0)
            break;
        // The class comes before the path in the property order, so the flag is already set when
        // the path is read. Image files are dcVirtual and have no counterpart in lsblk.
        if (line.rfind("  DeviceClass: ", 0) == 0)
            hardware = line != "  DeviceClass: dcVirtual";
        else if (line.rfind("  BlockCount: ", 0) == 0 && path.empty())
            count = std::stoull(line.substr(14));
        else if (line.rfind("  BlockSize: ", 0) == 0 && path.empty())
            size = std::stoull(line.substr(13));
        else if (line.rfind("  UniquePath: ", 0) == 0 && path.empty()) {
            // The path also marks the device as done: while it is set, later lines with the same
            // names are passed over. The block count and size stand earlier in the property order,
            // so both already belong to this device. The prefix "  UniquePath: " is 14 characters
            // long.
            path = line.substr(14);
            if (hardware)
                kvtool[path] = count * size;
        } else if (!line.empty() && line[0] != ' ') {
            // An unindented line starts the next device, so the mark is taken away and the next
            // numbers are accepted again.
            path.clear();
        }
    }
    std::size_t compared = 0;
    for (const auto& [node, device] : before) {
        const auto later = after.find(node);
        // A device missing from the second snapshot, or different in it, cannot be judged: kvtool
        // may have seen either state.
        if (later == after.end() || later->second != device)
            continue; // appeared or changed while kvtool ran
        ++compared;
        const auto found = kvtool.find(node);
        ASSERT_NE(found, kvtool.end()) << node << " is listed by lsblk, not by kvtool devices --listed";
        // Without a size from lsblk there is nothing to compare, but the device still has to be in
        // kvtool's list, as asserted above.
        if (device.bytes != 0) {
            EXPECT_EQ(found->second, device.bytes) << node;
        }
    }
    // Without this the test would pass when lsblk's output could not be read at all, because the
    // loop would then have compared nothing.
    EXPECT_GT(compared, 0u) << "lsblk listed nothing to compare";
    // A listed node lsblk never showed; loop devices of tests running beside this one may
    // come and go between the snapshots.
    for (const auto& [node, bytes] : kvtool)
        if (!before.count(node) && !after.count(node) && node.rfind("/dev/loop", 0) != 0)
            ADD_FAILURE() << node << " is listed by kvtool devices --listed, not by lsblk";
}
// Runs kvtool over the fixture tree, so the outcome does not depend on this machine. The app is
// needed only for its files: the branding, the languages and the trees passed as options.
TEST(DeviceLists, KvtoolReadsFixtureTrees)
{
    FixtureApp app(allDevices());
    ASSERT_TRUE(app.controller) << app.failure;
    KvTest::TempFolder folder("kv-devlists");
    std::ofstream(folder / "x.img", std::ios::binary) << std::string(512, '\0');
    // The system tree, the device tree and the mount table all point into the fixture. Leaving one
    // out would mix in data of the real machine. One of the two images exists and the other does
    // not.
    const KvTest::ToolResult listed = KvTest::runToolWith(
        {kKvtool, "devices", "--listed", "--branding", app.machine.path("prog/KV5.OEM"), "--lng",
         app.machine.path("prog/lng"), "--sys-root", app.fx.sysRoot(), "--dev-root", app.fx.devRoot(), "--mountinfo",
         app.fx.mountInfoPath(), "--image", folder / "x.img", "--image", folder / "missing.img"},
        {});
    // A missing image does not stop the run: the exit code is 1 and the error names the file, but
    // the complete list is printed, as the checks below show.
    EXPECT_EQ(listed.exitCode, 1) << "the missing image is reported";
    EXPECT_NE(listed.err.find("missing.img"), std::string::npos) << listed.err;
    std::istringstream lines(listed.out);
    std::string line;
    std::getline(lines, line);
    // The 14 devices of the fixture machine and the one image that could be opened.
    EXPECT_EQ(line, "listed devices: 15");
    std::vector<std::string> identifiers;
    // Collects the unindented lines, which are the identifiers, and stops where the second section
    // starts, so that no device is counted twice.
    while (std::getline(lines, line) && line.rfind("all devices:", 0) != 0)
        if (!line.empty() && line[0] != ' ')
            identifiers.push_back(line);
    ASSERT_EQ(identifiers.size(), 15u) << listed.out;
    // The same display order as in the application: the removable card reader first and the image
    // file last.
    EXPECT_EQ(identifiers.front(), kReader);
    EXPECT_EQ(identifiers.back(), fs::canonical(folder / "x.img").string());
    EXPECT_NE(listed.out.find("  icon rule: "), std::string::npos);
    EXPECT_NE(listed.out.find("all devices: 15"), std::string::npos);
}

} // namespace
