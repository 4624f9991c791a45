#pragma once

#include "devices/src/DevOp/SCSICommandATAPassThrough.h"

namespace DevOp {

// An ATA command carried in the 10-byte pseudo pass-through command 0xCC that some USB
// bridges understand: only the seven current registers travel, with the SCSI time-out.
// Source-file tag "SCSICommandATAPassThroughCC".
class SCSICommandATAPassThroughCC : public SCSICommandATAPassThrough {
public:
    explicit SCSICommandATAPassThroughCC(ATACommand& ataCommand);
    void prepare() override;
};

} // namespace DevOp
