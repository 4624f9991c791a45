// The Linux device-operation manager against a scripted transport: the probe and its
// decision table, master and slave behind a bridge, the ATA route fallback, SG_IO transport
// failures and the descriptors it opens and closes.

#include "DevOpTestSupport.h"
#include "FakeSystemProbe.h"
#include "devices/Linux/src/DeviceOperationManagerLinux.h"
#include "devices/src/DevOp/ATACommandIdentifyDevice.h"
#include "devices/src/DevOp/ATAIdentify.h"
#include "devices/src/DevOp/DeviceOperationManager.h"
#include "devices/src/DevOp/SCSICommandInquiry.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace DevOp;
using KvTest::DriveAnswer;
using KvTest::FakeDevOpTransport;
using KvTest::SgAnswer;
using KvTest::LogCapture;

namespace {

// The block built by the fake system probe is copied into a vector because the scripted answers
// carry their data as byte vectors. Tests later read the model back out of a command's buffer, so
// these strings must survive the round trip.
std::vector<std::uint8_t> identity(const std::string& model, const std::string& serial, const std::string& firmware)
{
    const auto data = KvTest::FakeSystemProbe::makeIdentity(model, serial, firmware);
    return {data.begin(), data.end()};
}

// Builds 18 bytes of fixed-format SCSI sense. 0x70 marks a current error, byte 7 gives the bytes
// that follow the first eight (18 - 8 = 10), and key, ASC and ASCQ sit at offsets 2, 12 and 13.
// The transport-failure test reads the key and ASC back through the inquiry's sense object.
std::vector<std::uint8_t> senseFixed(int key, int asc, int ascq)
{
    std::vector<std::uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = static_cast<std::uint8_t>(key);
    s[7] = 10;
    s[12] = static_cast<std::uint8_t>(asc);
    s[13] = static_cast<std::uint8_t>(ascq);
    return s;
}

// Status 0x02 is CHECK CONDITION and driver status 0x08 says that sense data came with it. The
// ioctl itself still succeeds, so the manager has to judge the outcome from the sense bytes.
SgAnswer checkCondition(std::vector<std::uint8_t> sense)
{
    SgAnswer a;
    a.status = 0x02;
    a.driverStatus = 0x08;
    a.sense = std::move(sense);
    return a;
}

SgAnswer good(std::vector<std::uint8_t> data = {})
{
    SgAnswer a;
    a.data = std::move(data);
    return a;
}

// Models the ioctl failing with an errno, unlike checkCondition(), where the request completes and
// the device reports the problem. The two lead to different results, so a script must pick the
// right one.
SgAnswer refused(int error)
{
    SgAnswer a;
    a.error = error;
    return a;
}

// Start of a standard INQUIRY answer: byte 0 is device type 0, byte 4 is the additional length
// (0x1F = 31), and the vendor field begins at byte 8.
const std::vector<std::uint8_t> kInquiry = {0x00, 0x00, 0x05, 0x02, 0x1F, 0, 0, 0, 'K', 'E', 'L', 'V', 'A', 'N', 'E', ' '};

// 0x85 is the opcode of ATA PASS-THROUGH (16). The scripts treat any other opcode as an ordinary
// SCSI command and answer it with kInquiry.
bool isPassThrough(const std::vector<std::uint8_t>& cdb) { return cdb[0] == 0x85; }
// Byte 13 of the 16-byte pass-through CDB is the ATA device register, whose bit 4 selects the
// slave. Call isPassThrough() first: a six-byte INQUIRY has no byte 13, and the index would run
// past its end.
bool isSlave(const std::vector<std::uint8_t>& cdb) { return (cdb[13] & 0x10) != 0; }

// Device behaviours, each a set of scripts on the transport.
void ataDisk(FakeDevOpTransport& t, const std::vector<std::uint8_t>& id)
{
    // The identity is captured by value because the script stays on the transport after this
    // function's arguments are gone. The master position returns it and the slave position aborts
    // (sense key 0x0B), which is why the probe table expects preset 0.
    t.onSgIo = [id](const std::vector<std::uint8_t>& cdb) {
        if (isPassThrough(cdb))
            return isSlave(cdb) ? checkCondition(senseFixed(0x0B, 0, 0)) : good(id);
        return good(kInquiry);
    };
    t.onDriveCommand = [id](const std::uint8_t*) { return DriveAnswer{0, id}; };
    // Accepts the task request as well. The table still expects SMART to be reported as
    // unavailable for this disk, as its identity is already obtained through pass-through.
    t.onDriveTask = [](const std::uint8_t*) { return 0; };
}

void scsiOnly(FakeDevOpTransport& t)
{
    // Sense key 5 with ASC 0x20 is ILLEGAL REQUEST, invalid operation code: the device does not
    // know the pass-through command. The drive-command and task scripts are left untouched, so a
    // test can add either one on top of this behaviour.
    t.onSgIo = [](const std::vector<std::uint8_t>& cdb) {
        return isPassThrough(cdb) ? checkCondition(senseFixed(5, 0x20, 0)) : good(kInquiry);
    };
}

} // namespace

// One row of the decision table: a script that shapes the device, then what open() must conclude
// from it. Kind, method, smart and preset are compared only when openResult is resOK; in failing
// rows they are just placeholders.
struct ProbeCase {
    // Becomes part of the generated test name, so GoogleTest needs it to be unique and made of
    // letters, digits or underscores.
    const char* name;
    std::function<void(FakeDevOpTransport&)> script;
    Utils::Result openResult;
    DeviceKind kind;
    AccessMethod method;
    bool smart;
    // 0 means master, 1 means slave, and -1 means that the probe settled on no device number.
    std::int32_t preset;
};

class DevOpLinuxProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DevOpLinuxProbe, DecisionTable)
{
    const ProbeCase& c = GetParam();
    auto transport = std::make_shared<FakeDevOpTransport>();
    // The script has to be in place before open(), since the probe sends its requests from there.
    c.script(*transport);
    Devices::Linux::SystemContext context;
    context.transport = transport;
    {
        // The inner scope destroys the manager before the open and close counts are compared. The
        // transport is shared with this function, so its counters and request list can still be
        // read afterwards.
        auto manager = std::make_unique<DeviceOperationManagerLinux>(context);
        DeviceOperationManagerLinux* raw = manager.get();
        EXPECT_EQ(raw->open("/dev/sdx", false), c.openResult);
        if (c.openResult == Utils::resOK) {
            EXPECT_EQ(raw->getDeviceKind(), c.kind);
            EXPECT_EQ(raw->getAccessMethod(), c.method);
            EXPECT_EQ(raw->isSMARTAvailable(), c.smart);
            EXPECT_EQ(raw->getPresetDeviceNumber(), c.preset);
            EXPECT_TRUE(raw->hasReadAccess());
            EXPECT_FALSE(raw->hasWriteAccess());
        } else {
            // A failed open must leave no handle behind, even where the node itself was opened and
            // the probe then rejected the device.
            EXPECT_EQ(raw->getHandle(), kInvalidHandle);
        }
    }
    EXPECT_EQ(transport->opened, transport->closed); // no descriptor outlives its manager
    // No SMART ENABLE OPERATIONS, ever: only RETURN SMART STATUS through the task request.
    for (const auto& r : transport->requests) {
        if (r.kind == "drivetask") {
            // Byte 1 carries the SMART subcommand: 0xDA is RETURN STATUS, while ENABLE OPERATIONS
            // would be 0xD8 and would change the drive's state.
            EXPECT_EQ(r.bytes[1], 0xDA);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probes, DevOpLinuxProbe,
    ::testing::Values(
        ProbeCase{"AtaDiskAnsweringPassThrough", [](auto& t) { ataDisk(t, identity("WDC WD10", "S1", "01.0")); },
                  Utils::resOK, dkATA, amATAPassThroughDirect, false, 0},
        ProbeCase{"PassThroughRefusedDriveCommandWorks",
                  [](auto& t) {
                      // Order matters: scsiOnly() installs the refusal of pass-through, then the
                      // drive-command script supplies the identity. The probe therefore lands on
                      // amATAPassThrough, with no device number.
                      scsiOnly(t);
                      const auto id = identity("OLD DISK", "S2", "1");
                      t.onDriveCommand = [id](const std::uint8_t*) { return DriveAnswer{0, id}; };
                  },
                  Utils::resOK, dkATA, amATAPassThrough, false, -1},
        ProbeCase{"BridgeAnsweringOnlyTheSlave",
                  [](auto& t) {
                      const auto id = identity("SLAVE DISK", "S3", "2");
                      // The mirror image of ataDisk(): the master position aborts and the slave
                      // returns the identity. That turns the result into ATA over SCSI with preset
                      // 1.
                      t.onSgIo = [id](const std::vector<std::uint8_t>& cdb) {
                          if (isPassThrough(cdb))
                              return isSlave(cdb) ? good(id) : checkCondition(senseFixed(0x0B, 0, 0));
                          return good(kInquiry);
                      };
                  },
                  Utils::resOK, dkATAOverSCSI, amATAOverSCSI, false, 1},
        ProbeCase{"BridgeWithOneDriveAnsweringBoth",
                  [](auto& t) {
                      const auto id = identity("SAME DISK", "S4", "3");
                      // The device bit makes no difference here, so both positions yield one and
                      // the same identity. The expected outcome equals that of a plain ATA disk:
                      // direct pass-through with preset 0.
                      t.onSgIo = [id](const std::vector<std::uint8_t>& cdb) {
                          // Master refused as a direct command (ERR in the returned status)
                          // but both positions answer the same drive over SCSI.
                          return isPassThrough(cdb) ? good(id) : good(kInquiry);
                      };
                  },
                  Utils::resOK, dkATA, amATAPassThroughDirect, false, 0},
        ProbeCase{"OnlySmartStatus",
                  [](auto& t) {
                      // A SMART status answer is enough to call the device ATA, but it provides no
                      // identity, so the access method stays amNone.
                      t.onDriveTask = [](const std::uint8_t*) { return 0; };
                  },
                  Utils::resOK, dkATA, amNone, true, -1},
        ProbeCase{"OnlySmartIdentify",
                  [](auto& t) {
                      const auto id = identity("SMART ONLY", "S5", "4");
                      t.onDriveCommand = [id](const std::uint8_t*) { return DriveAnswer{0, id}; };
                      // SG_IO fails as an ioctl here instead of returning sense. The drive-command
                      // answer must still be found, with the same outcome as when the device
                      // refuses pass-through by sense.
                      t.onSgIo = [](const std::vector<std::uint8_t>&) { return refused(ENOTTY); };
                  },
                  Utils::resOK, dkATA, amATAPassThrough, false, -1},
        ProbeCase{"ScsiOnly", [](auto& t) { scsiOnly(t); }, Utils::resOK, dkSCSI, amSCSIPassThroughDirect, false, -1},
        ProbeCase{"AllZeroIdentifyIsNoAnswer",
                  [](auto& t) {
                      // The transfer succeeds and returns 512 bytes, but they are all zero.
                      // Counting that as an identity would classify the device as ATA; the probe
                      // must go on to the INQUIRY answer and report SCSI.
                      t.onSgIo = [](const std::vector<std::uint8_t>& cdb) {
                          return isPassThrough(cdb) ? good(std::vector<std::uint8_t>(512, 0)) : good(kInquiry);
                      };
                  },
                  Utils::resOK, dkSCSI, amSCSIPassThroughDirect, false, -1},
        ProbeCase{"NothingAnswersLikeALoopDevice", [](auto&) {}, Utils::resInvalidParameter, dkNone, amNone, false,
                  -1},
        ProbeCase{"Partition", [](auto& t) { t.facts.partition = true; }, Utils::resOK, dkVolume, amUnknown, false,
                  -1},
        ProbeCase{"OpticalDrive",
                  [](auto& t) {
                      t.facts.optical = true;
                      // The device would answer an INQUIRY, so the rejection has to come from the
                      // optical fact and not from a silent device.
                      scsiOnly(t);
                  },
                  Utils::resInternalError, dkNone, amUnknown, false, -1},
        ProbeCase{"NodeCannotBeOpened", [](auto& t) { t.openError = EACCES; }, Utils::resAccessDenied, dkNone,
                  amUnknown, false, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevOpLinuxManager, VolumeAndOpticalSendNothing)
{
    for (const bool optical : {false, true}) {
        auto transport = std::make_shared<FakeDevOpTransport>();
        (optical ? transport->facts.optical : transport->facts.partition) = true;
        // A responsive device is scripted on purpose: the empty request list then shows that the
        // manager decided from the facts alone.
        scsiOnly(*transport);
        Devices::Linux::SystemContext context;
        context.transport = transport;
        LogCapture log;
        DeviceOperationManagerLinux manager(context);
        // The result is ignored because it differs between the two passes; the probe table checks
        // both values.
        manager.open("/dev/sr0", false);
        EXPECT_TRUE(transport->requests.empty());
        // Comparing with the loop variable checks presence in one pass and absence in the other,
        // so neither message may appear for the wrong kind of device.
        EXPECT_EQ(log.contains("Unhandled DeviceType 5"), optical);
        EXPECT_EQ(log.contains("DeviceType Volume"), !optical);
        EXPECT_FALSE(log.contains("Starting probe"));
    }
}

TEST(DevOpLinuxManager, MasterAndSlaveResolvedByTheKernelsNames)
{
    struct Case {
        const char* name;
        // Filled by position: the last four strings are vendor, model, revision and serial, the
        // names that get matched against the two identities.
        Devices::Linux::DeviceFacts facts;
        bool resolved;
        std::int32_t preset;
        // Text the log must contain. It pins down which attribute decided, since a right preset
        // could also come from the wrong comparison.
        const char* basis;
    };
    // The two identities differ in model, serial and firmware, so one matching name is enough to
    // tell them apart. For example, revision "S1" equals only the slave's firmware and gives
    // preset 1.
    const auto master = identity("MASTER MODEL", "MSERIAL", "M1");
    const auto slave = identity("SLAVE MODEL", "SSERIAL", "S1");
    const Case cases[] = {
        {"model", {"sdx", false, false, "", "SLAVE MODEL", "", ""}, true, 1, "based on Models 'SLAVE MODEL'"},
        {"vendor and model", {"sdx", false, false, "ACME", "MASTER MODEL", "", ""}, true, 0, "based on Models"},
        {"revision", {"sdx", false, false, "", "", "S1", ""}, true, 1, "based on Revision 'S1'"},
        {"serial", {"sdx", false, false, "", "", "", "MSERIAL"}, true, 0, "based on Serial 'MSERIAL'"},
        {"nothing matches", {"sdx", false, false, "", "OTHER", "X", "Y"}, false, -1, "Could not determine device number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<FakeDevOpTransport>();
        transport->facts = c.facts;
        // Capturing by reference works because both identities are declared outside the loop and
        // outlive the transport and manager of each pass.
        transport->onSgIo = [&](const std::vector<std::uint8_t>& cdb) {
            if (!isPassThrough(cdb))
                return good(kInquiry);
            // The direct route sees an error; over SCSI both positions answer.
            return isSlave(cdb) ? good(slave) : good(master);
        };
        Devices::Linux::SystemContext context;
        context.transport = transport;
        LogCapture log;
        DeviceOperationManagerLinux manager(context);
        // Opening must succeed in the last row too: an undetermined position leaves the preset at
        // -1 but does not make the device unusable.
        ASSERT_EQ(manager.open("/dev/sdx", false), Utils::resOK);
        EXPECT_TRUE(log.contains(c.basis)) << log.text();
        EXPECT_EQ(manager.getPresetDeviceNumber(), c.preset);
    }
}

TEST(DevOpLinuxManager, PresetSlaveSetsDeviceBitFour)
{
    const auto id = identity("SLAVE DISK", "S3", "2");
    auto transport = std::make_shared<FakeDevOpTransport>();
    transport->onSgIo = [id](const std::vector<std::uint8_t>& cdb) {
        if (isPassThrough(cdb))
            return isSlave(cdb) ? good(id) : checkCondition(senseFixed(0x0B, 0, 0));
        return good(kInquiry);
    };
    Devices::Linux::SystemContext context;
    context.transport = transport;
    // The front object probes during construction; the device kind is known below without a
    // separate open().
    DeviceOperationManager front(std::make_unique<DeviceOperationManagerLinux>(context), "/dev/sdx");
    ASSERT_EQ(front.getDeviceKind(), dkATAOverSCSI);
    // Drops the probe's requests, so that the counts and indexes below refer to the one executed
    // command.
    transport->requests.clear();
    LogCapture log;
    ATACommandIdentifyDevice identify;
    ASSERT_EQ(front.execute(identify), Utils::resOK);
    EXPECT_TRUE(log.contains("Using preset DN 1 for IDENTIFY DEVICE (MS 0)")) << log.text();
    ASSERT_EQ(transport->requests.size(), 1u);
    // An exact comparison: the slave bit is set and no other bit of the device register is.
    EXPECT_EQ(transport->requests[0].bytes[13], 0x10);
    EXPECT_EQ(transport->requests[0].timeoutMs, 10000u);
    // IDENTIFY DEVICE words 27 to 46, that is 20 words or 40 characters, hold the model. The
    // expected text has no padding, so the helper must strip the trailing blanks.
    EXPECT_EQ(ataIdentifyString(identify.getBuffer(), 27, 20), "SLAVE DISK");
}

TEST(DevOpLinuxManager, UndefinedMasterSlaveWithoutPresetIsRefused)
{
    auto transport = std::make_shared<FakeDevOpTransport>();
    scsiOnly(*transport);
    Devices::Linux::SystemContext context;
    context.transport = transport;
    DeviceOperationManagerLinux manager(context);
    ASSERT_EQ(manager.open("/dev/sdx", false), Utils::resOK);
    transport->requests.clear();
    ATACommandIdentifyDevice identify;
    // Calls the SCSI route directly instead of going through execute(). The probe found no
    // position (preset -1) and the command names none, so the manager must refuse before sending
    // anything rather than pick a drive.
    EXPECT_EQ(manager.ataOverSCSI(identify), Utils::resInvalidConfiguration);
    EXPECT_TRUE(transport->requests.empty());
}

TEST(DevOpLinuxManager, BufferedFallbackIsSettledOnce)
{
    auto transport = std::make_shared<FakeDevOpTransport>();
    scsiOnly(*transport);
    const auto id = identity("OLD DISK", "S2", "1");
    transport->onDriveCommand = [id](const std::uint8_t*) { return DriveAnswer{0, id}; };
    Devices::Linux::SystemContext context;
    context.transport = transport;
    auto manager = std::make_unique<DeviceOperationManagerLinux>(context);
    // The raw pointer remains valid after the move below, because the front object then owns the
    // manager and keeps it alive.
    DeviceOperationManagerLinux* raw = manager.get();
    DeviceOperationManager front(std::move(manager), "/dev/sdx");
    ASSERT_EQ(raw->getATAPassThroughMode(), -1); // the probe's requests do not settle it
    transport->requests.clear();

    ATACommandIdentifyDevice first;
    ASSERT_EQ(front.execute(first), Utils::resOK);
    // Mode values as used here: -1 undecided, 0 direct SG_IO, 1 the buffered drive-command
    // request. The counts that follow show one direct attempt, refused as an unknown opcode, and
    // then one fallback.
    EXPECT_EQ(raw->getATAPassThroughMode(), 1);
    EXPECT_EQ(transport->count("sgio"), 1u);
    EXPECT_EQ(transport->count("drivecmd"), 1u);
    // The four-byte drive-command request begins with the opcode 0xEC, IDENTIFY DEVICE, and ends
    // with a sector count of 1 for the 512 bytes returned.
    EXPECT_EQ(transport->requests.back().bytes, (std::vector<std::uint8_t>{0xEC, 1, 0, 1}));
    EXPECT_EQ(ataIdentifyString(first.getBuffer(), 27, 20), "OLD DISK");

    transport->requests.clear();
    ATACommandIdentifyDevice second;
    ASSERT_EQ(front.execute(second), Utils::resOK);
    // With the mode settled, the second command goes straight to the fallback. A further SG_IO
    // attempt would make this count 2.
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].kind, "drivecmd");

    // What the drive-command request cannot carry is refused before anything is sent.
    transport->requests.clear();
    // A fresh command is used for each of the three cases, so that DMA, outgoing data or 48-bit
    // addressing is the single difference from the command that just worked.
    ATACommandIdentifyDevice dma;
    dma.setUseDMA(true);
    EXPECT_EQ(front.execute(dma), Utils::resNotSupported);
    ATACommandIdentifyDevice out;
    out.setDirection(ddOut);
    EXPECT_EQ(front.execute(out), Utils::resNotSupported);
    ATACommandIdentifyDevice wide;
    wide.setLBA48(true);
    EXPECT_EQ(front.execute(wide), Utils::resNotSupported);
    EXPECT_TRUE(transport->requests.empty());
}

TEST(DevOpLinuxManager, DirectFailureForAnotherReasonKeepsDirectMode)
{
    auto transport = std::make_shared<FakeDevOpTransport>();
    ataDisk(*transport, identity("WDC WD10", "S1", "01.0"));
    Devices::Linux::SystemContext context;
    context.transport = transport;
    auto manager = std::make_unique<DeviceOperationManagerLinux>(context);
    DeviceOperationManagerLinux* raw = manager.get();
    DeviceOperationManager front(std::move(manager), "/dev/sdx");
    ASSERT_EQ(front.getDeviceKind(), dkATA);
    // Replaced after the probe, so the device is already known as ATA. EACCES says nothing about
    // pass-through being unsupported, so it must be returned to the caller instead of starting the
    // fallback.
    transport->onSgIo = [](const std::vector<std::uint8_t>&) { return refused(EACCES); };
    transport->requests.clear();
    ATACommandIdentifyDevice identify;
    EXPECT_EQ(front.execute(identify), Utils::resAccessDenied);
    EXPECT_EQ(raw->getATAPassThroughMode(), 0);
    // The drive-command script from ataDisk() is still installed and would have answered; a count
    // of zero therefore proves that the fallback was not tried.
    EXPECT_EQ(transport->count("drivecmd"), 0u);
    EXPECT_EQ(raw->getLastOSError(), EACCES);
}

TEST(DevOpLinuxManager, ReRunShowsOnlyItsOwnStatus)
{
    auto transport = std::make_shared<FakeDevOpTransport>();
    const auto id = identity("WDC WD10", "S1", "01.0");
    ataDisk(*transport, id);
    Devices::Linux::SystemContext context;
    context.transport = transport;
    DeviceOperationManager front(std::make_unique<DeviceOperationManagerLinux>(context), "/dev/sdx");
    ATACommandIdentifyDevice identify;
    // First run: the drive reports ABRT through an ATA Return descriptor.
    transport->onSgIo = [](const std::vector<std::uint8_t>&) {
        // Descriptor-format sense (0x72) of 22 bytes, so byte 7 is 22 - 8 = 14. The descriptor at
        // offset 8 has type 9 and length 12; the ATA error is at offset 11 (0x04, ABRT) and the
        // status at offset 21 (0x51).
        return checkCondition({0x72, 0, 0, 0, 0, 0, 0, 14, 9, 12, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x51});
    };
    // The result is resOK because the transport delivered an answer. A caller has to look at the
    // command's own status and error registers to see that the drive aborted it.
    ASSERT_EQ(front.execute(identify), Utils::resOK);
    EXPECT_EQ(identify.getStatus(), 0x51);
    EXPECT_EQ(identify.getError(), 0x04);
    // Second run: GOOD without sense.
    transport->onSgIo = [id](const std::vector<std::uint8_t>&) { return good(id); };
    // The same command object runs again on purpose. The GOOD answer brings no registers, so a
    // status of 0x51 here would be a leftover from the first run.
    ASSERT_EQ(front.execute(identify), Utils::resOK);
    EXPECT_FALSE(identify.hasError());
    EXPECT_EQ(identify.getStatus(), 0);
}

TEST(DevOpLinuxManager, TransportFailuresOfSgIo)
{
    struct Case {
        const char* name;
        SgAnswer answer;
        Utils::Result result;
    };
    auto with = [](std::uint8_t status, std::uint16_t host, std::uint16_t driver, std::vector<std::uint8_t> sense) {
        SgAnswer a;
        a.status = status;
        a.hostStatus = host;
        a.driverStatus = driver;
        a.sense = std::move(sense);
        return a;
    };
    // The check-condition rows show the rule: without sense there is nothing to interpret and the
    // result is resIOError, while with sense the request counts as delivered and the caller reads
    // the reason from the command.
    const Case cases[] = {
        {"host time-out", with(0, 0x03, 0, {}), Utils::resTimeout},
        {"driver time-out", with(0, 0, 0x06, {}), Utils::resTimeout},
        {"no connection", with(0, 0x01, 0, {}), Utils::resIOError},
        {"bus reset", with(0, 0x08, 0, {}), Utils::resIOError},
        {"driver error", with(0, 0, 0x04, {}), Utils::resIOError},
        {"check condition without sense", with(0x02, 0, 0, {}), Utils::resIOError},
        {"busy without sense", with(0x08, 0, 0, {}), Utils::resIOError},
        {"ioctl EIO", refused(EIO), Utils::resIOError},
        {"ioctl EINVAL", refused(EINVAL), Utils::resInvalidParameter},
        {"ioctl ENOTTY", refused(ENOTTY), Utils::resInvalidRequestType},
        {"check condition with sense", with(0x02, 0, 0x08, senseFixed(5, 0x24, 0)), Utils::resOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<FakeDevOpTransport>();
        scsiOnly(*transport);
        Devices::Linux::SystemContext context;
        context.transport = transport;
        DeviceOperationManager front(std::make_unique<DeviceOperationManagerLinux>(context), "/dev/sdx");
        ASSERT_EQ(front.getDeviceKind(), dkSCSI);
        const SgAnswer answer = c.answer;
        // The failure is installed only after the probe has identified a healthy SCSI device;
        // otherwise the probe itself would meet it and the front object would not reach dkSCSI.
        transport->onSgIo = [answer](const std::vector<std::uint8_t>&) { return answer; };
        SCSICommandInquiry inquiry;
        EXPECT_EQ(front.execute(inquiry), c.result);
        if (c.result == Utils::resOK) {
            EXPECT_EQ(inquiry.getSense().getSenseKey(), 5u);
            EXPECT_EQ(inquiry.getSense().getASC(), 0x24);
        }
    }
}

TEST(DevOpLinuxManager, SenseAreaAndInquiryRequest)
{
    // The three sizes stand for no sense at all, exactly the 128 bytes that the manager keeps, and
    // more than that.
    for (const std::size_t written : {std::size_t{0}, std::size_t{128}, std::size_t{200}}) {
        auto transport = std::make_shared<FakeDevOpTransport>();
        scsiOnly(*transport);
        Devices::Linux::SystemContext context;
        context.transport = transport;
        DeviceOperationManagerLinux manager(context);
        ASSERT_EQ(manager.open("/dev/sdx", false), Utils::resOK);
        transport->onSgIo = [written](const std::vector<std::uint8_t>&) {
            auto sense = senseFixed(6, 0x29, 0);
            sense.resize(written, 0);
            // Byte 7 must agree with the resized length: 128 - 8 = 120 and 200 - 8 = 192. The
            // guard also keeps the write away from an empty vector.
            if (written)
                sense[7] = static_cast<std::uint8_t>(written - 8 > 255 ? 255 : written - 8);
            return checkCondition(sense);
        };
        SCSICommandInquiry inquiry;
        if (written == 0) {
            EXPECT_EQ(manager.execute(inquiry), Utils::resIOError); // CHECK CONDITION, no sense
            continue;
        }
        ASSERT_EQ(manager.execute(inquiry), Utils::resOK);
        // Holds for both remaining sizes: 128 bytes are kept whole, and 200 are cut to 128.
        EXPECT_EQ(inquiry.getSense().getLength(), 128u);
        const auto& request = transport->requests.back();
        // Bytes 3 and 4 are the allocation length, high byte first: 0x0400 = 1024, which must
        // equal the transfer length checked next.
        EXPECT_EQ(request.bytes, (std::vector<std::uint8_t>{0x12, 0, 0, 4, 0, 0}));
        EXPECT_EQ(request.length, 1024u);
        EXPECT_EQ(request.direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(request.timeoutMs, 4000u);
    }
}

TEST(DevOpLinuxManager, HandlesAndExclusiveOpen)
{
    auto transport = std::make_shared<FakeDevOpTransport>();
    scsiOnly(*transport);
    // Fails exclusive opens while a shared one still succeeds, so the manager has to fall back to
    // sharing.
    transport->exclusiveOpenError = EBUSY;
    transport->writable = true;
    Devices::Linux::SystemContext context;
    context.transport = transport;
    {
        DeviceOperationManagerLinux manager(context);
        ASSERT_EQ(manager.open("/dev/sdx", true), Utils::resOK);
        EXPECT_FALSE(manager.isExclusive()); // held elsewhere: shared
        EXPECT_TRUE(manager.hasWriteAccess());
        EXPECT_FALSE(transport->lastOpenExclusive);
        const DeviceHandle held = manager.getHandle();
        EXPECT_EQ(manager.open("/dev/sdx", false), Utils::resBusy);
        // Another path is given to show that the refusal depends on a handle being held already
        // and not on which device it belongs to.
        EXPECT_EQ(manager.setHandle("/dev/sdy", 5, false, false, true, true), Utils::resBusy);
        EXPECT_EQ(manager.getHandle(), held);

        class Other : public Operation {
        public:
            // Casts a number to the operation kind to get an operation that the manager does not
            // implement; it must be refused before anything reaches the transport.
            Other() : Operation(static_cast<EOperationKind>(9)) {}
        } other;
        transport->requests.clear();
        EXPECT_EQ(manager.execute(other), Utils::resNotImplemented);
        EXPECT_TRUE(transport->requests.empty());
    }
    // One successful open in total: the failed exclusive attempt is not counted, and the refused
    // second open() must not have opened a descriptor.
    EXPECT_EQ(transport->opened, 1);
    EXPECT_EQ(transport->closed, 1);
    // A handle that came from the caller is never closed.
    {
        DeviceOperationManagerLinux manager(context);
        ASSERT_EQ(manager.setHandle("/dev/sdx", 42, false, false, true, true), Utils::resOK);
        EXPECT_EQ(manager.getHandle(), 42);
    }
    // The count still stands at 1 from the first block, so destroying the second manager left the
    // caller's handle 42 open.
    EXPECT_EQ(transport->closed, 1);
}
