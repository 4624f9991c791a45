/*
 * Sends an ATA command through the short 0xCC form, replacing only the CDB layout and reusing the
 * base class for buffers and results.
 */
#include "devices/src/DevOp/SCSICommandATAPassThroughCC.h"

namespace DevOp {

SCSICommandATAPassThroughCC::SCSICommandATAPassThroughCC(ATACommand& ataCommand)
    : SCSICommandATAPassThrough(0xCC, cdb10, ataCommand, "src/DevOp/SCSICommandATAPassThroughCC")
{
}

void SCSICommandATAPassThroughCC::prepare()
{
    auto& bytes = cdb();
    bytes.fill(0);
    bytes[0] = 0xCC;
    const TaskFile& current = getATACommand().currentTaskFile();
    // Seven registers fill bytes 2 to 8; bytes 1 and 9 stay 0.
    for (std::size_t r = 0; r < current.size(); ++r)
        bytes[2 + r] = current[r];
    prepareBuffer();
}

} // namespace DevOp
