// The disc-recording layer without a burn: the tables that turn libburn's numbers into
// media states, types and write actions, pseudo-recorder settings, mount points, the
// recorder property map, and the image's file table with its space test.

#include "app/src/Burn/BurnController.h"
#include "app/src/DiscRec/Device.h"
#include "app/src/DiscRec/DiscRecTypes.h"
#include "app/src/DiscRec/DriveService.h"
#include "app/src/DiscRec/FileSystem.h"
#include "app/src/DiscRec/FileSystemImage.h"
#include "app/src/DiscRec/Manager.h"
#include "app/src/DiscRec/PseudoRecorder.h"
#include "app/src/KVController.h"
#include "testsupport/FileBytes.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DiscRec;

// Checks the recording code from the bottom up: pure lookup functions first, then a
// pseudo-recorder polled by hand, then images staged and written to disc files in temporary
// folders. A full write runs in a fixed order: addRecorder registers a recorder and refreshes the
// manager, the FileSystem takes its limits from that recorder, addFile stages sources,
// createResultImage builds the image and Device::write records it. Limits must be chosen before
// the first file, because they are locked once entries exist. DriveService is one shared instance,
// so the tests that register a recorder with it also remove it again.
TEST(DiscRecTables, WritableProfilesAndPseudoDrives)
{
    const std::int32_t writable[] = {0x09, 0x0A, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x1A, 0x1B,
                                     0x21, 0x22, 0x2A, 0x2B, 0x41, 0x42, 0x43, 0x51, 0x52};
    int count = 0;
    // Counting over the whole range and then testing the listed members proves both directions:
    // the 19 listed profiles are writable and no other number from 0 to 0x60 is.
    for (std::int32_t profile = 0; profile <= 0x60; ++profile)
        count += isWritableProfile(profile);
    EXPECT_EQ(count, 19);
    for (std::int32_t profile : writable)
        EXPECT_TRUE(isWritableProfile(profile)) << std::hex << profile;
    // Read-only profiles: CD-ROM, DVD-ROM, BD-ROM, HD DVD-ROM, removable disk.
    for (std::int32_t profile : {0x08, 0x10, 0x40, 0x50, 0x02, 0x00})
        EXPECT_FALSE(isWritableProfile(profile)) << std::hex << profile;
    // The image-file profile is writable although ProfileToMediaTypeAndBack expects it to have no
    // media type, so the two tables must not be derived from each other.
    EXPECT_TRUE(isWritableProfile(kProfileStdioFile));

    // One writable profile is enough to make a device a writer: 0x08 and 0x10 alone give false,
    // and adding 0x1B turns the answer to true.
    RecorderInfo reader;
    reader.id = "/dev/sr9";
    reader.profiles = {0x08, 0x10};
    EXPECT_FALSE(Device(reader).canWrite());
    reader.profiles.push_back(0x1B);
    EXPECT_TRUE(Device(reader).canWrite());
}

TEST(DiscRecTables, DiscStatusToMediaState)
{
    // enum burn_disc_status: unready, blank, empty, appendable, full, ungrabbed, unsuitable.
    const struct {
        // Appendable (3) and full (4) both become msLoadedNotBlank, so a disc with room for
        // another session is not offered as blank. Numbers outside the enum, here 7 and -1, must
        // fall to msUnknown.
        int status;
        EMediaState state;
    } cases[] = {{0, msBecomingReady}, {1, msLoadedBlank},       {2, msNoMedia}, {3, msLoadedNotBlank},
                 {4, msLoadedNotBlank}, {5, msUnknown}, {6, msIncompatibleMedia}, {7, msUnknown}, {-1, msUnknown}};
    for (const auto& c : cases)
        EXPECT_EQ(mediaStateFromDiscStatus(c.status), c.state) << c.status;
}

TEST(DiscRecTables, ProfileToMediaTypeAndBack)
{
    // Several profiles share one type: 0x13 and 0x14 are both mtDVDDashRW, 0x15 and 0x16 both
    // mtDVDDashRDualLayer, 0x41 and 0x42 both mtBDR. A profile therefore cannot be recovered from
    // its type.
    const struct {
        std::int32_t profile;
        EMediaType type;
    } cases[] = {{0x09, mtCDR},  {0x0A, mtCDRW},  {0x12, mtDVDRAM},  {0x1B, mtDVDPlusR},
                 {0x1A, mtDVDPlusRW}, {0x2B, mtDVDPlusRDualLayer}, {0x11, mtDVDDashR}, {0x13, mtDVDDashRW},
                 {0x14, mtDVDDashRW}, {0x15, mtDVDDashRDualLayer}, {0x16, mtDVDDashRDualLayer},
                 {0x2A, mtDVDPlusRWDualLayer}, {0x51, mtHDDVDR}, {0x52, mtHDDVDRAM}, {0x41, mtBDR}, {0x42, mtBDR},
                 {0x43, mtBDRE}, {0x08, mtUnsupported}, {0x10, mtUnsupported}, {0x40, mtUnsupported},
                 {kProfileStdioFile, mtUnsupported}, {0, mtUnsupported}};
    for (const auto& c : cases)
        EXPECT_EQ(mediaTypeFromProfile(c.profile), c.type) << std::hex << c.profile;
    // The round trip starts from the type because that direction is the unambiguous one: whichever
    // profile is picked for a type must map back to it and be writable. The loop needs the
    // enumerators from mtCDR to mtBDRE to have consecutive values; a new type placed between them
    // is covered without a change here.
    for (int type = mtCDR; type <= mtBDRE; ++type) {
        const std::int32_t profile = profileFromMediaType(static_cast<EMediaType>(type));
        EXPECT_EQ(mediaTypeFromProfile(profile), type);
        EXPECT_TRUE(isWritableProfile(profile));
    }
    // Zero stands for no profile, and the first test shows that it does not count as writable.
    EXPECT_EQ(profileFromMediaType(mtUnsupported), 0);
}

TEST(DiscRecTables, NamesOfActionsStatesAndTypes)
{
    const char* actions[] = {"Validating", "Formatting", "Initializing", "Calibrating", "Writing", "Finalizing", "Completed"};
    // The index is the numeric value of the write action, so reordering that enum without its name
    // table fails here. Values on both sides of the range give a placeholder instead of reading
    // outside the table.
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(getWriteActionName(i), actions[i]);
    EXPECT_STREQ(getWriteActionName(7), "<Unknown>");
    EXPECT_STREQ(getWriteActionName(-1), "<Unknown>");
    EXPECT_STREQ(getMediaStateName(msNoMedia), "NoMedia");
    EXPECT_STREQ(getMediaStateName(msLoadedBlank), "LoadedBlank");
    EXPECT_STREQ(getMediaStateName(msUnknown), "Unknown");
    EXPECT_STREQ(getMediaStateName(13), "<Unknown>");
    EXPECT_STREQ(getMediaTypeName(mtDVDPlusRWDualLayer), "DVDPlusRWDualLayer");
    EXPECT_STREQ(getMediaTypeName(mtBDRE), "BDRE");
    EXPECT_STREQ(getMediaTypeName(15), "<Unknown>");
    EXPECT_STREQ(getBurnStateName(bsFinalizingWrite), "FinalizingWrite");
    EXPECT_STREQ(getBurnStateName(9), "<Unknown>");
    // Each name must parse back to its own type, which also rules out two types sharing a name.
    // The same names are accepted after type= in a pseudo-recorder's settings.
    for (int type = mtCDR; type <= mtBDRE; ++type) {
        EMediaType parsed = mtUnsupported;
        ASSERT_TRUE(parseMediaTypeName(getMediaTypeName(type), parsed));
        EXPECT_EQ(parsed, type);
    }
    // The name of the unsupported type is refused, so it cannot be chosen as a setting, and
    // matching is case-sensitive, as the lower-case name shows.
    EMediaType parsed = mtCDR;
    EXPECT_FALSE(parseMediaTypeName("Unsupported", parsed));
    EXPECT_FALSE(parseMediaTypeName("dvdplusr", parsed));
}

TEST(DiscRecTables, ProgressPercentIsRelativeToTheStartAndClamped)
{
    // The expected value is the distance from the start times 100, divided by the count, rounded
    // down and held between 0 and 100. For start 1000, count 200 and last 1100 that is 100 * 100 /
    // 200 = 50; for 1 of 3 sectors it is 33. In the row starting at -2000000000 the distance alone
    // is 4000000000, too large for 32 bits, and the 200 percent it gives is cut to 100.
    const struct {
        std::int32_t start, count, last, percent;
    } cases[] = {
        {0, 200, 100, 50},
        {1000, 200, 1100, 50},                   // the start LBA is taken off
        {1000, 200, 900, 0},                     // before the start
        {0, 200, 250, 100},                      // past the end
        {0, 0, 100, 0},                          // no count
        {0, -5, 100, 0},
        {0, INT32_MAX, INT32_MAX, 100},          // 64-bit product
        {-2000000000, 2000000000, 2000000000, 100},
        {0, 3, 1, 33},
    };
    for (const auto& c : cases) {
        WriteProgress p;
        p.startLba = c.start;
        p.sectorCount = c.count;
        p.lastWrittenLba = c.last;
        EXPECT_EQ(progressPercent(p), c.percent) << c.start << " " << c.count << " " << c.last;
    }
    // Fields left unset must print as 0, so a default-constructed progress is fully initialized.
    // The text is compared whole, which fixes the labels, their order and the single spaces
    // between them.
    WriteProgress p;
    p.action = waWriting;
    p.startLba = 16;
    p.freeSystemBuffer = 7;
    EXPECT_EQ(describeProgress(p), "State Writing Elapsed 0 Remaining 0 StartLBA 16 SectorCount 0 LastReadLBA 0 "
                                   "LastWrittenLBA 0 TotalBuffer 0 UsedBuffer 0 FreeBuffer 7");
}

TEST(DiscRecPseudo, SpecsParsedAndRefused)
{
    // Accepted rows show that the type defaults to mtDVDPlusR, that options come in either order,
    // that a trailing slash is dropped and that a space in the folder is kept. The sector count is
    // required and runs from 1 to 2147483647, the largest signed 32-bit value; one more is
    // refused. Unknown options, relative or empty folders and a missing stdio: prefix are refused
    // too.
    const struct {
        const char* spec;
        bool ok;
        const char* folder;
        std::uint64_t sectors;
        EMediaType type;
    } cases[] = {
        {"stdio:/tmp/discs,sectors=1000", true, "/tmp/discs", 1000, mtDVDPlusR},
        {"stdio:/tmp/discs/,sectors=5,type=CDR", true, "/tmp/discs", 5, mtCDR},
        {"stdio:/a b,type=BDRE,sectors=2147483647", true, "/a b", 2147483647u, mtBDRE},
        {"stdio:/tmp/discs", false, "", 0, mtUnsupported},
        {"stdio:/tmp/discs,sectors=0", false, "", 0, mtUnsupported},
        {"stdio:/tmp/discs,sectors=-1", false, "", 0, mtUnsupported},
        {"stdio:/tmp/discs,sectors=2147483648", false, "", 0, mtUnsupported},
        {"stdio:/tmp/discs,sectors=12x", false, "", 0, mtUnsupported},
        {"stdio:/tmp/discs,sectors=10,type=Floppy", false, "", 0, mtUnsupported},
        {"stdio:/tmp/discs,sectors=10,speed=4", false, "", 0, mtUnsupported},
        {"stdio:relative,sectors=10", false, "", 0, mtUnsupported},
        {"stdio:,sectors=10", false, "", 0, mtUnsupported},
        {"/dev/sr0,sectors=10", false, "", 0, mtUnsupported},
    };
    for (const auto& c : cases) {
        PseudoRecorder::Config config;
        std::string error;
        const Utils::Result r = PseudoRecorder::parse(c.spec, config, error);
        EXPECT_EQ(r == Utils::resOK, c.ok) << c.spec;
        // The parsed fields are compared only after a success. The folder, sectors and type in the
        // refused rows are fillers; what a refusal owes the caller is an error text.
        if (c.ok && r == Utils::resOK) {
            EXPECT_EQ(config.folder, c.folder);
            EXPECT_EQ(config.sectors, c.sectors);
            EXPECT_EQ(config.mediaType, c.type);
        } else {
            EXPECT_FALSE(error.empty()) << c.spec;
        }
    }
}

TEST(DiscRecPseudo, DiscSwapAfterEject)
{
    KvTest::TempFolder folder("discrec");
    PseudoRecorder::Config config;
    std::string error;
    ASSERT_EQ(PseudoRecorder::parse("stdio:" + folder.path() + ",sectors=300,type=CDRW", config, error), Utils::resOK);
    // The recorder is a small state machine driven by its callers: after an eject, each
    // queryMediaState call uses up one poll of the empty tray. Adding or removing a query in this
    // test shifts the later expectations.
    PseudoRecorder recorder(config);
    EXPECT_EQ(recorder.getId(), "stdio:" + folder.path());
    // The disc's path is known while the disc is still blank, before such a file exists. The
    // number is padded to three digits.
    EXPECT_EQ(recorder.getCurrentDiscPath(), folder.path() + "/disc-001.iso");
    EXPECT_EQ(recorder.queryMediaState(), msLoadedBlank);
    EXPECT_EQ(recorder.getFreeSectors(), 300u);
    EXPECT_EQ(recorder.getMediaType(), mtCDRW);
    // An eject of a blank disc gives the same blank disc back after the swap polls.
    recorder.eject();
    for (int i = 0; i < PseudoRecorder::kEjectPolls; ++i)
        EXPECT_EQ(recorder.queryMediaState(), msNoMedia);
    EXPECT_EQ(recorder.queryMediaState(), msLoadedBlank);
    EXPECT_EQ(recorder.getDiscNumber(), 1u);
    // A written disc reads not blank until it is ejected; then the next number is blank.
    KvTest::writeWholeFile(recorder.getCurrentDiscPath(), std::string("x"));
    EXPECT_EQ(recorder.queryMediaState(), msLoadedNotBlank);
    EXPECT_EQ(recorder.getFreeSectors(), 0u);
    recorder.eject();
    // Here the empty-tray polls are written out instead of looped over, so this part holds only
    // while kEjectPolls is 2. The third query then finds the next disc.
    EXPECT_EQ(recorder.queryMediaState(), msNoMedia);
    EXPECT_EQ(recorder.queryMediaState(), msNoMedia);
    EXPECT_EQ(recorder.queryMediaState(), msLoadedBlank);
    EXPECT_EQ(recorder.getCurrentDiscPath(), folder.path() + "/disc-002.iso");
    // A folder that is gone reads as an empty tray.
    std::filesystem::remove_all(folder.path());
    EXPECT_EQ(recorder.queryMediaState(), msNoMedia);
}

TEST(DiscRecService, MountPointsFromMountinfo)
{
    // In mountinfo the third field is the device's major:minor number and the fifth the mount
    // point, in which a space is written as the octal escape \040. The last line has too few
    // fields and must be skipped without losing the others.
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 11:0 / /media/user/MY\\040DISC ro,nosuid shared:20 - iso9660 /dev/sr0 ro\n"
        "41 22 11:0 / /mnt/disc ro shared:21 - iso9660 /dev/sr0 ro\n"
        "42 22 11:1 / /mnt/other ro - iso9660 /dev/sr1 ro\n"
        "garbage\n";
    // Both mounts of device 11:0 come back unescaped and in the order of the lines. Device 11:1
    // differs only in its minor number, so both parts have to match.
    EXPECT_EQ(DriveService::parseMountPoints(mountinfo, 11, 0),
              (std::vector<std::string>{"/media/user/MY DISC", "/mnt/disc"}));
    EXPECT_TRUE(DriveService::parseMountPoints(mountinfo, 11, 5).empty());
}

TEST(DiscRecService, BackEndInstallsNoSignalHandler)
{
    ASSERT_TRUE(isIMAPI2Available());
    // The manager stays alive during the loop, so the handlers are looked at while the back end is
    // initialized. Checking after its destruction could miss a handler that is put back on
    // shutdown.
    Manager manager;
    EXPECT_TRUE(manager.initialize());
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction action{};
        // With a null new action, sigaction only reads the current one. SIG_IGN is accepted as
        // well, since a process inherits ignored signals from its parent, as with SIGHUP under
        // nohup.
        ASSERT_EQ(::sigaction(sig, nullptr, &action), 0);
        EXPECT_TRUE(action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) << sig;
    }
}

TEST(DiscRecProperties, MapWithTwoMountPoints)
{
    RecorderInfo info;
    info.id = "/dev/sr7";
    info.vendorId = "VENDOR";
    info.productId = "DVDRW X";
    info.productRevision = "1.02";
    info.volumeName = "VOL";
    info.mountPoints = {"/media/a", "/mnt/b c"};
    info.profiles = {0x1B};
    Device device(info);
    Translation::VariableSet properties;
    KVController::fillRecorderProperties(device, properties);
    EXPECT_EQ(properties.find("ID"), "/dev/sr7");
    EXPECT_EQ(properties.find("VendorID"), "VENDOR");
    EXPECT_EQ(properties.find("ProductID"), "DVDRW X");
    EXPECT_EQ(properties.find("ProductRevision"), "1.02");
    EXPECT_EQ(properties.find("VolumeName"), "VOL");
    EXPECT_EQ(properties.find("MountPoint0"), "/media/a");
    EXPECT_EQ(properties.find("MountPoint1"), "/mnt/b c");
    EXPECT_FALSE(properties.contains("MountPoint2"));
    // The joined list separates paths with a space and does not quote them, so a path such as
    // "/mnt/b c" can be told apart only through its numbered entry.
    EXPECT_EQ(properties.find("MountPoints"), "/media/a /mnt/b c");
    // A drive the service does not know reads as an empty tray.
    EXPECT_EQ(properties.find("MediaLoadState"), "NoMedia");
    EXPECT_EQ(properties.find("MediaType"), "Unsupported");
    EXPECT_EQ(properties.find("RecorderKind"), "Drive");
    // Eleven is the sum of five identity fields, two numbered mount points, the joined list, the
    // load state, the media type and the recorder kind. The total grows with the number of mount
    // points, and a newly added property has to be counted here.
    EXPECT_EQ(properties.getVariables().size(), 11u);
    EXPECT_THROW(device.getMountPoint(2), std::out_of_range);
    // The program's own recorder of disc images has no maker: the language files name it.
    info.pseudo = true;
    Device pseudo(info);
    Translation::VariableSet pseudoProperties;
    KVController::fillRecorderProperties(pseudo, pseudoProperties);
    EXPECT_EQ(pseudoProperties.find("RecorderKind"), "ImageFile");
}

// Files for the image tests.
class DiscRecImage : public ::testing::Test {
protected:
    // Creates a source file with repeatable content and returns its path. The multiplier 131 is
    // odd, so the bytes run through all 256 values before they repeat. The name adds only its
    // length, so two names of equal length give the same byte sequence, and such files differ only
    // in size.
    std::string makeFile(const std::string& name, std::size_t size)
    {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + name.size()) & 0xFF);
        const std::string path = m_folder.file(name);
        KvTest::writeWholeFile(path, bytes);
        return path;
    }

    // A pseudo-recorder of 5,000 sectors writing into discs, as the fixture's manager sees it.
    Device* addRecorder(const KvTest::TempFolder& discs)
    {
        std::string error;
        const std::string spec = "stdio:" + discs.path() + ",sectors=5000";
        EXPECT_EQ(DriveService::instance().addPseudoRecorder(spec, error), Utils::resOK) << error;
        // The recorder is registered with the service, not with the manager, so the manager has to
        // refresh before it can find it. The id is the settings text without its options. The
        // lookup may yield null, which callers assert against before using the pointer.
        m_manager.refresh();
        return m_manager.findRecorder("stdio:" + discs.path());
    }

    // GoogleTest builds a new fixture for each test, so the source folder and the manager are not
    // shared between tests, unlike the service behind them.
    KvTest::TempFolder m_folder{"discrec-image"};
    Manager m_manager;
};

TEST_F(DiscRecImage, AddFileFoldersEntriesAndRefusals)
{
    FileSystem fs;
    ASSERT_EQ(fs.chooseImageDefaults(100000), Utils::resOK);
    const std::string source = makeFile("c.jpg", 5000);
    // Both slashes separate folders, even mixed in one target. This call makes three entries, a,
    // a/b and the file; the next one reuses both folders and adds only d.jpg, giving four.
    EXPECT_EQ(fs.addFile(source, "a/b\\c.jpg"), Utils::resOK);
    EXPECT_EQ(fs.getEntryCount(), 3u);
    EXPECT_EQ(fs.addFile(source, "a\\b/d.jpg"), Utils::resOK);
    EXPECT_EQ(fs.getEntryCount(), 4u);
    // Once entries exist the defaults cannot change.
    EXPECT_EQ(fs.chooseImageDefaults(5), Utils::resNotEmpty);
    // An empty target is refused before the source is opened.
    EXPECT_EQ(fs.addFile(m_folder.file("absent"), ""), Utils::resInvalidParameter);
    // A missing source, a folder and empty or dot pieces.
    EXPECT_EQ(fs.addFile(m_folder.file("absent"), "x.jpg"), Utils::resUnhandledOSError);
    EXPECT_EQ(fs.addFile(m_folder.path(), "x.jpg"), Utils::resUnhandledOSError);
    EXPECT_EQ(fs.addFile(source, "/lead.jpg"), Utils::resInvalidParameter);
    EXPECT_EQ(fs.addFile(source, "a//x.jpg"), Utils::resInvalidParameter);
    EXPECT_EQ(fs.addFile(source, "a/../x.jpg"), Utils::resInvalidParameter);
    // A trailing slash leaves an empty last piece, so the file would have no name.
    EXPECT_EQ(fs.addFile(source, "a/"), Utils::resInvalidParameter);
    // A name already in the folder.
    EXPECT_EQ(fs.addFile(source, "a/b/c.jpg"), Utils::resUnhandledOSError);
    // A file where a folder is wanted.
    EXPECT_EQ(fs.addFile(source, "a/b/c.jpg/e.jpg"), Utils::resUnhandledOSError);
    // The count is still four, so none of the refused calls left a file or a half-made folder
    // behind.
    EXPECT_EQ(fs.getEntryCount(), 4u);
}

TEST_F(DiscRecImage, SpaceTestCountsTheLayout)
{
    const std::uint32_t empty = FileSystem::getEmptyImageSectors();
    // ISO 9660 reserves the first 16 sectors as the system area, so an image without files must
    // already be larger than that.
    ASSERT_GT(empty, 16u);
    {
        // A 0-byte file needs no sector: it fits an image with room for nothing else.
        FileSystem fs;
        // The free space equals the bare layout exactly. A single byte would take a whole
        // 2048-byte sector, one more than there is.
        fs.chooseImageDefaults(empty);
        EXPECT_EQ(fs.getUsedBlocks(), empty);
        EXPECT_EQ(fs.addFile(makeFile("zero", 0), "zero"), Utils::resOK);
        EXPECT_EQ(fs.addFile(makeFile("one", 1), "one"), Utils::resOutOfSpace);
        EXPECT_EQ(fs.getEntryCount(), 1u);
    }
    {
        // A file as large as all free sectors never fits; one sector less than the room
        // left by the layout does.
        const std::uint64_t free = 200;
        FileSystem fs;
        fs.chooseImageDefaults(free);
        EXPECT_EQ(fs.addFile(makeFile("full", free * 2048), "full"), Utils::resOutOfSpace);
        // With 200 free sectors the largest file that fits has 199 - empty sectors. The layout
        // must stay below that number, or this unsigned subtraction would wrap to a huge size.
        EXPECT_EQ(fs.addFile(makeFile("fits", (free - empty - 1) * 2048), "fits"), Utils::resOK);
        EXPECT_LE(fs.getUsedBlocks(), free);
        // The forecast must agree with addFile on the same numbers. Content plus layout filling
        // the disc exactly, 200 of 200 sectors, is already refused; one sector has to stay over.
        EXPECT_FALSE(BurnController::fitsOnDisc(free, 0, 0, free));
        EXPECT_FALSE(BurnController::fitsOnDisc(free - empty, 0, 0, free));
        EXPECT_TRUE(BurnController::fitsOnDisc(free - empty - 1, 0, 0, free));
    }
    {
        // Without a recorder's free sectors nothing fits.
        FileSystem fs;
        EXPECT_EQ(fs.getFreeMediaBlocks(), 0u);
        EXPECT_EQ(fs.addFile(makeFile("small", 10), "small"), Utils::resOutOfSpace);
    }
}

// The image reads its files only while the disc is written. A file cut short (or written
// to) after it was added, before or during the write, no longer is what was staged: the
// image says so, and refuses at once a file without the size the caller expects.
TEST_F(DiscRecImage, SourcesChangedAfterTheyWereAddedAreNamed)
{
    KvTest::TempFolder discs("discrec-cut");
    DriveService& service = DriveService::instance();
    Device* recorder = addRecorder(discs);
    const std::string kept = makeFile("kept.bin", 9000);
    const std::string cut = makeFile("cut.bin", 300000);
    const std::string touched = makeFile("touched.bin", 4000);
    ASSERT_NE(recorder, nullptr);
    FileSystem fs;
    ASSERT_EQ(fs.chooseImageDefaults(*recorder), Utils::resOK);
    // The third argument is the size the caller expects. It is optional, as the next call shows,
    // and a difference of one byte, 8999 against 9000, refuses the file without adding an entry.
    EXPECT_EQ(fs.addFile(kept, "kept.bin", 9000), Utils::resOK);
    EXPECT_EQ(fs.addFile(cut, "cut.bin"), Utils::resOK);
    EXPECT_EQ(fs.addFile(touched, "touched.bin", 4000), Utils::resOK);
    EXPECT_EQ(fs.addFile(kept, "again.bin", 8999), Utils::resIncompleteIO);
    EXPECT_EQ(fs.getEntryCount(), 3u);
    std::unique_ptr<FileSystemImage> image;
    ASSERT_EQ(fs.createResultImage(image), Utils::resOK);
    // The changes come after createResultImage, so they hit an image that is already laid out for
    // 300000 bytes of this file.
    std::filesystem::resize_file(cut, 1000);
    {
        // Opening for both reading and writing keeps the existing content; an output stream opened
        // for writing alone would empty the file. One byte is replaced and the length stays 4000,
        // so a comparison of sizes alone cannot notice it. The block closes the stream, which
        // flushes the byte before the write starts.
        std::ofstream out(touched, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(10);
        out.put('X');
    }
    // libisofs may notice a file that shrank before it reads it and fail the write; either
    // way the image names the file.
    const Utils::Result written = recorder->write(*image, nullptr);
    EXPECT_TRUE(written == Utils::resOK || written == Utils::resIOError) << Utils::resultName(written);
    service.removePseudoRecorders();
    // The earlier refusal of this same source with a wrong expected size must not mark it as
    // changed.
    EXPECT_FALSE(fs.hasSourceChanged(kept));
    EXPECT_TRUE(fs.hasSourceChanged(cut));
    EXPECT_TRUE(fs.hasSourceChanged(touched));
    // A path that was never staged counts as changed, so a caller who asks about the wrong path is
    // not told that all is well.
    EXPECT_TRUE(fs.hasSourceChanged(m_folder.file("never-added.bin")));
}

// A link planted under the disc's name after the recorder said the disc was blank: the
// write opens the disc file itself, following no link, and fails; the link's target is
// never made.
TEST_F(DiscRecImage, ADiscLinkPlantedAfterTheMediaCheckIsNotWrittenThrough)
{
    KvTest::TempFolder discs("discrec-link");
    DriveService& service = DriveService::instance();
    Device* recorder = addRecorder(discs);
    ASSERT_NE(recorder, nullptr);
    // This query has to come before the link is made, because the test is about the time between
    // the media check and the write.
    ASSERT_EQ(recorder->getMediaStatus(), msLoadedBlank);
    FileSystem fs;
    ASSERT_EQ(fs.chooseImageDefaults(*recorder), Utils::resOK);
    ASSERT_EQ(fs.addFile(makeFile("a.bin", 3000), "a.bin"), Utils::resOK);
    std::unique_ptr<FileSystemImage> image;
    ASSERT_EQ(fs.createResultImage(image), Utils::resOK);
    const std::string target = m_folder.file("target.iso");
    // The target does not exist yet, so the link dangles. An open that followed it would create
    // the target, and that is how a write through the link would show.
    std::filesystem::create_symlink(target, discs.file("disc-001.iso"));
    EXPECT_NE(recorder->write(*image, nullptr), Utils::resOK);
    // The function exists follows links and so reports on the target, while is_symlink looks at
    // the link itself. Together they show that the target was not made and that the link was
    // neither removed nor replaced by a disc file.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(discs.file("disc-001.iso")));
    // A failed write must also give up its active state, or the service would go on reporting a
    // burn in progress.
    EXPECT_FALSE(service.isAnyWriteActive());
    service.removePseudoRecorders();
}

TEST_F(DiscRecImage, LongNamesAlikeInTheirFirst64StayApart)
{
    // The tools are looked for before a recorder is registered, so leaving early has nothing to
    // clean up in the shared service.
    if (!KvTest::toolExists("isoinfo") || !KvTest::toolExists("xorriso"))
        KV_SKIP_OR_FAIL() << "isoinfo or xorriso is not installed (scripts/setup.sh installs them)";
    KvTest::TempFolder discs("discrec-discs");
    DriveService& service = DriveService::instance();
    Device* recorder = addRecorder(discs);
    // Both names begin with the same 111 characters, the stem and a dash. Cutting each at 64 would
    // therefore give two identical names in one folder.
    const std::string stem(110, 'n');
    const std::string nameA = stem + "-first-A.bin";
    const std::string nameB = stem + "-other-B.bin";
    ASSERT_EQ(nameA.size(), 122u);
    const std::string a = makeFile(nameA, 3000);
    // The names are equally long, so makeFile gives both files the same byte sequence and only the
    // sizes reveal a mix-up. 4097 bytes is one more than two sectors, which forces a third, mostly
    // padded one.
    const std::string b = makeFile(nameB, 4097);
    ASSERT_NE(recorder, nullptr);
    FileSystem fs;
    ASSERT_EQ(fs.chooseImageDefaults(*recorder), Utils::resOK);
    ASSERT_EQ(fs.addFile(a, nameA), Utils::resOK);
    ASSERT_EQ(fs.addFile(b, nameB), Utils::resOK);
    std::unique_ptr<FileSystemImage> image;
    ASSERT_EQ(fs.createResultImage(image), Utils::resOK);
    EXPECT_EQ(recorder->write(*image, nullptr), Utils::resOK);
    const std::string iso = discs.file("disc-001.iso");
    // The disc file must hold each block the image announced and nothing more. The ull suffix
    // makes the product 64 bits wide.
    EXPECT_EQ(std::filesystem::file_size(iso), image->getTotalBlocks() * 2048ull);
    service.removePseudoRecorders();

    // The -R listing shows the Rock Ridge names, which must appear uncut.
    const KvTest::ToolResult rr = KvTest::runTool("isoinfo", {"-R", "-f", "-i", iso});
    EXPECT_NE(rr.out.find("/" + nameA), std::string::npos) << rr.out;
    EXPECT_NE(rr.out.find("/" + nameB), std::string::npos) << rr.out;
    // Joliet shortens both names and keeps them distinct.
    const KvTest::ToolResult joliet = KvTest::runTool("isoinfo", {"-J", "-f", "-i", iso});
    std::vector<std::string> lines;
    std::string line;
    // Splits the listing into lines and drops blank ones. A line counts only once its newline is
    // seen, so the output has to end with one.
    for (char c : joliet.out) {
        if (c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Asserted rather than expected, because the next line indexes both elements.
    ASSERT_EQ(lines.size(), 2u) << joliet.out;
    EXPECT_NE(lines[0], lines[1]);
    const std::string out = discs.file("out");
    const KvTest::ToolResult x =
        KvTest::runTool("xorriso", {"-osirrox", "on", "-indev", iso, "-extract", "/", out});
    ASSERT_EQ(x.exitCode, 0) << x.err;
    // Comparing whole contents under the full names shows that each name leads to its own data and
    // that the padding of the last sector is not part of the file.
    EXPECT_EQ(KvTest::readWholeFile(out + "/" + nameA), KvTest::readWholeFile(a));
    EXPECT_EQ(KvTest::readWholeFile(out + "/" + nameB), KvTest::readWholeFile(b));
}

} // namespace
