#pragma once

#include "devices/src/DevOp/DataBuffer.h"
#include "devices/src/DevOp/IOCTLOperation.h"
#include "devices/src/DevOp/SCSISense.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace DevOp {

enum ECDBLength : std::uint32_t {
    cdb6 = 0,
    cdb10 = 1,
    cdb12 = 2,
    cdb16 = 3,
    cdb32 = 4,
};

// One SCSI command: its command descriptor block, direction, data buffer, time-out and the
// sense data the device returned.
class SCSICommand : public IOCTLOperation {
public:
    SCSICommand(std::uint32_t opcode, EDataDirection direction, ECDBLength cdbLength);

    virtual void describe(std::ostream& out) const;

    std::array<std::uint8_t, 32>& cdb() { return m_cdb; }
    const std::array<std::uint8_t, 32>& cdb() const { return m_cdb; }
    std::uint32_t getOpcode() const { return m_opcode; }
    EDataDirection getDirection() const { return m_direction; }
    ECDBLength getCDBLengthClass() const { return m_cdbLength; }
    // 6, 10, 12, 16 or 32; 0 for an unknown class.
    std::uint32_t getCDBLength() const;
    std::uint32_t getTimeoutSeconds() const { return m_timeoutSeconds; }
    void setTimeoutSeconds(std::uint32_t seconds) { m_timeoutSeconds = seconds; }

    std::uint8_t* getBuffer() { return m_buffer.data(); }
    const std::uint8_t* getBuffer() const { return m_buffer.data(); }
    std::uint32_t getBufferSize() const { return static_cast<std::uint32_t>(m_buffer.size()); }
    // Resizes the buffer (common prefix kept); false when the allocation failed, which
    // leaves no buffer.
    bool setBufferSize(std::uint32_t bytes);

    const SCSISense& getSense() const { return m_sense; }
    void setSense(const SCSISense& sense) { m_sense = sense; }

    void setPageCode(std::uint8_t page);
    std::uint8_t getPageCode() const;
    void setEVPD(bool evpd);
    std::uint16_t getCDBUint16(std::uint32_t offset) const;
    std::uint32_t getCDBUint32(std::uint32_t offset) const;
    std::uint64_t getCDBUint64(std::uint32_t offset) const;
    // Bits first..last (bit n is bit n mod 8 of byte offset + n / 8), first bit as bit 0;
    // bits beyond the CDB read as 0.
    std::uint64_t getCDBBits(std::uint32_t offset, std::uint32_t firstBit, std::uint32_t lastBit) const;

private:
    std::uint64_t getCDBBigEndian(std::uint32_t offset, std::uint32_t width) const;

    std::array<std::uint8_t, 32> m_cdb{};
    SCSISense m_sense;
    std::uint32_t m_opcode;
    EDataDirection m_direction;
    ECDBLength m_cdbLength;
    std::uint32_t m_timeoutSeconds = 4;
    DataBuffer m_buffer;
};

const char* getSCSICommandName(std::uint32_t opcode);
std::string describeCommand(const SCSICommand& command);

} // namespace DevOp
