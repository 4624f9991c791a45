/*
 * Sizes the buffer and the sector count alike, to one sector; the base class defaults supply the
 * rest.
 */
#include "devices/src/DevOp/ATACommandIdentifyDevice.h"

namespace DevOp {

ATACommandIdentifyDevice::ATACommandIdentifyDevice()
{
    setBufferSectors(1);
    currentTaskFile()[tfSectorCount] = 1;
}

} // namespace DevOp
