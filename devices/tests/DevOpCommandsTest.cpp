// The portable half of the device-operation layer: ATA task files, the SCSI CDBs that carry
// them, sense decoding, command buffers and the front's hooks.

#include "DevOpTestSupport.h"
#include "devices/src/DevOp/ATACommandIdentifyDevice.h"
#include "devices/src/DevOp/ATAIdentify.h"
#include "devices/src/DevOp/DeviceOperationManager.h"
#include "devices/src/DevOp/SCSICommandATAPassThrough.h"
#include "devices/src/DevOp/SCSICommandATAPassThroughCC.h"
#include "devices/src/DevOp/SCSICommandInquiry.h"
#include "devices/src/DevOp/SCSISense.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace DevOp;

namespace {

// The bytes come out as lower-case pairs with single spaces between them, and the expected strings
// in the tests must have that form.
std::string hex(const std::uint8_t* data, std::size_t length)
{
    std::ostringstream out;
    writeHexBytes(out, data, length);
    return out.str();
}

// Taking int lets the tests write plain literals without casts; each value is cut to its low eight
// bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

using KvTest::LogCapture;

// A general ATA command to build task files with.
class TestATACommand : public ATACommand {
public:
    // Accepting everything lets the tests fill task files with combinations that a real command
    // might refuse.
    bool validate() override { return true; }
};

} // namespace

TEST(DevOpATACommand, SetLBAFitsTwentyEightAndFortyEightBits)
{
    struct Case {
        bool lba48;
        std::uint64_t lba;
        bool accepted;
    };
    // The pairs sit on both sides of each limit: 2^28 - 1 is the last address that fits in 28 bits
    // and 2^48 - 1 the last in 48.
    const Case cases[] = {
        {false, (1ull << 28) - 1, true}, {false, 1ull << 28, false},
        {true, (1ull << 48) - 1, true},  {true, 1ull << 48, false},
        {false, 0x0123456, true},        {true, 0x123456789ABull, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lba);
        TestATACommand command;
        command.setLBA48(c.lba48);
        // A 28-bit address keeps its top four bits in the low half of the device register. The
        // high half is filled beforehand to show that setLBA leaves it alone.
        command.currentTaskFile()[tfDevice] = 0xE0;
        LogCapture log;
        EXPECT_EQ(command.setLBA(c.lba), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(command.getLBA(), c.lba);
            // For 2^28 - 1 the register becomes 0xEF, and its high half is still 0xE0.
            EXPECT_EQ(command.getDeviceHighBits(), 0xE0);
        } else {
            // A refused address leaves the registers untouched, so the fresh command still answers
            // 0.
            EXPECT_EQ(command.getLBA(), c.lba48 ? 0u : 0u);
            EXPECT_NE(log.text().find(c.lba48 ? " - Doesn't fit in 48 bits" : " - Doesn't fit in 28 bits"),
                      std::string::npos);
        }
    }
    TestATACommand command;
    // No bit width is set here, so this also shows that a new command uses 28-bit addressing:
    // address bits 24 to 27 are all ones and fill the low half of the device register.
    ASSERT_TRUE(command.setLBA((1ull << 28) - 1));
    EXPECT_EQ(command.currentTaskFile()[tfDevice] & 0x0F, 0x0F);
}

TEST(DevOpATACommand, MasterSlaveAndStatusBits)
{
    TestATACommand command;
    // Bit 4 of the device register selects the drive. Choosing the slave turns 0xA3 into 0xB3, and
    // choosing the master turns it back, with the other bits kept.
    command.currentTaskFile()[tfDevice] = 0xA3;
    command.setMasterSlave(msSlave);
    EXPECT_EQ(command.currentTaskFile()[tfDevice], 0xB3);
    command.setMasterSlave(msMaster);
    EXPECT_EQ(command.currentTaskFile()[tfDevice], 0xA3);
    // The high half A gives way to 4 and the low half 3, which can hold address bits, stays.
    command.setDeviceHighBits(0x40);
    EXPECT_EQ(command.currentTaskFile()[tfDevice], 0x43);

    command.currentResult()[rrError] = 0x04;
    command.currentResult()[rrStatus] = 0x50;
    EXPECT_EQ(command.getError(), 0); // ERR clear: the error register means nothing
    // Bit 0 of the status is ERR. With 0x51 it is set, so the same error register value now
    // counts.
    command.currentResult()[rrStatus] = 0x51;
    EXPECT_EQ(command.getError(), 0x04);
    // 0x71 is 0x51 with bit 5, the device fault bit, added.
    command.currentResult()[rrStatus] = 0x71;
    EXPECT_TRUE(command.hasDeviceFault());

    // A re-run starts from cleared result registers.
    command.prepare();
    EXPECT_EQ(command.getStatus(), 0);
    EXPECT_FALSE(command.hasError());
}

TEST(DevOpATACommand, IdentifyDeviceDefaultsAndDescribe)
{
    ATACommandIdentifyDevice identify;
    EXPECT_EQ(identify.getKind(), okATA);
    EXPECT_EQ(identify.getBufferSectors(), 1);
    EXPECT_EQ(identify.getBufferSize(), 512u);
    EXPECT_NE(identify.getBuffer(), nullptr);
    // The buffer starts on a 4,096-byte boundary, not merely where a plain allocation would happen
    // to put it.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(identify.getBuffer()) % 4096, 0u);
    // The sector count register matches the one-sector buffer: 1 sector, 512 bytes.
    EXPECT_EQ(identify.getSectorCount(), 1u);
    EXPECT_EQ(identify.getTimeoutSeconds(), 10u);
    EXPECT_EQ(describeCommand(identify), "IDENTIFY DEVICE (MS 0)");
}

TEST(DevOpATACommand, BufferResizeKeepsPrefix)
{
    TestATACommand command;
    ASSERT_TRUE(command.setBufferSectors(1));
    std::uint8_t* first = command.getBuffer();
    std::memset(first, 0x5A, 512);
    ASSERT_TRUE(command.setBufferSectors(1));
    EXPECT_EQ(command.getBuffer(), first); // same size: same buffer
    // Growing may move the buffer, so the old pointer must not be used from here on; the lines
    // below ask for it again. The first 512 bytes are carried over.
    ASSERT_TRUE(command.setBufferSectors(3));
    EXPECT_EQ(command.getBufferSize(), 1536u);
    EXPECT_EQ(command.getBuffer()[0], 0x5A);
    EXPECT_EQ(command.getBuffer()[511], 0x5A);
    // Zero sectors is a valid request: it succeeds and leaves the command without a buffer, as
    // commands that transfer no data need.
    ASSERT_TRUE(command.setBufferSectors(0));
    EXPECT_EQ(command.getBuffer(), nullptr);
    EXPECT_EQ(command.getBufferSize(), 0u);
}

TEST(DevOpATAIdentify, StringsNamesAndVersions)
{
    // Identify strings store the two characters of each word swapped. Word 27 starts at byte 54,
    // so 'a', 'M' reads as "Ma", and word 28 reads as 'x' and a zero, which is not part of the
    // result.
    std::uint8_t block[512] = {};
    // Bytes in memory a, M, 0, x: words "Ma" and "x\0".
    block[54] = 'a';
    block[55] = 'M';
    block[56] = 0;
    block[57] = 'x';
    EXPECT_EQ(ataIdentifyString(block, 27, 2), "Max");
    EXPECT_EQ(ataIdentifyString(block, 10, 10), "");
    // Words 250 to 269 would reach byte 540. Reading has to end at byte 512, and the words that
    // remain are zero, so the string is empty.
    EXPECT_EQ(ataIdentifyString(block, 250, 20), ""); // clipped to the block

    EXPECT_STREQ(getATACommandName(0xEC), "IDENTIFY DEVICE");
    EXPECT_STREQ(getATACommandName(0xC3), "WRITE MULTIPLE");
    EXPECT_STREQ(getATACommandName(0xC5), "<UNKNOWN>");
    EXPECT_STREQ(ataMinorVersionName(0x0023), "Reserved");
    EXPECT_STREQ(ataMinorVersionName(0x0005), "Obsolete");
    EXPECT_STREQ(ataMinorVersionName(0xFFFF), "Minor version is not reported");
    // Each set bit of the major version word stands for a supported standard, and the highest one
    // gives the name. 0x0050 has bits 4 and 6 set, so the answer is version 6.
    EXPECT_STREQ(ataMajorVersionName(0x0050), "ATA/ATAPI-6");
    EXPECT_STREQ(ataMajorVersionName(0x0007), "Unknown");
}

TEST(DevOpATAIdentify, UsableDataNeedsModelAndChecksum)
{
    std::uint8_t block[512] = {};
    EXPECT_FALSE(isUsableIdentifyData(block)); // all zero
    // The block is no longer all zero, but the model name, words 27 to 46 or bytes 54 to 93, is
    // still empty.
    block[0] = 0x40;
    EXPECT_FALSE(isUsableIdentifyData(block)); // blank model
    // Because of the swapped bytes, byte 55 is the first character of the model.
    block[55] = 'K';
    EXPECT_TRUE(isUsableIdentifyData(block)); // no checksum signature: not checked
    // 0xA5 in byte 510 says that byte 511 is a checksum making the sum of all 512 bytes zero
    // modulo 256. Here 0x40 + 0x4B + 0xA5 is 0x130, which leaves 0x30, so a checksum of 0 is
    // wrong.
    block[510] = 0xA5;
    block[511] = 0x00;
    EXPECT_FALSE(isUsableIdentifyData(block)); // signature with a wrong sum
    std::uint8_t sum = 0;
    for (int i = 0; i < 511; ++i)
        sum = static_cast<std::uint8_t>(sum + block[i]);
    // The negated sum completes the block: 0x30 becomes 0xD0, and together they make 0x100, which
    // is 0 in eight bits.
    block[511] = static_cast<std::uint8_t>(-sum);
    EXPECT_TRUE(isUsableIdentifyData(block));

    std::uint8_t other[512];
    std::memcpy(other, block, 512);
    // The change also breaks the checksum of the copy, so sameIdentity must compare the names
    // without checking the sum.
    other[0] = 0x99; // outside the names
    EXPECT_TRUE(sameIdentity(block, other));
    // Byte 47 is the first character of the firmware revision, which starts at word 23.
    other[47] = 'X'; // firmware revision
    EXPECT_FALSE(sameIdentity(block, other));
}

TEST(DevOpSCSICommand, ATAPassThroughCDBs)
{
    struct Case {
        const char* name;
        EDataDirection direction;
        std::uint32_t commandId;
        bool lba48, dma;
        std::uint8_t sectorCount;
        EMasterSlave ms;
        const char* cdb;
    };
    // Byte 1 is the protocol shifted left by one, plus 1 for a 48-bit command: PIO in is 4, so 08
    // or 09. In byte 2, 8 means data towards the host, 4 counts in blocks, and the low two bits
    // say where the length stands. With a one-sector buffer a count of 1 gives 2 there, counts of
    // 0 and 2 give 3, and a command without data gives 0.
    const Case cases[] = {
        {"identify master", ddIn, 0xEC, false, false, 1, msMaster, "85 08 0e 00 00 00 01 00 00 00 00 00 00 00 ec 00"},
        {"identify slave", ddIn, 0xEC, false, false, 1, msSlave, "85 08 0e 00 00 00 01 00 00 00 00 00 00 10 ec 00"},
        {"count 0", ddIn, 0xEC, false, false, 0, msMaster, "85 08 0f 00 00 00 00 00 00 00 00 00 00 00 ec 00"},
        {"48-bit", ddIn, 0x24, true, false, 1, msMaster, "85 09 0e 00 00 00 01 00 00 00 00 00 00 00 24 00"},
        {"dma read", ddIn, 0xC8, false, true, 1, msMaster, "85 14 0e 00 00 00 01 00 00 00 00 00 00 00 c8 00"},
        {"dma read ext", ddIn, 0x25, true, true, 1, msMaster, "85 15 0e 00 00 00 01 00 00 00 00 00 00 00 25 00"},
        {"device reset", ddNone, 0x08, false, false, 0, msMaster, "85 12 04 00 00 00 00 00 00 00 00 00 00 00 08 00"},
        {"non-data", ddNone, 0xE0, false, false, 0, msMaster, "85 06 04 00 00 00 00 00 00 00 00 00 00 00 e0 00"},
        {"pio out", ddOut, 0x30, false, false, 1, msMaster, "85 0a 06 00 00 00 01 00 00 00 00 00 00 00 30 00"},
        {"dma out", ddOut, 0xCA, false, true, 2, msMaster, "85 16 07 00 00 00 02 00 00 00 00 00 00 00 ca 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestATACommand ata;
        ata.setDirection(c.direction);
        ata.setCommandId(c.commandId);
        // Byte 14 of the CDB comes from the command register, so the register is filled as well as
        // the command id.
        ata.currentTaskFile()[tfCommand] = static_cast<std::uint8_t>(c.commandId);
        ata.setLBA48(c.lba48);
        ata.setUseDMA(c.dma);
        ata.currentTaskFile()[tfSectorCount] = c.sectorCount;
        // A command without data gets no buffer, and the SCSI command must then report a size of 0
        // too.
        ata.setBufferSectors(c.direction == ddNone ? 0 : 1);
        ata.setMasterSlave(c.ms);
        SCSICommandATAPassThrough scsi(ata);
        scsi.prepare();
        EXPECT_EQ(hex(scsi.cdb().data(), scsi.getCDBLength()), c.cdb);
        EXPECT_EQ(scsi.getTimeoutSeconds(), 10u);
        EXPECT_EQ(scsi.getBufferSize(), ata.getBufferSize());
    }
    // Registers in SAT order, previous byte first.
    TestATACommand ata;
    ata.setLBA48(true);
    // The values show where each register goes. In the CDB every pair is previous then current:
    // features 01 11, count 02 22, and the three address bytes 03 33, 04 44 and 05 55. Device and
    // command, 40 and 25, follow once each.
    ata.currentTaskFile() = {0x11, 0x22, 0x33, 0x44, 0x55, 0x40, 0x25};
    ata.previousTaskFile() = {0x01, 0x02, 0x03, 0x04, 0x05, 0, 0};
    std::uint8_t cdb[16];
    SCSICommandATAPassThrough::buildCDB(ata, cdb);
    // The check starts at byte 3, after the opcode, protocol and flag bytes that the table above
    // covers.
    EXPECT_EQ(hex(cdb + 3, 13), "01 11 02 22 03 33 04 44 05 55 40 25 00");
}

TEST(DevOpSCSICommand, PseudoPassThroughAndInquiry)
{
    ATACommandIdentifyDevice ata;
    ata.setMasterSlave(msSlave);
    SCSICommandATAPassThroughCC cc(ata);
    cc.prepare();
    // This 10-byte form has single registers without previous bytes: the count 01 is at byte 3,
    // the device 10 for the slave at byte 7 and the command ec at byte 8.
    EXPECT_EQ(hex(cc.cdb().data(), cc.getCDBLength()), "cc 00 00 01 00 00 00 10 ec 00");
    // This command has its own timeout and does not take over the 10 seconds of the ATA command it
    // wraps.
    EXPECT_EQ(cc.getTimeoutSeconds(), 4u);
    EXPECT_EQ(describeCommand(cc), "PSEUDO ATA PASSTHROUGH");

    SCSICommandInquiry inquiry;
    // Bytes 3 and 4 hold the allocation length, high byte first: 04 00 is 1,024, the size of the
    // buffer.
    EXPECT_EQ(hex(inquiry.cdb().data(), 6), "12 00 00 04 00 00");
    EXPECT_EQ(inquiry.getBufferSize(), 1024u);
    // A page other than 0 also sets bit 0 of byte 1, without which the device would answer with
    // its standard data.
    inquiry.setVPDPage(0x80);
    EXPECT_EQ(inquiry.cdb()[2], 0x80);
    EXPECT_EQ(inquiry.cdb()[1] & 1, 1);
    EXPECT_EQ(inquiry.getVPDPage(), 0x80);
    // Page 0 clears that bit again, so it means the standard inquiry data and not a page numbered
    // 0.
    inquiry.setVPDPage(0);
    EXPECT_EQ(inquiry.cdb()[1] & 1, 0);

    EXPECT_EQ(inquiry.getCDBUint16(5), 0u); // past a 6-byte CDB
    EXPECT_EQ(inquiry.getCDBUint16(3), 0x0400u);
    SCSICommand ten(0x28, ddIn, cdb10);
    ten.cdb()[5] = 0x12;
    ten.cdb()[6] = 0x34;
    EXPECT_EQ(ten.getCDBUint16(5), 0x1234u);
    // Bytes 3 to 6 are 00 00 12 34, read high byte first.
    EXPECT_EQ(ten.getCDBUint32(3), 0x00001234u);
    EXPECT_EQ(ten.getCDBUint64(4), 0u); // 4 + 8 > 10
    // Bits are counted from the lowest bit of byte 5 upwards, unlike the big-endian getters. Bits
    // 4 to 7 are the 1 of 0x12 and form the low digit; bits 8 to 11 are the 4 of 0x34 and form the
    // high one.
    EXPECT_EQ(ten.getCDBBits(5, 4, 11), 0x41u); // high nibble of byte 5, low nibble of byte 6
    // 9 is not a CDB length of the enumeration, and the command ends up with length 0 rather than
    // 9.
    SCSICommand odd(0x00, ddNone, static_cast<ECDBLength>(9));
    EXPECT_EQ(odd.getCDBLength(), 0u);
    EXPECT_STREQ(getSCSICommandName(0x85), "ATA PASS THROUGH 16");
    EXPECT_STREQ(getSCSICommandName(0x28), "<UNKNOWN>");
}

TEST(DevOpSCSICommand, CompletedTurnsSenseIntoRegisters)
{
    // ILLEGAL REQUEST: status 0x81, the data is still copied.
    {
        ATACommandIdentifyDevice ata;
        ata.setMasterSlave(msMaster);
        SCSICommandATAPassThrough scsi(ata);
        scsi.prepare();
        // The data is placed in the SCSI command's buffer, as a transfer would do, and has to turn
        // up in the ATA command's buffer after completed().
        std::memset(scsi.getBuffer(), 0x77, scsi.getBufferSize());
        const auto sense = bytes({0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0});
        scsi.setSense(SCSISense(sense.data(), sense.size(), 2));
        scsi.completed();
        // The device returned no registers here, so a status is made up: 0x81 is the busy bit and
        // the error bit, and the latter makes hasError() true.
        EXPECT_EQ(ata.getStatus(), 0x81);
        EXPECT_TRUE(ata.hasError());
        EXPECT_EQ(ata.getBuffer()[100], 0x77);
        // Once the data has been handed over, the SCSI command has no buffer left.
        EXPECT_EQ(scsi.getBufferSize(), 0u);
    }
    // RECOVERED ERROR 00/1D with an ATA Return descriptor: the registers, no failure.
    {
        ATACommandIdentifyDevice ata;
        ata.setMasterSlave(msMaster);
        SCSICommandATAPassThrough scsi(ata);
        scsi.prepare();
        const auto sense = bytes({0x72, 1, 0, 0x1D, 0, 0, 0, 14, 9, 12, 0, 0x00, 0, 0x01, 0, 0x02, 0, 0x03, 0,
                                  0x04, 0xE0, 0x50});
        scsi.setSense(SCSISense(sense.data(), sense.size(), 2));
        scsi.completed();
        // The status 0x50 is the last byte of the descriptor. Its error bit is clear, so the
        // non-zero sense key does not turn the command into a failure.
        EXPECT_EQ(ata.getStatus(), 0x50);
        EXPECT_FALSE(ata.hasError());
        EXPECT_EQ(ata.getResultSectorCount(), 1u);
        EXPECT_EQ(ata.currentResult()[rrDevice], 0xE0);
    }
}

TEST(DevOpSCSISense, DecodesFixedAndDescriptorFormats)
{
    {
        // No sense data at all counts as decoded, with key 0, so a command that ended without any
        // is not taken for a broken answer.
        SCSISense empty(nullptr, 0, 0);
        EXPECT_TRUE(empty.isDecoded());
        EXPECT_EQ(empty.getSenseKey(), 0u);
        EXPECT_EQ(empty.toString(), "Empty sense data");
    }
    {
        // The text gives ASC and ASQ in decimal, so 0x24 appears as 36, while the raw bytes after
        // it stay hexadecimal.
        const auto data = bytes({0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0});
        SCSISense sense(data.data(), data.size(), 2);
        EXPECT_TRUE(sense.isDecoded());
        EXPECT_EQ(sense.toString(), "CURRENT FIXED ASC 36 ASQ 0 SK ILLEGAL REQUEST Data: 70 00 05 00 00 00 00 0a 00 00 "
                                    "00 00 24 00 00 00 00 00");
    }
    {
        // One ATA Return descriptor, EXTEND set.
        const auto data = bytes({0x72, 0, 0, 0, 0, 0, 0, 14, 0x09, 0x0C, 0x01, 0x04, 0xA1, 0x02, 0xA2, 0x03, 0xA3,
                                 0x04, 0xA4, 0x05, 0x40, 0x51});
        SCSISense sense(data.data(), data.size(), 2);
        ASSERT_TRUE(sense.hasATAReturn());
        // The order is that of the result registers: error, count, three address bytes, device,
        // status.
        const std::array<std::uint8_t, 7> current = {0x04, 0x02, 0x03, 0x04, 0x05, 0x40, 0x51};
        // The descriptor has high-order bytes for the count and the address alone, so error,
        // device and status stay 0 in this block.
        const std::array<std::uint8_t, 7> previous = {0, 0xA1, 0xA2, 0xA3, 0xA4, 0, 0};
        EXPECT_EQ(sense.getATAReturnCurrent(), current);
        EXPECT_EQ(sense.getATAReturnPrevious(), previous);
        auto plain = data;
        plain[10] = 0; // EXTEND clear: the high-order block stays empty
        SCSISense narrow(plain.data(), plain.size(), 2);
        EXPECT_EQ(narrow.getATAReturnPrevious(), (std::array<std::uint8_t, 7>{}));
        EXPECT_EQ(narrow.getATAReturnCurrent(), current);
    }
    {
        // 0x7F is the vendor-specific response code, whose layout is unknown, so the bytes are
        // shown raw and not interpreted.
        const auto data = bytes({0x7F, 0, 5, 0});
        SCSISense vendor(data.data(), data.size(), 2);
        EXPECT_FALSE(vendor.isDecoded());
        EXPECT_EQ(vendor.toString(), "Not decoded: 7f 00 05 00");
        EXPECT_STREQ(getSenseFormatName(0x7F), "VENDOR SPECIFIC");
        EXPECT_STREQ(getSenseKeyName(12), "<UNKNOWN>");
        EXPECT_STREQ(getSenseKeyName(13), "VOLUME OVERFLOW");
    }
    {
        // 0x71 is the deferred form of 0x70. Bit 7 of byte 15 marks the sense-key-specific field
        // as valid and is not part of its value, so 80 12 34 is returned as 00 12 34.
        const auto data = bytes({0x71, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00, 0, 0x80, 0x12, 0x34});
        SCSISense deferred(data.data(), data.size(), 2);
        EXPECT_TRUE(deferred.isDeferred());
        EXPECT_TRUE(deferred.isSKSV());
        EXPECT_EQ(deferred.getSenseKeySpecific(), (std::array<std::uint8_t, 3>{0x00, 0x12, 0x34}));
    }
}

TEST(DevOpSCSISense, HostileShortAndInconsistentSense)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        bool decoded;
        const char* logged; // nullptr: nothing particular
        bool ataReturn;
    };
    // Lengths that claim too much are cut to the bytes present, and decoding goes on: byte 7 of 40
    // asks for 8 + 40 = 48 bytes where 19 exist. Too few bytes for the fixed part, 18 in the fixed
    // format or 8 in the descriptor format, end decoding. A descriptor of length 0 still takes its
    // two header bytes, so the walk moves on and ends.
    const Case cases[] = {
        {"fixed 17 bytes", bytes({0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0}), false,
         "Fixed sense data too short: 17 bytes", false},
        {"fixed claims more", bytes({0x70, 0, 5, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 1}), true,
         "Sense data too short, expected 48, provided 19", false},
        {"descriptor 7 bytes", bytes({0x72, 0, 0, 0, 0, 0, 0}), false, "7 bytes", false},
        {"descriptor header claims more", bytes({0x72, 5, 0x20, 0, 0, 0, 0, 20, 9, 12}), true,
         "Additional sense data too short:20 expected, 2 provided", false},
        {"descriptor runs past the end",
         bytes({0x72, 0, 0, 0, 0, 0, 0, 6, 0x02, 0x30, 0, 0, 0, 0}), true,
         "Sense data at 8 indicates 48 expected bytes, only 4 available", false},
        {"ATA return too short", bytes({0x72, 0, 0, 0, 0, 0, 0, 6, 0x09, 0x04, 0, 0, 0, 0}), true,
         "Unexpected length 4 of ATA return sense data", false},
        {"unhandled type then ATA return",
         bytes({0x72, 0, 0, 0, 0, 0, 0, 18, 0x0A, 0x02, 0xFF, 0xFF, 0x09, 0x0C, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0x40,
                0x50}),
         true, "Unhandled sense data descriptor type 10", true},
        {"short sense-key-specific descriptor", bytes({0x72, 5, 0, 0, 0, 0, 0, 4, 0x02, 0x02, 0x80, 0xFF}), true,
         nullptr, false},
        {"one-byte tail", bytes({0x72, 0, 0, 0, 0, 0, 0, 1, 0x09}), true, nullptr, false},
        {"zero-length descriptors", bytes({0x72, 0, 0, 0, 0, 0, 0, 4, 0x00, 0x00, 0x00, 0x00}), true, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is made before the sense object, because decoding and its messages happen in
        // the constructor.
        LogCapture log;
        SCSISense sense(c.data.data(), c.data.size(), 2);
        EXPECT_EQ(sense.isDecoded(), c.decoded);
        EXPECT_EQ(sense.hasATAReturn(), c.ataReturn);
        if (c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
        EXPECT_FALSE(sense.toString().empty());
    }
    // A sense-key-specific descriptor of 4 bytes leaves the field alone.
    const auto shortSks = bytes({0x72, 5, 0, 0, 0, 0, 0, 4, 0x02, 0x02, 0x80, 0xFF});
    // The field needs three bytes and the descriptor offers two, so the valid bit in its 0x80 must
    // not be believed.
    SCSISense sks(shortSks.data(), shortSks.size(), 2);
    EXPECT_FALSE(sks.isSKSV());
}

namespace {

// A manager that records the calls and answers with scripted results.
class ScriptedImpl : public DeviceOperationManagerImpl {
public:
    Utils::Result openResult = Utils::resOK;
    Utils::Result executeResult = Utils::resOK;
    // The list belongs to the test and has to be set before execute is called, since execute
    // writes to it without a check.
    std::vector<std::string>* calls = nullptr;

    Utils::Result open(const std::string& path, bool) override
    {
        // Path, kind and access are filled in even when the scripted result is a failure. The
        // failed-open test relies on that to show that the front does not pass them on.
        m_path = path;
        m_deviceKind = dkSCSI;
        m_readAccess = true;
        return openResult;
    }
    Utils::Result setHandle(const std::string& path, DeviceHandle handle, bool, bool, bool, bool) override
    {
        m_path = path;
        m_handle = handle;
        return openResult;
    }
    Utils::Result execute(Operation&) override
    {
        calls->push_back("execute");
        return executeResult;
    }
    DeviceHandle getHandle() const override { return m_handle; }
    bool isSMARTAvailable() const override { return true; }
    const char* getPath() const override { return m_path.c_str(); }

private:
    std::string m_path;
    DeviceHandle m_handle = 7;
};

class RecordingOperation : public Operation {
public:
    // The operation writes to the same list as the scripted manager, so the list shows the hooks
    // in order with the execute call between them.
    explicit RecordingOperation(std::vector<std::string>& calls) : Operation(okSCSI), m_calls(calls) {}
    void prepare() override { m_calls.push_back("prepare"); }
    void completed() override { m_calls.push_back("completed"); }
    void failed() override { m_calls.push_back("failed"); }

private:
    std::vector<std::string>& m_calls;
};

} // namespace

TEST(DevOpFront, HooksFollowTheResult)
{
    for (const Utils::Result result : {Utils::resOK, Utils::resIOError}) {
        std::vector<std::string> calls;
        auto impl = std::make_unique<ScriptedImpl>();
        // The pointer and result are set before the manager is moved into the front, which owns it
        // from then on.
        impl->calls = &calls;
        impl->executeResult = result;
        DeviceOperationManager front(std::move(impl), "/dev/sdz");
        RecordingOperation operation(calls);
        EXPECT_EQ(front.execute(operation), result);
        // prepare comes before the device is asked, and exactly one of completed and failed
        // follows.
        const std::vector<std::string> expected = {"prepare", "execute", result == Utils::resOK ? "completed" : "failed"};
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(front.getDeviceKind(), dkSCSI);
        EXPECT_STREQ(front.getPath(), "/dev/sdz");
        EXPECT_TRUE(front.hasReadAccess());
        EXPECT_TRUE(front.isSMARTAvailable());
        EXPECT_EQ(front.getHandle(), 7);
    }
}

TEST(DevOpFront, FailedOpenIsPersistent)
{
    std::vector<std::string> calls;
    auto impl = std::make_unique<ScriptedImpl>();
    impl->calls = &calls;
    impl->openResult = Utils::resAccessDenied;
    // The capture is made before the front, so a message is caught whether the opening happens on
    // construction or on the first use.
    LogCapture log;
    DeviceOperationManager front(std::move(impl), "/dev/sdz");
    RecordingOperation operation(calls);
    // The second round shows that the failure is remembered and answered again. Neither round
    // reaches the hooks or execute, so calls stays empty.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(front.execute(operation), Utils::resAccessDenied);
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(log.text().find("Impl open returned persistent 5"), std::string::npos);
    std::size_t repeats = 0;
    // Moving on by one after each hit keeps the search from finding the same message again.
    for (std::size_t at = 0; (at = log.text().find("returning persistent result 5 for 1", at)) != std::string::npos; ++at)
        ++repeats;
    EXPECT_EQ(repeats, 2u);
    // The scripted manager would answer with handle 7, its path, SMART support, the SCSI kind and
    // read access. After a failed opening the front gives its own empty answers instead.
    EXPECT_EQ(front.getHandle(), kInvalidHandle);
    EXPECT_EQ(front.getPath(), nullptr);
    EXPECT_FALSE(front.isSMARTAvailable());
    EXPECT_EQ(front.getDeviceKind(), dkNone);
    EXPECT_FALSE(front.hasReadAccess());
}
