/*
 * Sets up an INQUIRY and selects its vital product data page.
 */
#include "devices/src/DevOp/SCSICommandInquiry.h"

namespace DevOp {

SCSICommandInquiry::SCSICommandInquiry() : SCSICommand(0x12, ddIn, cdb6)
{
    if (getCDBLength() > 4) {
        // Bytes 3 and 4 read big-endian as 0x0400, which is 1024 and must match the buffer size
        // below.
        cdb()[3] = 0x04;
        cdb()[4] = 0x00;
    }
    setBufferSize(1024);
}

void SCSICommandInquiry::setVPDPage(std::uint8_t page)
{
    setPageCode(page);
    setEVPD(page != 0);
}

} // namespace DevOp
