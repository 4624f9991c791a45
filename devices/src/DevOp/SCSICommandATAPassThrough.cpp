/*
 * Carries an ATA command inside a SCSI command and translates the answer back. prepare copies the
 * time-out, builds the CDB and stages outgoing data; after execution, completed turns the sense
 * data into ATA result registers and copies incoming data to the ATA command's buffer. The SCSI
 * buffer exists only between prepare and completed or failed, so the ATA command has the lasting
 * copy of data and results.
 */
#include "devices/src/DevOp/SCSICommandATAPassThrough.h"

#include "core/src/LogEntry.h"

#include <algorithm>
#include <cstring>

namespace DevOp {

SCSICommandATAPassThrough::SCSICommandATAPassThrough(ATACommand& ataCommand)
    : SCSICommandATAPassThrough(0x85, cdb16, ataCommand, "src/DevOp/SCSICommandATAPassThrough")
{
}

// The direction is read from the ATA command once, here, and steers both data copies, while
// buildCDB asks the ATA command again. It must therefore not change after construction.
SCSICommandATAPassThrough::SCSICommandATAPassThrough(std::uint32_t opcode, ECDBLength length, ATACommand& ataCommand,
                                                     const char* tag)
    : SCSICommand(opcode, ataCommand.getDirection(), length), m_ataCommand(ataCommand), m_tag(tag)
{
}

void SCSICommandATAPassThrough::buildCDB(const ATACommand& command, std::uint8_t* cdb)
{
    // Writes 16 bytes whatever the command, so the caller's array must hold at least that many.
    std::memset(cdb, 0, 16);
    // Decides where the CDB says the transfer length is found: in the sector count register when
    // that equals the buffer's sectors, otherwise outside it. This is why byte 2 differs in its
    // lowest bit, 0x06 against 0x07 and 0x0E against 0x0F.
    const bool lengthInCount = command.getBufferSectors() == command.getSectorCount();
    switch (command.getDirection()) {
    case ddNone:
        cdb[1] = command.getCommandId() == 0x08 ? 0x12 : 0x06;
        cdb[2] = 0x04;
        break;
    case ddOut:
        cdb[1] = command.isUseDMA() ? 0x16 : 0x0A;
        cdb[2] = lengthInCount ? 0x06 : 0x07;
        break;
    case ddIn:
        cdb[1] = command.isUseDMA() ? 0x14 : 0x08;
        cdb[2] = lengthInCount ? 0x0E : 0x0F;
        break;
    default:
        break;
    }
    cdb[0] = 0x85;
    if (command.isLBA48())
        cdb[1] |= 0x01;
    const TaskFile& current = command.currentTaskFile();
    const TaskFile& previous = command.previousTaskFile();
    // Each register takes two bytes, high-order first: index 1 fills byte 5 from the previous
    // block and byte 6 from the current one.
    for (std::size_t r = tfFeatures; r <= tfLBAHigh; ++r) {
        cdb[3 + 2 * r] = previous[r];
        cdb[4 + 2 * r] = current[r];
    }
    cdb[13] = current[tfDevice];
    cdb[14] = current[tfCommand];
    cdb[15] = 0;
}

void SCSICommandATAPassThrough::prepareBuffer()
{
    const std::uint32_t size = m_ataCommand.getBufferSize();
    setBufferSize(size);
    // A failed allocation leaves no buffer, so the pointer test also covers that case.
    if (getDirection() == ddOut && getBuffer() && m_ataCommand.getBuffer())
        std::memcpy(getBuffer(), m_ataCommand.getBuffer(), std::min(size, getBufferSize()));
}

void SCSICommandATAPassThrough::prepare()
{
    setTimeoutSeconds(m_ataCommand.getTimeoutSeconds());
    buildCDB(m_ataCommand, cdb().data());
    prepareBuffer();
}

void SCSICommandATAPassThrough::applySense(const SCSISense& sense, ATACommand& command, const char* tag,
                                           const std::string& name, bool warnWithoutSense)
{
    // A failure returns before the register copy, so only the status changes. Sense key 5, for
    // example, gives status 0x81 even if the sense held ATA registers.
    if (sense.getSenseKey() != 0 && !sense.isATAInformationAvailable()) {
        KV_LOG(tag, Log::kWarning) << "Command " << name << " returned sense " << sense.toString();
        command.currentResult()[rrStatus] = 0x81;
        return;
    }
    // Without sense the result registers stay as they were.
    if (sense.isEmpty()) {
        KV_LOG(tag, warnWithoutSense ? Log::kWarning : Log::kDebug) << "Command " << name << " returned no sense";
        return;
    }
    const auto& current = sense.getATAReturnCurrent();
    const auto& previous = sense.getATAReturnPrevious();
    std::copy(current.begin(), current.end(), command.currentResult().begin());
    std::copy(previous.begin(), previous.end(), command.previousResult().begin());
    if (command.hasError()) {
        KV_LOG(tag, Log::kWarning) << "Command " << name << " returned ATA error "
                                   << static_cast<unsigned>(command.currentResult()[rrError]) << " status "
                                   << static_cast<unsigned>(command.getStatus());
    }
}

void SCSICommandATAPassThrough::completed()
{
    // Missing sense is logged as a warning for opcode 0xCC and only as a debug message otherwise.
    applySense(getSense(), m_ataCommand, m_tag, describeCommand(*this), getOpcode() == 0xCC);
    // Incoming data is copied whatever the sense said, limited to the smaller of the two buffers.
    // It must happen before the buffer is released below.
    if (getDirection() == ddIn && getBuffer() && m_ataCommand.getBuffer())
        std::memcpy(m_ataCommand.getBuffer(), getBuffer(), std::min(getBufferSize(), m_ataCommand.getBufferSize()));
    setBufferSize(0);
}

void SCSICommandATAPassThrough::failed()
{
    setBufferSize(0);
}

} // namespace DevOp
