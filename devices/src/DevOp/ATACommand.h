#pragma once

#include "devices/src/DevOp/DataBuffer.h"
#include "devices/src/DevOp/IOCTLOperation.h"

#include <array>
#include <cstdint>
#include <ostream>

namespace DevOp {

enum EMasterSlave : std::uint32_t {
    msUndefined = 0,
    msMaster = 1,
    msSlave = 2,
};

// Register positions in a task file (written) and in a result (returned).
enum ETaskFileRegister : std::size_t {
    tfFeatures = 0,
    tfSectorCount = 1,
    tfLBALow = 2,
    tfLBAMid = 3,
    tfLBAHigh = 4,
    tfDevice = 5,
    tfCommand = 6,
};
enum EResultRegister : std::size_t {
    rrError = 0,
    rrSectorCount = 1,
    rrLBALow = 2,
    rrLBAMid = 3,
    rrLBAHigh = 4,
    rrDevice = 5,
    rrStatus = 6,
};

using TaskFile = std::array<std::uint8_t, 7>;

// One ATA command: the registers written, the registers returned, the data buffer and the
// flags the routes need. Source-file tag "ATACommand".
class ATACommand : public IOCTLOperation {
public:
    static constexpr std::uint32_t kSectorSize = 512;

    ATACommand();

    // Clears the returned registers, so a run never shows an earlier run's answer.
    void prepare() override;
    virtual bool validate() = 0;
    virtual void describe(std::ostream& out) const;

    TaskFile& currentTaskFile() { return m_currentTaskFile; }
    const TaskFile& currentTaskFile() const { return m_currentTaskFile; }
    TaskFile& previousTaskFile() { return m_previousTaskFile; }
    const TaskFile& previousTaskFile() const { return m_previousTaskFile; }
    TaskFile& currentResult() { return m_currentResult; }
    const TaskFile& currentResult() const { return m_currentResult; }
    TaskFile& previousResult() { return m_previousResult; }
    const TaskFile& previousResult() const { return m_previousResult; }

    std::uint32_t getCommandId() const { return m_commandId; }
    void setCommandId(std::uint32_t id) { m_commandId = id; }
    bool isDRDYRequired() const { return m_drdyRequired; }
    // Answers the previous value.
    bool setDRDYRequired(bool required);
    EDataDirection getDirection() const { return m_direction; }
    void setDirection(EDataDirection direction) { m_direction = direction; }
    bool isLBA48() const { return m_lba48; }
    void setLBA48(bool lba48) { m_lba48 = lba48; }
    bool isUseDMA() const { return m_useDMA; }
    void setUseDMA(bool useDMA) { m_useDMA = useDMA; }
    std::uint32_t getTimeoutSeconds() const { return m_timeoutSeconds; }
    void setTimeoutSeconds(std::uint32_t seconds) { m_timeoutSeconds = seconds; }

    std::uint8_t* getBuffer() { return m_buffer.data(); }
    const std::uint8_t* getBuffer() const { return m_buffer.data(); }
    std::uint16_t getBufferSectors() const { return m_bufferSectors; }
    std::uint32_t getBufferSize() const { return static_cast<std::uint32_t>(m_bufferSectors) * kSectorSize; }
    // Resizes the buffer to n sectors (common prefix kept). n is stored only when the
    // allocation succeeded; false otherwise (the command is then left without a buffer).
    bool setBufferSectors(std::uint16_t n);

    // False (registers unchanged, warning logged) when the LBA does not fit the command's
    // 28 or 48 bits.
    bool setLBA(std::uint64_t lba);
    std::uint64_t getLBA() const;
    std::uint64_t getResultLBA() const;
    std::uint32_t getSectorCount() const;
    std::uint32_t getResultSectorCount() const;

    void setMasterSlave(EMasterSlave selection);
    EMasterSlave getMasterSlave() const { return m_masterSlave; }
    std::uint8_t getDeviceHighBits() const;
    void setDeviceHighBits(std::uint8_t value);

    std::uint8_t getStatus() const { return m_currentResult[rrStatus]; }
    bool hasError() const { return (getStatus() & 0x01) != 0; }
    bool hasDeviceFault() const { return (getStatus() & 0x20) != 0; }
    std::uint8_t getError() const { return hasError() ? m_currentResult[rrError] : 0; }

private:
    static std::uint64_t assembleLBA(const TaskFile& current, const TaskFile& previous, bool lba48,
                                     std::size_t low, std::size_t device);

    TaskFile m_currentTaskFile{};
    TaskFile m_previousTaskFile{};
    TaskFile m_currentResult{};
    TaskFile m_previousResult{};
    std::uint32_t m_commandId = 0xEC;
    bool m_drdyRequired = true;
    EDataDirection m_direction = ddIn;
    bool m_lba48 = false;
    bool m_useDMA = false;
    std::uint32_t m_timeoutSeconds = 10;
    DataBuffer m_buffer;
    std::uint16_t m_bufferSectors = 0;
    EMasterSlave m_masterSlave = msUndefined;
};

// The command's describe as text.
std::string describeCommand(const ATACommand& command);

} // namespace DevOp
