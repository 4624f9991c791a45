// libFuzzer target: SCSI sense decoding. The input is sense data as a device or a USB
// bridge might return it (at most the 128-byte sense area, but longer inputs are decoded
// too); the decoded fields must stay inside their ranges and the text form must be made.
// The ATA Return registers are then applied to an ATA command as a pass-through would.
#include "devices/src/DevOp/ATACommandIdentifyDevice.h"
#include "devices/src/DevOp/SCSICommandATAPassThrough.h"
#include "devices/src/DevOp/SCSISense.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const DevOp::SCSISense sense(data, size, 2);
    if (sense.getSenseKey() > 15 || sense.getResponseCode() > 0x7F || sense.getLength() != size)
        std::abort();
    if (sense.isDecoded() && size && sense.getAdditionalBytes().size() > size)
        std::abort();
    const std::string text = sense.toString();
    if (text.empty())
        std::abort();
    const DevOp::SCSISense copy = sense;
    if (copy.toString() != text)
        std::abort();

    DevOp::ATACommandIdentifyDevice ata;
    DevOp::SCSICommandATAPassThrough scsi(ata);
    scsi.prepare();
    scsi.setSense(sense);
    scsi.completed();
    if (sense.getSenseKey() != 0 && !sense.isATAInformationAvailable() && ata.getStatus() != 0x81)
        std::abort();
    return 0;
}
