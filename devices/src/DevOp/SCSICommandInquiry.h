#pragma once

#include "devices/src/DevOp/SCSICommand.h"

namespace DevOp {

// INQUIRY with an allocation length and a buffer of 1024 bytes.
class SCSICommandInquiry : public SCSICommand {
public:
    SCSICommandInquiry();
    // Page code in byte 2; EVPD set for any page but 0.
    void setVPDPage(std::uint8_t page);
    std::uint8_t getVPDPage() const { return getPageCode(); }
};

} // namespace DevOp
