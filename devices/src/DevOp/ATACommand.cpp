/*
 * Keeps the registers of one ATA command as two task files, where the previous one holds the
 * high-order bytes that a 48-bit command needs. The setters split numbers into these bytes and the
 * getters put them together again, for the registers sent as well as for those returned. m_lba48
 * picks the layout in both directions, so it has to be set before setLBA; changing it afterwards
 * changes what getLBA makes of the same bytes. The device register is shared between LBA bits, the
 * slave bit and the high bits, so each setter masks its own part and keeps the rest.
 */
#include "devices/src/DevOp/ATACommand.h"

#include "core/src/LogEntry.h"
#include "devices/src/DevOp/ATAIdentify.h"

#include <sstream>

namespace DevOp {

namespace {
constexpr const char* kTag = "src/DevOp/ATACommand";
} // namespace

ATACommand::ATACommand() : IOCTLOperation(okATA)
{
    // Matches the initial m_commandId. setCommandId leaves this register alone, and describe goes
    // by m_commandId, so the two are set separately.
    m_currentTaskFile[tfCommand] = 0xEC;
}

void ATACommand::prepare()
{
    m_currentResult.fill(0);
    m_previousResult.fill(0);
}

void ATACommand::describe(std::ostream& out) const
{
    out << getATACommandName(m_commandId) << " (MS " << static_cast<std::uint32_t>(m_masterSlave) << ")";
}

bool ATACommand::setDRDYRequired(bool required)
{
    const bool previous = m_drdyRequired;
    m_drdyRequired = required;
    return previous;
}

bool ATACommand::setBufferSectors(std::uint16_t n)
{
    if (!m_buffer.resize(static_cast<std::size_t>(n) * kSectorSize)) {
        // The failed resize has already dropped the old memory, so the count must follow it or
        // getBufferSize would promise bytes that are gone.
        m_bufferSectors = 0;
        return false;
    }
    m_bufferSectors = n;
    return true;
}

bool ATACommand::setLBA(std::uint64_t lba)
{
    if (m_lba48) {
        if (lba >= (std::uint64_t{1} << 48)) {
            KV_LOG(kTag, Log::kWarning) << "Attempt to set LBA to " << lba << " - Doesn't fit in 48 bits";
            return false;
        }
        // For LBA 0x123456789A the previous registers get 0x34, 0x12 and 0x00 here, and the
        // current ones get 0x9A, 0x78 and 0x56 below.
        m_previousTaskFile[tfLBALow] = static_cast<std::uint8_t>(lba >> 24);
        m_previousTaskFile[tfLBAMid] = static_cast<std::uint8_t>(lba >> 32);
        m_previousTaskFile[tfLBAHigh] = static_cast<std::uint8_t>(lba >> 40);
    } else {
        if (lba >= (std::uint64_t{1} << 28)) {
            KV_LOG(kTag, Log::kWarning) << "Attempt to set LBA to " << lba << " - Doesn't fit in 28 bits";
            return false;
        }
        // Bits 24 to 27 share this register with the slave bit and the high bits, which the 0xF0
        // mask keeps.
        m_currentTaskFile[tfDevice] =
            static_cast<std::uint8_t>((m_currentTaskFile[tfDevice] & 0xF0) | ((lba >> 24) & 0x0F));
    }
    m_currentTaskFile[tfLBALow] = static_cast<std::uint8_t>(lba);
    m_currentTaskFile[tfLBAMid] = static_cast<std::uint8_t>(lba >> 8);
    m_currentTaskFile[tfLBAHigh] = static_cast<std::uint8_t>(lba >> 16);
    return true;
}

std::uint64_t ATACommand::assembleLBA(const TaskFile& current, const TaskFile& previous, bool lba48,
                                      std::size_t low, std::size_t device)
{
    // The three LBA bytes must follow one another from low. Bytes are widened before the larger
    // shifts, as an int cannot be shifted by 32 or 40.
    std::uint64_t lba = current[low] | (std::uint64_t{current[low + 1]} << 8) | (std::uint64_t{current[low + 2]} << 16);
    if (lba48)
        lba |= (std::uint64_t{previous[low]} << 24) | (std::uint64_t{previous[low + 1]} << 32) |
               (std::uint64_t{previous[low + 2]} << 40);
    else
        lba |= std::uint64_t{current[device] & 0x0Fu} << 24;
    return lba;
}

std::uint64_t ATACommand::getLBA() const
{
    return assembleLBA(m_currentTaskFile, m_previousTaskFile, m_lba48, tfLBALow, tfDevice);
}

std::uint64_t ATACommand::getResultLBA() const
{
    return assembleLBA(m_currentResult, m_previousResult, m_lba48, rrLBALow, rrDevice);
}

std::uint32_t ATACommand::getSectorCount() const
{
    // The raw register value: 0 comes back as 0, though ATA takes it as 256 sectors, or 65536 with
    // 48-bit commands.
    if (m_lba48)
        return m_previousTaskFile[tfSectorCount] * 256u + m_currentTaskFile[tfSectorCount];
    return m_currentTaskFile[tfSectorCount];
}

std::uint32_t ATACommand::getResultSectorCount() const
{
    if (m_lba48)
        return m_previousResult[rrSectorCount] * 256u + m_currentResult[rrSectorCount];
    return m_currentResult[rrSectorCount];
}

void ATACommand::setMasterSlave(EMasterSlave selection)
{
    m_masterSlave = selection;
    // msUndefined clears the bit just as msMaster does; only m_masterSlave tells them apart.
    if (selection == msSlave)
        m_currentTaskFile[tfDevice] |= 0x10;
    else
        m_currentTaskFile[tfDevice] &= static_cast<std::uint8_t>(~0x10);
}

std::uint8_t ATACommand::getDeviceHighBits() const
{
    return m_currentTaskFile[tfDevice] & 0xE0;
}

void ATACommand::setDeviceHighBits(std::uint8_t value)
{
    m_currentTaskFile[tfDevice] = static_cast<std::uint8_t>((value & 0xE0) | (m_currentTaskFile[tfDevice] & 0x1F));
}

std::string describeCommand(const ATACommand& command)
{
    std::ostringstream out;
    command.describe(out);
    return out.str();
}

} // namespace DevOp
