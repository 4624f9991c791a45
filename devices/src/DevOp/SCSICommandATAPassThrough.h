#pragma once

#include "devices/src/DevOp/ATACommand.h"
#include "devices/src/DevOp/SCSICommand.h"

namespace DevOp {

// An ATA command carried in ATA PASS-THROUGH(16) of the SCSI/ATA Translation standard. The
// ATA command is not owned and must outlive this one. Source-file tag
// "SCSICommandATAPassThrough".
class SCSICommandATAPassThrough : public SCSICommand {
public:
    explicit SCSICommandATAPassThrough(ATACommand& ataCommand);

    // Builds the CDB from the ATA command and sizes the buffer for the transfer.
    void prepare() override;
    // Sense to ATA registers, data in, buffer freed.
    void completed() override;
    void failed() override;

    ATACommand& getATACommand() { return m_ataCommand; }

    // The 16-byte ATA PASS-THROUGH CDB for an ATA command.
    static void buildCDB(const ATACommand& command, std::uint8_t* cdb);
    // What the sense of a pass-through tells the ATA command: a failure turns into status
    // 0x81; ATA Return registers (sense key 0, or RECOVERED ERROR 00/1D) are copied. Logs
    // under the given tag and command name.
    static void applySense(const SCSISense& sense, ATACommand& command, const char* tag, const std::string& name,
                           bool warnWithoutSense);

protected:
    SCSICommandATAPassThrough(std::uint32_t opcode, ECDBLength length, ATACommand& ataCommand, const char* tag);
    // Sizes the SCSI buffer for the ATA transfer and copies outgoing data in.
    void prepareBuffer();

private:
    ATACommand& m_ataCommand;
    const char* m_tag;
};

} // namespace DevOp
