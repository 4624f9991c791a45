/*
 * Holds the parts shared by SCSI commands: filling command descriptor block (CDB) fields, reading
 * them back and naming the command for logs. The constructor puts the opcode in byte 0, and
 * derived commands fill in the rest before the command is executed. The length class chosen there
 * decides which bytes the page-code and big-endian accessors will touch.
 */
#include "devices/src/DevOp/SCSICommand.h"

#include <sstream>

namespace DevOp {

SCSICommand::SCSICommand(std::uint32_t opcode, EDataDirection direction, ECDBLength cdbLength)
    : IOCTLOperation(okSCSI), m_opcode(opcode), m_direction(direction), m_cdbLength(cdbLength)
{
    m_cdb[0] = static_cast<std::uint8_t>(opcode);
}

void SCSICommand::describe(std::ostream& out) const
{
    out << getSCSICommandName(m_opcode);
}

std::uint32_t SCSICommand::getCDBLength() const
{
    switch (m_cdbLength) {
    case cdb6: return 6;
    case cdb10: return 10;
    case cdb12: return 12;
    case cdb16: return 16;
    case cdb32: return 32;
    default: return 0;
    }
}

bool SCSICommand::setBufferSize(std::uint32_t bytes)
{
    return m_buffer.resize(bytes);
}

void SCSICommand::setPageCode(std::uint8_t page)
{
    // An unknown length class counts as length 0, so the page is then dropped here and getPageCode
    // answers 0.
    if (getCDBLength() > 2)
        m_cdb[2] = page;
}

std::uint8_t SCSICommand::getPageCode() const
{
    return getCDBLength() > 2 ? m_cdb[2] : 0;
}

void SCSICommand::setEVPD(bool evpd)
{
    // Only bit 0 changes; the other bits of byte 1 keep their values.
    if (evpd)
        m_cdb[1] |= 0x01;
    else
        m_cdb[1] &= static_cast<std::uint8_t>(~0x01);
}

std::uint64_t SCSICommand::getCDBBigEndian(std::uint32_t offset, std::uint32_t width) const
{
    // The sum is widened to 64 bits because a large offset plus the width could wrap in 32 bits
    // and pass the test. A field that does not fit whole reads as 0.
    if (static_cast<std::uint64_t>(offset) + width > getCDBLength())
        return 0;
    std::uint64_t value = 0;
    // The first byte ends up highest: 0x12 followed by 0x34 gives 0x1234.
    for (std::uint32_t i = 0; i < width; ++i)
        value = (value << 8) | m_cdb[offset + i];
    return value;
}

std::uint16_t SCSICommand::getCDBUint16(std::uint32_t offset) const
{
    return static_cast<std::uint16_t>(getCDBBigEndian(offset, 2));
}

std::uint32_t SCSICommand::getCDBUint32(std::uint32_t offset) const
{
    return static_cast<std::uint32_t>(getCDBBigEndian(offset, 4));
}

std::uint64_t SCSICommand::getCDBUint64(std::uint32_t offset) const
{
    return getCDBBigEndian(offset, 8);
}

std::uint64_t SCSICommand::getCDBBits(std::uint32_t offset, std::uint32_t firstBit, std::uint32_t lastBit) const
{
    std::uint64_t value = 0;
    // With offset 1 and bits 6 to 9, bits 6 and 7 of byte 1 become result bits 0 and 1, and bits 0
    // and 1 of byte 2 become bits 2 and 3. The 64-bit limit keeps the shift below defined.
    for (std::uint32_t n = firstBit; n <= lastBit && n - firstBit < 64; ++n) {
        const std::uint64_t byte = static_cast<std::uint64_t>(offset) + n / 8;
        if (byte >= m_cdb.size())
            break;
        if (m_cdb[byte] & (1u << (n % 8)))
            value |= std::uint64_t{1} << (n - firstBit);
    }
    return value;
}

const char* getSCSICommandName(std::uint32_t opcode)
{
    switch (opcode) {
    case 0x03: return "REQUEST SENSE";
    case 0x12: return "INQUIRY";
    case 0x85: return "ATA PASS THROUGH 16";
    case 0xA1: return "ATA PASS THROUGH 12";
    case 0xCC: return "PSEUDO ATA PASSTHROUGH";
    default: return "<UNKNOWN>";
    }
}

std::string describeCommand(const SCSICommand& command)
{
    std::ostringstream out;
    command.describe(out);
    return out.str();
}

} // namespace DevOp
