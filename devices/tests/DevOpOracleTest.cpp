// The device-operation layer against sg3-utils and hdparm: the ATA PASS-THROUGH CDBs that
// sg_sat_identify sends, the sense decoding of sg_decode_sense, the IDENTIFY strings and
// version names hdparm --Istdin prints, and the kernel's refusal on a loop device.

#include "DevOpTestSupport.h"
#include "devices/Linux/src/DeviceOperationManagerLinux.h"
#include "devices/src/DevOp/ATACommandIdentifyDevice.h"
#include "devices/src/DevOp/ATAIdentify.h"
#include "devices/src/DevOp/DeviceOperationManager.h"
#include "devices/src/DevOp/SCSICommandATAPassThrough.h"
#include "devices/src/DevOp/SCSICommandInquiry.h"
#include "devices/src/DevOp/SCSISense.h"
#include "testsupport/Prerequisites.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace DevOp;

namespace {

// The do/while wrapper makes the macro one statement, so it can stand as the unbraced body of a
// for loop, as it does in the tests that need several tools.
#define KV_DEVOP_REQUIRE(tool)                                                                 \
    do {                                                                                       \
        if (!KvTest::toolExists(tool))                                                         \
            KV_SKIP_OR_FAIL() << tool << " is not installed (scripts/setup.sh installs it)"; \
    } while (0)

// The result is compared character by character with hex text captured from a tool, so letter case
// and spacing matter as much as the values.
std::string hexText(const std::uint8_t* data, std::size_t length)
{
    std::ostringstream out;
    writeHexBytes(out, data, length);
    return out.str();
}

// Changes ASCII letters only and ignores the locale. It lets the mixed-case sense key names of
// sg_decode_sense be compared with the upper-case names of getSenseKeyName.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Strips blanks and tabs at both ends and keeps the inner ones. For "  ab " the first kept
// position is 2 and the last is 3, so two characters are copied.
std::string trimmed(const std::string& text)
{
    // Text of nothing but blanks has no first position. It must return here, because npos as a
    // start position would make substr throw.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value after "label:" on the first line that has it, trimmed; empty when absent.
std::string fieldOf(const std::string& output, const std::string& label)
{
    const auto at = output.find(label);
    if (at == std::string::npos)
        return {};
    // On a last line without a newline, end is npos. The length computed below is then still
    // larger than what remains, and substr cuts it to the end of the text.
    const auto end = output.find('\n', at);
    return trimmed(output.substr(at + label.size(), end - at - label.size()));
}

// The iterator itself holds a descriptor on /proc/self/fd and so counts itself. The result is
// therefore only good for comparing with another call, where that extra one cancels out.
int openDescriptorCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace

// Takes the CDB that sg_sat_identify reports as the expected value and builds the same command
// through ATACommandIdentifyDevice and its SCSI wrapper. No device is needed, because nothing
// built here is executed.
TEST(DevOpOracle, PassThroughCDBsEqualSgSatIdentify)
{
    KV_DEVOP_REQUIRE("sg_sat_identify");
    KvTest::TempFolder folder;
    // sg_sat_identify prints the CDB before it sends it; a plain file refuses SG_IO after.
    const std::string node = folder.path() + "/node";
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the tool opens it.
    std::ofstream(node) << "not a device";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::uint8_t command;
        bool extend;
    };
    // The cases vary one thing at a time against the first: the EXTEND flag in the second, the
    // command code in the third.
    const Case cases[] = {
        {"IDENTIFY DEVICE", {}, 0xEC, false},
        {"IDENTIFY DEVICE, EXTEND", {"--extend"}, 0xEC, true},
        {"IDENTIFY PACKET DEVICE", {"--packet"}, 0xA1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The high verbosity is what makes the tool print the CDB that the expression below looks
        // for.
        std::vector<std::string> args = {"--readonly", "-vvv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(node);
        // The exit code is not checked, since the tool is expected to fail once it sends the
        // command to a plain file.
        const auto run = KvTest::runTool("sg_sat_identify", args);
        std::smatch match;
        // Both streams are joined so that it does not matter which one the tool prints the CDB on.
        // The text needs a name of its own because match keeps iterators into it.
        const std::string text = run.out + run.err;
        ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(pass-through\(16\) cdb: \[([0-9a-f ]+)\])")))
            << text;

        ATACommandIdentifyDevice ata;
        ata.setCommandId(c.command);
        // The command code goes into the task file as well as into the command id, so the
        // registers that the wrapper is given agree with the id.
        ata.currentTaskFile()[tfCommand] = c.command;
        ata.setLBA48(c.extend);
        ata.setMasterSlave(msMaster);
        // The wrapper takes the ATA command by reference to build from, so the command's registers
        // and flags are set first, and prepare() runs before the CDB is read.
        SCSICommandATAPassThrough scsi(ata);
        scsi.prepare();
        EXPECT_EQ(hexText(scsi.cdb().data(), 16), match[1].str());
    }
}

// Feeds the same bytes to sg_decode_sense and to SCSISense and compares format, sense key,
// additional codes and, where there is one, the ATA Status Return descriptor.
TEST(DevOpOracle, SenseDecodingEqualsSgDecodeSense)
{
    KV_DEVOP_REQUIRE("sg_decode_sense");
    // The first byte picks the format: 70 and 71 are fixed, 72 and 73 descriptor, with the odd
    // codes deferred; f0 is 70 with the top bit set. In the case with length 16 hex, another
    // descriptor of 2 + 6 bytes comes before the 14-byte ATA one, so the decoder has to step over
    // it: 8 + 14 = 22. The last case has no descriptors.
    const std::vector<std::string> cases = {
        "70 00 05 00 00 00 00 0a 00 00 00 00 80 01 00 00 00 00",
        "71 00 03 00 00 00 00 0a 00 00 00 00 91 07 00 00 00 00",
        "f0 00 06 00 00 00 00 0a 00 00 00 00 c0 00 00 00 00 00",
        "70 00 0b 00 00 00 00 0a 00 00 00 00 ff fe 00 00 00 00",
        "72 0b 80 01 00 00 00 0e 09 0c 00 04 00 01 00 02 00 03 00 04 e0 51",
        "72 01 80 1d 00 00 00 0e 09 0c 01 00 00 01 02 03 04 05 06 07 40 50",
        "73 02 a0 00 00 00 00 0e 09 0c 00 00 00 00 00 00 00 00 00 00 a0 41",
        "72 05 90 00 00 00 00 16 02 06 00 00 80 12 34 00 09 0c 01 00 12 34 56 78 9a bc de f0 40 50",
        "72 04 81 02 00 00 00 00",
    };
    for (const auto& hex : cases) {
        SCOPED_TRACE(hex);
        std::vector<std::uint8_t> data;
        std::istringstream in(hex);
        std::string byte;
        std::vector<std::string> args;
        // Each token is used twice, as a parsed byte for SCSISense and as an unchanged argument
        // for the tool, so both sides see identical input.
        while (in >> byte) {
            data.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
            args.push_back(byte);
        }
        const auto run = KvTest::runTool("sg_decode_sense", args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const SCSISense sense(data.data(), data.size(), 2);
        ASSERT_TRUE(sense.isDecoded());

        std::smatch match;
        ASSERT_TRUE(std::regex_search(run.out, match,
                                      std::regex(R"((Fixed|Descriptor) format, (current|<<<deferred>>>); Sense key: ([A-Za-z ]+))")))
            << run.out;
        // Only the FIXED or DESCRIPTOR half comes from the tool. The other half comes from
        // isDeferred(), which the check after the next one ties to the tool's own wording.
        const std::string format = std::string(sense.isDeferred() ? "DEFERRED " : "CURRENT ") +
                                   (match[1].str() == "Fixed" ? "FIXED" : "DESCRIPTOR");
        EXPECT_EQ(format, getSenseFormatName(sense.getResponseCode()));
        EXPECT_EQ(match[2].str() != "current", sense.isDeferred());
        // The key pattern also accepts blanks, because names such as "Illegal Request" have two
        // words, so blanks at the end of the line may be captured and are trimmed.
        EXPECT_EQ(upper(trimmed(match[3].str())), getSenseKeyName(sense.getSenseKey()));
        // This search overwrites match, so the format and key groups have to be used before it.
        // The codes are compared only when the tool prints them in this form.
        if (std::regex_search(run.out, match, std::regex(R"(ASC=([0-9a-f]{2}), ASCQ=([0-9a-f]{2}))"))) {
            EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), sense.getASC());
            EXPECT_EQ(std::stoul(match[2].str(), nullptr, 16), sense.getASCQ());
        }
        // Presence is compared in both directions: a descriptor that only one side finds is a
        // failure. Cases without one end here.
        const bool toolSawATA = run.out.find("ATA Status Return") != std::string::npos;
        EXPECT_EQ(toolSawATA, sense.hasATAReturn());
        if (!toolSawATA)
            continue;
        ASSERT_TRUE(std::regex_search(run.out, match,
                                      std::regex(R"(extend=([01]) error=0x([0-9a-f]+)\s+count=0x([0-9a-f]+) lba=0x([0-9a-f]+) device=0x([0-9a-f]+) status=0x([0-9a-f]+))")))
            << run.out;
        // The command object serves as a container here: with the returned registers copied into
        // it, its own getters assemble the sector count and LBA that the tool prints.
        ATACommandIdentifyDevice ata;
        // The flag is set before the getters run and comes from the tool's text, so the width of
        // the assembled values does not depend on SCSISense. The next check compares the two.
        ata.setLBA48(match[1].str() == "1");
        EXPECT_EQ(sense.isATAExtend(), ata.isLBA48());
        const auto& current = sense.getATAReturnCurrent();
        const auto& previous = sense.getATAReturnPrevious();
        std::copy(current.begin(), current.end(), ata.currentResult().begin());
        std::copy(previous.begin(), previous.end(), ata.previousResult().begin());
        EXPECT_EQ(std::stoul(match[2].str(), nullptr, 16), ata.currentResult()[rrError]);
        EXPECT_EQ(std::stoul(match[3].str(), nullptr, 16), ata.getResultSectorCount());
        // Without EXTEND the comparison covers the three LBA registers, 24 bits: registers 02, 03,
        // 04 give 0x040302. With EXTEND the previous registers supply the higher bytes, so the
        // descriptor bytes 02 03 04 05 06 07 give 0x060402070503.
        EXPECT_EQ(std::stoull(match[4].str(), nullptr, 16), ata.getResultLBA() & (ata.isLBA48() ? ~0ull : 0xFFFFFFull));
        EXPECT_EQ(std::stoul(match[5].str(), nullptr, 16), ata.currentResult()[rrDevice]);
        EXPECT_EQ(std::stoul(match[6].str(), nullptr, 16), ata.getStatus());
    }
}

namespace {

// Holds the identity as plain text and words; makeIdentify() does the padding, byte swapping and
// checksum.
struct IdentifyDump {
    std::string model, serial, firmware;
    std::uint16_t word80, word81;
};

// Builds a 512-byte IDENTIFY block with just the fields this comparison needs; the other bytes
// stay zero.
std::vector<std::uint8_t> makeIdentify(const IdentifyDump& d)
{
    std::vector<std::uint8_t> block(512, 0);
    // ATA strings keep the first character of each pair in the high byte of the word, which is the
    // odd offset in little-endian storage. "ST1" at word 27 puts 'S' in byte 55, 'T' in 54, '1' in
    // 57 and a blank in 56. Longer text is cut to the field.
    auto put = [&](std::size_t word, std::size_t words, const std::string& text) {
        std::string padded = text;
        padded.resize(words * 2, ' ');
        for (std::size_t i = 0; i < words; ++i) {
            block[2 * (word + i) + 1] = static_cast<std::uint8_t>(padded[2 * i]);
            block[2 * (word + i)] = static_cast<std::uint8_t>(padded[2 * i + 1]);
        }
    };
    put(10, 10, d.serial);
    put(23, 4, d.firmware);
    put(27, 20, d.model);
    // Word 0 becomes 0x0040. Its clear bit 15 marks the block as coming from an ATA device and not
    // a packet device.
    block[0] = 0x40;
    block[98] = 0x00; // word 49: LBA
    block[99] = 0x02;
    // Word n lies at bytes 2n and 2n + 1, low byte first, so word 80 starts at byte 160 and word
    // 81 at 162.
    block[160] = static_cast<std::uint8_t>(d.word80);
    block[161] = static_cast<std::uint8_t>(d.word80 >> 8);
    block[162] = static_cast<std::uint8_t>(d.word81);
    block[163] = static_cast<std::uint8_t>(d.word81 >> 8);
    // The signature says that the last byte is a checksum. It has to be in place before the sum is
    // taken, because the sum covers it.
    block[510] = 0xA5;
    std::uint8_t sum = 0;
    for (int i = 0; i < 511; ++i)
        sum = static_cast<std::uint8_t>(sum + block[i]);
    // The last byte makes all 512 add up to zero modulo 256: a sum of 0x30 gives 0xD0.
    block[511] = static_cast<std::uint8_t>(-sum);
    return block;
}

// The 256 words as hdparm --Istdin reads them: four hexadecimal digits each.
std::string wordsText(const std::vector<std::uint8_t>& block)
{
    std::string text;
    char word[8];
    for (std::size_t i = 0; i < 256; ++i) {
        std::snprintf(word, sizeof word, "%04x", identifyWord(block.data(), static_cast<std::uint32_t>(i)));
        text += word;
        // Eight words go on a line, which makes 32 lines, and the last word also ends with a
        // newline.
        text += i % 8 == 7 ? '\n' : ' ';
    }
    return text;
}

// hdparm's spelling of a minor version next to this program's: "revision" for "version",
// "ATA-8-ACS" for "ATA8-ACS", a comma after "published".
std::string normalizedMinor(std::string name)
{
    // Both names being compared go through these replacements, so "ATA-8-ACS revision 4c" becomes
    // "ATA8-ACS version 4c". The first pair names its type so that the list's element type can be
    // deduced.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"revision", "version"}, {"ATA-8-ACS", "ATA8-ACS"},
                                   {",", ""}}) {
        // The position is not moved past the replacement, so a new pair must not have a
        // replacement that contains its own search text, or the loop would not end.
        for (std::size_t at = 0; (at = name.find(from, at)) != std::string::npos;)
            name.replace(at, from.size(), to);
    }
    return trimmed(name);
}

} // namespace

// Renders made-up IDENTIFY blocks as text, lets hdparm decode them from its input, and compares
// its strings and version names with this program's functions on the same bytes.
TEST(DevOpOracle, IdentifyStringsAndVersionsEqualHdparm)
{
    KV_DEVOP_REQUIRE("hdparm");
    // The last two numbers are words 80 and 81. The 40-character model and 20-character serial
    // fill their fields completely, so no padding marks their end.
    std::vector<IdentifyDump> dumps = {
        {"Samsung SSD 860 EVO 500GB", "S3Z9NB0K123456A", "RVT02B6Q", 0x01F0, 0x0028},
        {"WDC WD5000AAKX-00ERMA0", "WD-WCC2E1234567", "15.01H15", 0x00FE, 0x001D},
        {"ST1", "Z", "A", 0x0070, 0x0022},               // odd lengths
        {"A B  C", "1 2", "x y", 0x0010, 0x0012},        // inner blanks stay
        {"TOSHIBA MQ01ABD100 PADDED TO FORTY CHARS", "12345678901234567890", "AX001U", 0x0100, 0x0107},
    };
    // Every named minor version.
    for (std::uint16_t minor = 0x000D; minor <= 0x0110; ++minor)
        if (std::string(ataMinorVersionName(minor)) != "Reserved")
            dumps.push_back({"MINOR", "S", "F", 0x0010, minor});
    // Counts the minor names really compared, since names hdparm does not know are passed over
    // below.
    std::size_t comparedMinors = 0;
    for (const auto& d : dumps) {
        SCOPED_TRACE(d.model + " minor " + std::to_string(d.word81));
        const auto block = makeIdentify(d);
        KvTest::ToolOptions options;
        options.input = wordsText(block);
        const auto run = KvTest::runToolWith({"hdparm", "--Istdin"}, options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(fieldOf(run.out, "Model Number:"), ataIdentifyString(block.data(), 27, 20));
        EXPECT_EQ(fieldOf(run.out, "Serial Number:"), ataIdentifyString(block.data(), 10, 10));
        EXPECT_EQ(fieldOf(run.out, "Firmware Revision:"), ataIdentifyString(block.data(), 23, 4));
        // This also checks makeIdentify() itself, whose checksum hdparm works out independently.
        EXPECT_EQ(fieldOf(run.out, "Checksum:"), "correct");

        // "Supported: 8 7 6 5": the highest is the major version's number.
        std::istringstream supported(fieldOf(run.out, "Supported:"));
        int highest = 0;
        // Reading stops at the first thing that is not a number. With no such line, highest stays
        // 0 and the major name is not compared.
        for (int n; supported >> n;)
            highest = std::max(highest, n);
        static const char* const majors[] = {"", "", "", "", "ATA/ATAPI-4", "ATA/ATAPI-5", "ATA/ATAPI-6",
                                             "ATA/ATAPI-7", "ATA8-ACS"};
        // The bounds keep the index inside the table and away from its empty entries.
        if (highest >= 4 && highest <= 8) {
            EXPECT_STREQ(ataMajorVersionName(identifyWord(block.data(), 80)), majors[highest]);
        }
        // hdparm names fewer minor versions; where it names one, the names agree.
        const std::string used = fieldOf(run.out, "Used:");
        if (!used.empty() && used.rfind("unknown", 0) != 0 && d.word81 >= 0x000D) {
            EXPECT_EQ(normalizedMinor(used), normalizedMinor(ataMinorVersionName(d.word81)));
            ++comparedMinors;
        }
    }
    // Without a lower bound, a change in hdparm's output that hid the "Used:" line would let the
    // test pass with nothing compared.
    EXPECT_GE(comparedMinors, 20u);
}

// A loop device is a real block device that does not take these commands, so it shows how opening
// fails when every route is refused, and that the failure leaves no descriptor open.
TEST(DevOpOracle, LoopDeviceRefusesEveryRoute)
{
    for (const char* tool : {"losetup", "sg_inq", "hdparm"})
        KV_DEVOP_REQUIRE(tool);
    KvTest::TempFolder folder;
    const std::string image = folder.path() + "/disk.img";
    // The comma expression first creates the empty file and then yields its path, which is
    // extended to 1 MiB, or 2048 sectors of 512 bytes.
    std::filesystem::resize_file((std::ofstream(image), image), 1 << 20);
    const auto setup = KvTest::runTool("losetup", {"--find", "--show", "--read-only", image});
    if (setup.exitCode != 0)
        GTEST_SKIP() << "loop devices cannot be set up here (they need root): " << setup.err;
    const std::string node = setup.out.substr(0, setup.out.find('\n'));
    // Detaches in its destructor so that a failed ASSERT, which returns from the test, still
    // releases the loop device. It is declared after folder and so runs before the image is
    // deleted.
    struct Detach {
        std::string node;
        ~Detach() { KvTest::runTool("losetup", {"--detach", node}); }
    } detach{node};
    // The device node may appear a little after losetup returns, so its presence is waited for.
    ASSERT_TRUE(KvTest::eventually([&] { return std::filesystem::exists(node); }));

    // Taken after the loop device is set up. The managers below live in inner blocks, so they are
    // destroyed before the second count.
    const int before = openDescriptorCount();
    {
        auto impl = std::make_unique<DeviceOperationManagerLinux>(Devices::Linux::SystemContext::host());
        const DeviceOperationManagerLinux* manager = impl.get();
        DeviceOperationManager front(std::move(impl), node);
        // Every SG_IO and HDIO request answers EINVAL; the last one mapped is the open's result.
        EXPECT_EQ(front.getPersistentResult(), Utils::resInvalidParameter);
        EXPECT_EQ(front.getDeviceKind(), dkNone);
        EXPECT_EQ(front.getHandle(), kInvalidHandle);
        ATACommandIdentifyDevice identify;
        EXPECT_EQ(front.execute(identify), Utils::resInvalidParameter);
        (void)manager;
    }
    {
        // The same open without the front, where the system's error number and the access method
        // can be seen directly.
        auto direct = std::make_unique<DeviceOperationManagerLinux>(Devices::Linux::SystemContext::host());
        EXPECT_EQ(direct->open(node, false), Utils::resInvalidParameter);
        EXPECT_EQ(direct->getLastOSError(), EINVAL);
        EXPECT_EQ(direct->getDeviceKind(), dkNone);
        EXPECT_EQ(direct->getAccessMethod(), amNone);
    }
    EXPECT_EQ(openDescriptorCount(), before);

    // The tools fail on the same node. hdparm -I exits 0 but prints no identity.
    EXPECT_NE(KvTest::runTool("sg_inq", {node}).exitCode, 0);
    const auto hdparm = KvTest::runTool("hdparm", {"-I", node});
    EXPECT_EQ(hdparm.out.find("Model Number"), std::string::npos) << hdparm.out;

    // The command-line tool is checked only if it has been built.
    const std::string kvtool = std::string(KV_BINARY_DIR) + "/bin/kvtool";
    if (std::filesystem::exists(kvtool)) {
        const auto run = KvTest::runTool(kvtool, {"identify", node});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find("open: resInvalidParameter"), std::string::npos) << run.out;
    }
}

// Compares answers from whatever disks the machine has; each node is queried by this program and
// by the tool in turn.
TEST(DevOpOracle, RealNodesAgreeWithSgInqAndHdparm)
{
    for (const char* tool : {"sg_inq", "hdparm"})
        KV_DEVOP_REQUIRE(tool);
    std::size_t checked = 0;
    std::string seen;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block")) {
        const std::string name = entry.path().filename().string();
        // These prefixes are memory- and file-backed disks, which have no drive identity to
        // compare.
        if (name.rfind("loop", 0) == 0 || name.rfind("zram", 0) == 0 || name.rfind("ram", 0) == 0)
            continue;
        const std::string node = "/dev/" + name;
        auto impl = std::make_unique<DeviceOperationManagerLinux>(Devices::Linux::SystemContext::host());
        DeviceOperationManager front(std::move(impl), node);
        seen += " " + name + ":" + Utils::resultName(front.getPersistentResult());
        if (front.getDeviceKind() == dkSCSI || front.getDeviceKind() == dkATA || front.getDeviceKind() == dkATAOverSCSI) {
            SCSICommandInquiry inquiry;
            // Two things must hold: the request got through, and the device reported no sense key.
            // Otherwise the buffer is not used.
            if (front.execute(inquiry) == Utils::resOK && inquiry.getSense().getSenseKey() == 0) {
                const auto sgInq = KvTest::runTool("sg_inq", {node});
                // The product name is bytes 16 to 31 of the INQUIRY data, padded with blanks and
                // not terminated, so its length is given.
                std::string product(reinterpret_cast<const char*>(inquiry.getBuffer()) + 16, 16);
                EXPECT_EQ(fieldOf(sgInq.out, "Product identification:"), trimmed(product));
                ++checked;
            }
        }
        if (front.getDeviceKind() == dkATA || front.getDeviceKind() == dkATAOverSCSI) {
            ATACommandIdentifyDevice identify;
            if (front.execute(identify) == Utils::resOK && !identify.hasError()) {
                const auto hdparm = KvTest::runTool("hdparm", {"-I", node});
                EXPECT_EQ(fieldOf(hdparm.out, "Model Number:"), ataIdentifyString(identify.getBuffer(), 27, 20));
                ++checked;
            }
        }
    }
    // A machine where nothing could be compared reports a skip, with each node's open result, and
    // not a pass.
    if (checked == 0)
        GTEST_SKIP() << "no disk node here answers SG_IO (seen:" << seen << ")";
}

// Uses the kernel's simulated SCSI disk to get one INQUIRY that succeeds and one ATA PASS-THROUGH
// that the device itself rejects.
TEST(DevOpOracle, ScsiDebugInquiryAndPassThroughSense)
{
    if (!KvTest::toolExists("modprobe"))
        GTEST_SKIP() << "modprobe is not available here, so scsi_debug cannot be loaded";
    const auto load = KvTest::runTool("modprobe", {"scsi_debug"});
    if (load.exitCode != 0)
        GTEST_SKIP() << "scsi_debug cannot be loaded here: " << load.err;
    // Find its disk: model "scsi_debug".
    std::string node;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block")) {
        // Where a block device has no such file the read leaves text empty, which does not match.
        std::ifstream model(entry.path() / "device/model");
        std::string text;
        std::getline(model, text);
        if (trimmed(text) == "scsi_debug")
            node = "/dev/" + entry.path().filename().string();
    }
    if (node.empty()) {
        // The module is already loaded at this point, so it is removed before the skip returns.
        KvTest::runTool("modprobe", {"-r", "scsi_debug"});
        GTEST_SKIP() << "scsi_debug loaded but made no disk";
    }
    {
        // The block ends the manager's life before the module is unloaded, because a module with
        // an open device cannot be removed.
        DeviceOperationManager front(std::make_unique<DeviceOperationManagerLinux>(Devices::Linux::SystemContext::host()),
                                     node);
        EXPECT_EQ(front.getDeviceKind(), dkSCSI);
        SCSICommandInquiry inquiry;
        ASSERT_EQ(front.execute(inquiry), Utils::resOK);
        const auto sgInq = KvTest::runTool("sg_inq", {node});
        EXPECT_EQ(fieldOf(sgInq.out, "Product identification:"),
                  trimmed(std::string(reinterpret_cast<const char*>(inquiry.getBuffer()) + 16, 16)));
        ATACommandIdentifyDevice identify;
        identify.setMasterSlave(msMaster);
        SCSICommandATAPassThrough wrapped(identify);
        wrapped.prepare();
        // The transport result is OK although the command is refused: the rejection arrives in the
        // sense data, which the next check reads.
        ASSERT_EQ(front.execute(wrapped), Utils::resOK);
        EXPECT_EQ(wrapped.getSense().getSenseKey(), 5u); // ILLEGAL REQUEST
    }
    KvTest::runTool("modprobe", {"-r", "scsi_debug"});
}

// The macro ends with this file, so that it does not reach the next file of a unity batch.
#undef KV_DEVOP_REQUIRE
